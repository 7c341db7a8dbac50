// A JACK server of the test's own that goes away or stops answering
// (SIGSTOP) under the system layer: nothing waits on it without a bound, and
// once it answers again the layer works again.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "JackUnit.h"
#include "PrivateServer.h"
#include "MidiTestSupport.h"
#include "midi/SystemMidiServices.h"

namespace miditest {
namespace {

// A far end of bare JACK ports (nothing processes them): enough to connect
// to, and plain to close once its server has gone.
struct BarePorts {
  jack_client_t* client = nullptr;
  explicit BarePorts(const std::string& role = "bare") {
    jack_status_t status{};
    client = jack_client_open(Client(role).c_str(), JackNoStartServer, &status);
    if (!client) return;
    jack_on_shutdown(
        client, [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); },
        &serverGone);
    // Without a process callback, a client whose output feeds another
    // client's input held the next client's open up for 5 s (libjack 1.9.21,
    // synchronous server).
    jack_set_process_callback(
        client, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_activate(client);
  }
  // libjack 1.9.21 crashes closing a client whose server has gone: left.
  ~BarePorts() {
    if (client && !serverGone.load()) jack_client_close(client);
  }
  std::atomic<bool> serverGone{false};
};

// The server goes away under open ports: told once, refused after, closed
// cleanly, and the lists say JACK no longer answers; a server started again
// is used again.
TEST(ServerGone, OpenPortsAreToldAndTheListsSaySo) {
  PrivateServer server("gone");
  ASSERT_TRUE(server.Running()) << "run through ctest (BRENLOW_JACK_DUMMY)";
  BarePorts bare;
  ASSERT_NE(bare.client, nullptr);
  SystemMidiServices s;
  HMIDIOUT out = nullptr;
  ASSERT_EQ(s.midiOutOpen(&out, DeviceOf(OutNames(s), Client("bare") + ":in"), 0, 0, CALLBACK_NULL),
            MMSYSERR_NOERROR);
  Recorder rec;
  InputPort in(s, DeviceOf(InNames(s), Client("bare") + ":out"), rec);

  server.Stop();
  ASSERT_TRUE(rec.WaitCount(MIM_CLOSE, 1));
  EXPECT_NE(rec.Of(MIM_CLOSE)[0].thread, std::this_thread::get_id());
  MMRESULT sent = MMSYSERR_NOERROR;
  EXPECT_TRUE(PollFor([&] {
    sent = s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x41));
    return sent != MMSYSERR_NOERROR;
  }));
  EXPECT_EQ(sent, MMSYSERR_NODRIVER);
  in.Close();
  EXPECT_EQ(rec.Of(MIM_CLOSE).size(), 1u);
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);

  EXPECT_FALSE(Contains(OutNames(s), Client("bare") + ":in"));
  EXPECT_TRUE(Contains(s.MidiSystemStatus().silent, "JACK"));

  // The user starts JACK again: the same services list its ports and open
  // them, without being made anew.
  server.Start();
  ASSERT_TRUE(server.Running());
  BarePorts next("next");
  ASSERT_NE(next.client, nullptr);
  HMIDIOUT again = nullptr;
  EXPECT_TRUE(PollFor(
      [&] {
        const auto names = OutNames(s);
        return Contains(names, Client("next") + ":in") &&
               s.midiOutOpen(&again, DeviceOf(names, Client("next") + ":in"), 0, 0,
                             CALLBACK_NULL) == MMSYSERR_NOERROR;
      },
      30s));
  EXPECT_EQ(s.midiOutShortMsg(again, PackShortMsg(0xB0, 0x08, 0x41)), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiOutClose(again), MMSYSERR_NOERROR);
  EXPECT_TRUE(Contains(s.MidiSystemStatus().answered, "JACK"));
}

// A stopped server (SIGSTOP) answers nothing, and jack_client_open would wait
// for minutes: listing gives up on it within its bound, and once the server
// runs again it is listed again.
TEST(ServerStopped, ListingReturnsWithinTheBoundAndRecovers) {
  PrivateServer server("stopped");
  ASSERT_TRUE(server.Running()) << "run through ctest (BRENLOW_JACK_DUMMY)";
  BarePorts bare;
  ASSERT_NE(bare.client, nullptr);
  ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);

  const auto start = std::chrono::steady_clock::now();
  auto s = std::make_unique<SystemMidiServices>();
  EXPECT_FALSE(Contains(OutNames(*s), Client("bare") + ":in"));
  const auto listed = std::chrono::steady_clock::now() - start;
  // The bound is 3 s; an unbounded open waits for minutes.
  EXPECT_LT(listed, 10s);
  EXPECT_TRUE(Contains(s->MidiSystemStatus().silent, "JACK"));
  std::cout << "listing with a stopped server took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(listed).count() << " ms\n";

  ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
  EXPECT_TRUE(PollFor([&] { return Contains(OutNames(*s), Client("bare") + ":in"); }, 30s));
  EXPECT_TRUE(Contains(s->MidiSystemStatus().answered, "JACK"));
}

// Runs `call` and reports how long it took. A call that has not returned after
// a minute hangs: the test cannot go on, so it lets the server go and ends
// the process with a message rather than leave ctest waiting.
template <class Call>
std::chrono::milliseconds Returns(PrivateServer& server, const char* what, Call call) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread watchdog([done, what, &server] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done->load()) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "FATAL: %s did not return within 60 s\n", what);
        server.Stop();
        std::_Exit(1);
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  call();
  const auto took = std::chrono::steady_clock::now() - start;
  done->store(true);
  watchdog.join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
  std::cout << what << " with a stopped server took " << ms.count() << " ms\n";
  return ms;
}

bool Refused(MMRESULT r) { return r == MMSYSERR_ERROR || r == MMSYSERR_NODRIVER; }

// The server stops after the ports were listed and used: opening gives up
// with an error, closing returns, the services end; once the server runs
// again, services made anew open ports again. Idle clients are kept for the
// next open: the opens meet the stopped server on such a client.
TEST(ServerStopped, OpeningAndClosingGiveUpAndTheLayerRecovers) {
  PrivateServer server("stopped-open");
  ASSERT_TRUE(server.Running()) << "run through ctest (BRENLOW_JACK_DUMMY)";
  BarePorts bare, other("other");
  ASSERT_NE(bare.client, nullptr);
  ASSERT_NE(other.client, nullptr);
  auto s = std::make_unique<SystemMidiServices>();
  const auto outs = OutNames(*s);
  const auto ins = InNames(*s);
  const UINT outDev = DeviceOf(outs, Client("bare") + ":in");
  const UINT inDev = DeviceOf(ins, Client("bare") + ":out");

  // One port of each kind used and closed (its client kept idle), one held open.
  Recorder rec;
  HMIDIOUT out = nullptr, held = nullptr;
  HMIDIIN in = nullptr, heldIn = nullptr;
  ASSERT_EQ(s->midiOutOpen(&held, DeviceOf(outs, Client("other") + ":in"), 0, 0, CALLBACK_NULL),
            MMSYSERR_NOERROR);
  ASSERT_EQ(s->midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(s->midiInOpen(&in, inDev, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(s->midiInOpen(&heldIn, DeviceOf(ins, Client("other") + ":out"), rec.Callback(),
                          rec.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(s->midiOutClose(out), MMSYSERR_NOERROR);
  ASSERT_EQ(s->midiInClose(in), MMSYSERR_NOERROR);
  ASSERT_EQ(s->midiOutShortMsg(held, PackShortMsg(0xB0, 0x08, 0x41)), MMSYSERR_NOERROR);

  ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
  MMRESULT r = MMSYSERR_NOERROR;
  Returns(server, "opening an output",
          [&] { r = s->midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL); });
  EXPECT_TRUE(Refused(r)) << r;
  Returns(server, "opening an input", [&] {
    r = s->midiInOpen(&in, inDev, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION);
  });
  EXPECT_TRUE(Refused(r)) << r;
  Returns(server, "closing an output", [&] { r = s->midiOutClose(held); });
  EXPECT_EQ(r, MMSYSERR_NOERROR);
  Returns(server, "closing an input", [&] { r = s->midiInClose(heldIn); });
  EXPECT_EQ(r, MMSYSERR_NOERROR);
  Returns(server, "listing", [&] { OutNames(*s); });
  Returns(server, "ending the services", [&] { s.reset(); });

  ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
  s = std::make_unique<SystemMidiServices>();
  EXPECT_TRUE(PollFor(
      [&] {
        const auto names = OutNames(*s);
        if (!Contains(names, Client("bare") + ":in")) return false;
        if (s->midiOutOpen(&out, DeviceOf(names, Client("bare") + ":in"), 0, 0, CALLBACK_NULL) !=
            MMSYSERR_NOERROR)
          return false;
        EXPECT_EQ(s->midiOutClose(out), MMSYSERR_NOERROR);
        return true;
      },
      30s));
  Recorder rec2;
  InputPort again(*s, DeviceOf(InNames(*s), Client("bare") + ":out"), rec2);
  again.Close();
}

}  // namespace
}  // namespace miditest
