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

}  // namespace
}  // namespace miditest
