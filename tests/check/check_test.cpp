// The programming-file check on real files: outcomes, status texts, message
// buffer and progress bar, each case also held against the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "check/CheckHarness.h"

namespace brenlow::test {
namespace {

const std::string kStart = "previous message";
const std::string kIntegrity = "Checking File Data Integrity";
const std::string kEof = "Found End of File";
const std::string kCheckSumming = "CheckSumming for Invalid Records";

const std::string kA = Record(0, 0x0000, Counting(0x00, 16));  // 45 bytes
const std::string kB = Record(0, 0x0010, Counting(0x10, 16));
const std::string kC = Record(0, 0x0020, {0xDE, 0xAD, 0xBE, 0xEF});  // 21 bytes
const std::string kGood = kA + kB + kC;                              // 111 bytes

std::string Marker(int byte, int recLen) {
  return "Could not Find Record Marker expected at Byte " + std::to_string(byte) +
         " RecLen= " + std::to_string(recLen);
}
std::string Checksum(int record, const std::string& value) {
  return "CheckSum FAILED! Record " + std::to_string(record) + " Checksum Value = " + value;
}
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

struct Case {
  const char* name;
  std::string bytes;
  int result;
  std::string status;            // the status line after the check
  std::int64_t barPos;           // the bar after the check
  std::string message = kStart;  // the message buffer after the check
};

// The message buffer starts as kStart in every case, so a record error is
// seen replacing it and a walk ending at the file's end is seen showing it.
std::vector<Case> Cases() {
  const std::string lfOnly = Replace(kGood, "\r\n", "\n") + ":00000001FF\n";
  const std::string tabInAddress = kA.substr(0, 5) + "\t" + kA.substr(6);
  return {
      // Main paths.
      {"standard file", kGood + kEndRecord, 0, kEof, 0},
      {"end record alone", kEndRecord, 0, kEof, 0},
      {"empty file", "", 0, kCheckSumming, 0},
      {"no end record, walk lands on the end", kGood, 0, kStart, 0},
      {"last line without line end", kGood + ":00000001FF", 0, kEof, 0},
      {"last data record without line end", kGood.substr(0, kGood.size() - 2), 0, kStart, 0},
      {"line end cut to one byte", kGood.substr(0, kGood.size() - 1), 0, kStart, 0},
      {"extended linear address and LL=0 records",
       Record(4, 0, {0x00, 0x01}) + ":0000000000\r\n" + Record(5, 0, {}) + kA + kEndRecord, 0, kEof,
       0},
      {"end record ends the walk at its type byte", kGood + ":0000000100\r\n0123\r\n::\r\n\x01\x02",
       0, kEof, 0},
      {"bytes after the end record: control characters and digits", kEndRecord + "\t\x1F:0A\r\n", 0,
       kEof, 0},

      // A byte outside the accepted set: the bar stands on the bytes read.
      {"lower-case digit", Replace(kGood, "0A0B", "0a0B") + kEndRecord, 1, kIntegrity, 31},
      {"space", kGood + " " + kEndRecord, 1, kIntegrity, 112},
      {"byte-order mark", "\xEF\xBB\xBF" + kGood + kEndRecord, 1, kIntegrity, 1},
      {"refused byte after the end record", kGood + kEndRecord + "x", 1, kIntegrity, 125},

      // A record that does not start with ':'.
      {"LF-only lines fail at the second record", lfOnly, 1, Marker(46, 16), 0, Marker(46, 16)},
      {"blank line between records", kA + "\r\n" + kB + kEndRecord, 1, Marker(46, 16), 0,
       Marker(46, 16)},
      {"blank line first", "\r\n" + kGood + kEndRecord, 1, Marker(1, 0), 0, Marker(1, 0)},
      {"LL=0 record then a stray byte", ":0000000000\r\n0", 1, Marker(14, 0), 0, Marker(14, 0)},

      // Checksums: the expected value, lower-case hex, no leading zeros, records from 1.
      {"checksum differs in record 1, value a", ":01000000F500\r\n" + kEndRecord, 1,
       Checksum(1, "a"), 0, Checksum(1, "a")},
      {"checksum differs in record 3, value f7", kA + kB + ":010000000800\r\n" + kEndRecord, 1,
       Checksum(3, "f7"), 0, Checksum(3, "f7")},
      {"LL=0 record of another type is checked", kA + ":0000000500\r\n", 1, Checksum(2, "fb"), 0,
       Checksum(2, "fb")},
      {"end record's checksum is never read", ":00000001AA\r\n", 0, kEof, 0},

      // Tabs: a control character in a digit place counts as HexDigitValue gives it.
      {"tab in a digit place spoils the record", tabInAddress + kEndRecord, 1, Checksum(1, "e8"), 0,
       Checksum(1, "e8")},
      {"tab as second checksum digit can still match", ":01000000E64\t\r\n" + kEndRecord, 0, kEof,
       0},
      {"tab in a line end is not looked at", Record(0, 0, {1, 2}, "\t\t") + kEndRecord, 0, kEof, 0},
      {"control characters as length: negative RecLen",
       std::string(":\0\0", 3) + "00000030\r\n\r\n", 1, Marker(14, -816), 0, Marker(14, -816)},
      {"':' in a digit place counts 3", ":0:000000010203F7\r\n" + kEndRecord, 0, kEof, 0},

      // Records cut short by the end of the file.
      {"cut after the marker", kGood + ":", 1, Checksum(4, "0"), 0, Checksum(4, "0")},
      {"cut inside the length", kGood + ":1", 1, Checksum(4, "0"), 0, Checksum(4, "0")},
      {"cut after the length", kGood + ":10", 1, Checksum(4, "f0"), 0, Checksum(4, "f0")},
      {"cut inside the data", kGood + kA.substr(0, 20), 1, Checksum(4, "e6"), 0, Checksum(4, "e6")},
      {"cut inside the checksum", kGood + kA.substr(0, kA.size() - 3), 1, Checksum(4, "78"), 0,
       Checksum(4, "78")},
      {"cut before the checksum", kGood + kA.substr(0, kA.size() - 4), 1, Checksum(4, "78"), 0,
       Checksum(4, "78")},
      {"end record cut inside its type", kGood + ":0000000", 1, Checksum(4, "0"), 0,
       Checksum(4, "0")},
      {"end record cut after its type", kGood + ":00000001", 0, kEof, 0},
  };
}

TEST(CheckTable, EveryCaseGivesItsOutcomeAndMatchesTheReference) {
  TempDir dir;
  const auto cases = Cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("case" + std::to_string(i) + ".hex", c.bytes);

    CheckRig rig;
    rig.core.m_strMsg = kStart;
    EXPECT_EQ(rig.Check(path), c.result);
    EXPECT_EQ(rig.display.status, c.status);
    EXPECT_EQ(rig.display.pos, c.barPos);
    EXPECT_EQ(rig.display.upper, static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(rig.core.m_strMsg, c.message);
    EXPECT_TRUE(rig.display.boxes.empty());

    CheckMatchesReference(path, kStart);
  }
}

// Fixture files, including what common tools write.
TEST(CheckFixtures, EachFileGivesItsOutcome) {
  struct Fixture {
    const char* file;
    int result;
    std::string status;
  };
  const std::vector<Fixture> fixtures = {
      {"pass_objcopy_crlf.hex", 0, kEof},
      {"pass_no_end_record.hex", 0, ""},
      {"pass_end_without_line_end.hex", 0, kEof},
      {"pass_extended_address.hex", 0, kEof},
      {"pass_bytes_after_end.hex", 0, kEof},
      {"fail_srec_cat_lf.hex", 1, Marker(18, 2)},
      {"fail_lf_only.hex", 1, Marker(46, 16)},
      {"fail_blank_line_between.hex", 1, Marker(46, 16)},
      {"fail_blank_line_first.hex", 1, Marker(1, 0)},
      {"fail_checksum_third.hex", 1, Checksum(3, "a4")},
      {"fail_tab_in_data.hex", 1, Checksum(1, "e8")},
      {"fail_truncated_last_record.hex", 1, Checksum(4, "b6")},
      {"fail_lowercase.hex", 1, kIntegrity},
      {"fail_space.hex", 1, kIntegrity},
      {"fail_byte_order_mark.hex", 1, kIntegrity},
  };
  const std::filesystem::path dir = BRENLOW_CHECK_FIXTURES;
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".hex") ++seen;
  }
  EXPECT_EQ(seen, fixtures.size()) << "every fixture file has a row here";
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    const std::string path = (dir / f.file).string();
    CheckRig rig;
    EXPECT_EQ(rig.Check(path), f.result);
    EXPECT_EQ(rig.display.status, f.status);
    CheckMatchesReference(path);
  }
}

TEST(CheckSequence, PassingFileShowsEveryStepInOrder) {
  TempDir dir;
  const std::string bytes = kA + kEndRecord;  // 45 + 13 bytes
  CheckRig rig;
  rig.core.m_strMsg = "old";
  ASSERT_EQ(rig.Check(dir.Write("fw.hex", bytes)), 0);
  const std::vector<std::string> want = {
      "status:Opening Programming File",
      "pos:50",
      "pos:100",
      "step:1",
      "status:Checking File Data Integrity",
      "pos:0",
      "range:0-58",
      "stepit:58",
      "status:CheckSumming for Invalid Records",
      "pos:0",
      "status:Checking for Invalid Records",
      "status:old",
      "status:Checking for Invalid Records",
      "status:old",
      "status:Found End of File",
  };
  EXPECT_EQ(rig.display.events, want);
  EXPECT_EQ(rig.core.m_strMsg, "old");
}

TEST(CheckSequence, FileThatCannotBeOpenedShowsTheBoxAndLeavesTheBarAt50) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.hex");
  const std::vector<std::string> names = {(dir.path() / "missing.hex").string(),
                                          (dir.path() / "folder.hex").string()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CheckRig rig;
    EXPECT_EQ(rig.Check(name), 1);
    const std::vector<std::string> want = {"status:Opening Programming File", "pos:50",
                                           "box:Could not open " + name};
    EXPECT_EQ(rig.display.events, want);
    EXPECT_EQ(rig.core.m_strMsg, "Could not open " + name);
    EXPECT_FALSE(rig.core.m_file.IsOpen());
  }
}

// The message buffer keeps its text from one check to the next, and the
// record walk shows it at every record.
TEST(CheckMessageBuffer, LastErrorIsShownAtEveryRecordOfTheNextCheck) {
  TempDir dir;
  CheckRig rig;
  ASSERT_EQ(rig.Check(dir.Write("bad.hex", kA + ":0000000500\r\n")), 1);
  const std::string error = Checksum(2, "fb");
  ASSERT_EQ(rig.core.m_strMsg, error);

  rig.display.statuses.clear();
  ASSERT_EQ(rig.Check(dir.Write("good.hex", kA + kB)), 0);
  const std::vector<std::string> want = {"Opening Programming File",
                                         "Checking File Data Integrity",
                                         "CheckSumming for Invalid Records",
                                         "Checking for Invalid Records",
                                         error,
                                         "Checking for Invalid Records",
                                         error};
  EXPECT_EQ(rig.display.statuses, want);
  EXPECT_EQ(rig.core.m_strMsg, error);
}

// A pass keeps the bytes that passed for the transfer; a failed check, or a
// check with no transfer to follow, leaves nothing to send. StartDownload
// tells which: with no port open it reports a failed start when it has the
// bytes and "Could not open" when it has none.
TEST(CheckSnapshot, PassKeepsTheCheckedBytesAndAFailDropsThem) {
  TempDir dir;
  const std::string path = dir.Write("fw.hex", kGood + kEndRecord);
  CheckRig rig;
  ASSERT_EQ(rig.Check(path), 0);
  dir.Write("fw.hex", "changed on disk after the check");
  rig.core.StartDownload();
  EXPECT_EQ(rig.display.status, "ERROR Initiating Download");
  ASSERT_TRUE(rig.core.m_file.IsOpen());
  const auto& image = *rig.core.m_file.Image();
  EXPECT_EQ(std::string(image.begin(), image.end()), kGood + kEndRecord);

  ASSERT_EQ(rig.Check(path), 1);  // the changed file fails
  rig.core.StartDownload();
  EXPECT_EQ(rig.display.status, "Could not open " + path);

  dir.Write("fw.hex", kGood + kEndRecord);
  ASSERT_EQ(rig.Check(path, CBrenlowCore::CheckFor::CheckOnly), 0);
  rig.core.StartDownload();
  EXPECT_EQ(rig.display.status, "Could not open " + path);
  EXPECT_FALSE(rig.core.m_file.IsOpen());
}

TEST(ReadHexByte, ReadsPairsAsTheCheckDefinesThem) {
  FakeMidiServices mm;
  RecordingDisplay display;
  CBrenlowCore core(mm, display);
  const std::string text = "0AFF:0\t9G";
  auto image = std::make_shared<FileBytes>();
  ASSERT_TRUE(image->Reserve(text.size()));
  text.copy(image->data(), text.size());
  image->Resize(text.size());
  core.m_file.OpenImage(image);
  EXPECT_EQ(core.ReadHexByte(), 0x0A);
  EXPECT_EQ(core.ReadHexByte(), 0xFF);
  EXPECT_EQ(core.ReadHexByte(), 16 * 3 + 0);    // ':' counts 3
  EXPECT_EQ(core.ReadHexByte(), 16 * -39 + 9);  // a tab counts -39
  // One byte left: no pair can be made, and nothing is made up.
  const int last = core.ReadHexByte();
  EXPECT_LT(last, 16 * -48 - 48);
  EXPECT_EQ(core.m_file.GetPosition(), static_cast<std::int64_t>(text.size()));
}

}  // namespace
}  // namespace brenlow::test
