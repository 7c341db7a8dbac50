// Reading a file for its check: through one reused buffer or into a kept
// image, both passes must find exactly what one pass over the whole file
// finds, wherever the buffer's blocks end; and a file that cannot be held is
// refused, never a crash.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "check/CheckHarness.h"
#include "core/FileScan.h"
#include "core/FileSource.h"

namespace brenlow::test {
namespace {

using hexscan::Kernel;
using hexscan::kWalkReach;

// What one pass over the whole file in memory finds.
FileScan WholeScan(const std::string& bytes) {
  FileScan scan;
  scan.length = bytes.size();
  scan.firstRefused = hexscan::FindRefusedByte(bytes.data(), bytes.size());
  if (scan.firstRefused == bytes.size())
    scan.walk = hexscan::WalkRecords(bytes.data(), bytes.size());
  return scan;
}

void ExpectSameScan(const FileScan& got, const FileScan& want) {
  EXPECT_EQ(got.length, want.length);
  EXPECT_EQ(got.firstRefused, want.firstRefused);
  EXPECT_EQ(static_cast<int>(got.walk.end), static_cast<int>(want.walk.end));
  EXPECT_EQ(got.walk.rounds, want.walk.rounds);
  EXPECT_EQ(got.walk.records, want.walk.records);
  EXPECT_EQ(got.walk.markerPosition, want.walk.markerPosition);
  EXPECT_EQ(got.walk.recordLength, want.walk.recordLength);
  EXPECT_EQ(got.walk.expected, want.walk.expected);
}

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

// A file holding more than its size said when it was opened (as it does
// when it grows while being read) is read to its end, in any block size.
TEST(FileScan, FileLongerThanItsSizeIsReadToItsEnd) {
  const std::string path = "/proc/version";  // size 0, yet it has text
  const auto text = ReadWholeFile(path);
  if (!text || text->empty()) GTEST_SKIP() << "no " << path;
  const std::string bytes(text->begin(), text->end());
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, kScanBlock}) {
    SCOPED_TRACE(block);
    FileScan scan;
    std::string error;
    ASSERT_TRUE(ScanFile(path, KeepBytes::Yes, scan, &error, block)) << error;
    ASSERT_TRUE(scan.image);
    EXPECT_EQ(std::string(scan.image->begin(), scan.image->end()), bytes);
    ExpectSameScan(scan, WholeScan(bytes));
  }
}

TEST(FileScan, RefusesWhatIsNotAnOrdinaryReadableFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "dir.hex");
  const std::string fifo = (dir.path() / "fifo.hex").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {(dir.path() / "missing.hex").string(),
                                  (dir.path() / "dir.hex").string(), fifo, std::string()}) {
    for (KeepBytes keep : {KeepBytes::No, KeepBytes::Yes}) {
      SCOPED_TRACE(path);
      FileScan scan;
      std::string error;
      EXPECT_FALSE(ScanFile(path, keep, scan, &error));
      EXPECT_FALSE(error.empty());
      EXPECT_FALSE(scan.image);
    }
  }
}

// A sparse file: its size is whatever truncate() says, and no disk or memory
// is spent on it. Null when the file system will not make one that large.
std::optional<std::string> SparseFile(const TempDir& dir, std::uint64_t size) {
  const std::string path = dir.Write("sparse.hex", "");
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return std::nullopt;
  return path;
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENLOW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRENLOW_SANITIZED 1
#endif
#endif

#ifndef BRENLOW_SANITIZED
// Caps the address space at what the process holds already and 128 MB more,
// far less than the 1 GB file, then checks it for a transfer. Exits 0 when the
// check failed with the "Could not open" box alone, else 1 (3: no cap).
[[noreturn]] void CheckWithMemoryCapped(const std::string& path) {
  CheckRig rig;
  unsigned long long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%llu", &pages) != 1) std::_Exit(3);
  std::fclose(statm);
  const auto bytes = static_cast<rlim_t>(
      pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (std::uint64_t{128} << 20));
  const rlimit cap{bytes, bytes};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
  const int result = rig.Check(path);
  const bool refused = rig.display.boxes == std::vector<std::string>{"Could not open " + path};
  std::_Exit(result == 1 && refused ? 0 : 1);
}
#endif

// Memory refused by the system, for a file the size limit lets through: the
// same "Could not open" box, no exception. The process's address space is
// capped in a child, which a sanitizer's shadow memory does not survive.
TEST(FileScanDeathTest, MemoryTheSystemRefusesIsAFileThatCannotBeOpened) {
#ifdef BRENLOW_SANITIZED
  GTEST_SKIP() << "a sanitizer build cannot run with its address space capped";
#else
  TempDir dir;
  const std::uint64_t size = std::uint64_t{1} << 30;
  const auto path = SparseFile(dir, size);
  if (!path) GTEST_SKIP() << "the file system makes no sparse file";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckWithMemoryCapped(*path), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace brenlow::test
