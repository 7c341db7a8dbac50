// The check's reading of what only POSIX systems have: a FIFO, a /proc file
// that holds more than its size says, a file another program may write while
// it is read, and memory refused under an address space limit (for the check
// and for normalize). tests/windows has the Windows counterparts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "check/CheckHarness.h"
#include "core/FileScan.h"
#include "core/HexDiagnosis.h"

namespace brenlow::test {
namespace {

// A file holding more than its size says (as files of /proc do) is read
// to its end, in any block size.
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

// A real file rewritten in place between two blocks (another program saving
// it while the check reads: nothing here denies it writing): the check keeps
// one version, whole. (On Windows the write is refused: tests/windows.)
TEST(FileScan, AFileRewrittenBetweenBlocksIsKeptAsOneVersion) {
  TempDir dir;
  const auto [a, b] = TwoVersions();
  const std::string path = dir.Write("fw.hex", a);
  FileScan scan;
  std::string error;
  bool rewritten = false;
  const ScanBlockHook rewrite = [&](std::uint64_t, std::uint64_t) {
    if (!rewritten) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
      rewritten = true;
    }
    return true;
  };
  ASSERT_TRUE(ScanFile(path, KeepBytes::Yes, scan, &error, 512, rewrite)) << error;
  EXPECT_TRUE(rewritten);
  EXPECT_TRUE(std::string(scan.image->begin(), scan.image->end()) == b);

  // Saved again at every block: the check refuses it with nothing kept, and
  // says why beside its "Could not open" box.
  CheckRig rig;
  int saves = 0;
  rig.display.onCheckReading = [&] {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << (++saves % 2 ? a : b);
  };
  EXPECT_EQ(rig.Check(path), 1);
  EXPECT_EQ(rig.display.boxes, std::vector<std::string>{"Could not open " + path});
  EXPECT_NE(rig.core.StatusDetail().find("The file changed while it was read"), std::string::npos)
      << rig.core.StatusDetail();
  EXPECT_FALSE(rig.core.CheckedFileHoldsData());
}

TEST(FileScan, RefusesAFifo) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo.hex").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectRefused(fifo);
}

TEST(CheckSequence, FifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = (dir.path() / "pipe.hex").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CheckRig rig;
  EXPECT_EQ(rig.Check(fifo), 1);
  EXPECT_EQ(rig.display.boxes, std::vector<std::string>{"Could not open " + fifo});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENLOW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRENLOW_SANITIZED 1
#endif
#endif

#ifndef BRENLOW_SANITIZED
// Caps the address space at what the process holds already and `more`.
bool CapAddressSpace(std::uint64_t more) {
  unsigned long long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%llu", &pages) != 1) return false;
  std::fclose(statm);
  const auto bytes = static_cast<rlim_t>(
      pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + more);
  const rlimit cap{bytes, bytes};
  return setrlimit(RLIMIT_AS, &cap) == 0;
}

// Caps the address space at 128 MB more than the process holds, far less
// than the 1 GB file, then checks it for a transfer. Exits 0 when the check
// failed with the "Could not open" box alone, else 1 (3: no cap).
[[noreturn]] void CheckWithMemoryCapped(const std::string& path) {
  CheckRig rig;
  if (!CapAddressSpace(std::uint64_t{128} << 20)) std::_Exit(3);
  const int result = rig.Check(path);
  const bool refused = rig.display.boxes == std::vector<std::string>{"Could not open " + path};
  std::_Exit(result == 1 && refused ? 0 : 1);
}

// normalize holds the file's bytes and builds their new text beside them:
// 96 MB of records held, 32 MB more allowed. Exits 0 when it refused with
// the reason and nothing in its output, else 1 (3: no cap).
[[noreturn]] void NormalizeWithMemoryCapped() {
  std::string bytes;
  const std::string record = ":10000000000102030405060708090A0B0C0D0E0F78\r\n";
  while (bytes.size() < (std::size_t{96} << 20)) bytes += record;
  if (!CapAddressSpace(std::uint64_t{32} << 20)) std::_Exit(3);
  std::string out;
  HexProblem problem;
  const bool written = NormalizeHex(bytes.data(), bytes.size(), out, problem);
  std::_Exit(!written && problem.what == kTooLargeToHold && out.empty() ? 0 : 1);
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

// The same for normalize's new text, which would have ended the program.
TEST(FileScanDeathTest, MemoryTheSystemRefusesForNormalizeIsSaid) {
#ifdef BRENLOW_SANITIZED
  GTEST_SKIP() << "a sanitizer build cannot run with its address space capped";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(NormalizeWithMemoryCapped(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace brenlow::test
