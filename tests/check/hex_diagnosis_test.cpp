// What the hints say about a refused file, and the repair of files that the
// check refuses only for their line ends or digit case.
#include <gtest/gtest.h>

#include "core/FileScan.h"
#include "core/HexDiagnosis.h"
#include "core/HexScan.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

// Each table entry is a small file text built mostly from these two records. One test writes the
// text to disk and compares the worded diagnosis; the other repairs it in memory and puts the
// result through the check's own two passes. This record is a full 16-byte line: length 10 hex and
// data 00 to 0F sum to 88 hex, and 88 + 78 = 100 hex, so the low byte is zero as the checksum
// requires.
const std::string kRecord = ":10000000000102030405060708090A0B0C0D0E0F78";
const std::string kEnd = ":00000001FF";

// Through blocks of 7 bytes: block ends fall everywhere in these files.
std::optional<HexProblem> Diagnose(const std::string& text) {
  TempDir dir;
  std::optional<HexProblem> problem;
  std::string reason;
  // A failed read is reported here but does not stop the test, so an empty result means a passing
  // file only when this expectation held.
  EXPECT_TRUE(DiagnoseFile(dir.Write("f.hex", text), problem, &reason, 7)) << reason;
  return problem;
}

// Columns count from 1 with the ':' as column 1, so in ":0400000001020304f2" the length is at 2,
// the data at 10 to 17 and the checksum at 18, where the lower-case f stands.
TEST(HexDiagnosis, NamesThePlaceAndTheFault) {
  struct Case {
    std::string text;
    std::string said;  // empty: the file passes
  } cases[] = {
      {kRecord + "\r\n" + kEnd + "\r\n", ""},
      {kRecord + "\r\n:0400000001020304f2\r\n", "line 2, column 18: hex digits must be upper case"},
      {kRecord + "\r\n" + kEnd + " \r\n",
       "line 2, column 12: the byte 0x20 (a space) cannot stand in an Intel HEX file"},
      {"\xC3\xA9", "line 1, column 1: the byte 0xC3 cannot stand in an Intel HEX file"},
      {kRecord + "\n" + kEnd + "\n", "line 1: lines must end in CR LF; this one ends in LF alone"},
      {kRecord + "\r\n" + kRecord + "\n" + kEnd + "\n",
       "line 2: lines must end in CR LF; this one ends in LF alone"},
      {kRecord + "\r" + kEnd + "\r", "line 1: lines must end in CR LF; this one ends in CR alone"},
      {kRecord + "\r\n" + kRecord + "\r\r\n" + kEnd + "\r\r\n",
       "line 2: lines must end in CR LF; this one ends in CR CR LF"},
      {"\r\n" + kRecord + "\r\n",
       "line 1, column 1: a record must begin with ':' here, but the file holds the byte 0x0D "
       "(CR)"},
      {kRecord + "\r\n:0200000000\r\n" + kEnd + "\r\n",  // the walk reads on into line 3
       "line 2, column 2: the record's length field says 2 data bytes, more than its line holds"},
      {kRecord + "\r\n:0100000041BF\r\n",
       "line 2, column 12: the record's checksum is BF, it should be BE"},
      {kRecord + "\r\n:01000000", "line 2: the record is cut short by the end of the file"},
  };
  for (const auto& c : cases) {
    const auto problem = Diagnose(c.text);
    EXPECT_EQ(problem ? Describe(*problem) : "", c.said) << c.text;
  }
}

// Both of the check's passes accept `text`.
bool CheckAccepts(const std::string& text) {
  // The scan returns the text's size when it finds no refused byte, so any other value is the
  // position of one.
  if (hexscan::FindRefusedByte(text.data(), text.size()) != text.size()) return false;
  const auto walk = hexscan::WalkRecords(text.data(), text.size());
  // A file that simply runs out of records passes too; an end record is not required.
  return walk.end == hexscan::WalkEnd::EndRecord || walk.end == hexscan::WalkEnd::DataEnd;
}

TEST(HexNormalize, RepairsLineEndsAndCaseAndRefusesTheRest) {
  const std::string want = kRecord + "\r\n" + kEnd + "\r\n";
  // Only the digits A to F change; the ':' and 0 to 9 have no lower case.
  std::string lower = kRecord;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    std::string in;
    std::string out;  // empty: refused with `said`
    std::string said;
  } cases[] = {
      {want, want, ""},
      {kRecord + "\n" + kEnd + "\n", want, ""},
      {lower + "\n\n" + kEnd, want, ""},  // a blank line and no last line end
      {lower + "\r\n" + kEnd + "\r\n", want, ""},
      {kRecord + "\r\n:0100000041BF\n", "",
       "line 2, column 12: the record's checksum is BF, it should be BE"},
      {kRecord + "\n :00000001FF\n", "",
       "line 2, column 1: a record must begin with ':', not the byte 0x20 (a space)"},
      {kRecord + "\n:00000001FG\n", "", "line 2, column 11: the 'G' is no hex digit"},
      {kRecord + "\r" + kEnd + "\r", want, ""},          // CR alone
      {kRecord + "\r\r\n" + kEnd + "\r\r\n", want, ""},  // CR CR LF
      {kRecord + "\r\r" + kEnd, want, ""},
      {":0200000000\n", "",
       "line 1, column 2: the record's length field says 2 data bytes, the line holds 0"},
      {":000000\n", "", "line 1: the record is cut short (6 digits)"},
      {"\n\r\n", "", "the file holds no records"},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that a refusal must clear the output, not merely leave it alone.
    std::string out = "stale";
    HexProblem problem;
    const bool ok = NormalizeHex(c.in.data(), c.in.size(), out, problem);
    // An empty expected output can stand for refusal because every repaired case yields the same
    // non-empty text.
    EXPECT_EQ(ok, !c.out.empty()) << c.in;
    if (ok) {
      EXPECT_EQ(out, c.out) << c.in;
      EXPECT_TRUE(CheckAccepts(out)) << c.in;
    } else {
      EXPECT_EQ(out, "") << c.in;
      EXPECT_EQ(Describe(problem), c.said) << c.in;
    }
  }
}

}  // namespace
}  // namespace brenlow::test
