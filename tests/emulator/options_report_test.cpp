// The emulator's command line, its verdicts (exit codes) and summary line,
// and DIN pacing on a virtual clock.

#include "Options.h"
#include "PacedLink.h"
#include "Report.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using unitemu::Outcome;
using unitemu::ParsedOptions;

// Lays out the arguments as main would get them: the program name, the options, then a null
// pointer that argc leaves out, so parse({"--din"}) passes argc 2 and three pointers. The pointers
// lead into args, so args must be complete before the first is taken; a later insertion could move
// the strings.
ParsedOptions parse(const std::vector<std::string>& options) {
  std::vector<std::string> args{"brenlow-unit-emulator"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return unitemu::parseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(Options, ReadsEachScenario) {
  const auto p = parse({"--silent-after", "12", "--vanish-after", "0", "--timeout", "2.5",
                        "--after-end", "3", "--extra-wait", "50", "--din", "--noise"});
  // Stops here on a parse error, since the fields read below would then say nothing about the
  // options given.
  ASSERT_EQ(p.kind, ParsedOptions::Kind::Run) << p.error;
  const auto& u = p.options.unit;
  EXPECT_EQ(u.silentAfter, 12);
  EXPECT_EQ(u.vanishAfter, 0);
  EXPECT_DOUBLE_EQ(u.timeout, 2.5);
  EXPECT_EQ(u.afterEnd, 3);
  // The option counts milliseconds and the field seconds, so 50 becomes 0.05; --timeout above is
  // in seconds already.
  EXPECT_DOUBLE_EQ(u.extraWait, 0.05);
  EXPECT_TRUE(p.options.din && u.noise);

  EXPECT_EQ(parse({"--silent-after", "start"}).options.unit.silentAfter,
            unitemu::Behaviour::kSilentAtStart);
  const auto raw = parse({"--raw", "/dev/snd/midiC0D0", "--noise"});
  ASSERT_EQ(raw.kind, ParsedOptions::Kind::Run) << raw.error;
  EXPECT_EQ(raw.options.rawDevice, "/dev/snd/midiC0D0");
  // Parsing twice in one process starts afresh.
  EXPECT_EQ(parse({}).options.unit.silentAfter, -1);
  // Help wins although another option stands before it.
  EXPECT_EQ(parse({"--verbose", "--help"}).kind, ParsedOptions::Kind::Help);
}

TEST(Options, BadInputIsOneClearLine) {
  // Each pair holds the arguments and a part of the message they must give, so the rest of the
  // wording may change. The --raw conflict is tried with --raw first and with --raw last, because
  // it must be found in either order.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--silent-after", "-1"}, "--silent-after wants a whole number of 0 or more, not '-1'"},
      {{"--silent-after", "soon"}, "not 'soon'"},
      {{"--vanish-after", "3x"}, "--vanish-after wants a whole number"},
      {{"--timeout", "-2"}, "--timeout wants a number of seconds"},
      {{"--api", "winmm"}, "--api wants jack, alsa or auto, not 'winmm'"},
      {{"--raw", "/dev/x", "--in-name", "a"}, "--in-name, --out-name and --api do not apply"},
      {{"--api", "jack", "--raw", "/dev/x"}, "do not apply"},
      {{"--raw", ""}, "--raw wants a device path"},
      {{"--in-name", "same", "--out-name", "same"}, "two different, non-empty names"},
      {{"--in-name", "a:b"}, "cannot hold ':'"},
      {{"--expect", "/nonexistent/file.hex"}, "cannot read --expect file '/nonexistent/file.hex'"},
      {{"--bogus"}, "unknown option or missing value: --bogus"},
      {{"--timeout"}, "unknown option or missing value: --timeout"},
      {{"stray"}, "unexpected argument 'stray'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.front());
    const auto p = parse(args);
    EXPECT_EQ(p.kind, ParsedOptions::Kind::Error);
    EXPECT_NE(p.error.find(message), std::string::npos) << p.error;
  }
}

TEST(Options, HelpNamesEveryOptionAndExitCode) {
  const std::string help = unitemu::kHelpText;
  // The spaces before 6 and 7 tie these words to the layout of the exit code list; a bare digit
  // could match elsewhere in the text.
  for (const char* word : {"--silent-after N|start", "--vanish-after N", "--raw DEVICE", "--noise",
                           "--din", "--after-end", "--extra-requests", "--repeat", "  6  silent",
                           "  7  vanished", "Asking past the end"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

// ---- verdicts ------------------------------------------------------------

struct VerdictCase {
  const char* name;
  Outcome outcome;
  std::string text;
  int extraAnswers;
  int unexpected;
  int code;
  // Left empty, it demands that there be no complaint at all. The failed case relies on this: its
  // 3 unexpected messages must go unmentioned.
  std::string complaintHas{};
};

TEST(Report, EachEndingHasItsExitCode) {
  unitemu::Options o;
  // The wanted text counts only when the transfer is done: "AB" gives 1 with Done, but 3 with
  // Timeout and 6 with Silent, and no complaint about its length.
  o.expected = std::string("ABC");
  o.expectPath = "want.hex";
  // Leaving both of these requests unanswered is fine; a single answer is enough for code 1 and
  // the complaint "1 of 2".
  o.unit.extraRequests = 2;
  const std::vector<VerdictCase> cases = {
      {"done and matching", Outcome::Done, "ABC", 0, 0, 0},
      {"done, text differs", Outcome::Done, "ABD", 0, 0, 1,
       "differs from 'want.hex' at byte 2: received 0x44"},
      {"done, text short", Outcome::Done, "AB", 0, 0, 1, "received 2 bytes, expected 3 bytes"},
      {"done, extra answered", Outcome::Done, "ABC", 1, 0, 1,
       "answered 1 of 2 requests past the end record"},
      {"done, unasked characters", Outcome::Done, "ABC", 0, 2, 1, "2 controller-8 messages"},
      {"failed", Outcome::Failed, "AB", 0, 3, 2},
      {"timeout", Outcome::Timeout, "AB", 0, 0, 3},
      {"idle", Outcome::Idle, "", 0, 0, 3},
      {"stopped by SIGTERM", Outcome::Stopped, "A", 0, 0, 143},
      {"silent", Outcome::Silent, "AB", 0, 0, 6},
      {"silent, the host kept sending", Outcome::Silent, "AB", 0, 1, 6, "1 controller-8 messages"},
      {"vanished", Outcome::Vanished, "A", 0, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unitemu::Transfer t;
    t.outcome = c.outcome;
    t.text = c.text;
    t.extraAnswers = c.extraAnswers;
    t.unexpected = c.unexpected;
    // 15 is SIGTERM's number and matters only for the Stopped case, where 128 + 15 gives 143, as a
    // shell reports it. The other cases get it too and keep their own codes.
    const auto v = unitemu::verdict(t, o, 15);
    EXPECT_EQ(v.code, c.code);
    std::string all;
    for (const auto& line : v.complaints) all += line + "\n";
    if (c.complaintHas.empty()) EXPECT_TRUE(v.complaints.empty()) << all;
    else EXPECT_NE(all.find(c.complaintHas), std::string::npos) << all;
  }
}

// The go code is stamped 1 s after the clock's epoch and the last character 250 ms later, so the
// line must show the difference, 0.250, and not 1.250. The rate follows as 500 / 0.250 = 2000.0.
// The whole line is compared, so fields left at zero must be printed too.
TEST(Report, SummaryLineKeepsItsFieldsAndOrder) {
  unitemu::Transfer t;
  t.outcome = Outcome::Silent;
  t.chars = 500;
  t.records = 11;
  t.goAt = unitemu::Clock::time_point{} + std::chrono::seconds(1);
  t.lastAt = *t.goAt + std::chrono::milliseconds(250);
  t.unexpected = 1;
  t.ignored = 4;
  EXPECT_EQ(unitemu::summaryLine(t),
            "summary: result=silent chars=500 records=11 seconds=0.250 chars_per_second=2000.0 "
            "extra_answers=0 "
            "unexpected=1 ignored=4 restarts=0");
}

// ---- DIN pacing ------------------------------------------------------------

TEST(PacedLink, EachWireCarriesOneByteIn320Microseconds) {
  ScriptedHost host({.file = "", .start = true});
  unitemu::PacedLink paced(host);
  const auto t0 = host.now();
  paced.send({0xB0, 11, 90});  // the host answers the go code at once
  paced.send({0xB0, 11, 63});
  // MIDI sends 10 bits per byte at 31250 baud, which is 320 microseconds, so three bytes take 960.
  // The second message follows on the same wire and is through at 2 * 960 = 1920.
  EXPECT_EQ(host.sentAt[0] - t0, std::chrono::microseconds(960));
  EXPECT_EQ(host.sentAt[1] - t0, std::chrono::microseconds(1920));

  // A message is taken in once its three bytes have come over the wire.
  for (int i = 0; i < 2; ++i) {
    // The deadline of 1 s is far beyond the 960 microseconds, so an empty result means a lost
    // message and not a late one.
    const auto m = paced.receive(host.now() + std::chrono::seconds(1));
    ASSERT_TRUE(m);
    EXPECT_EQ(host.now() - m->at, std::chrono::microseconds(960));
  }
}

}  // namespace
