// What only the system layer has: quiet listing without a server, JACK's own
// names, our own ports left out, closing under load, and a server that stops
// answering or goes away. The JACK suites run over a private dummy server
// (with-jack.sh); ServerGone and ServerStopped start their own.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "JackUnit.h"
#include "MidiTestSupport.h"
#include "RtMidiRelease.h"
#include "midi/SystemMidiServices.h"

namespace miditest {
namespace {

// Everything the process writes to its standard output and error meanwhile.
class OutputCapture {
 public:
  OutputCapture() {
    Flush();
    m_file = std::tmpfile();
    m_out = dup(1);
    m_err = dup(2);
    dup2(fileno(m_file), 1);
    dup2(fileno(m_file), 2);
  }
  ~OutputCapture() { Stop(); }
  std::string Stop() {
    if (!m_file) return m_text;
    Flush();
    dup2(m_out, 1);
    dup2(m_err, 2);
    close(m_out);
    close(m_err);
    std::rewind(m_file);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) m_text.append(buf, n);
    std::fclose(m_file);
    m_file = nullptr;
    return m_text;
  }

 private:
  static void Flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  std::FILE* m_file = nullptr;
  int m_out = -1;
  int m_err = -1;
  std::string m_text;
};

class JackTest : public ::testing::Test {
 protected:
  // One unit for the whole suite: ending RtMidi's JACK output safely takes
  // up to a second (see RtMidiRelease.h).
  static void SetUpTestSuite() {
    if (JackAnswers()) unit = new JackUnit("sys");
  }
  static void TearDownTestSuite() {
    delete unit;
    unit = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(unit, nullptr) << "no JACK server: run through tests/midi/with-jack.sh";
    unit->ClearReceived();
  }
  void TearDown() override {
    if (unit) unit->StopFlood();
  }

  // Our services, with the unit's ports found by name.
  struct Side {
    SystemMidiServices s;
    UINT out = 0;
    UINT in = 0;
    Side() {
      out = DeviceOf(OutNames(s), unit->OutDevice());
      in = DeviceOf(InNames(s), unit->InDevice());
    }
  };

  static JackUnit* unit;
};

JackUnit* JackTest::unit = nullptr;

// --- listing -----------------------------------------------------------------

class JackSystem : public JackTest {};

TEST(NoServer, ListsQuietlyAndOpensNothing) {
  OutputCapture capture;
  {
    SystemMidiServices s;
    HMIDIOUT out = nullptr;
    HMIDIIN in = nullptr;
    MIDIOUTCAPS caps;
    EXPECT_EQ(s.midiOutGetDevCaps(s.midiOutGetNumDevs(), &caps, kMidiOutCapsSize),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(s.midiOutOpen(&out, s.midiOutGetNumDevs(), 0, 0, CALLBACK_NULL),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(s.midiInOpen(&in, s.midiInGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    struct stat st;
    if (stat("/dev/snd/seq", &st) != 0) {
      // Without a sequencer and without a JACK server there is nothing to list.
      EXPECT_EQ(s.midiOutGetNumDevs(), 0u);
      EXPECT_EQ(s.midiInGetNumDevs(), 0u);
    }
    // The lists can say why they are empty.
    EXPECT_TRUE(Contains(s.MidiSystemStatus().silent, "JACK"));
    EXPECT_FALSE(Contains(s.MidiSystemStatus().answered, "JACK"));
  }
  EXPECT_EQ(capture.Stop(), "");
}

TEST_F(JackSystem, ListsPortsByTheirJackNamesWholeAndNoneOfOurOwn) {
  // A port whose name is longer than the classic record's 31 characters.
  auto longOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, Client("long"));
  longOut->openVirtualPort("a-port-name-longer-than-thirty-one-characters");

  // Another services object with both ports open: its ports must not show up.
  Side other;
  Recorder rec;
  HMIDIOUT otherOut = nullptr;
  ASSERT_EQ(other.s.midiOutOpen(&otherOut, other.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  InputPort otherIn(other.s, other.in, rec);

  OutputCapture capture;
  std::vector<std::string> outs, ins;
  {
    SystemMidiServices s;
    outs = OutNames(s);
    ins = InNames(s);
  }
  EXPECT_EQ(capture.Stop(), "");

  EXPECT_TRUE(Contains(outs, unit->OutDevice()));
  EXPECT_TRUE(Contains(ins, unit->InDevice()));
  EXPECT_TRUE(Contains(ins, Client("long") + ":a-port-name-longer-than-thirty-one-characters"));
  // Each port only on its own side.
  EXPECT_FALSE(Contains(outs, unit->InDevice()));
  EXPECT_FALSE(Contains(ins, unit->OutDevice()));
  for (const auto& name : outs) EXPECT_NE(name.rfind("Brenlow", 0), 0u) << name;
  for (const auto& name : ins) EXPECT_NE(name.rfind("Brenlow", 0), 0u) << name;

  otherIn.Close();
  EXPECT_EQ(other.s.midiOutClose(otherOut), MMSYSERR_NOERROR);
  ReleaseRtMidi(std::move(longOut));
}

// --- closing and reopening while messages flow (the JACK teardown trap) -------
// A suite of its own, so ctest runs it on a server of its own.

class JackStress : public JackTest {};

TEST_F(JackStress, OpenAndCloseBothPorts200TimesWhileMessagesFlow) {
  Side side;
  unit->StartFlood({0xB0, 0x0B, 0x7F});
  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    HMIDIOUT out = nullptr;
    ASSERT_EQ(side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Recorder rec;
    InputPort in(side.s, side.in, rec);
    const std::size_t mark = unit->ReceivedCount();
    const unsigned char value = static_cast<unsigned char>(cycle % 128);
    ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, value)), MMSYSERR_NOERROR);
    // Messages going out right up to the close.
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x09, value)), MMSYSERR_NOERROR);
    ASSERT_TRUE(unit->WaitReceived({0xB0, 0x08, value}, mark));
    ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1));
    in.Close();
    ASSERT_EQ(side.s.midiOutClose(out), MMSYSERR_NOERROR);
    // Nothing sent before the close was lost with the port.
    ASSERT_TRUE(unit->WaitReceivedTimes({0xB0, 0x09, value}, 20, mark));
  }
  unit->StopFlood();
}

// The services' own end: every JACK object they made is destroyed, while the
// unit sends and right after our output has sent.
TEST_F(JackStress, ServicesComeAndGo30TimesWhileMessagesFlow) {
  unit->StartFlood({0xB0, 0x0B, 0x7F});
  for (int life = 0; life < 30; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    Recorder rec;  // outlives the services, whose end stops its callbacks
    const std::size_t mark = unit->ReceivedCount();
    {
      Side side;
      HMIDIOUT out = nullptr;
      ASSERT_EQ(side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
      HMIDIIN in = nullptr;
      ASSERT_EQ(side.s.midiInOpen(&in, side.in, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
                MMSYSERR_NOERROR);
      ASSERT_EQ(side.s.midiInStart(in), MMSYSERR_NOERROR);
      ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1));
      for (int i = 0; i < 50; ++i)
        ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x41)), MMSYSERR_NOERROR);
      // Left open: the destructor closes both ports and ends the JACK clients.
    }
    ASSERT_TRUE(unit->WaitReceivedTimes({0xB0, 0x08, 0x41}, 50, mark));
  }
  unit->StopFlood();
}

// --- a server of the test's own, stopped or killed --------------------------

// A dummy server under a private name, started by scripts/jack-dummy.sh and
// made the default for this process.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& tag)
      : m_name("brenlow-" + tag + "-" + std::to_string(getpid())) {
    const char* script = std::getenv("BRENLOW_JACK_DUMMY");
    if (!script) return;
    m_script = script;
    if (std::system((m_script + " start " + m_name).c_str()) != 0) return;
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const char* tmp = std::getenv("TMPDIR");
    std::ifstream(std::string(tmp ? tmp : "/tmp") + "/brenlow-jack-" + m_name + "/pid") >> m_pid;
  }
  ~PrivateServer() { Stop(); }
  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGCONT);
    EXPECT_EQ(std::system((m_script + " stop " + m_name).c_str()), 0);
    m_pid = 0;
  }

 private:
  std::string m_name;
  std::string m_script;
  pid_t m_pid = 0;
};

// A far end of bare JACK ports (nothing processes them): enough to connect
// to, and plain to close once its server has gone.
struct BarePorts {
  jack_client_t* client = nullptr;
  BarePorts() {
    jack_status_t status{};
    client = jack_client_open(Client("bare").c_str(), JackNoStartServer, &status);
    if (!client) return;
    jack_on_shutdown(
        client, [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); },
        &serverGone);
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
// cleanly, and the lists say JACK no longer answers.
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

}  // namespace
}  // namespace miditest
