// The Update command and the download protocol, over the fake MIDI layer with
// a scripted unit answering from its own thread.
#include <gtest/gtest.h>

#include "Rig.h"
#include "core/Protocol.h"
#include "core/FileScan.h"
#include "support/FakeUnit.h"

#include <algorithm>
#include <thread>

namespace brenlow::test {
namespace {

const std::string kStartGo = std::string("\x01") + "Z";  // start request, go code
constexpr const char* kDone = "Download Completed Successfully...Press Escape to quit";

TEST(Transfer, WholeUpdateSendsEveryCharacterOnceInOrder) {
  Rig rig;
  FakeUnit unit(rig.mm, {});
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Done));

  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex);
  EXPECT_EQ(unit.Received(), kSmallHex);
  for (midi::DWORD m : rig.mm.Sent()) EXPECT_EQ(m & 0xFF00FFFFu, 0x000008B0u) << std::hex << m;

  const std::vector<std::string> expected = {"Opening Midi Output Port",
                                             "Midi Output Port Opened",
                                             "Got to Line1",
                                             "Started Midi Input",
                                             "Opening Programming File",
                                             "Opening Programming File",
                                             "Checking File Data Integrity",
                                             "CheckSumming for Invalid Records",
                                             "Checking for Invalid Records",
                                             "",
                                             "Checking for Invalid Records",
                                             "",
                                             "Checking for Invalid Records",
                                             "",
                                             "Checking for Invalid Records",
                                             "",
                                             "Found End of File",
                                             "Request Confirmed.......!",
                                             "Programming",
                                             "Writing Record",
                                             "Writing Record",
                                             "Writing Record",
                                             kDone};
  EXPECT_EQ(rig.display.statuses, expected);

  // The bar: the check's range, back to 0 at the confirmation, one step per character.
  EXPECT_EQ(rig.display.upper, static_cast<std::int64_t>(kSmallHex.size()));
  EXPECT_EQ(rig.display.pos, static_cast<std::int64_t>(kSmallHex.size()));
  auto confirmed = std::find(rig.display.events.begin(), rig.display.events.end(),
                             "status:Request Confirmed.......!");
  ASSERT_NE(confirmed, rig.display.events.end());
  EXPECT_EQ(*(confirmed + 1), "pos:0");

  // Both ports closed by the close sequence, in its order.
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  const auto calls = rig.mm.Calls();
  const std::vector<std::string> tail(calls.end() - 4, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"midiInReset(in1)", "midiInUnprepareHeader(in1,hdr,64)",
                                            "midiInClose(in1)", "midiOutClose(out1)"}));
}

TEST(Transfer, UnitFailureEndsTheTransferAndNothingFollows) {
  Rig rig;
  FakeUnit::Script script;
  script.failAfterRecords = 1;
  FakeUnit unit(rig.mm, script);
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Failed));
  rig.pump.Drain(*rig.core);

  const std::string firstLine = kSmallHex.substr(0, kSmallHex.find('\n') + 1);
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + firstLine);
  EXPECT_EQ(rig.display.status, "Download FAILED!");
  EXPECT_TRUE(rig.pump.Pending().empty()) << "nothing may be posted after a failure";
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  // The unit is reset first, then the close sequence runs.
  const auto resets = rig.mm.CallsStartingWith("midiInReset");
  EXPECT_EQ(resets.size(), 2u);
  EXPECT_FALSE(rig.core->UpdateLocked());
}

TEST(Transfer, NoiseOnTheInputChangesNothing) {
  std::vector<std::string> clean, noisy;
  for (bool noise : {false, true}) {
    Rig rig;
    FakeUnit::Script script;
    script.noise = noise;
    FakeUnit unit(rig.mm, script);
    rig.SelectAll();
    rig.core->OnUpdateFirmware();
    ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Done)) << "noise=" << noise;
    EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex) << "noise=" << noise;
    EXPECT_EQ(rig.mm.Sent().size(), kStartGo.size() + kSmallHex.size());
    (noise ? noisy : clean) = rig.display.events;
  }
  EXPECT_EQ(noisy, clean);
}

TEST(Transfer, SecondConfirmationRestartsFromTheFirstCharacter) {
  Rig rig;
  FakeUnit::Script script;
  script.reconfirmAfterChars = 10;
  FakeUnit unit(rig.mm, script);
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Done));
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex.substr(0, 10) + "Z" + kSmallHex);
  EXPECT_EQ(unit.Received(), kSmallHex);
  EXPECT_EQ(rig.display.pos, static_cast<std::int64_t>(kSmallHex.size()));
}

TEST(Transfer, ARequestPastTheEndSendsNothingAndEndsTheTransfer) {
  Rig rig;
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  rig.Unit(FakeUnit::kConfirm);
  for (std::size_t i = 0; i < kSmallHex.size(); ++i) rig.Unit(FakeUnit::kNext);
  ASSERT_EQ(rig.core->Phase(), TransferPhase::Sending);
  rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.core->Phase(), TransferPhase::PastEnd);
  EXPECT_EQ(rig.display.status, texts::kPastEnd);
  EXPECT_EQ(rig.core->StatusDetail(), texts::kPastEndDetail);
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex);
  EXPECT_EQ(rig.display.stepsTaken, kSmallHex.size() * 2);  // the check's pass, then the transfer
  EXPECT_FALSE(rig.core->StallDeadline());
}

TEST(Transfer, BytesSentAreTheCheckedSnapshotNotTheFileOnDisk) {
  Rig rig;
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  ASSERT_EQ(rig.core->Phase(), TransferPhase::Requested);
  // The file changes on disk after its check: a different, longer image.
  rig.dir.Write("fw.hex", ":0100000041BE\r\n" + kSmallHex);
  rig.Unit(FakeUnit::kConfirm);
  for (std::size_t i = 0; i < kSmallHex.size() + 20; ++i) rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex);
}

TEST(Transfer, BeforeTheConfirmationASecondPressRetriesWhileSendingItIsIgnored) {
  Rig rig;
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  ASSERT_EQ(rig.core->Phase(), TransferPhase::Requested);
  EXPECT_FALSE(rig.core->UpdateLocked());

  rig.core->OnUpdateFirmware();  // the unit did not answer yet: check again, ask again
  EXPECT_EQ(rig.mm.SentHostData(), "\x01\x01");
  EXPECT_EQ(rig.display.status, "Found End of File");

  rig.Unit(FakeUnit::kConfirm);
  rig.Unit(FakeUnit::kNext);
  EXPECT_TRUE(rig.core->UpdateLocked());
  const auto statuses = rig.display.statuses.size();
  rig.core->OnUpdateFirmware();  // while sending
  rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.mm.SentHostData(), "\x01" + kStartGo + kSmallHex.substr(0, 2));
  EXPECT_EQ(rig.display.statuses.size(), statuses);
  EXPECT_TRUE(rig.display.boxes.empty());

  // Choosing the output entry again closes the transfer's link: Update works again.
  rig.core->OnSelchangeMidiOut(1, "Unit Port");
  EXPECT_FALSE(rig.core->UpdateLocked());
  rig.core->OnUpdateFirmware();
  EXPECT_EQ(rig.mm.SentHostData(), "\x01" + kStartGo + kSmallHex.substr(0, 2) + "\x01");
}

TEST(Transfer, AfterAnyEndAPressReopensThePortsByNameForTheNextUnit) {
  Rig rig;
  {
    FakeUnit unit(rig.mm, {});
    rig.SelectAll();
    rig.core->OnUpdateFirmware();
    ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Done));
  }
  ASSERT_FALSE(rig.mm.OutputOpen());
  {
    FakeUnit next(rig.mm, {});
    rig.core->OnUpdateFirmware();
    ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Done));
    EXPECT_EQ(next.Received(), kSmallHex);
  }
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex + kStartGo + kSmallHex);
  // The very devices chosen, though their numbers differ from the list positions.
  EXPECT_EQ(rig.mm.CallsStartingWith("midiOutOpen"),
            std::vector<std::string>(2, "midiOutOpen(2,0,0,0)"));
  const auto inOpens = rig.mm.CallsStartingWith("midiInOpen(2,");
  EXPECT_EQ(inOpens.size(), 2u);
  EXPECT_TRUE(rig.display.boxes.empty());
  EXPECT_EQ(rig.display.status, kDone);

  // A port that cannot be opened again says so and nothing is sent.
  rig.mm.outDevices.pop_back();
  const auto sent = rig.mm.Sent().size();
  rig.core->OnUpdateFirmware();
  EXPECT_EQ(rig.mm.Sent().size(), sent);
  EXPECT_EQ(rig.display.status, texts::kOutGone);
}

TEST(Transfer, StallWatchWarnsKeepsWaitingAndTheWarningGoesWhenTheUnitSpeaks) {
  struct Case {
    const char* name;
    int confirmedRequests;  // -1: no confirmation
    std::chrono::milliseconds delay;
    const char* text;
    // Before the unit confirms, the ports may not be the unit's; after, they are.
    const char* detail;
  };
  const StallDelays delays;
  const Case cases[] = {
      {"no confirmation", -1, delays.confirm, texts::kWaitConfirmation, texts::kWaitDetail},
      {"no request", 3, delays.request, texts::kWaitRequest, texts::kWaitRequestDetail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.SelectAll();
    EXPECT_FALSE(rig.core->StallDeadline());
    rig.core->OnUpdateFirmware();
    if (c.confirmedRequests >= 0) {
      rig.Unit(FakeUnit::kConfirm);
      for (int i = 0; i < c.confirmedRequests; ++i) rig.Unit(FakeUnit::kNext);
    }
    const auto heard = CBrenlowCore::Clock::now();
    const auto deadline = rig.core->StallDeadline();
    ASSERT_TRUE(deadline);
    EXPECT_LE(*deadline - heard, c.delay);
    EXPECT_GT(*deadline - heard, c.delay - std::chrono::seconds(1));
    EXPECT_FALSE(rig.core->CheckStall(*deadline - std::chrono::milliseconds(1)));
    const TransferPhase phase = rig.core->Phase();
    const std::string before = rig.display.status;
    EXPECT_TRUE(rig.core->CheckStall(*deadline));
    // Told once; the transfer and its ports stay.
    EXPECT_EQ(rig.core->Phase(), phase);
    EXPECT_EQ(rig.display.status, c.text);
    EXPECT_EQ(rig.core->StatusDetail(), c.detail);
    EXPECT_TRUE(rig.mm.OutputOpen());
    EXPECT_TRUE(rig.mm.InputOpen());
    EXPECT_FALSE(rig.core->StallDeadline());
    EXPECT_FALSE(rig.core->CheckStall(*deadline + std::chrono::hours(1)));
    // The unit speaks again: the warning goes and the watch starts over.
    rig.Unit(c.confirmedRequests >= 0 ? FakeUnit::kWriting : FakeUnit::kConfirm);
    EXPECT_NE(rig.display.status, c.text);
    if (c.confirmedRequests >= 0) {
      EXPECT_EQ(rig.display.status, "Writing Record");
    }
    EXPECT_TRUE(rig.core->StatusDetail().empty());
    ASSERT_TRUE(rig.core->StallDeadline());
    (void)before;
    // A face with a bound of its own ends it: said, ports closed.
    rig.core->EndStalled();
    EXPECT_EQ(rig.core->Phase(), TransferPhase::Stalled);
    EXPECT_EQ(rig.display.status, texts::kNoRequest);
    EXPECT_EQ(rig.core->StatusDetail(), texts::kStallRequestDetail);
    EXPECT_FALSE(rig.mm.OutputOpen());
    EXPECT_FALSE(rig.mm.InputOpen());
    EXPECT_FALSE(rig.core->StallDeadline());
    EXPECT_FALSE(rig.core->UpdateLocked());
  }
  // Ended before any answer: the ports themselves are in doubt.
  Rig rig;
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  rig.core->EndStalled();
  EXPECT_EQ(rig.display.status, texts::kNoConfirmation);
  EXPECT_EQ(rig.core->StatusDetail(), texts::kStallDetail);
}

TEST(Transfer, OnlyTheUnitsMessagesFeedTheStallWatchAndZeroTurnsItOff) {
  Rig rig;
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  rig.Unit(FakeUnit::kConfirm);
  const auto first = *rig.core->StallDeadline();
  rig.Unit(FakeUnit::Cc(0xB0, 7, 100));  // another device's controller
  rig.Unit(FakeUnit::Cc(0xB0, 14, 9));
  EXPECT_EQ(*rig.core->StallDeadline(), first);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // so that time moves on the clock
  rig.Unit(FakeUnit::kWriting);
  EXPECT_GT(*rig.core->StallDeadline(), first);

  rig.core->SetStallDelays({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  EXPECT_FALSE(rig.core->StallDeadline());
  EXPECT_FALSE(rig.core->CheckStall(CBrenlowCore::Clock::now() + std::chrono::hours(1)));
  EXPECT_EQ(rig.core->Phase(), TransferPhase::Sending);
}

TEST(Transfer, AVanishedPortEndsTheTransferAndNothingMoreIsSent) {
  struct Case {
    const char* name;
    bool input;  // the input port vanishes (else only the output does)
  };
  for (const Case c : {Case{"input and output", true}, Case{"output", false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.SelectAll();
    rig.core->OnUpdateFirmware();
    rig.Unit(FakeUnit::kConfirm);
    rig.Unit(FakeUnit::kNext);
    const auto sent = rig.mm.SentHostData();
    if (c.input) {
      rig.mm.Vanish("Unit Port");
      rig.pump.Drain(*rig.core);
    } else {
      rig.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NODRIVER);
      rig.Unit(FakeUnit::kNext);
    }
    EXPECT_EQ(rig.core->Phase(), TransferPhase::LinkLost);
    EXPECT_EQ(rig.display.status, texts::kLinkLost);
    EXPECT_EQ(rig.core->StatusDetail(), texts::kLinkLostDetail);
    EXPECT_FALSE(rig.mm.OutputOpen());
    EXPECT_FALSE(rig.mm.InputOpen());
    EXPECT_EQ(rig.mm.SentHostData(), sent);
  }
}

// Windows after a unit is pulled out: the system may refuse midiInReset and
// midiInStop (the device is gone) and never hand the queued buffer back.
// The close sequence goes on to midiInClose whatever they answer, and
// nothing waits for the buffer.
TEST(Transfer, AfterAnUnplugTheCloseGoesOnWhenResetAndStopAreRefused) {
  Rig rig;
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  rig.Unit(FakeUnit::kConfirm);
  rig.Unit(FakeUnit::kNext);
  const auto sent = rig.mm.SentHostData();
  rig.mm.FailAlways("midiInReset", midi::MMSYSERR_NODRIVER);
  rig.mm.FailAlways("midiInStop", midi::MMSYSERR_NODRIVER);
  rig.mm.ClearCalls();
  rig.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NODRIVER);
  rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.core->Phase(), TransferPhase::LinkLost);
  EXPECT_EQ(rig.display.status, texts::kLinkLost);
  const auto calls = rig.mm.CallsStartingWith("midiIn");
  const auto reset = std::find_if(calls.begin(), calls.end(),
                                  [](const std::string& c) { return c.rfind("midiInReset", 0) == 0; });
  ASSERT_NE(reset, calls.end());
  EXPECT_TRUE(std::any_of(reset, calls.end(),
                          [](const std::string& c) { return c.rfind("midiInClose", 0) == 0; }))
      << ::testing::PrintToString(calls);
  EXPECT_FALSE(rig.mm.OutputOpen());
  rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.mm.SentHostData(), sent);  // nothing more after the failed send
}

TEST(Transfer, TheNoticeOfOurOwnCloseIsNoVanishedPort) {
  Rig rig;
  rig.SelectAll();
  rig.core->OnSelchangeMidiIn(1, "Unit Port");  // closes the first port, opens a new one
  rig.core->OnUpdateFirmware();
  rig.pump.Drain(*rig.core);  // the first port's close notice arrives now
  EXPECT_EQ(rig.core->Phase(), TransferPhase::Requested);
  EXPECT_TRUE(rig.mm.InputOpen());
}

TEST(Transfer, AStopBeforeTheStartRequestMeansNoStartRequest) {
  // Stopped before the press, and stopped while the check reads the file.
  for (bool duringCheck : {false, true}) {
    SCOPED_TRACE(duringCheck ? "during the check" : "before the press");
    Rig rig;
    rig.SelectPorts();
    // Several blocks, so that the check looks at the stop between them.
    std::string big;
    while (big.size() < 3 * kScanBlock) big += kSmallHex.substr(0, kSmallHex.size() - 13);
    rig.SelectFile(big + kSmallHex.substr(kSmallHex.size() - 13));
    int looks = 0;
    rig.display.onCheckReading = [&] {
      ++looks;
      if (duringCheck) rig.core->RequestStop();
    };
    if (!duringCheck) rig.core->RequestStop();
    rig.core->OnUpdateFirmware();
    EXPECT_TRUE(rig.mm.Sent().empty());
    EXPECT_TRUE(rig.display.boxes.empty());
    EXPECT_EQ(rig.core->Phase(), TransferPhase::Idle);
    EXPECT_EQ(looks, duringCheck ? 1 : 0);
  }
}

TEST(UpdateCommand, MissingChoicesGiveTheirMessageBoxInOrder) {
  struct Case {
    bool out, in, file;
    const char* box;
  } cases[] = {
      {false, false, false, "There is no Midi Output Device selected"},
      {false, true, true, "There is no Midi Output Device selected"},
      {true, false, false, "There is no Midi Input Device selected"},
      {true, true, false, "There is no File selected"},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.out) rig.core->OnSelchangeMidiOut(1, "Unit Port");
    if (c.in) rig.core->OnSelchangeMidiIn(1, "Unit Port");
    if (c.file) rig.SelectFile();
    const auto statuses = rig.display.statuses;
    rig.core->OnUpdateFirmware();
    EXPECT_EQ(rig.display.boxes, std::vector<std::string>{c.box}) << c.box;
    EXPECT_EQ(rig.display.statuses, statuses) << c.box;
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
}

TEST(UpdateCommand, AFailedCheckShowsItsBoxesAndSendsNothing) {
  Rig rig;
  rig.SelectPorts();
  rig.SelectFile(":10000000000102030405060708090A0B0C0D0E0F00\r\n");
  rig.core->OnUpdateFirmware();
  EXPECT_EQ(rig.display.status, "CheckSum FAILED! Record 1 Checksum Value = 78");
  EXPECT_EQ(rig.display.boxes, std::vector<std::string>{"The selected File has errors"});

  rig.core->OnSelchangeFile(0, (rig.dir.path() / "missing.hex").string());
  rig.core->OnUpdateFirmware();
  const std::string missing = (rig.dir.path() / "missing.hex").string();
  EXPECT_EQ(rig.display.boxes,
            (std::vector<std::string>{"The selected File has errors", "Could not open " + missing,
                                      "The selected File has errors"}));
  EXPECT_TRUE(rig.mm.Sent().empty());
  EXPECT_EQ(rig.core->Phase(), TransferPhase::Idle);
}

// The check ends before anything goes out: a face may stop between the two
// steps (a stop asked for meanwhile) and the unit has been sent nothing.
TEST(UpdateCommand, TheCheckStepSendsNothingTheStartRequestIsTheLastStep) {
  Rig rig;
  rig.SelectAll();
  ASSERT_TRUE(rig.core->ReadyToUpdate());
  EXPECT_EQ(rig.display.status, "Found End of File");
  EXPECT_TRUE(rig.mm.Sent().empty());
  EXPECT_EQ(rig.core->Phase(), TransferPhase::Idle);

  rig.core->StartDownload();
  EXPECT_EQ(rig.mm.SentHostData(), "\x01");
  EXPECT_EQ(rig.core->Phase(), TransferPhase::Requested);
  // Sending, the sequence stops at its first step, silently.
  rig.Unit(FakeUnit::kConfirm);
  const auto events = rig.display.events;
  EXPECT_FALSE(rig.core->ReadyToUpdate());
  EXPECT_EQ(rig.display.events, events);
}

TEST(Transfer, SendFailuresShowTheirTexts) {
  for (midi::MMRESULT r : {midi::MMSYSERR_INVALHANDLE, midi::MMSYSERR_NOMEM,
                           midi::MMSYSERR_INVALPARAM, midi::MMSYSERR_ERROR}) {
    SCOPED_TRACE(r);
    {  // the start request
      Rig rig;
      rig.SelectAll();
      rig.mm.FailNext("midiOutShortMsg", r);
      rig.core->OnUpdateFirmware();
      EXPECT_EQ(rig.display.status, "ERROR Initiating Download");
      EXPECT_EQ(rig.core->Phase(), TransferPhase::Idle);
      EXPECT_EQ(rig.core->m_mmResult, r);
    }
    // A go code or a character that did not go ends the transfer: any later
    // character would land in the wrong place. The send's own text stays.
    struct Step {
      int requestsBefore;  // -1: the go code fails
      const char* text;
    };
    for (const Step& step : {Step{-1, "ERROR Sending Next Byte"}, Step{0, "ERROR Sending Byte,58"},
                             Step{43, "ERROR Sending Byte,13"}}) {
      SCOPED_TRACE(step.text);
      Rig rig;
      rig.SelectAll();
      rig.core->OnUpdateFirmware();
      if (step.requestsBefore >= 0) rig.Unit(FakeUnit::kConfirm);
      for (int i = 0; i < step.requestsBefore; ++i) rig.Unit(FakeUnit::kNext);
      const auto sent = rig.mm.Sent().size();
      rig.mm.FailNext("midiOutShortMsg", r);
      rig.Unit(step.requestsBefore >= 0 ? FakeUnit::kNext : FakeUnit::kConfirm);
      EXPECT_EQ(rig.display.status, step.text);
      EXPECT_TRUE(rig.core->SendFailed());
      EXPECT_EQ(rig.core->Phase(), TransferPhase::LinkLost);
      EXPECT_FALSE(rig.mm.OutputOpen());
      rig.Unit(FakeUnit::kNext);
      EXPECT_EQ(rig.mm.Sent().size(), sent);
    }
  }
}

TEST(Transfer, UnitMessagesCountOnlyInTheirPhaseAndFromTheOpenInput) {
  // Before any start request, the unit's codes are nobody's business.
  Rig rig;
  rig.SelectAll();
  const auto events = rig.display.events;
  for (midi::DWORD m : {FakeUnit::kConfirm, FakeUnit::kNext, FakeUnit::kDone, FakeUnit::kFailed})
    rig.Unit(m);
  EXPECT_TRUE(rig.mm.Sent().empty());
  EXPECT_EQ(rig.display.events, events);
  // Requested: a request before the confirmation is dropped.
  rig.core->OnUpdateFirmware();
  rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.mm.SentHostData(), "\x01");
  // Messages posted by an input port closed since are dropped: the input is
  // chosen again (a new port), then the old port's request is handled.
  rig.Unit(FakeUnit::kConfirm);
  rig.mm.Deliver(FakeUnit::kNext);  // in flight
  rig.core->OnSelchangeMidiIn(1, "Unit Port");
  rig.core->OnSelchangeMidiOut(1, "Unit Port");
  const auto sent = rig.mm.SentHostData();
  rig.pump.Drain(*rig.core);
  EXPECT_EQ(rig.mm.SentHostData(), sent);
  EXPECT_EQ(rig.core->Phase(), TransferPhase::Idle);
}

}  // namespace
}  // namespace brenlow::test
