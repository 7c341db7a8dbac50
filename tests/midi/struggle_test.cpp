// A JACK server that struggles under one and the same system layer, on
// purpose: stopped again and again for a moment (as on a machine too busy to
// give it the processor), or stopped for longer than the layer waits. What
// was opened loses no message, an open that fails says that JACK did not
// answer in time, and once the server answers again the next open works.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "JackUnit.h"
#include "MidiTestSupport.h"
#include "PrivateServer.h"
#include "midi/SystemMidiServices.h"

namespace miditest {
namespace {

// Stops the server for `stopped` out of every `period`, on a thread of its
// own, until destroyed (the server then runs).
class Stutter {
 public:
  Stutter(pid_t server, std::chrono::milliseconds stopped, std::chrono::milliseconds period)
      : m_thread([=, this] {
          while (!m_end.load()) {
            kill(server, SIGSTOP);
            std::this_thread::sleep_for(stopped);
            kill(server, SIGCONT);
            ++m_stops;
            std::this_thread::sleep_for(period - stopped);
          }
        }) {}
  ~Stutter() {
    m_end.store(true);
    m_thread.join();
  }
  int Stops() const { return m_stops.load(); }

 private:
  std::atomic<bool> m_end{false};
  std::atomic<int> m_stops{0};
  std::thread m_thread;
};

// Our clients are "Brenlow-<process>-<n>": the server names the one it gave
// up on, and a late client of ours is our fault.
bool NamesOurClient(const std::string& words) {
  return words.find("name = Brenlow-") != std::string::npos ||
         words.find("client = Brenlow-") != std::string::npos;
}

// Each stop is far shorter than the layer's bound: every open, send and
// close goes through, late, and nothing sent is lost. But a synchronous
// server held up by its stops can go on abnormally for seconds on a busy
// machine (its log says so: "ProcessWriteSlaves error, engine may now
// behave abnormally!!", an xrun of seconds); an open it then did not answer
// in time, or a message it then dropped, is the server's doing, said with
// its words, and the same services must see the unit again. Anything else
// that fails is ours.
TEST(ServerStruggles, PortsOpenSendAndCloseWhileTheServerKeepsStopping) {
  PrivateServer server("stutter");
  ASSERT_TRUE(server.Running()) << "run through ctest (BRENLOW_JACK_DUMMY)";
  const ServerLog log;  // the private server's, named by `server`
  const std::size_t begin = log.Mark();
  int serversDoing = 0;
  // True, with the server's words said, when it broke down during this test
  // (and not over a client of ours).
  const auto serverBroke = [&](const char* what) {
    const std::string words = log.Since(begin);
    if (!ServerLog::SaysItDropped(words) || NamesOurClient(words)) return false;
    ++serversDoing;
    std::cout << what << ": the JACK server went on abnormally; it said:\n" << words << std::flush;
    return true;
  };
  JackUnit unit("stutter");
  SystemMidiServices s;
  const auto outs = OutNames(s);
  ASSERT_TRUE(Contains(outs, unit.OutDevice()))
      << "the server did not list the unit before any stop; it said:\n" << ServerLog().Since(0);
  const UINT outDev = DeviceOf(outs, unit.OutDevice());
  const UINT inDev = DeviceOf(InNames(s), unit.InDevice());
  unit.StartFlood({0xB0, 0x0B, 0x7F});
  int stops = 0, cycles = 0;
  {
    Stutter stutter(server.Pid(), 150ms, 300ms);
    // At least 30 cycles, and over at least 10 stops.
    for (int cycle = 0; cycle < 30 || stutter.Stops() < 10; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      HMIDIOUT out = nullptr;
      const MMRESULT opened = s.midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL);
      if (opened != MMSYSERR_NOERROR && Contains(s.MidiSystemStatus().late, "JACK") &&
          serverBroke("an open it did not answer in time")) {
        EXPECT_TRUE(PollFor([&] { return Contains(OutNames(s), unit.OutDevice()); }, 60s))
            << "the services did not see the unit again once the server answered";
        continue;
      }
      ASSERT_EQ(opened, MMSYSERR_NOERROR);
      Recorder rec;
      InputPort in(s, inDev, rec);
      const std::size_t mark = unit.ReceivedCount();
      const auto value = static_cast<unsigned char>(cycle % 128);
      for (int i = 0; i < 20; ++i)
        ASSERT_EQ(s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x09, value)), MMSYSERR_NOERROR);
      ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1));
      in.Close();
      ASSERT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
      if (!unit.WaitReceivedTimes({0xB0, 0x09, value}, 20, mark))
        ASSERT_TRUE(serverBroke("messages it did not pass on")) << "messages were lost";
      cycles = cycle + 1;
    }
    stops = stutter.Stops();
  }
  unit.StopFlood();
  EXPECT_TRUE(Contains(s.MidiSystemStatus().answered, "JACK"));
  EXPECT_TRUE(s.MidiSystemStatus().late.empty());
  std::cout << cycles << " cycles over a server stopped " << stops << " times; the server's doing: "
            << serversDoing << "\n";
}

// Stopped for longer than the layer waits: the open fails within the bound,
// the services say JACK did not answer in time (an empty list is never shown
// as the truth), and the same services open the port once it runs again.
TEST(ServerStruggles, AnOpenTheServerDoesNotAnswerSaysSoAndTheNextOneWorks) {
  PrivateServer server("late");
  ASSERT_TRUE(server.Running()) << "run through ctest (BRENLOW_JACK_DUMMY)";
  JackUnit unit("late");
  SystemMidiServices s;
  const auto outs = OutNames(s);
  ASSERT_TRUE(Contains(outs, unit.OutDevice()))
      << "the server did not list the unit before any stop; it said:\n" << ServerLog().Since(0);
  const UINT outDev = DeviceOf(outs, unit.OutDevice());
  HMIDIOUT out = nullptr;
  // Used once, so the next open meets the stopped server on a kept client.
  ASSERT_EQ(s.midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);

  ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(Contains(s.MidiSystemStatus().late, "JACK"));
  EXPECT_FALSE(Contains(s.MidiSystemStatus().answered, "JACK"));
  EXPECT_FALSE(Contains(OutNames(s), unit.OutDevice()));
  EXPECT_TRUE(Contains(s.MidiSystemStatus().silent, "JACK"));
  EXPECT_TRUE(Contains(s.MidiSystemStatus().late, "JACK"));

  ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
  EXPECT_TRUE(PollFor(
      [&] {
        const auto names = OutNames(s);
        return Contains(names, unit.OutDevice()) &&
               s.midiOutOpen(&out, DeviceOf(names, unit.OutDevice()), 0, 0, CALLBACK_NULL) ==
                   MMSYSERR_NOERROR;
      },
      30s));
  const std::size_t mark = unit.ReceivedCount();
  EXPECT_EQ(s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x41)), MMSYSERR_NOERROR);
  EXPECT_TRUE(unit.WaitReceived({0xB0, 0x08, 0x41}, mark));
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_TRUE(Contains(s.MidiSystemStatus().answered, "JACK"));
  EXPECT_TRUE(s.MidiSystemStatus().late.empty());
}

}  // namespace
}  // namespace miditest
