// The Update command and the download protocol, over the fake MIDI layer with
// a scripted unit answering from its own thread.
#include <gtest/gtest.h>

#include "Rig.h"
#include "core/Protocol.h"
#include "support/FakeUnit.h"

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

  const std::vector<std::string> expected = {
      "Opening Midi Output Port", "Midi Output Port Opened", "Got to Line1", "Started Midi Input",
      "Opening Programming File", "Opening Programming File", "Checking File Data Integrity",
      "CheckSumming for Invalid Records",
      "Checking for Invalid Records", "", "Checking for Invalid Records", "",
      "Checking for Invalid Records", "", "Checking for Invalid Records", "",
      "Found End of File", "Request Confirmed.......!", "Programming",
      "Writing Record", "Writing Record", "Writing Record", kDone};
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

TEST(Transfer, RequestsPastTheEndSendNothingAndLeaveTheBar) {
  Rig rig;
  FakeUnit::Script script;
  script.extraRequests = 3;
  FakeUnit unit(rig.mm, script);
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Done));
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex);
  EXPECT_EQ(rig.display.stepsTaken, kSmallHex.size() * 2);  // the check's pass, then the transfer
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

TEST(Transfer, SecondPressDuringATransferIsIgnoredUntilItEnds) {
  Rig rig;
  rig.SelectAll();
  rig.core->OnUpdateFirmware();
  ASSERT_EQ(rig.core->Phase(), TransferPhase::Requested);
  const auto statuses = rig.display.statuses.size();
  const auto sent = rig.mm.Sent().size();

  rig.core->OnUpdateFirmware();  // before the confirmation
  rig.Unit(FakeUnit::kConfirm);
  rig.Unit(FakeUnit::kNext);
  rig.core->OnUpdateFirmware();  // while sending
  rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex.substr(0, 2));
  EXPECT_EQ(rig.mm.Sent().size(), sent + 3);
  EXPECT_EQ(rig.display.statuses.size(), statuses + 2);  // only the confirmation's texts
  EXPECT_TRUE(rig.display.boxes.empty());
  EXPECT_TRUE(rig.core->UpdateLocked());

  // Choosing the output entry again closes the transfer's link: Update works again.
  rig.core->OnSelchangeMidiOut(1, "Unit Port");
  EXPECT_FALSE(rig.core->UpdateLocked());
  rig.core->OnUpdateFirmware();
  EXPECT_EQ(rig.mm.SentHostData(), kStartGo + kSmallHex.substr(0, 2) + "\x01");
}

TEST(Transfer, UpdateAfterCompletionChecksAgainAndCannotStartOnClosedPorts) {
  Rig rig;
  {
    FakeUnit unit(rig.mm, {});
    rig.SelectAll();
    rig.core->OnUpdateFirmware();
    ASSERT_TRUE(rig.PumpUntilPhase(TransferPhase::Done));
  }
  const auto sent = rig.mm.Sent().size();
  rig.core->OnUpdateFirmware();
  EXPECT_EQ(rig.display.status, "ERROR Initiating Download");
  EXPECT_TRUE(rig.display.boxes.empty());
  EXPECT_EQ(rig.mm.Sent().size(), sent);
  EXPECT_NE(std::find(rig.display.statuses.rbegin(), rig.display.statuses.rend(),
                      "Found End of File"),
            rig.display.statuses.rend());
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
  // Under way, the sequence stops at its first step, silently.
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
    {  // the go code: its error is replaced at once by "Programming"
      Rig rig;
      rig.SelectAll();
      rig.core->OnUpdateFirmware();
      rig.mm.FailNext("midiOutShortMsg", r);
      rig.Unit(FakeUnit::kConfirm);
      const std::vector<std::string> tail(rig.display.statuses.end() - 3, rig.display.statuses.end());
      EXPECT_EQ(tail, (std::vector<std::string>{"Request Confirmed.......!",
                                                "ERROR Sending Next Byte", "Programming"}));
      EXPECT_TRUE(rig.core->SendFailed());
    }
    {  // a character: ':' is 58, CR is 13
      Rig rig;
      rig.SelectAll();
      rig.core->OnUpdateFirmware();
      rig.Unit(FakeUnit::kConfirm);
      rig.mm.FailNext("midiOutShortMsg", r);
      rig.Unit(FakeUnit::kNext);
      EXPECT_EQ(rig.display.status, "ERROR Sending Byte,58");
      EXPECT_EQ(rig.core->m_strMsg, "ERROR Sending Byte,58");
      for (int i = 1; i < 43; ++i) rig.Unit(FakeUnit::kNext);
      rig.mm.FailNext("midiOutShortMsg", r);
      rig.Unit(FakeUnit::kNext);
      EXPECT_EQ(rig.display.status, "ERROR Sending Byte,13");
    }
  }
}

TEST(Transfer, ConfirmationWithoutAFileStillAnswersButRequestsSendNothing) {
  Rig rig;
  rig.SelectPorts();
  rig.Unit(FakeUnit::kConfirm);
  EXPECT_EQ(rig.mm.SentHostData(), "Z");
  EXPECT_EQ(rig.display.status, "Programming");
  const auto pos = rig.display.pos;
  rig.Unit(FakeUnit::kNext);
  EXPECT_EQ(rig.mm.SentHostData(), "Z");
  EXPECT_EQ(rig.display.pos, pos);
}

}  // namespace
}  // namespace brenlow::test
