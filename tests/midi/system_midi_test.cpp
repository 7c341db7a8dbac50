// What only the system layer has: quiet listing without a server, JACK's own
// names, our own ports left out, closing under load. The JACK suites run over
// a private dummy server (with-jack.sh); a server that stops answering or
// goes away is in server_test.cpp.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "JackUnit.h"
#include "PrivateServer.h"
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
    bool listed = false;
    Side() {
      const auto outs = OutNames(s);
      const auto ins = InNames(s);
      // A server that did not answer in time lists nothing: the caller tells.
      if (Contains(s.MidiSystemStatus().late, "JACK")) return;
      out = DeviceOf(outs, unit->OutDevice());
      in = DeviceOf(ins, unit->InDevice());
      listed = true;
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

TEST_F(JackSystem, OtherSendersToTheSameDestinationAreNamedOursLeftOut) {
  Side a, b;
  HMIDIOUT outA = nullptr, outB = nullptr;
  ASSERT_EQ(a.s.midiOutOpen(&outA, a.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(a.s.midiOutOtherSenders(outA), std::vector<std::string>{});
  ASSERT_EQ(b.s.midiOutOpen(&outB, b.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  const auto seenByA = a.s.midiOutOtherSenders(outA);
  const auto seenByB = b.s.midiOutOtherSenders(outB);
  ASSERT_EQ(seenByA.size(), 1u);
  ASSERT_EQ(seenByB.size(), 1u);
  EXPECT_NE(seenByA[0], seenByB[0]) << "each sees the other, not itself";
  EXPECT_EQ(b.s.midiOutClose(outB), MMSYSERR_NOERROR);
  EXPECT_EQ(a.s.midiOutOtherSenders(outA), std::vector<std::string>{});
  EXPECT_EQ(a.s.midiOutClose(outA), MMSYSERR_NOERROR);
  EXPECT_EQ(a.s.midiOutOtherSenders(outA), std::vector<std::string>{}) << "a closed handle";
}

// --- closing and reopening while messages flow (the JACK teardown trap) -------
// A suite of its own, so ctest runs it on a server of its own.
//
// On a busy machine a synchronous JACK server without realtime scheduling
// is held up by any client that is late: it then answers nobody for seconds,
// and may go on without the late client (its log says so). What is the
// server's doing is told apart and said with its words; anything else that
// fails is ours.

class JackStress : public JackTest {
 protected:
  // An open failed: true when that was the server's doing, that is when the
  // services say JACK did not answer in time. Then the server's words are
  // printed, and the same services must see the unit again once it answers.
  bool ServerWasLate(IMidiServices& s, const char* what, std::size_t from) {
    if (!Contains(s.MidiSystemStatus().late, "JACK")) return false;
    const std::string words = log.Since(from);
    // A server held up by a client of ours that was late is our fault.
    if (NamesOurClient(words)) return false;
    ++late;
    std::cout << what << ": the JACK server did not answer in time; it said:\n"
              << (words.empty() ? "(nothing)\n" : words) << std::flush;
    EXPECT_TRUE(PollFor([&] { return Contains(OutNames(s), unit->OutDevice()); }, 60s))
        << "the services did not see the unit again once the server answered";
    return true;
  }
  // Messages did not all arrive: true when the server's log says it went on
  // without a late client meanwhile (that cycle's MIDI is lost to someone).
  bool ServerDropped(const char* what, std::size_t from) {
    const std::string words = log.Since(from);
    if (!ServerLog::SaysItDropped(words) || NamesOurClient(words)) return false;
    ++dropped;
    std::cout << what << ": the JACK server dropped a late client's cycle; it said:\n"
              << words << std::flush;
    return true;
  }
  // Our clients are "Brenlow-<process>-<n>" (the server names the one it
  // gave up on).
  static bool NamesOurClient(const std::string& words) {
    return words.find("name = Brenlow-") != std::string::npos ||
           words.find("client = Brenlow-") != std::string::npos;
  }
  void TearDown() override {
    JackTest::TearDown();
    std::cout << "the server's doing: " << late << " opens it did not answer in time, " << dropped
              << " cycles it dropped\n";
    RecordProperty("server_late", late);
    RecordProperty("server_dropped", dropped);
  }

  ServerLog log;
  int late = 0;
  int dropped = 0;
};

TEST_F(JackStress, OpenAndCloseBothPorts200TimesWhileMessagesFlow) {
  Side side;
  ASSERT_TRUE(side.listed);
  unit->StartFlood({0xB0, 0x0B, 0x7F});
  for (int cycle = 0; cycle < 200; ++cycle) {
    const std::string what = "cycle " + std::to_string(cycle);
    SCOPED_TRACE(what);
    const std::size_t from = log.Mark();
    HMIDIOUT out = nullptr;
    const MMRESULT opened = side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL);
    if (opened != MMSYSERR_NOERROR && ServerWasLate(side.s, what.c_str(), from)) continue;
    ASSERT_EQ(opened, MMSYSERR_NOERROR);
    Recorder rec;
    HMIDIIN hin = nullptr;
    const MMRESULT inOpened =
        side.s.midiInOpen(&hin, side.in, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION);
    if (inOpened != MMSYSERR_NOERROR && ServerWasLate(side.s, what.c_str(), from)) {
      EXPECT_EQ(side.s.midiOutClose(out), MMSYSERR_NOERROR);
      continue;
    }
    ASSERT_EQ(inOpened, MMSYSERR_NOERROR);
    ASSERT_EQ(side.s.midiInStart(hin), MMSYSERR_NOERROR);
    const std::size_t mark = unit->ReceivedCount();
    const unsigned char value = static_cast<unsigned char>(cycle % 128);
    ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, value)), MMSYSERR_NOERROR);
    // Messages going out right up to the close.
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x09, value)), MMSYSERR_NOERROR);
    ASSERT_TRUE(unit->WaitReceived({0xB0, 0x08, value}, mark) ||
                ServerDropped(what.c_str(), from));
    ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1) || ServerDropped(what.c_str(), from));
    ASSERT_EQ(side.s.midiInReset(hin), MMSYSERR_NOERROR);
    ASSERT_EQ(side.s.midiInClose(hin), MMSYSERR_NOERROR);
    ASSERT_EQ(side.s.midiOutClose(out), MMSYSERR_NOERROR);
    // Nothing sent before the close was lost with the port.
    ASSERT_TRUE(unit->WaitReceivedTimes({0xB0, 0x09, value}, 20, mark) ||
                ServerDropped(what.c_str(), from));
  }
  unit->StopFlood();
}

// The services' own end: every JACK object they made is destroyed, while the
// unit sends and right after our output has sent.
TEST_F(JackStress, ServicesComeAndGo30TimesWhileMessagesFlow) {
  unit->StartFlood({0xB0, 0x0B, 0x7F});
  for (int life = 0; life < 30; ++life) {
    const std::string what = "life " + std::to_string(life);
    SCOPED_TRACE(what);
    Recorder rec;  // outlives the services, whose end stops its callbacks
    const std::size_t mark = unit->ReceivedCount();
    const std::size_t from = log.Mark();
    {
      Side side;
      if (!side.listed && ServerWasLate(side.s, what.c_str(), from)) continue;
      ASSERT_TRUE(side.listed);
      HMIDIOUT out = nullptr;
      const MMRESULT opened = side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL);
      if (opened != MMSYSERR_NOERROR && ServerWasLate(side.s, what.c_str(), from)) continue;
      ASSERT_EQ(opened, MMSYSERR_NOERROR);
      HMIDIIN in = nullptr;
      const MMRESULT inOpened =
          side.s.midiInOpen(&in, side.in, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION);
      if (inOpened != MMSYSERR_NOERROR && ServerWasLate(side.s, what.c_str(), from)) continue;
      ASSERT_EQ(inOpened, MMSYSERR_NOERROR);
      ASSERT_EQ(side.s.midiInStart(in), MMSYSERR_NOERROR);
      ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1) || ServerDropped(what.c_str(), from));
      for (int i = 0; i < 50; ++i)
        ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x41)), MMSYSERR_NOERROR);
      // Left open: the destructor closes both ports and ends the JACK clients.
    }
    ASSERT_TRUE(unit->WaitReceivedTimes({0xB0, 0x08, 0x41}, 50, mark) ||
                ServerDropped(what.c_str(), from));
  }
  unit->StopFlood();
}

}  // namespace
}  // namespace miditest
