// Reading a file for its check: through one reused buffer or into a kept
// image, both passes must find exactly what one pass over the whole file
// finds, wherever the buffer's blocks end; and a file that cannot be held is
// refused, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "check/CheckHarness.h"
#include "core/FileScan.h"
#include "core/FileSource.h"

namespace brenlow::test {
namespace {

using hexscan::Kernel;
using hexscan::kWalkReach;

// Both ways of reading, with both kernels, against the whole-buffer pass.
void ExpectScansMatch(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.Write("scan.hex", bytes);
  const FileScan want = WholeScan(bytes);
  for (Kernel kernel : {Kernel::Best, Kernel::Portable}) {
    hexscan::UseKernel(kernel);
    for (KeepBytes keep : {KeepBytes::No, KeepBytes::Yes}) {
      SCOPED_TRACE(std::string(kernel == Kernel::Best ? "best kernel, " : "portable kernel, ") +
                   (keep == KeepBytes::Yes ? "kept image" : "reused buffer"));
      FileScan got;
      std::string error;
      ASSERT_TRUE(ScanFile(path, keep, got, &error)) << error;
      ExpectSameScan(got, want);
      if (keep == KeepBytes::Yes) {
        ASSERT_TRUE(got.image);
        EXPECT_TRUE(std::string(got.image->begin(), got.image->end()) == bytes);
      } else {
        EXPECT_FALSE(got.image);
      }
    }
  }
  hexscan::UseKernel(Kernel::Best);
}

// Valid records of mixed lengths (up to the longest, 255 data bytes) to at
// least `minBytes`.
std::string Records(std::size_t minBytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> length(0, 255), byte(0, 255), kind(0, 3);
  std::string out;
  for (int address = 0; out.size() < minBytes; address += 16) {
    const int n = kind(rng) == 0 ? 255 : kind(rng) == 1 ? length(rng) : 16;
    std::vector<int> data;
    for (int i = 0; i < n; ++i) data.push_back(byte(rng));
    out += Record(0, address & 0xFFFF, data);
  }
  return out;
}

// The first read fills the buffer: kScanBlock + kWalkReach bytes. The walk
// goes to kWalkReach short of that, and what it has not finished with moves to
// the buffer's start; later reads end elsewhere. Each case puts what decides
// the outcome near one of those places.
TEST(FileScan, ReadingThroughABufferFindsWhatOneWholePassFinds) {
  TempDir dir;
  const std::size_t firstRead = kScanBlock + kWalkReach;
  const std::string records = Records(3 * firstRead + 5000, 1);
  const std::size_t record =
      records.find(':', kScanBlock - 300);  // a record near the walk's first stop
  auto with = [&](std::size_t at, char c) {
    std::string bytes = records + kEndRecord;
    bytes[at] = c;
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"end record after four buffers", records + kEndRecord},
      {"no end record", records},
      {"bytes after the end record", records.substr(0, firstRead) + kEndRecord + records},
      {"exactly one buffer", records.substr(0, firstRead)},
      {"one buffer less one byte", records.substr(0, firstRead - 1)},
      {"one buffer and one byte", records.substr(0, firstRead + 1)},
      {"refused byte last in the first read", with(firstRead - 1, 'x')},
      {"refused byte first in the second read", with(firstRead, 'x')},
      {"refused byte deep in the fourth read", with(3 * firstRead + 17, 'x')},
      {"checksum error where the walk first stops",
       with(record + 12, records[record + 12] == '0' ? '1' : '0')},
      {"checksum error in the checksum straddling the first read's end",
       with(records.rfind(':', firstRead) - 3, '0')},
      {"no record marker in the third read", with(records.find(':', 2 * firstRead + 100), '0')},
      {"LF-only line straddling the first read's end",
       records.substr(0, records.rfind(':', firstRead) - 1) +
           records.substr(records.rfind(':', firstRead))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectScansMatch(dir, c.bytes);
  }
}

// Many files, each cut, spoiled or extended somewhere near where the reads end.
TEST(FileScan, MutationsNearTheBufferEndsFindWhatOneWholePassFinds) {
  TempDir dir;
  std::mt19937 rng(20260615u);
  const std::size_t firstRead = kScanBlock + kWalkReach;
  const std::string alphabet = std::string("0123456789ABCDEF:\r\n\t", 21) + std::string(1, '\0');
  for (int i = 0; i < 40; ++i) {
    std::string bytes = Records(2 * firstRead + 1000, static_cast<unsigned>(i));
    std::uniform_int_distribution<std::size_t> near(firstRead - 600, firstRead + 600);
    const std::size_t at = i % 2 ? near(rng) : near(rng) + firstRead - kWalkReach;
    switch (i % 4) {
      case 0: bytes[at] = alphabet[at % alphabet.size()]; break;
      case 1: bytes.erase(at, 1); break;
      case 2: bytes.resize(at); break;
      default: bytes.insert(at, "\r\n"); break;
    }
    SCOPED_TRACE("case " + std::to_string(i));
    ExpectScansMatch(dir, bytes);
    if (HasFailure()) break;
  }
}

TEST(FileScan, KeptImageIsTheFileAsReadAndLaterWritesDoNotTouchIt) {
  TempDir dir;
  std::string content;
  for (int i = 0; content.size() < 3'000'001; ++i) content += static_cast<char>('0' + i % 43);
  const std::string path = dir.Write("fw.hex", content);
  FileScan scan;
  std::string error;
  ASSERT_TRUE(ScanFile(path, KeepBytes::Yes, scan, &error)) << error;
  dir.Write("fw.hex", "short");
  std::filesystem::remove(path);
  ASSERT_TRUE(scan.image);
  EXPECT_TRUE(std::string(scan.image->begin(), scan.image->end()) == content);
}

// Whether a passing file gives the unit something to write, the same
// whichever way it is read: data records the kernels skip in bulk, and those
// the slow path reads, are both seen.
TEST(FileScan, SaysWhetherAFileHoldsDataRecords) {
  TempDir dir;
  std::string addresses;  // kernel-skipped records, none of them data, past the first buffer
  for (int i = 0; addresses.size() < kScanBlock + 3 * kWalkReach; ++i)
    addresses += Record(0x04, 0, {0, i & 0xFF});
  const struct {
    const char* name;
    std::string bytes;
    bool data;
  } cases[] = {
      {"empty", "", false},
      {"the end record alone", kEndRecord, false},
      {"an address record and the end", Record(0x04, 0, {0, 1}) + kEndRecord, false},
      {"a data record of no bytes", Record(0x00, 0, {}) + kEndRecord, false},
      {"one data byte", Record(0x00, 0, {0x41}) + kEndRecord, true},
      {"one data byte, no end record", Record(0x00, 0, {0x41}), true},
      {"data only after the end record", kEndRecord + Record(0x00, 0, {0x41}), false},
      {"many data records", Records(3 * kScanBlock, 7) + kEndRecord, true},
      {"address records only", addresses + kEndRecord, false},
      {"one data record after many address records",
       addresses + Record(0x00, 0, {1, 2, 3}) + kEndRecord, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WholeScan(c.bytes).walk.holdsData, c.data);
    ExpectScansMatch(dir, c.bytes);
  }
}

// A file as a file system may serve it: each read may find other bytes
// (`beforeRead` changes them), and the stamp moves only when told.
class ScriptedSource final : public IFileSource {
 public:
  explicit ScriptedSource(std::string bytes) : content(std::move(bytes)) {}
  std::uint64_t Size() const override { return content.size(); }
  std::int64_t Read(char* buffer, std::size_t count, std::string*) override {
    if (beforeRead) beforeRead(*this);
    ++reads;
    const std::size_t n = std::min(count, content.size() - std::min(pos, content.size()));
    std::memcpy(buffer, content.data() + pos, n);
    pos += n;
    served += n;
    return static_cast<std::int64_t>(n);
  }
  bool Stamp(FileStamp& out, std::string*) override {
    out = stamp;
    out.size = content.size();
    return true;
  }
  bool Rewind(std::string*) override {
    pos = 0;
    return true;
  }

  std::string content;
  FileStamp stamp;
  std::size_t pos = 0;
  std::uint64_t served = 0;
  int reads = 0;
  std::function<void(ScriptedSource&)> beforeRead;
};

// What reaches the unit is one version of the file, whole: a file that changes
// while it is read is read again, and one that never stops changing is refused.
// A check alone (no bytes kept, nothing sent) sees what moves the stamp.
TEST(FileScan, AFileThatChangesWhileItIsReadIsReadAgainOrRefused) {
  const auto [a, b] = TwoVersions();
  const std::string aa = a + a;
  constexpr std::size_t kBlock = 256;
  auto once = [&](std::function<void(ScriptedSource&)> change) {
    return [change, done = false](ScriptedSource& f) mutable {
      if (!done && f.served >= kBlock) change(f), done = true;
    };
  };
  const struct {
    const char* name;
    std::function<void(ScriptedSource&)> beforeRead;
    const std::string* kept;     // what the image holds; null: refused
    const std::string* checked;  // what a check alone finds; null: refused
  } cases[] = {
      // A slow file system's new version: a check alone reads it torn, and
      // finds what either version gives.
      {"a new version after the first block, the stamp unmoved",
       once([&](ScriptedSource& f) { f.content = b; }), &b, &b},
      {"touched once while read: the stamp moves, the bytes stay",
       once([](ScriptedSource& f) { ++f.stamp.modified; }), &a, &a},
      {"grows once while read", once([&](ScriptedSource& f) { f.content = aa; }), &aa, &aa},
      {"written on and on",
       [&](ScriptedSource& f) { f.content = f.content == a ? b : a, ++f.stamp.changed; }, nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const KeepBytes keep : {KeepBytes::Yes, KeepBytes::No}) {
      SCOPED_TRACE(keep == KeepBytes::Yes ? "kept" : "check alone");
      const std::string* want = keep == KeepBytes::Yes ? c.kept : c.checked;
      ScriptedSource file(a);
      file.beforeRead = c.beforeRead;
      FileScan scan;
      std::string error;
      const bool ok = ScanSource(file, keep, scan, &error, kBlock);
      if (!want) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, kFileChanged);
        EXPECT_FALSE(scan.image);
        continue;
      }
      ASSERT_TRUE(ok) << error;
      ExpectSameScan(scan, WholeScan(*want));
      if (keep == KeepBytes::Yes) {
        EXPECT_TRUE(std::string(scan.image->begin(), scan.image->end()) == *want);
      }
    }
  }
}

// What each system has besides files and folders (a FIFO, a named pipe, a
// device) is in posix_files_test.cpp and tests/windows.
TEST(FileScan, RefusesWhatIsNotAnOrdinaryReadableFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "dir.hex");
  for (const std::string& path :
       {(dir.path() / "missing.hex").string(), (dir.path() / "dir.hex").string(), std::string()}) {
    ExpectRefused(path);
  }
}

// Keeping the bytes of a file larger than the memory is refused before any
// memory is asked for: the check's "Could not open" box, the bar left at 50.
TEST(FileScan, FileLargerThanTheMemoryCannotBeKept) {
  TempDir dir;
  const std::uint64_t memory = PhysicalMemoryBytes();
  ASSERT_GT(memory, 0u);
  const auto path = SparseFile(dir, std::max<std::uint64_t>(2 * memory, std::uint64_t{64} << 30));
  if (!path) GTEST_SKIP() << "the file system makes no sparse file that large";

  FileScan scan;
  std::string error;
  EXPECT_FALSE(ScanFile(*path, KeepBytes::Yes, scan, &error));
  EXPECT_EQ(error, "too large to hold in memory");

  CheckRig rig;
  EXPECT_EQ(rig.Check(*path), 1);
  const std::vector<std::string> want = {"status:Opening Programming File", "pos:50",
                                         "box:Could not open " + *path};
  EXPECT_EQ(rig.display.events, want);
}

}  // namespace
}  // namespace brenlow::test
