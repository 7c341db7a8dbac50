// The command-line companion's commands, run in-process over the fake layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "cli/CliCommands.h"
#include "cli/TerminalDisplay.h"
#include "core/UnitLock.h"
#include "fake/FakeMidiServices.h"
#include "midi/TracingMidiServices.h"
#include "support/FakeUnit.h"
#include "support/HexText.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

struct Result {
  // The exit statuses the tests below pin: 0 done, 1 output not writable or the unit reported
  // failure, 2 usage, 3 the unit did not answer in time, 4 the file is unreadable or fails its
  // check, 5 a port or claim could not be had, 6 a send failed or the link broke, 7 the unit asked
  // past the end, and 128 plus the signal number after an interrupt.
  int rc;
  std::string out, err;
};

// Captures both streams in memory, so a test can compare them apart. The flag passed as false is
// the one the bar test at the end sets to true to get redraws. A null `mm` runs the command with
// no MIDI layer, which is enough for check and normalize.
Result RunCli(const std::vector<std::string>& args, midi::IMidiServices* mm = nullptr,
              IUnitLocks* locks = nullptr) {
  std::ostringstream out, err;
  const int rc = cli::Run(args, mm, cli::Streams{out, err, false}, locks);
  return {rc, out.str(), err.str()};
}

TEST(CliCheck, PrintsTheFinalStatusAndTheMessageBoxes) {
  TempDir dir;
  // In the last case the bytes 01 00 00 00 41 add up to 42 hex, so the checksum has to be BE to
  // bring the sum to 100. The record says BF, and the status shows the computed value in lower
  // case, "be".
  struct Case {
    std::string content;
    int rc;
    std::string out;
  } cases[] = {
      {kSmallHex, 0, "Found End of File\n"},
      {"", 0, "CheckSumming for Invalid Records\n"},
      {kSmallHex.substr(0, 44), 0, "\n"},  // ends at the file's end without an end record
      {" " + kSmallHex, 4,
       "Checking File Data Integrity\nmessage box: The selected File has errors\n"},
      {"\r\n" + kSmallHex, 4,
       "Could not Find Record Marker expected at Byte 1 RecLen= 0\n"
       "message box: The selected File has errors\n"},
      {":0100000041BF\r\n", 4,
       "CheckSum FAILED! Record 1 Checksum Value = be\nmessage box: The selected File has "
       "errors\n"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("f.hex", c.content);
    const Result r = RunCli({"check", path});
    EXPECT_EQ(r.rc, c.rc) << c.content;
    // Compared whole rather than searched, so an intermediate status text that slipped out without
    // -v would fail here.
    EXPECT_EQ(r.out, c.out) << c.content;
  }
  // A file that cannot be opened shares exit status 4 with one that fails its check, and prints
  // two boxes: the reason first, then the general one.
  const Result missing = RunCli({"check", (dir.path() / "none.hex").string()});
  EXPECT_EQ(missing.rc, 4);
  EXPECT_EQ(missing.out, "Opening Programming File\nmessage box: Could not open " +
                             (dir.path() / "none.hex").string() +
                             "\nmessage box: The selected File has errors\n");
}

// The command line's conventions: which invocation exits how, and which
// stream carries what. `out`/`err`: a text the stream holds, "" for empty.
TEST(CliConventions, InvocationsExitsAndStreams) {
  TempDir dir;
  const std::string good = dir.Write("good.hex", kSmallHex);
  // The checksum itself is right (01 + 41 = 42, and 42 + BE = 100 hex), so the letter case is what
  // gets refused. Column 12, counted from 1, is the 'b', the first lower case digit.
  const std::string lower = dir.Write("lower.hex", ":0100000041be\r\n");
  const std::string dashH = dir.Write("-h", kSmallHex);
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", "brenlow-cli: no command given\nTry 'brenlow-cli --help'.\n"},
      {{"check"}, 2, "", "brenlow-cli: check needs a FILE\nTry 'brenlow-cli --help'.\n"},
      {{"check", "a", "b"}, 2, "", "check takes one FILE"},
      {{"check", "--bogus", "a"}, 2, "", "brenlow-cli: unknown option '--bogus'\nTry"},
      {{"check", "-x", "a"}, 2, "", "unknown option '-x'"},
      {{"check", "--trace=yes", "a"}, 2, "", "option '--trace' takes no value"},
      {{"nonsense"}, 2, "", "unknown command 'nonsense'"},
      {{"--frob", "check", good}, 2, "", "unknown option '--frob'"},
      {{"update", "x.hex"}, 2, "", "update needs --out PORT, --in PORT and FILE"},
      {{"update", "--out"}, 2, "", "option '--out' needs a value"},
      // Numbers out of range say the range.
      {{"update", "--out=a", "--in=b", "f", "--timeout", "soon"},
       2,
       "",
       "brenlow-cli: --timeout takes seconds above 0, up to 1000000000, not 'soon'\n"},
      {{"update", "--out=a", "--in=b", "f", "--timeout", "1e10"},
       2,
       "",
       "brenlow-cli: --timeout takes seconds above 0, up to 1000000000, not '1e10'\n"},
      {{"update", "--out=a", "--in=b", "f", "--timeout", "0"},
       2,
       "",
       "brenlow-cli: --timeout takes seconds above 0, up to 1000000000, not '0'\n"},
      {{"update", "--out=a", "--in=b", "f", "--stall", "1e9"},
       2,
       "",
       "brenlow-cli: --stall takes seconds from 0 to 1000000 (0 turns the watch off), not "
       "'1e9'\n"},
      {{"update", "--out=a", "--in=b", "f", "--stall=-1"},
       2,
       "",
       "brenlow-cli: --stall takes seconds from 0 to 1000000 (0 turns the watch off), not "
       "'-1'\n"},
      {{"--help"}, 0, "  129  hung up: the terminal closed (SIGHUP)\n", ""},
      {{"normalize", good}, 2, "", "normalize needs IN and OUT"},
      {{"ports", "extra"}, 2, "", "ports takes no arguments"},
      {{"--help"}, 0, "Exit status:", ""},
      {{"-h"}, 0, "  update --out PORT", ""},
      {{"check", "-h"}, 0, "  check [--trace] FILE", ""},  // help, not a file named -h
      {{"update", "--help", "--out"}, 0, "  update --out PORT", ""},
      {{"-V"}, 0, "brenlow-cli ", ""},
      {{"--version"}, 0, "brenlow-cli ", ""},
      {{"check", good}, 0, "Found End of File\n", ""},
      {{"-q", "check", good}, 0, "Found End of File\n", ""},
      {{"check", "--", dashH}, 0, "Found End of File\n", ""},  // a file named -h after --
      {{"check", "-v", good}, 0, "Opening Programming File\n", ""},
      {{"check", lower},
       4,
       "Checking File Data Integrity\nmessage box: The selected File has errors\n",
       "lower.hex: line 1, column 12: hex digits must be upper case"},
      {{"check", dir.path().string() + "/none.hex"},
       4,
       "message box: Could not open",
       "none.hex: cannot be read"},
      {{"normalize", dir.path().string() + "/none.hex", dir.path().string() + "/o.hex"},
       4,
       "",
       "none.hex: cannot be read"},
  };
  for (const auto& c : cases) {
    const Result r = RunCli(c.args);
    // The cases carry no names, so the arguments joined by spaces label a failure.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.rc, c.rc) << shown << r.err;
    // An empty expectation is strict and demands a silent stream, while a text need only occur
    // somewhere. This is how the table proves that usage errors leave stdout alone and that plain
    // successes leave stderr alone.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << shown;
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << "\nout: " << r.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << shown;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\nerr: " << r.err;
    }
    if (c.rc == 2) {  // a usage error is short: the problem and where to look, not the help
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << shown;
    }
  }
}

TEST(CliConventions, NoNameForgesALine) {
  TempDir dir;
  // The name holds a line feed followed by a believable message, and an escape sequence that
  // clears a terminal. Printed raw, it could pass for the program's own output.
  const std::string name = (dir.path() / "a\nmessage box: Download Completed\x1b[2J").string();
  const Result r = RunCli({"check", name});
  EXPECT_EQ(r.rc, 4);
  // The three lines are the opening status and the two message boxes. A line feed passed through
  // from the name would make a fourth.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  // Control bytes come out as visible escapes, the line feed as \n and byte 1B as \x1B, so the
  // name stays readable on one line.
  EXPECT_NE(r.out.find("a\\nmessage box: Download Completed\\x1B[2J\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A stream that refuses every byte, as a full disk does.
struct FullBuf : std::streambuf {
  // Both overrides are needed: with no buffer set, single characters go through overflow and whole
  // strings through xsputn. Refusing in either makes the ostream above it go bad.
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(CliConventions, AWriteErrorIsReportedAndFails) {
  TempDir dir;
  const std::string good = dir.Write("good.hex", kSmallHex);
  const std::string bad = dir.Write("bad.hex", " ");
  FullBuf full;
  // 8, apart from the unit's failure (1): the work was done, its output lost.
  for (const auto& [file, want] : {std::pair{good, 8}, std::pair{bad, 4}}) {
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(cli::Run({"check", file}, nullptr, cli::Streams{out, err, false}), want);
    EXPECT_NE(err.str().find("standard output could not be written"), std::string::npos);
  }
}

TEST(CliNormalize, WritesWhatTheCheckAcceptsOrNothing) {
  TempDir dir;
  const std::string out = (dir.path() / "out.hex").string();
  const std::string lf = dir.Write("lf.hex", ":0100000041be\n:00000001ff\n");
  Result r = RunCli({"normalize", lf, out});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(RunCli({"check", out}).out, "Found End of File\n");

  const std::string sum = dir.Write("sum.hex", ":0100000041BF\n:00000001FF\n");
  r = RunCli({"normalize", sum, out});  // OUT from before stays as it was
  EXPECT_EQ(r.rc, 4);
  EXPECT_NE(r.err.find(
                "line 1, column 12: the record's checksum is BF, it should be BE; nothing written"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(RunCli({"check", out}).out, "Found End of File\n");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 3u);  // no temporary file left behind

  r = RunCli({"normalize", lf, (dir.path() / "no-such-folder" / "o.hex").string()});
  EXPECT_EQ(r.rc, 8);
  EXPECT_NE(r.err.find("cannot be written"), std::string::npos);
}

struct CliRig {
  TempDir dir;
  FakeMidiServices mm;
  std::string file;
  CliRig() {
    // "Unit Port" is output number 1 but input number 0, so a mix-up between the two lists or
    // their numbers would pick another device.
    mm.outDevices = {{"Zed Synth"}, {"Unit Port"}};
    mm.inDevices = {{"Unit Port"}, {"Keyboard"}};
    file = dir.Write("fw.hex", kSmallHex);
  }
  // The extra options land after FILE, so these tests also rely on options being accepted behind
  // the file name. With no `locks` given, the run gets a null pointer and the tests make no system
  // claims of their own.
  Result Update(std::vector<std::string> extra = {}, IUnitLocks* locks = nullptr) {
    std::vector<std::string> args = {"update", "--out", "Unit Port", "--in", "Unit Port", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args, &mm, locks);
  }
};

// The system's claims, in a scope of the test's own.
TEST(CliUpdate, AUnitAnotherBrenlowUpdatesIsRefusedWithNothingSent) {
  CliRig rig;
  const auto locks = MakeSystemUnitLocks("cli-test-" + rig.dir.path().filename().string());
  {
    FakeUnit unit(rig.mm, {});
    UnitClaim other = locks->Claim("Unit Port");
    ASSERT_EQ(other.outcome, UnitClaim::Outcome::Taken) << other.reason;
    const Result r = rig.Update({}, locks.get());
    EXPECT_EQ(r.rc, 5);
    EXPECT_NE(r.err.find("brenlow-cli: another Brenlow is updating this unit"), std::string::npos)
        << r.err;
    EXPECT_TRUE(rig.mm.Sent().empty());
    EXPECT_FALSE(rig.mm.OutputOpen());
    EXPECT_FALSE(rig.mm.InputOpen());
  }
  {  // the holder has gone: the update runs, and gives its claim back at the end
    FakeUnit unit(rig.mm, {});
    const Result r = rig.Update({}, locks.get());
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(rig.mm.SentHostData(), std::string("\x01Z") + kSmallHex);
    EXPECT_EQ(locks->Claim("Unit Port").outcome, UnitClaim::Outcome::Taken);
  }
}

TEST(CliUpdate, AWholeUpdateRunsTheHandlersAndExitsZero) {
  CliRig rig;
  FakeUnit unit(rig.mm, {});
  const Result r = rig.Update();
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "Opening Midi Output Port\nMidi Output Port Opened\nGot to Line1\nStarted Midi Input\n"
            "Found End of File\nRequest Confirmed.......!\nProgramming\nWriting Record\n"
            "Download Completed Successfully...\n");
  EXPECT_EQ(r.err, "brenlow-cli: MIDI output port 1: Unit Port\nbrenlow-cli: MIDI input port 0: Unit Port\n"
            "brenlow-cli: waiting for the unit to answer the start request\n");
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
    EXPECT_NE(r.err.find("the unit reported that the update failed"), std::string::npos);
  }
  {  // the file fails its check: nothing is sent
    CliRig rig;
    rig.file = rig.dir.Write("bad.hex", ":0100000041BF\r\n");
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 4);
    EXPECT_NE(r.err.find("checksum is BF, it should be BE"), std::string::npos) << r.err;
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
  // A port that does not open (as on Windows after a unit was pulled out
  // mid-transfer: the way out is said); one that another program holds.
  const std::string reopen =
      " is listed but cannot be opened. If the unit was pulled out during an update, plug it "
      "in again; on Windows its port may not open again until the computer restarts.\n";
  for (const auto& [call, result, said] :
       {std::tuple{"midiInOpen", midi::MMSYSERR_NODRIVER,
                   "brenlow-cli: the MIDI input port 'Unit Port'" + reopen},
        std::tuple{"midiOutOpen", midi::MMSYSERR_ERROR,
                   "brenlow-cli: the MIDI output port 'Unit Port'" + reopen},
        std::tuple{"midiInOpen", midi::MMSYSERR_ALLOCATED,
                   std::string("brenlow-cli: another program is using the MIDI input port "
                               "'Unit Port'; close it and try again\n")},
        std::tuple{"midiOutOpen", midi::MMSYSERR_ALLOCATED,
                   std::string("brenlow-cli: another program is using the MIDI output port "
                               "'Unit Port'; close it and try again\n")}}) {
    SCOPED_TRACE(std::string(call) + " " + std::to_string(result));
    CliRig rig;
    rig.mm.FailNext(call, result);
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 5);
    EXPECT_NE(r.out.find(std::string(call) == "midiInOpen" ? "Could not Open Midi Input Port\n"
                                                           : "Error Opening Midi Output Port\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
  {  // the open failed because the JACK server stopped answering since the listing
    CliRig rig;
    rig.mm.FailNext("midiOutOpen", midi::MMSYSERR_ERROR);
    rig.mm.systems = {{}, {"JACK"}, {"JACK"}};
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 5);
    EXPECT_NE(r.err.find("brenlow-cli: the MIDI output port 'Unit Port' cannot be opened: JACK does "
                         "not answer in time: its server may be overloaded or stopped; try again "
                         "in a moment, or restart it\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
  {  // a port name that matches nothing
    CliRig rig;
    std::ostringstream out, err;
    const int rc = cli::Run({"update", "--out", "nowhere", "--in", "Unit Port", rig.file}, &rig.mm,
                            cli::Streams{out, err, false});
    EXPECT_EQ(rc, 5);
    EXPECT_NE(err.str().find("no MIDI output port matches 'nowhere'"), std::string::npos);
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
  {  // a silent unit and a timeout
    CliRig rig;
    const Result r = rig.Update({"--timeout", "0.2"});
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.err.find("timeout"), std::string::npos);
    EXPECT_FALSE(rig.mm.OutputOpen());
  }
}

// A file that passes but holds no data record: no start request (a unit may
// erase its flash on it) unless the user says so.
TEST(CliUpdate, AFileWithoutDataRecordsIsRefusedUnlessAllowed) {
  for (const std::string& text :
       {std::string(), kEndRecord, Record(0x04, 0, {0, 1}) + kEndRecord}) {
    SCOPED_TRACE(text);
    CliRig rig;
    rig.file = rig.dir.Write("empty.hex", text);
    FakeUnit unit(rig.mm, {});
    const Result r = rig.Update();
    EXPECT_EQ(r.rc, 4);
    EXPECT_NE(r.err.find("empty.hex holds no data records; nothing was sent (--allow-empty"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
  CliRig rig;
  rig.file = rig.dir.Write("end.hex", kEndRecord);
  FakeUnit unit(rig.mm, {});
  const Result r = rig.Update({"--allow-empty"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(rig.mm.SentHostData(), "\x01Z" + kEndRecord);
  // A file with data goes as it always did.
  CliRig withData;
  FakeUnit other(withData.mm, {});
  EXPECT_EQ(withData.Update().rc, 0);
}

TEST(CliUpdate, AMisbehavingUnitEndsTheUpdateAtOnceWithItsOwnExitStatus) {
  struct Case {
    const char* name;
    FakeUnit::Script script;
    std::vector<std::string> options;
    int rc;
    const char* err;
    const char* lastLine;  // on stdout: the terminal's next step, no button to press
  };
  FakeUnit::Script pastEnd, vanish, silent;
  // One request more than the file has characters is enough to reach the end-of-file case, after
  // an otherwise complete transfer.
  pastEnd.extraRequests = 1;
  // Five characters is past the confirmation and well inside the first record, so the link breaks
  // in the middle of the transfer.
  vanish.vanishAfterChars = 5;
  silent.silentAfterChars = 5;
  const Case cases[] = {
      {"asks past the end",
       pastEnd,
       {},
       7,
       "more characters than the file holds; nothing was sent past its end. The file may lack "
       "its end record or the line end after it. Check the file, then run the update again.\n",
       "The unit asked for more than the file holds; nothing more was sent\n"},
      {"port vanishes",
       vanish,
       {"--timeout", "30"},
       6,
       "the MIDI link broke. The unit was unplugged, its program ended or the MIDI server "
       "stopped. Connect it again and run the update again.\n",
       "A MIDI port went away; nothing more was sent. Reconnect, then run the update again\n"},
      {"goes silent",
       silent,
       {"--stall", "0.2", "--timeout", "30"},
       3,
       "the unit stopped answering. The unit answered on these ports, then fell silent: it may "
       "have been switched off, unplugged or restarted, or its program may have ended. Check the "
       "unit, then run the update again.\n",
       "The unit stopped asking for data. Run the update again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRig rig;
    FakeUnit unit(rig.mm, c.script);
    const auto start = std::chrono::steady_clock::now();
    const Result r = rig.Update(c.options);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const std::string last = c.lastLine;
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap and
    // substr would throw, ending the test without showing the output.
    ASSERT_GE(r.out.size(), last.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
    EXPECT_EQ(r.err.find("Esc"), std::string::npos) << r.err;  // no window to leave
    EXPECT_NE(r.err.find("waiting for the unit to answer the start request\n"), std::string::npos);
    // Two of the cases allow 30 seconds before the timeout, so finishing within 10 shows that the
    // break or the silence itself ended the update.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(10));  // not the timeout
    EXPECT_FALSE(rig.mm.OutputOpen());
    EXPECT_FALSE(rig.mm.InputOpen());
  }
  {  // no confirmation: the stall watch is on by default
    CliRig rig;
    const Result r = rig.Update({"--stall", "0.1"});
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.err.find("the unit stopped answering"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nThe unit did not answer the start request. Run the update again\n"),
              std::string::npos)
        << r.out;
    // Just the start request was sent. The go code waits for the unit's confirmation, which does
    // not come.
    EXPECT_EQ(rig.mm.SentHostData(), "\x01");
  }
  // The usage table gives -1 joined to the option by '='. Here it is an argument of its own,
  // beside a word and an empty value, and each must end as a usage error.
  for (const char* bad : {"-1", "x", ""}) {
    CliRig rig;
    EXPECT_EQ(rig.Update({"--stall", bad}).rc, 2) << bad;
  }
}

// The stall watch tells at its first delay (5 s between requests) and the
// command keeps waiting; --stall is the bound that ends it.
// Output lost after the unit confirmed the update is 8, apart from the
// unit's failure (1): a script can tell a full disk from a failed unit.
TEST(CliUpdate, OutputLostAfterACompleteUpdateHasItsOwnStatus) {
  for (const int failAfter : {-1, 2}) {
    CliRig rig;
    FakeUnit::Script script;
    script.failAfterRecords = failAfter;
    FakeUnit unit(rig.mm, script);
    FullBuf full;
    std::ostream out(&full);
    std::ostringstream err;
    const int rc = cli::Run({"update", "--out", "Unit Port", "--in", "Unit Port", rig.file}, &rig.mm,
                            cli::Streams{out, err, false});
    EXPECT_EQ(rc, failAfter < 0 ? 8 : 1) << err.str();
    EXPECT_NE(err.str().find("standard output could not be written"), std::string::npos);
  }
#ifndef _WIN32
  CliRig rig;
  FakeUnit unit(rig.mm, {});
  const Result r = rig.Update({"--trace", "/dev/full"});
  EXPECT_EQ(r.rc, 8) << r.err;
  EXPECT_NE(r.err.find("could not be written whole"), std::string::npos) << r.err;
  EXPECT_EQ(rig.mm.SentHostData(), std::string("\x01Z") + kSmallHex);
  const Result none = rig.Update({"--trace", (rig.dir.path() / "no" / "t.txt").string()});
  EXPECT_EQ(none.rc, 2);
#endif
}

// The stall watch tells at its first delay (5 s between requests) and the
// command keeps waiting; --stall is the bound that ends it.
TEST(CliUpdate, ASilentUnitIsToldAtTheFirstDelayAndStallIsTheBound) {
  CliRig rig;
  FakeUnit unit(rig.mm, {.silentAfterChars = 3});
  const auto start = std::chrono::steady_clock::now();
  // The bound lies above the 5 second notice, so both must appear: the notice at 5 seconds and the
  // end at 6.5. This makes the test take that long in real time.
  const Result r = rig.Update({"--stall", "6.5"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find("brenlow-cli: no answer from the unit for 5 s; still waiting\n"),
            std::string::npos)
      << r.err;
  EXPECT_LT(r.err.find("still waiting"), r.err.find("the unit stopped answering"));
  // Leaves 100 ms below the 6.5 seconds for clocks and timers that do not agree exactly, and still
  // rules out an end at the 5 second notice.
  EXPECT_GE(took, std::chrono::milliseconds(6400));
  EXPECT_FALSE(rig.mm.OutputOpen());
}

TEST(CliUpdate, AnInterruptBeforeTheStartRequestSendsNothing) {
  CliRig rig;
  // No update runs yet: the request is kept for the next one (the program
  // itself leaves at once when no update runs).
  EXPECT_FALSE(cli::RequestInterrupt(15));
  const Result r = rig.Update();
  EXPECT_EQ(r.rc, 143);
  EXPECT_TRUE(rig.mm.Sent().empty());
  EXPECT_FALSE(rig.mm.OutputOpen());
  // The ports' texts once each: the check that did not run adds none.
  EXPECT_EQ(
      r.out,
      "Opening Midi Output Port\nMidi Output Port Opened\nGot to Line1\nStarted Midi Input\n");
  EXPECT_EQ(r.err, "brenlow-cli: MIDI output port 1: Unit Port\nbrenlow-cli: MIDI input port 0: Unit Port\n"
            "brenlow-cli: interrupted; closing the MIDI ports\n");
}

// --wait: an update that starts before the unit's ports are there.
TEST(CliUpdate, WaitGoesOnOnceThePortsAreThereAndEndsByItsLimitOrASignal) {
  {  // there already: no word about waiting, the update as usual
    CliRig rig;
    FakeUnit unit(rig.mm, {});
    const Result r = rig.Update({"--wait", "5"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find("waiting for a MIDI"), std::string::npos) << r.err;
  }
  {  // never there: said once, then the limit; nothing opened
    CliRig rig;
    const auto t0 = std::chrono::steady_clock::now();
    const Result r = RunCli(
        {"update", "--out", "Loader", "--in", "Unit Port", "--wait", "0.3", rig.file}, &rig.mm);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.err,
              "brenlow-cli: waiting for a MIDI output port matching 'Loader' and an input port "
              "matching 'Unit Port' (up to 0.3 s)\n"
              "brenlow-cli: no MIDI output port matching 'Loader' came within 0.3 s; nothing was "
              "sent\n");
    EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").empty());
    EXPECT_TRUE(rig.mm.CallsStartingWith("midiInOpen").empty());
  }
  {  // Ctrl+C while waiting: 130, nothing opened or sent, and the next
     // update is not cut short by it
    CliRig rig;
    std::thread stopper([&] {
      // Once the ports have been looked for, the wait is on.
      while (rig.mm.CallsStartingWith("midiOutGetNumDevs").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(cli::RequestInterrupt(2));
    });
    const Result r = RunCli(
        {"update", "--out", "Unit Port", "--in", "Loader", "--wait", "0", rig.file}, &rig.mm);
    stopper.join();
    EXPECT_EQ(r.rc, 130);
    EXPECT_NE(r.err.find("interrupted while waiting for the ports; nothing was sent"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").empty());
    EXPECT_TRUE(rig.mm.Sent().empty());
    FakeUnit unit(rig.mm, {});
    EXPECT_EQ(rig.Update().rc, 0);
  }
  {  // a signal that came before the wait began ends it at once
    CliRig rig;
    EXPECT_FALSE(cli::RequestInterrupt(15));
    const Result r = RunCli(
        {"update", "--out", "Unit Port", "--in", "Loader", "--wait", "5", rig.file}, &rig.mm);
    EXPECT_EQ(r.rc, 143) << r.err;
    EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").empty());
  }
  for (const std::string bad : {"-1", "x", ""}) {
    CliRig rig;
    const Result r = rig.Update({"--wait", bad});
    EXPECT_EQ(r.rc, 2) << bad;
    EXPECT_NE(r.err.find("--wait takes seconds"), std::string::npos) << r.err;
  }
}

TEST(CliUpdate, PortsByPartOrNumberAndSeveralMatchesListed) {
  {  // a part of the name for one side, the device number for the other
    CliRig rig;
    FakeUnit unit(rig.mm, {});
    const Result r = RunCli({"-v", "update", "--out=unit", "--in=0", rig.file}, &rig.mm);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("MIDI output port 1: Unit Port\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MIDI input port 0: Unit Port\n"), std::string::npos) << r.err;
  }
  {  // a number is the port printed beside it, though a part of another's name
    CliRig rig;
    rig.mm.outDevices = {{"GS Wavetable"}, {"MIDIOUT2 (Unit)"}, {"Unit Port"}};
    FakeUnit unit(rig.mm, {});
    const Result r = RunCli({"update", "--out=2", "--in=0", rig.file}, &rig.mm);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("brenlow-cli: MIDI output port 2: Unit Port\n"), std::string::npos) << r.err;
    EXPECT_EQ(rig.mm.SentHostData(), std::string("\x01Z") + kSmallHex);
  }
  {
    CliRig rig;
    rig.mm.outDevices = {{"VirMIDI 1-0 20:0"}, {"VirMIDI 1-1 21:0"}};
    const Result r = RunCli({"update", "--out", "virmidi", "--in", "Unit Port", rig.file}, &rig.mm);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("'virmidi' matches several MIDI output ports"), std::string::npos);
    EXPECT_NE(r.err.find("out\t0\tVirMIDI 1-0 20:0\nout\t1\tVirMIDI 1-1 21:0\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(rig.mm.Sent().empty());
  }
}

TEST(CliUpdate, QuietPrintsTheOutcomeAlone) {
  CliRig rig;
  FakeUnit unit(rig.mm, {});
  const Result r = rig.Update({"--quiet"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "Download Completed Successfully...\n");

  // A unit that never confirms: no line about waiting for it, the outcome
  // and why.
  CliRig silent;
  const Result s = silent.Update({"-q", "--stall", "0.1"});
  EXPECT_EQ(s.rc, 3);
  EXPECT_EQ(s.out, "The unit did not answer the start request. Run the update again\n");
  EXPECT_EQ(s.err,
            "brenlow-cli: MIDI output port 1: Unit Port\nbrenlow-cli: MIDI input port 0: Unit Port\n"
            "brenlow-cli: the unit stopped answering. The unit may not be in its loader mode, the "
            "input or output entry may not be the unit's, or another program may hold the port. "
            "Run the update again.\n");
}

TEST(CliUpdate, ASignalEndsTheUpdateWithItsExitCode) {
  CliRig rig;  // a unit that never answers
  // Atomic because the test's thread sets it while the stopper thread reads it.
  std::atomic<bool> over{false};
  std::thread stopper([&] {
    // Until an update runs to take it (the call says so), or the update took
    // a request made just before it started and is over already.
    // (a pause between tries leaves the lock to the update taking it).
    while (!over && !cli::RequestInterrupt(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const Result r = rig.Update();
  over = true;
  // `over` must be set before the join. If the update used up a request made before it started,
  // RequestInterrupt may have no update left to answer true for, and the loop would then spin on
  // and the join would hang. The join itself is required, since destroying a joinable std::thread
  // terminates the program.
  stopper.join();
  EXPECT_EQ(r.rc, 143);
  EXPECT_NE(r.err.find("interrupted"), std::string::npos);
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
}

TEST(CliUpdate, TraceWritesEveryMessageBothWays) {
  CliRig rig;
  FakeUnit unit(rig.mm, {});
  const std::string trace = (rig.dir.path() / "trace.txt").string();
  const Result r = rig.Update({"--trace", trace});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The start request, the go code, then a character per request; the unit's
  // confirmation, a request per character and its end in between.
  const std::size_t chars = kSmallHex.size();
  std::size_t outs = 0, ins = 0;
  // Starts below zero so that a first time of 0 passes. Equal times are allowed too, as two
  // messages can fall within one tick.
  double last = -1;
  for (const auto& l : lines) {
    // Makes the cuts below possible: the first 11 characters hold the time and the rest the
    // message.
    ASSERT_GE(l.size(), 20u) << l;
    const double t = std::stod(l.substr(0, 11));
    EXPECT_GE(t, last) << l;
    last = t;
    const std::string what = l.substr(11);
    // rfind with position 0 tests for a prefix. Both directions are padded to the same width, so
    // the bytes line up and each message part is 13 characters, as in " out B0 08 01" and " in  B0
    // 0B 5A".
    if (what.rfind(" out B0 ", 0) == 0) ++outs;
    else if (what.rfind(" in  B0 0B ", 0) == 0) ++ins;
    else ADD_FAILURE() << "unexpected line: " << l;
    EXPECT_EQ(what.size(), 13u) << l;  // three bytes, nothing more
  }
  EXPECT_EQ(outs, rig.mm.Sent().size());
  // One message per character of the file, plus the start request and the go code.
  EXPECT_EQ(outs, chars + 2);
  // The unit's side has the confirmation, a request per character and the end, which is also the
  // file's length plus 2. It is a lower bound, so further messages from the unit do not fail the
  // test.
  EXPECT_GE(ins, chars + 2);
  EXPECT_EQ(lines.front().substr(11), " out B0 08 01");
  ASSERT_GE(lines.size(), 2u);
  // 5A is 'Z': the unit's confirmation carries the same value that the host then sends as its go
  // code.
  EXPECT_EQ(lines[1].substr(11), " in  B0 0B 5A");

  {  // "-": the trace on standard error, the status texts untouched on stdout
    CliRig again;
    FakeUnit unit2(again.mm, {});
    const Result r2 = again.Update({"--trace=-"});
    EXPECT_EQ(r2.rc, 0);
    EXPECT_NE(r2.err.find(" out B0 08 01\n"), std::string::npos);
    EXPECT_EQ(r2.out.find(" out "), std::string::npos);
  }
  {  // a send the layer refuses: said under the message
    CliRig again;
    FakeUnit unit3(again.mm, {});
    // The same queue of results as in the failed send above, so the refused message is the file's
    // first character, ':' or 3A hex.
    again.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NOERROR);
    again.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NOERROR);
    again.mm.FailNext("midiOutShortMsg", midi::MMSYSERR_NOMEM);
    const Result r3 = again.Update({"--trace=-"});
    EXPECT_EQ(r3.rc, 6);
    EXPECT_NE(r3.err.find(" out B0 08 3A\n"), std::string::npos) << r3.err;
    // Error 7 is the number of MMSYSERR_NOMEM. The message is traced even though it did not go
    // out, so this line is what tells it from a sent one.
    EXPECT_NE(r3.err.find(" out (not sent: error 7)\n"), std::string::npos) << r3.err;
  }
}

// System exclusive data coming in is traced too: its first bytes, then its
// length when it is longer.
TEST(CliUpdate, TraceShowsSystemExclusiveData) {
  FakeMidiServices mm;
  mm.inDevices = {{"Unit Port"}};
  std::ostringstream trace;
  midi::TracingMidiServices tracing(mm, trace);
  midi::HMIDIIN in = nullptr;
  const midi::MidiInProc ignore = [](midi::HMIDIIN, midi::UINT, midi::DWORD_PTR, midi::DWORD_PTR,
                                     midi::DWORD_PTR) {};
  ASSERT_EQ(tracing.midiInOpen(&in, 0, reinterpret_cast<midi::DWORD_PTR>(ignore), 0,
                               midi::CALLBACK_FUNCTION),
            midi::MMSYSERR_NOERROR);
  std::vector<char> buffer(64);
  midi::MIDIHDR hdr;
  hdr.lpData = buffer.data();
  hdr.dwBufferLength = static_cast<midi::DWORD>(buffer.size());
  ASSERT_EQ(tracing.midiInPrepareHeader(in, &hdr, midi::kMidiHdrSize), midi::MMSYSERR_NOERROR);
  ASSERT_EQ(tracing.midiInAddBuffer(in, &hdr, midi::kMidiHdrSize), midi::MMSYSERR_NOERROR);
  ASSERT_EQ(tracing.midiInStart(in), midi::MMSYSERR_NOERROR);
  std::vector<std::uint8_t> sysex = {0xF0, 0x7E};
  for (int i = 0; i < 20; ++i) sysex.push_back(static_cast<std::uint8_t>(i));
  sysex.push_back(0xF7);
  mm.DeliverSysEx(sysex);
  tracing.midiInReset(in);
  tracing.midiInUnprepareHeader(in, &hdr, midi::kMidiHdrSize);
  tracing.midiInClose(in);
  EXPECT_NE(trace.str().find(" in  F0 7E 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D ... (23 bytes)\n"),
            std::string::npos)
      << trace.str();
}

TEST(CliPorts, WithoutAMidiSystemSaysWhy) {
  FakeMidiServices mm;
  mm.systems = {{}, {"JACK", "ALSA"}};
  const Result r = RunCli({"ports"}, &mm);
  EXPECT_EQ(r.rc, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no MIDI system answered (tried JACK, ALSA); start a JACK server"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(RunCli({"ports"}).rc, 5);  // no layer at all
  // Windows' advice on Windows.
  mm.systems = {{}, {"WinMM"}};
  EXPECT_EQ(RunCli({"ports"}, &mm).err,
            "brenlow-cli: no MIDI system answered (tried WinMM); Windows' MIDI library "
            "(winmm.dll) could not be loaded\n");
  // Under node there is no Web MIDI, and nothing Windows' to blame.
  mm.systems = {{}, {"Web MIDI"}};
  EXPECT_EQ(RunCli({"ports"}, &mm).err,
            "brenlow-cli: no MIDI system answered (tried Web MIDI); Web MIDI is there only in a "
            "browser: update the unit from the page\n");
  mm.systems = {{}, {}};
  EXPECT_EQ(RunCli({"ports"}, &mm).err, "brenlow-cli: no MIDI system answered\n");
  // A JACK server that is there but too busy or stopped to answer: what to try
  // is waiting or restarting it, not starting one; beside a system that
  // answered, the list says it is not whole.
  mm.systems = {{}, {"JACK"}, {"JACK"}};
  const std::string late =
      "JACK does not answer in time: its server may be overloaded or stopped; try again in a "
      "moment, or restart it";
  EXPECT_EQ(RunCli({"ports"}, &mm).err,
            "brenlow-cli: no MIDI system answered (tried JACK); " + late + "\n");
  mm.outDevices = {{"Unit Port"}};
  mm.systems = {{"ALSA"}, {"JACK"}, {"JACK"}};
  const Result partial = RunCli({"ports"}, &mm);
  EXPECT_EQ(partial.rc, 0);
  EXPECT_EQ(partial.out, "out\t0\tUnit Port\n");
  EXPECT_EQ(partial.err, "brenlow-cli: " + late + "; its ports are not listed\n");
  mm.outDevices.clear();
  // A system that answers with no port at all (WinMM without a device).
  mm.systems = {{"WinMM"}, {}};
  const Result none = RunCli({"ports"}, &mm);
  EXPECT_EQ(none.rc, 5);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "brenlow-cli: no MIDI ports\n");
}

TEST(CliPorts, ListsDevicesWithNumbersAndWholeNames) {
  FakeMidiServices mm;
  mm.outDevices = {{"Zed Synth"}, {"broken", midi::MMSYSERR_NODRIVER}, {"unit:port with spaces"}};
  mm.inDevices = {{"Keyboard"}};
  const Result r = RunCli({"ports"}, &mm);
  EXPECT_EQ(r.rc, 0);
  // The broken device 1 is left out, yet the next one keeps its number 2, because the numbers must
  // stay valid for --out and --in. Tabs separate the fields, so names may hold spaces and colons.
  EXPECT_EQ(r.out, "out\t0\tZed Synth\nout\t2\tunit:port with spaces\nin\t0\tKeyboard\n");
}

}  // namespace
}  // namespace brenlow::test

namespace brenlow::test {
namespace {

TEST(CliBar, FitsTheWidthAndShowsRateAndTimeLeft) {
  ProgressModel bar;
  bar.SetRange(0, 1000);
  bar.SetPos(0);
  // The times are handed to Note instead of being read from the clock, so one second passes
  // without waiting and the rate comes out exact.
  const auto t0 = ProgressModel::Clock::now();
  bar.Note(t0);
  bar.StepIt(25);  // step 10: 250 of 1000
  bar.Note(t0 + std::chrono::seconds(1));
  for (const int columns : {0, 1, 12, 20, 40, 80, 300}) {
    const std::string line = cli::TerminalDisplay::BarLine(bar, columns);
    // The line leaves the last column free, so that a terminal does not wrap it. Widths 0 and 1
    // therefore have to give an empty line, which the max with 0 covers.
    EXPECT_LE(static_cast<int>(line.size()), std::max(0, columns - 1)) << columns << ": " << line;
  }
  // 250 steps in 1 second give 250 chars/s, and the 750 left need 3 seconds more. At 40 columns
  // the bar itself is dropped and the figures, 27 characters, stand alone.
  EXPECT_EQ(cli::TerminalDisplay::BarLine(bar, 40), "25%  250 chars/s  0:03 left");
  const std::string wide = cli::TerminalDisplay::BarLine(bar, 80);
  EXPECT_EQ(wide.size(), 79u);
  // Of the 79 characters the figures take 27, the space before them 1 and the brackets 2, which
  // leaves 49 cells. A quarter of those is 12.25, so 12 are filled.
  EXPECT_EQ(wide.substr(0, 15), "[############--");
  EXPECT_NE(wide.find("] 25%  250 chars/s  0:03 left"), std::string::npos) << wide;
}

TEST(CliBar, DrawsOverItselfAndClearsWhenDone) {
  std::ostringstream out, err;
  // The function supplies the terminal's width, so the test fixes it at 30 columns without a real
  // terminal.
  cli::Streams s{out, err, true, [] { return 30; }};
  cli::TerminalDisplay display(s);
  display.live = true;
  display.ProgressSetRange(0, 500);
  display.ProgressSetStep(1);
  display.ProgressSetPos(0);
  for (int i = 0; i < 500; ++i) display.ProgressStepIt(1);
  display.SetStatusText("Download Completed Successfully...Press Escape to quit");
  const std::string e = err.str();
  EXPECT_EQ(e.find('\n'), std::string::npos);  // never a line per redraw
  // 500 steps must give at least 50 carriage returns, so the bar keeps moving, though it need not
  // be redrawn on each step.
  EXPECT_GE(std::count(e.begin(), e.end(), '\r'), 50);
  std::size_t from = 0;
  // Each redraw starts with a return and an erase to the end of the line, 4 characters together.
  // What follows, up to the next return or the end of the text, is one drawn line and may take at
  // most 30 - 1 = 29 columns.
  while ((from = e.find("\r\x1b[K", from)) != std::string::npos) {
    from += 4;
    const std::size_t next = e.find('\r', from);
    EXPECT_LE((next == std::string::npos ? e.size() : next) - from, 29u);
  }
  EXPECT_EQ(e.substr(e.size() - 4), "\r\x1b[K");  // wiped before the next text
  // The bar went to stderr alone, and the status text loses its "Press Escape to quit", since a
  // terminal run has no window to leave.
  EXPECT_EQ(out.str(), "Download Completed Successfully...\n");
}

}  // namespace
}  // namespace brenlow::test
