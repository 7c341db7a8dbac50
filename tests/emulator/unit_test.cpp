// The unit's state machine and its Intel HEX reader, driven in-process by a
// scripted host on a virtual clock: no MIDI system, no waiting.

#include "HexStream.h"
#include "HexText.h"
#include "Protocol.h"
#include "ScriptedHost.h"
#include "Unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using unitemu::Behaviour;
using unitemu::Outcome;

// A data record here takes 45 characters: the marker, 42 hex digits and CR LF. Five make 225, the
// end record adds 11 and its line end 2, so the file has 238. The offsets and request counts in
// the cases below rest on this layout.
const std::string kGood = hextext::file(5);  // 5 data records, CR LF

// One run of the unit: what the host does, how the unit is told to behave, and what must come of
// it. The rows fill the fields by position, so a field added in the middle shifts the values after
// it; fields with defaults can be left off a row's end.
struct UnitCase {
  const char* name;
  ScriptedHost::Script script;
  Behaviour behaviour{};
  Outcome outcome;
  int records;              // good records counted
  // Includes a request that got no answer, so a unit that asks past the end shows one more than
  // the file has characters.
  long requests;            // 127 codes sent
  // One for each data record and none for the end record, hence 5 beside 6 good records for a
  // whole file.
  long writings;            // 63 codes sent
  int finalCode;            // 85, 102, or 0 when the unit ended without one
  // Empty matches whatever the reason is, since an empty string is found in any text.
  std::string reasonHas{};  // part of the reason, when one is given
  // False leaves the text unchecked; it doesn't demand a difference.
  bool textIsFile = false;  // the text received equals the host's file
  int unexpected = 0;
  int confirmations = 1;
};

// Swaps one character and keeps the length, so offsets elsewhere in the file stay as they were.
// The index isn't checked, so at must be below text.size().
std::string withCharAt(std::string text, std::size_t at, char c) {
  text[at] = c;
  return text;
}

std::vector<UnitCase> unitCases() {
  const std::size_t n = kGood.size();
  const std::string noEol = hextext::file(5, "\r\n", "");
  // The last ':' is the end record's marker, so this keeps the 225 characters of the five data
  // records.
  const std::string noEnd = kGood.substr(0, kGood.rfind(':'));
  Behaviour fail2;
  fail2.failAfter = 2;
  Behaviour afterEnd0;
  // The unit finishes at the end record's checksum and doesn't ask for a line end. By default it
  // does ask, which is why the same 236 characters end in Done with this setting and in a timeout
  // without it.
  afterEnd0.afterEnd = 0;
  Behaviour afterEnd4;
  // Wants 4 characters after the end record where the file has only CR LF, so request 239 stays
  // unanswered.
  afterEnd4.afterEnd = 4;
  Behaviour extra2;
  extra2.extraRequests = 2;
  Behaviour reconfirm;
  // The first 50 characters are asked for twice: 238 + 50 requests. Record 1, 45 characters long,
  // was already complete, so its writing code goes out twice and makes 6 in all, while the record
  // count starts again and ends at 6.
  reconfirm.reconfirmAfter = 50;
  Behaviour silent100;
  // 100 characters are records 1 and 2, which take 90, and 10 of record 3: two records counted,
  // and no request 101.
  silent100.silentAfter = 100;
  silent100.timeout = 5;
  Behaviour silentEnd;  // after the end record's checksum, before its line end
  // 238 - 2 = 236: all six records have been read, yet the outcome must be Silent and no done code
  // may follow.
  silentEnd.silentAfter = static_cast<long>(n - 2);
  Behaviour silentStart;
  silentStart.silentAfter = Behaviour::kSilentAtStart;
  Behaviour vanish100;
  vanish100.vanishAfter = 100;
  Behaviour vanish0;
  // Unlike silence from the start, this unit still confirms, then leaves before its first request.
  vanish0.vanishAfter = 0;

  // A failing character is itself asked for, so the request count is its offset plus one. The 'a'
  // at offset 5 gives 6, and the 'x' in place of the LF at 44 gives 45, after record 1 has
  // counted. The third marker stands at 90 and its checksum ends 43 characters on, giving 133.
  // With --fail-after 2 the unit stops at the second checksum, 45 + 43 = 88.
  return {
      {"a sound file, CR LF",
       {.file = kGood},
       {},
       Outcome::Done,
       6,
       long(n),
       5,
       unitemu::kUnitDone,
       "",
       true},
      {"LF line ends",
       {.file = hextext::file(5, "\n")},
       {},
       Outcome::Done,
       6,
       long(hextext::file(5, "\n").size()),
       5,
       unitemu::kUnitDone,
       "",
       true},
      {"no final line end, --after-end 0",
       {.file = noEol},
       afterEnd0,
       Outcome::Done,
       6,
       long(noEol.size()),
       5,
       unitemu::kUnitDone,
       "",
       true},
      // Asking past the end: the unit asks for the line end the file lacks,
      // gets nothing and ends at its timeout.
      {"no final line end: asks past the end and waits",
       {.file = noEol},
       {},
       Outcome::Timeout,
       6,
       long(noEol.size()) + 1,
       5,
       0,
       "no answer to the request for byte 236, past the end record",
       true},
      {"no end record: asks past the end and waits",
       {.file = noEnd},
       {},
       Outcome::Timeout,
       5,
       long(noEnd.size()) + 1,
       5,
       0,
       "no answer to the request for byte 225 within 30 s",
       true},
      {"--after-end 4 asks past the end of a CR LF file",
       {.file = kGood},
       afterEnd4,
       Outcome::Timeout,
       6,
       long(n) + 1,
       5,
       0,
       "past the end record"},
      {"bad checksum in record 3",
       {.file = hextext::withBadChecksum(kGood, 3)},
       {},
       Outcome::Failed,
       2,
       long(kGood.find(':', kGood.find(':', kGood.find(':') + 1) + 1)) + 43,
       2,
       unitemu::kUnitFailed,
       "checksum of record 3"},
      {"lower-case digit",
       {.file = withCharAt(kGood, 5, 'a')},
       {},
       Outcome::Failed,
       0,
       6,
       0,
       unitemu::kUnitFailed,
       "byte 5 in record 1 is 0x61 'a', not a hex digit"},
      {"junk between records",
       {.file = withCharAt(kGood, 44, 'x')},
       {},
       Outcome::Failed,
       1,
       45,
       1,
       unitemu::kUnitFailed,
       "record marker ':' expected at byte 44"},
      {"--fail-after 2",
       {.file = kGood},
       fail2,
       Outcome::Failed,
       2,
       88,
       2,
       unitemu::kUnitFailed,
       "failing after 2 records"},
      {"answers past the end counted",
       {.file = kGood, .answerPastEnd = true},
       extra2,
       Outcome::Done,
       6,
       long(n) + 2,
       5,
       unitemu::kUnitDone,
       "",
       false},
      {"a second confirmation restarts the file",
       {.file = kGood},
       reconfirm,
       Outcome::Done,
       6,
       long(n) + 50,
       5 + 1,
       unitemu::kUnitDone,
       "",
       true,
       0,
       2},
      {"no start request: idle",
       {.file = kGood, .start = false},
       {},
       Outcome::Idle,
       0,
       0,
       0,
       0,
       "no start request",
       false,
       0,
       0},
      {"no go code",
       {.file = kGood, .go = false},
       {},
       Outcome::Timeout,
       0,
       0,
       0,
       0,
       "no go code after the confirmation within 30 s"},
      {"a character nobody asked for",
       {.file = kGood, .unaskedAfter = 10},
       {},
       Outcome::Done,
       6,
       long(n),
       5,
       unitemu::kUnitDone,
       "",
       false,
       1},
      {"stopped by a signal mid-file",
       {.file = kGood, .stopAfter = 40},
       {},
       Outcome::Stopped,
       0,
       41,
       0,
       0,
       "stopped by signal 15"},
      {"--silent-after 100",
       {.file = kGood},
       silent100,
       Outcome::Silent,
       2,
       100,
       2,
       0,
       "asking for nothing more after 100 characters, as asked, for 5 s"},
      {"--silent-after at the end record's line end",
       {.file = kGood},
       silentEnd,
       Outcome::Silent,
       6,
       long(n) - 2,
       5,
       0,
       "after 236 characters"},
      {"--silent-after 100 and the host sends more",
       {.file = kGood, .unaskedAfter = 100},
       silent100,
       Outcome::Silent,
       2,
       100,
       2,
       0,
       "",
       false,
       1},
      {"--silent-after start never confirms",
       {.file = kGood},
       silentStart,
       Outcome::Silent,
       0,
       0,
       0,
       0,
       "never confirming the start request",
       false,
       0,
       0},
      {"--vanish-after 100",
       {.file = kGood},
       vanish100,
       Outcome::Vanished,
       2,
       100,
       2,
       0,
       "vanishing after 100 characters"},
      {"--vanish-after 0",
       {.file = kGood},
       vanish0,
       Outcome::Vanished,
       0,
       0,
       0,
       0,
       "after 0 characters"},
  };
}

TEST(Unit, TransfersEndAsTheFileAndTheBehaviourSay) {
  for (const UnitCase& c : unitCases()) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(c.script);
    unitemu::Unit unit(host, c.behaviour);
    const unitemu::Transfer t = unit.run();

    EXPECT_EQ(unitemu::outcomeName(t.outcome), std::string(unitemu::outcomeName(c.outcome)));
    EXPECT_EQ(t.records, c.records);
    EXPECT_EQ(host.count(unitemu::kUnitNextByte), c.requests);
    EXPECT_EQ(host.count(unitemu::kUnitWriting), c.writings);
    EXPECT_EQ(host.count(unitemu::kUnitConfirmed), c.confirmations);
    EXPECT_EQ(t.unexpected, c.unexpected);
    EXPECT_NE(t.reason.find(c.reasonHas), std::string::npos) << t.reason;
    if (c.textIsFile) {
      EXPECT_EQ(t.text, c.script.file);
    }
    // Done and failed say so once, at the very end; other endings say neither.
    const auto codes = host.codes();
    const long finals = host.count(unitemu::kUnitDone) + host.count(unitemu::kUnitFailed);
    if (c.finalCode != 0) {
      ASSERT_FALSE(codes.empty());
      EXPECT_EQ(codes.back(), c.finalCode);
      // As the last code is already known to be the final one, a count of 1 shows that none came
      // earlier.
      EXPECT_EQ(finals, 1);
    } else {
      EXPECT_EQ(finals, 0);
    }
    EXPECT_EQ(host.others(), 0);
  }
}

TEST(Unit, AnswersPastTheEndAreCountedAndTheTextKeepsOnlyTheFile) {
  ScriptedHost host({.file = kGood, .answerPastEnd = true});
  Behaviour b;
  b.extraRequests = 3;
  const auto t = unitemu::Unit(host, b).run();
  EXPECT_EQ(t.extraAnswers, 3);
  EXPECT_EQ(t.text, kGood);
}

TEST(Unit, SilenceLastsTheTimeoutAndKeepsTheRateOfTheCharactersReceived) {
  ScriptedHost host({.file = kGood});
  Behaviour b;
  b.silentAfter = 100;
  b.timeout = 7;
  const auto t = unitemu::Unit(host, b).run();
  // Silent ends without a final code, so the last thing sent is the request for character 100, and
  // its time marks the start of the silence.
  ASSERT_EQ(t.outcome, Outcome::Silent);
  // The last request went out at the 100th character; then 7 s of nothing.
  EXPECT_NEAR(
      host.seconds() - std::chrono::duration<double>(host.sentAt.back().time_since_epoch()).count(),
      7.0, 0.01);
  ASSERT_TRUE(t.goAt);
  // lastAt must stay at the last character. Moved to the end of the silence, it would lie 7 s or
  // more after the go code and pull the rate down.
  EXPECT_LT(std::chrono::duration<double>(t.lastAt - *t.goAt).count(), 1.0);
}

TEST(Unit, NoiseGoesBeforeEveryRequestAndIsNeverACodeOnChannelOne) {
  ScriptedHost host({.file = kGood});
  Behaviour b;
  b.noise = true;
  const auto t = unitemu::Unit(host, b).run();
  ASSERT_EQ(t.outcome, Outcome::Done);
  EXPECT_EQ(t.text, kGood);
  EXPECT_EQ(host.others(), host.count(unitemu::kUnitNextByte));
  // Each noise message is checked against the one after it, so the loop stops one short of the
  // end. Written as i + 1 < size, the test also holds for an empty list, where size - 1 would
  // wrap.
  for (std::size_t i = 0; i + 1 < host.sent.size(); ++i) {
    const auto& m = host.sent[i];
    // Anything other than three bytes with this status and controller counts as noise, so the same
    // controller on another channel passes as noise.
    const bool unitCode =
        m.size() == 3 && m[0] == unitemu::kControlChangeCh1 && m[1] == unitemu::kUnitController;
    if (!unitCode) {
      EXPECT_EQ(host.sent[i + 1],
                (unitemu::Bytes{unitemu::kControlChangeCh1, unitemu::kUnitController,
                                unitemu::kUnitNextByte}));
    }
  }
}

// ---- the HEX reader on its own ------------------------------------------

struct HexCase {
  const char* name;
  std::string text;
  std::vector<unitemu::HexStream::Event> events;  // the events other than None, in order
  std::string errorHas{};
};

TEST(HexStream, ReadsRecordsOneCharacterAtATime) {
  using E = unitemu::HexStream::Event;
  // 255 is the most a record's two-digit length can hold. The values wrap past 255, with 86 * 3 =
  // 258 giving 2, so the bytes all differ and their sum runs far beyond one byte.
  std::vector<unsigned char> full(255);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<unsigned char>(i * 3);
  // In the checksum case the bytes 01 and 01 add up to 2, and 0x100 - 2 gives the 0xFE wanted
  // instead of 0xFF. Offsets in the messages start at 0, so the second ':' of ":01:" is byte 3.
  const std::vector<HexCase> cases = {
      {"data, then end",
       hextext::record(0, 0, {1, 2, 3}) + hextext::record(0, 1, {}),
       {E::Record, E::EndRecord}},
      {"the longest record (255 data bytes)", hextext::record(0xFFF0, 0, full), {E::Record}},
      {"no data, other types",
       hextext::record(0, 4, {0, 1}) + hextext::record(0, 5, {0, 0, 1, 0}),
       {E::Record, E::Record}},
      {"control characters between records",
       "\r\n\t\x00" + hextext::record(0, 1, {}, "\n"),
       {E::EndRecord}},
      {"checksum one off",
       ":0100000001FF",
       {E::Bad},
       "checksum of record 1 is 0xFF, should be 0xFE"},
      {"a marker inside a record",
       ":01:",
       {E::Bad},
       "byte 3 in record 1 is 0x3A ':', not a hex digit"},
      {"a space before the marker",
       " :00000001FF",
       {E::Bad},
       "record marker ':' expected at byte 0"},
      {"broken stays broken", ":0G" + hextext::record(0, 1, {}), {E::Bad}, "not a hex digit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unitemu::HexStream hex;
    std::vector<E> events;
    bool broken = false;
    for (unsigned char ch : c.text) {
      const E e = hex.feed(ch);
      if (broken) {
        // After the first Bad, each further character must give Bad again. The repeats stay out of
        // events, so a case lists Bad once.
        EXPECT_EQ(e, E::Bad);
        continue;
      }
      if (e != E::None) events.push_back(e);
      broken = e == E::Bad;
    }
    EXPECT_EQ(events, c.events);
    EXPECT_NE(hex.error().find(c.errorHas), std::string::npos) << hex.error();
  }
}

}  // namespace
