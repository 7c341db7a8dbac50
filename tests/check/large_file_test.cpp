// The check on large files: the bar over the whole length, few calls into
// the screen, and every outcome, wherever in the file it arises, the one the
// reference gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check/CheckHarness.h"

namespace brenlow::test {
namespace {

const std::string kStart = "previous message";
const std::string kIntegrity = "Checking File Data Integrity";
const std::string kEof = "Found End of File";

// Large files: the bar's range is the whole length (no 16-bit wrap), a refused
// byte deep in the file leaves the bar exactly on it, and the screen is not
// called per byte or per record.
class CountingDisplay : public IDisplay {
 public:
  std::uint64_t calls = 0, stepped = 0, pairRounds = 0;
  std::int64_t upper = 0;
  std::string status;
  void SetStatusText(const std::string& text) override {
    ++calls;
    status = text;
  }
  void SetStatusTextPairRepeated(const std::string&, const std::string& second,
                                 std::uint64_t times) override {
    ++calls;
    pairRounds += times;
    status = second;
  }
  void ProgressSetPos(std::int64_t) override { ++calls; }
  void ProgressSetRange(std::int64_t, std::int64_t hi) override {
    ++calls;
    upper = hi;
  }
  void ProgressSetStep(int) override { ++calls; }
  void ProgressStepIt(std::uint64_t times) override {
    ++calls;
    stepped += times;
  }
  void ShowMessageBox(const std::string&) override { ++calls; }
};

std::string ManyRecords(std::size_t minBytes) {
  std::string out;
  int address = 0;
  while (out.size() < minBytes) {
    out += Record(0, address & 0xFFFF, Counting(address, 16));
    address += 16;
  }
  return out;
}

TEST(CheckLargeFile, TenMegabytesPassWithFewScreenCalls) {
  TempDir dir;
  const std::string bytes = ManyRecords(10'000'000) + kEndRecord;
  FakeMidiServices mm;
  CountingDisplay display;
  CBrenlowCore core(mm, display);
  core.m_strFile = dir.Write("big.hex", bytes);
  ASSERT_EQ(core.CheckProgrammingFile(), 0);
  EXPECT_EQ(display.status, kEof);
  EXPECT_EQ(display.upper, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(display.stepped, bytes.size());
  EXPECT_EQ(display.pairRounds, bytes.size() / 45 + 1);
  EXPECT_LT(display.calls, 100u);
}

TEST(CheckLargeFile, RefusedByteDeepInTheFileSetsTheBarExactly) {
  TempDir dir;
  const std::string records = ManyRecords(5'000'000);
  for (std::size_t at : {std::size_t{70'000}, std::size_t{(1u << 22) - 1}, std::size_t{1u << 22},
                         std::size_t{(1u << 22) + 1}, records.size() - 1}) {
    SCOPED_TRACE(at);
    std::string bytes = records;
    bytes[at] = 'g';
    CheckRig rig;
    EXPECT_EQ(rig.Check(dir.Write("big.hex", bytes)), 1);
    EXPECT_EQ(rig.display.upper, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(rig.display.pos, static_cast<std::int64_t>(at) + 1);
    EXPECT_EQ(rig.display.status, kIntegrity);
  }
}

// Large files are checked block by block as they are read; every outcome must
// be the one a single walk from the first byte gives, wherever in the file it
// arises.
TEST(CheckLargeFile, OutcomesAnywhereInALargeFileMatchTheReference) {
  TempDir dir;
  const std::string records = ManyRecords(10'000'000);
  const std::size_t count = records.size() / 45;
  auto withEnd = [&](std::string bytes) { return bytes + kEndRecord; };
  auto flipDigit = [&](std::size_t record) {
    std::string bytes = records + kEndRecord;
    char& digit = bytes[record * 45 + 20];
    digit = digit == '0' ? '1' : '0';
    return bytes;
  };
  auto lfAt = [&](std::size_t record) {  // that record's line ends in LF alone
    return records.substr(0, 45 * (record + 1) - 2) + "\n" + records.substr(45 * (record + 1));
  };
  auto refusedAt = [&](std::vector<std::size_t> at) {
    std::string bytes = records + kEndRecord;
    for (std::size_t i : at) bytes[i] = 'x';
    return bytes;
  };
  // From a third on every line ends in LF ':' and the record marker follows:
  // the walk drops the LF and the first ':', so a ':' after a line feed is
  // no record start there.
  std::string shifted = records.substr(0, 45 * (count / 3));
  for (std::size_t r = count / 3; r < count; ++r) shifted += records.substr(45 * r, 43) + "\n:";
  const struct {
    const char* name;
    std::string bytes;
    int result;
  } cases[] = {
      {"end record", withEnd(records), 0},
      {"no end record", records, 0},
      {"checksum error in record 11", flipDigit(10), 1},
      {"checksum error just before the middle", flipDigit(count / 2 - 1), 1},
      {"checksum error just after the middle", flipDigit(count / 2 + 1), 1},
      {"checksum error in the last data record", flipDigit(count - 1), 1},
      {"LF-only line in the first half", lfAt(1000), 1},
      {"LF-only line in the second half", lfAt(count * 3 / 4), 1},
      {"last record cut short", records.substr(0, records.size() - 7), 1},
      {"end record in the first half, bytes after it",
       records.substr(0, 45 * 1000) + kEndRecord + "\r\n" + records, 0},
      {"refused bytes in both halves", refusedAt({records.size() * 3 / 4, records.size() / 4}), 1},
      {"refused byte in the second half", refusedAt({records.size() - 5}), 1},
      {"no record start where a line feed is followed by ':'", withEnd(shifted), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSummaryMatchesReference(dir.Write("big.hex", c.bytes), kStart), c.result);
  }
}

}  // namespace
}  // namespace brenlow::test
