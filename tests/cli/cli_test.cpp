// The command-line companion's commands, run in-process over the fake layer.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli/CliCommands.h"
#include "fake/FakeMidiServices.h"
#include "support/FakeUnit.h"
#include "support/HexText.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

struct Result {
  int rc;
  std::string out, err;
};

Result RunCli(const std::vector<std::string>& args, midi::IMidiServices* mm = nullptr) {
  std::ostringstream out, err;
  const int rc = cli::Run(args, mm, cli::Streams{out, err, false});
  return {rc, out.str(), err.str()};
}

TEST(CliCheck, PrintsTheFinalStatusAndTheMessageBoxes) {
  TempDir dir;
  struct Case {
    std::string content;
    int rc;
    std::string out;
  } cases[] = {
      {kSmallHex, 0, "Found End of File\n"},
      {"", 0, "CheckSumming for Invalid Records\n"},
      {kSmallHex.substr(0, 44), 0, "\n"},  // ends at the file's end without an end record
      {" " + kSmallHex, 1, "Checking File Data Integrity\nmessage box: The selected File has errors\n"},
      {"\r\n" + kSmallHex, 1,
       "Could not Find Record Marker expected at Byte 1 RecLen= 0\n"
       "message box: The selected File has errors\n"},
      {":0100000041BF\r\n", 1,
       "CheckSum FAILED! Record 1 Checksum Value = be\nmessage box: The selected File has errors\n"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("f.hex", c.content);
    const Result r = RunCli({"check", path});
    EXPECT_EQ(r.rc, c.rc) << c.content;
    EXPECT_EQ(r.out, c.out) << c.content;
  }
  const Result missing = RunCli({"check", (dir.path() / "none.hex").string()});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_EQ(missing.out, "Opening Programming File\nmessage box: Could not open " +
                             (dir.path() / "none.hex").string() +
                             "\nmessage box: The selected File has errors\n");
}

TEST(CliCheck, UsageErrorsExitTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"check"}, {"check", "a", "b"}, {"check", "--bogus", "a"}, {"nonsense"},
           {"update", "x.hex"}, {"update", "--out", "a", "--in", "b", "f", "--timeout", "soon"}}) {
    const Result r = RunCli(args);
    EXPECT_EQ(r.rc, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
  }
  EXPECT_EQ(RunCli({"--help"}).rc, 0);
}

struct CliRig {
  TempDir dir;
  FakeMidiServices mm;
  std::string file;
  CliRig() {
    mm.outDevices = {{"Zed Synth"}, {"Unit Port"}};
    mm.inDevices = {{"Unit Port"}, {"Keyboard"}};
    file = dir.Write("fw.hex", kSmallHex);
  }
  Result Update(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"update", "--out", "Unit Port", "--in", "Unit Port", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args, &mm);
  }
};

TEST(CliUpdate, AWholeUpdateRunsTheHandlersAndExitsZero) {
  CliRig rig;
  FakeUnit unit(rig.mm, {});
  const Result r = rig.Update();
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "Opening Midi Output Port\nMidi Output Port Opened\nGot to Line1\nStarted Midi Input\n"
            "Found End of File\nRequest Confirmed.......!\nProgramming\nWriting Record\n"
            "Download Completed Successfully...Press Escape to quit\n");
  EXPECT_EQ(rig.mm.SentHostData(), std::string("\x01Z") + kSmallHex);
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
}

TEST(CliUpdate, OutcomesAndTheirExitStatus) {
  {  // the unit reports failure
    CliRig rig;
    FakeUnit::Script script;
    script.failAfterRecords = 2;
    FakeUnit unit(rig.mm, script);
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - 17), "Download FAILED!\n");
  }
  {  // the file fails its check: nothing is sent
    CliRig rig;
    rig.file = rig.dir.Write("bad.hex", ":0100000041BF\r\n");
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("message box: The selected File has errors\n"), std::string::npos);
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
  {  // a character cannot be sent
    CliRig rig;
    FakeUnit unit(rig.mm, {});
    rig.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NOERROR);  // start
    rig.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NOERROR);  // go
    rig.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NOMEM);    // ':'
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 6);
    EXPECT_NE(r.out.find("ERROR Sending Byte,58\n"), std::string::npos) << r.out;
  }
  {  // a port that does not open
    CliRig rig;
    rig.mm.FailNext("midiInOpen", midi::MMSYSERR_ALLOCATED);
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("Could not Open Midi Input Port\n"), std::string::npos);
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
  {  // an unknown port name, matched exactly
    CliRig rig;
    std::ostringstream out, err;
    const int rc = cli::Run({"update", "--out", "unit port", "--in", "Unit Port", rig.file},
                            &rig.mm, cli::Streams{out, err, false});
    EXPECT_EQ(rc, 2);
    EXPECT_NE(err.str().find("unit port"), std::string::npos);
  }
  {  // a silent unit and a timeout
    CliRig rig;
    const Result r = rig.Update({"--timeout", "0.2"});
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.err.find("timeout"), std::string::npos);
    EXPECT_FALSE(rig.mm.OutputOpen());
  }
}

TEST(CliUpdate, AMisbehavingUnitEndsTheUpdateAtOnceWithItsOwnExitStatus) {
  struct Case {
    const char* name;
    FakeUnit::Script script;
    std::vector<std::string> options;
    int rc;
    const char* err;
  };
  FakeUnit::Script pastEnd, vanish, silent;
  pastEnd.extraRequests = 1;
  vanish.vanishAfterChars = 5;
  silent.silentAfterChars = 5;
  const Case cases[] = {
      {"asks past the end", pastEnd, {}, 7, "more characters than the file holds"},
      {"port vanishes", vanish, {"--timeout", "30"}, 6, "the MIDI link broke"},
      {"goes silent", silent, {"--stall", "0.2", "--timeout", "30"}, 3,
       "the unit stopped answering. The unit may not be in its loader mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRig rig;
    FakeUnit unit(rig.mm, c.script);
    const auto start = std::chrono::steady_clock::now();
    const Result r = rig.Update(c.options);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("waiting for the unit to answer the start request\n"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not the timeout
    EXPECT_FALSE(rig.mm.OutputOpen());
    EXPECT_FALSE(rig.mm.InputOpen());
  }
  {  // no confirmation: the stall watch is on by default
    CliRig rig;
    const Result r = rig.Update({"--stall", "0.1"});
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.err.find("the unit stopped answering"), std::string::npos) << r.err;
    EXPECT_EQ(rig.mm.SentHostData(), "\x01");
  }
  for (const char* bad : {"-1", "x", ""}) {
    CliRig rig;
    EXPECT_EQ(rig.Update({"--stall", bad}).rc, 2) << bad;
  }
}

TEST(CliUpdate, AnInterruptBeforeTheStartRequestSendsNothing) {
  CliRig rig;
  // No update runs yet: the request is kept for the next one (for the rest of
  // this process, as a signal would be).
  EXPECT_FALSE(cli::RequestInterrupt(15));
  const Result r = rig.Update();
  EXPECT_EQ(r.rc, 143);
  EXPECT_TRUE(rig.mm.Sent().empty());
  EXPECT_FALSE(rig.mm.OutputOpen());
}

TEST(CliPorts, ListsDevicesWithNumbersAndWholeNames) {
  FakeMidiServices mm;
  mm.outDevices = {{"Zed Synth"}, {"broken", midi::MMSYSERR_NODRIVER}, {"unit:port with spaces"}};
  mm.inDevices = {{"Keyboard"}};
  const Result r = RunCli({"ports"}, &mm);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "out\t0\tZed Synth\nout\t2\tunit:port with spaces\nin\t0\tKeyboard\n");
}

}  // namespace
}  // namespace brenlow::test
