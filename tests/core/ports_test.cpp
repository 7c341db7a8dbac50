// Choosing ports, the close sequence and leaving: calls, their order, sizes and texts.
#include <gtest/gtest.h>

#include "Rig.h"
#include "core/Protocol.h"
#include "support/FakeUnit.h"

namespace brenlow::test {
namespace {

using midi::MMRESULT;
// Three specific results and the general error. An output port that fails to open must behave the
// same for each of them, so the test below runs once per value.
const MMRESULT kFailures[] = {midi::MMSYSERR_INVALHANDLE, midi::MMSYSERR_NOMEM,
                              midi::MMSYSERR_INVALPARAM, midi::MMSYSERR_ERROR};

// The first argument is the entry's position in the list, the second its text. The text decides:
// position 1 is passed, yet device 2 is opened, because that is the device whose queried name is
// "Unit Port". Going by position would open device 1, "Alpha".
TEST(OutputPort, OpensTheDeviceNamedByTheEntryNotTheListPosition) {
  Rig rig;
  rig.core->OnSelchangeMidiOut(1, "Unit Port");
  EXPECT_EQ(rig.mm.LastOutDevice(), 2);
  EXPECT_EQ(rig.core->m_strOutDevice, "Unit Port");
  EXPECT_EQ(rig.mm.CallsStartingWith("midiOutGetDevCaps").front(), "midiOutGetDevCaps(0,52)");
  EXPECT_EQ(rig.mm.CallsStartingWith("midiOutOpen"),
            std::vector<std::string>{"midiOutOpen(2,0,0,0)"});
  EXPECT_EQ(rig.display.statuses,
            (std::vector<std::string>{"Opening Midi Output Port", "Midi Output Port Opened"}));
}

// With no third argument, a name shared by several devices resolves to the highest matching
// number. Here "Same" is device 0 and device 2, so 2 is opened. Device 3 has another name, which
// shows that it is the last match that counts and not the last device.
TEST(OutputPort, TheLastDeviceWithAnEqualNameWins) {
  Rig rig;
  rig.mm.outDevices = {{"Same"}, {"Other"}, {"Same"}, {"Last"}};
  rig.core->OnSelchangeMidiOut(1, "Same");
  EXPECT_EQ(rig.mm.LastOutDevice(), 2);
}

TEST(OutputPort, NoSelectionOrANameNotThereOpensNothing) {
  // Never a device number instead of the chosen name: the number may name a
  // device nobody chose.
  Rig rig;
  rig.core->OnSelchangeMidiOut(1, "Unit Port");
  // Position -1 means no selection: it clears the stored name and closes the port that the line
  // before opened.
  rig.core->OnSelchangeMidiOut(-1, "");
  EXPECT_EQ(rig.core->m_strOutDevice, "");
  EXPECT_FALSE(rig.mm.OutputOpen());
  rig.core->OnSelchangeMidiOut(0, "Gone Synth");
  // The third argument picks among equal names, counting from 0. A 1 asks for the second "Alpha",
  // and as there is none, nothing is opened, not even the first.
  rig.core->OnSelchangeMidiOut(2, "Alpha", 1);  // only one "Alpha"
  rig.core->OnSelchangeMidiIn(1, "Gone Keys");
  // The one open counted here is the first selection, "Unit Port"; the two names that could not be
  // resolved added none.
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").size() == 1u);
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiInOpen").empty());
  EXPECT_EQ(rig.display.status, texts::kInGone);
  EXPECT_EQ(rig.core->m_strOutDevice, "Alpha");  // kept: it may come back
}

TEST(OutputPort, ChoosingAgainClosesTheEarlierPortFirst) {
  Rig rig;
  rig.core->OnSelchangeMidiOut(1, "Unit Port");
  rig.mm.ClearCalls();
  rig.display.statuses.clear();
  rig.core->OnSelchangeMidiOut(0, "Alpha");
  const auto calls = rig.mm.Calls();
  // The old handle is closed before the new device is opened, and the close shows no text of its
  // own: the statuses below are just those of an ordinary open.
  EXPECT_EQ(calls.front(), "midiOutClose(out1)");
  EXPECT_EQ(calls.back(), "midiOutOpen(1,0,0,0)");
  EXPECT_EQ(rig.display.statuses,
            (std::vector<std::string>{"Opening Midi Output Port", "Midi Output Port Opened"}));
}

TEST(OutputPort, AnOpenFailureKeepsTheNameAndLeavesThePortClosed) {
  for (MMRESULT r : kFailures) {
    Rig rig;
    rig.mm.FailNext("midiOutOpen", r);
    rig.core->OnSelchangeMidiOut(1, "Unit Port");
    EXPECT_EQ(rig.display.status, "Error Opening Midi Output Port") << r;
    EXPECT_EQ(rig.core->m_mmResult, r);
    EXPECT_EQ(rig.core->m_strOutDevice, "Unit Port");
    // The stored name outlives the failure, so it is no sign that a port is open. A send with the
    // port closed returns 1 and must not reach the MIDI layer.
    EXPECT_EQ(rig.core->SendControl(1), 1);
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
}

TEST(InputPort, OpensTheNamedDeviceWithTheCallbackAndStartsIt) {
  Rig rig;
  rig.core->OnSelchangeMidiIn(1, "Unit Port");
  EXPECT_EQ(rig.mm.LastInDevice(), 2);
  // This field keeps the list position that was passed in, 1, while the device opened is 2. The
  // two must not be used for one another.
  EXPECT_EQ(rig.core->Ports().m_nInDevice, 1);
  EXPECT_EQ(rig.mm.CallsStartingWith("midiIn").size(), 1u + 3u + 4u);  // count, 3 caps, 4 steps
  const auto calls = rig.mm.Calls();
  const std::vector<std::string> tail(calls.end() - 4, calls.end());
  // The order is what WinMM demands: a header must be prepared before it is queued, and the buffer
  // is queued before input starts, so that it is in place for the first data.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "midiInOpen(2,callback,1," + std::to_string(midi::CALLBACK_FUNCTION) + ")",
                      "midiInPrepareHeader(in1,hdr,64)", "midiInAddBuffer(in1,hdr,64)",
                      "midiInStart(in1)"}));
  EXPECT_EQ(rig.display.statuses, (std::vector<std::string>{"Got to Line1", "Started Midi Input"}));
  // The header points into the core's own buffer, so that memory has to stay in place for as long
  // as the header is prepared.
  EXPECT_EQ(rig.core->Ports().m_midiHdr.lpData, rig.core->Ports().m_inBuffer);
  EXPECT_EQ(rig.core->Ports().m_midiHdr.dwBufferLength, 256u);
  EXPECT_TRUE(rig.mm.InputStarted());
}

TEST(InputPort, NoSelectionClosesThePortAndOpensNothing) {
  Rig rig;
  rig.core->OnSelchangeMidiIn(1, "Unit Port");  // list position 1 is device 1 ("Zed In")
  rig.core->OnSelchangeMidiIn(-1, "");
  EXPECT_EQ(rig.mm.CallsStartingWith("midiInOpen").size(), 1u);
  EXPECT_FALSE(rig.mm.InputOpen());
  EXPECT_TRUE(rig.core->m_strInDevice.empty());
}

TEST(InputPort, FailuresStopWithTheirTexts) {
  struct Case {
    const char* call;
    MMRESULT result;
    std::vector<std::string> statuses;
    bool started;
  };
  // The open shows one text for whatever result. Only the prepare step has texts of its own, for
  // three results; its general error, like a failure in a later step, leaves "Got to Line1"
  // standing.
  const std::vector<Case> cases = {
      {"midiInOpen", midi::MMSYSERR_INVALHANDLE, {"Could not Open Midi Input Port"}, false},
      {"midiInOpen", midi::MMSYSERR_ERROR, {"Could not Open Midi Input Port"}, false},
      {"midiInPrepareHeader",
       midi::MMSYSERR_INVALHANDLE,
       {"Got to Line1", "Invalid Handle"},
       false},
      {"midiInPrepareHeader", midi::MMSYSERR_NOMEM, {"Got to Line1", "Bad Malloc"}, false},
      {"midiInPrepareHeader",
       midi::MMSYSERR_INVALPARAM,
       {"Got to Line1", "Invalid Address"},
       false},
      {"midiInPrepareHeader", midi::MMSYSERR_ERROR, {"Got to Line1"}, false},
      {"midiInAddBuffer", midi::MMSYSERR_NOMEM, {"Got to Line1"}, false},
      {"midiInAddBuffer", midi::MMSYSERR_ERROR, {"Got to Line1"}, false},
      {"midiInStart", midi::MMSYSERR_INVALHANDLE, {"Got to Line1"}, false},
      {"midiInStart", midi::MMSYSERR_ERROR, {"Got to Line1"}, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.mm.FailNext(c.call, c.result);
    rig.core->OnSelchangeMidiIn(1, "Unit Port");
    EXPECT_EQ(rig.display.statuses, c.statuses) << c.call << " " << c.result;
    // The result of the failed call must still be there afterwards, since for several of these
    // cases the status text does not tell which error it was.
    EXPECT_EQ(rig.core->m_mmResult, c.result) << c.call;
    EXPECT_EQ(rig.core->m_strInDevice, "Unit Port");
    EXPECT_EQ(rig.mm.InputStarted(), c.started);
    // Nothing after the failing step.
    EXPECT_EQ(rig.mm.Calls().back().rfind(c.call, 0), 0u) << c.call;
  }
}

// Reset comes first because WinMM hands queued buffers back on it. A header still queued cannot be
// unprepared, and a port with buffers still queued refuses to close.
TEST(InputPort, ChoosingAgainReleasesTheEarlierPortSoItReallyCloses) {
  Rig rig;
  rig.core->OnSelchangeMidiIn(1, "Unit Port");
  rig.mm.ClearCalls();
  rig.core->OnSelchangeMidiIn(0, "Keyboard");
  const auto calls = rig.mm.Calls();
  // The range below takes the first three calls, so a shorter list has to stop the test here.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"midiInReset(in1)", "midiInUnprepareHeader(in1,hdr,64)",
                                      "midiInClose(in1)"}));
  // A count of 2 would mean that the earlier port was left open behind the new one.
  EXPECT_EQ(rig.mm.OpenInputPorts(), 1);
  EXPECT_EQ(rig.mm.LastInDevice(), 0);
  EXPECT_EQ(rig.display.status, "Started Midi Input");

  // Choosing the same entry again reopens the very device.
  rig.core->OnSelchangeMidiIn(0, "Keyboard");
  EXPECT_EQ(rig.display.status, "Started Midi Input");
  EXPECT_EQ(rig.mm.OpenInputPorts(), 1);
}

TEST(CloseSequence, ClosesInOrderSkipsWhatIsNotOpenAndKeepsTheNames) {
  Rig rig;
  rig.core->CloseMidiPorts();
  EXPECT_TRUE(rig.mm.Calls().empty());

  rig.core->OnSelchangeMidiOut(1, "Unit Port");
  rig.mm.ClearCalls();
  rig.core->CloseMidiPorts();
  EXPECT_EQ(rig.mm.Calls(), std::vector<std::string>{"midiOutClose(out1)"});

  // This is the second output opened in this test, hence out2 in the calls below, while the input
  // is the first and is in1.
  rig.SelectPorts();
  rig.mm.ClearCalls();
  rig.core->CloseMidiPorts();
  rig.core->CloseMidiPorts();  // a second run finds nothing open
  EXPECT_EQ(rig.mm.Calls(),
            (std::vector<std::string>{"midiInReset(in1)", "midiInUnprepareHeader(in1,hdr,64)",
                                      "midiInClose(in1)", "midiOutClose(out2)"}));
  EXPECT_EQ(rig.core->m_strOutDevice, "Unit Port");
  EXPECT_EQ(rig.core->m_strInDevice, "Unit Port");
}

TEST(Leaving, CancelShowsItsTextThenCloses) {
  Rig rig;
  rig.SelectPorts();
  rig.display.events.clear();
  rig.core->OnCancel();
  // The closing itself adds no display event, so the text shown by the cancel stays the last one.
  EXPECT_EQ(rig.display.events, std::vector<std::string>{"status:Closing MIDI Ports.."});
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
}

TEST(Leaving, DestructionClosesOpenPortsSilentlyAndLaterUnitMessagesAreDropped) {
  Rig rig;
  rig.SelectPorts();
  // A copy, taken before the core goes, to show that its destruction writes no text.
  const auto statuses = rig.display.statuses;
  rig.core.reset();
  EXPECT_EQ(rig.display.statuses, statuses);
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  // Counted after the destruction, so that anything posted by the closing itself is not mistaken
  // for the late unit message.
  const auto posted = rig.pump.Posted();
  rig.mm.Deliver(FakeUnit::kNext);
  EXPECT_EQ(rig.pump.Posted(), posted);
}

TEST(DeviceList, NamesInDeviceOrderSkippingFailedQueries) {
  Rig rig;
  rig.mm.outDevices[1].capsResult = midi::MMSYSERR_NODRIVER;
  // Device 1 fails its query and drops out, so "Unit Port" is second in this list but still device
  // 2. A position in the list is therefore no device number.
  EXPECT_EQ(rig.core->ListOutputDevices(), (std::vector<std::string>{"Zed Synth", "Unit Port"}));
  EXPECT_EQ(rig.core->ListInputDevices(),
            (std::vector<std::string>{"Keyboard", "Zed In", "Unit Port"}));
  EXPECT_EQ(rig.mm.CallsStartingWith("midiInGetDevCaps").front(), "midiInGetDevCaps(0,44)");

  FakeMidiServices none;
  RecordingDisplay display;
  CBrenlowCore core(none, display);
  EXPECT_TRUE(core.ListOutputDevices().empty());
  EXPECT_TRUE(core.ListInputDevices().empty());
}

// The names differ only in their 81st character. Cut to the 32-character name field of the WinMM
// caps structures, both entries would read the same.
TEST(DeviceList, LongNamesAreKeptWhole) {
  Rig rig;
  const std::string longName(80, 'x');
  rig.mm.outDevices = {{longName + "1"}, {longName + "2"}};
  EXPECT_EQ(rig.core->ListOutputDevices(),
            (std::vector<std::string>{longName + "1", longName + "2"}));
  rig.core->OnSelchangeMidiOut(1, longName + "2");
  EXPECT_EQ(rig.mm.LastOutDevice(), 1);
}

}  // namespace
}  // namespace brenlow::test

namespace brenlow::test {
namespace {
// A port that is listed but refuses to open says why it may be, beside the
// status text; a port that opens afterwards takes the words back.
TEST(PortOpen, AListedPortThatRefusesSaysWhyBesideItsText) {
  struct Case {
    bool output;
    MMRESULT result;
    const char* status;
    std::string detail;
    bool late = false;  // the MIDI system did not answer in time
  } cases[] = {
      {true, midi::MMSYSERR_ALLOCATED, "Error Opening Midi Output Port", texts::kPortTakenDetail},
      {true, midi::MMSYSERR_ERROR, "Error Opening Midi Output Port", texts::PortWontOpenDetail()},
      {false, midi::MMSYSERR_NODRIVER, "Could not Open Midi Input Port", texts::PortWontOpenDetail()},
      {true, midi::MMSYSERR_ERROR, "Error Opening Midi Output Port",
       "JACK does not answer in time: its server may be overloaded or stopped; try again in a "
       "moment, or restart it.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Rig rig;
    // The failure is used up by one call, so choosing the same port again further down succeeds
    // without any reset.
    rig.mm.FailNext(c.output ? "midiOutOpen" : "midiInOpen", c.result);
    // With a system listed as late, the same general error gets a detail that names that system,
    // in place of the usual words for a port that won't open.
    if (c.late) rig.mm.systems.late = {"JACK"};
    if (c.output) rig.core->OnSelchangeMidiOut(1, "Unit Port");
    else rig.core->OnSelchangeMidiIn(1, "Unit Port");
    EXPECT_EQ(rig.display.status, c.status);
    EXPECT_EQ(rig.core->StatusDetail(), c.detail);
    if (c.output) rig.core->OnSelchangeMidiOut(1, "Unit Port");
    else rig.core->OnSelchangeMidiIn(1, "Unit Port");
    // The successful open has to clear the detail, or the reason for the old failure would stand
    // beside the text of a working port.
    EXPECT_EQ(rig.core->StatusDetail(), "");
  }
}
}  // namespace
}  // namespace brenlow::test
