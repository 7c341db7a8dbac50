// The fast passes against the plain reference: the vector kernel and the
// portable one, on refused bytes at every position and on many mutated files;
// and the vector kernel against the portable one, record shape by shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "check/CheckHarness.h"
#include "core/HexScan.h"

namespace brenlow::test {
namespace {

using hexscan::Kernel;

class KernelTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (GetParam() == Kernel::Best && !hexscan::VectorKernelAvailable())
      GTEST_SKIP() << "no vector kernel on this processor";
    hexscan::UseKernel(GetParam());
  }
  void TearDown() override { hexscan::UseKernel(Kernel::Best); }
};

std::string KernelName(const ::testing::TestParamInfo<Kernel>& info) {
  return info.param == Kernel::Best ? "Vector" : "Portable";
}

TEST_P(KernelTest, RefusedByteIsFoundAtEveryPosition) {
  const std::string refused = std::string("\x20\x2F\x3B\x40\x47\x61\x7F\x80\xFF", 9);
  std::string accepted;
  for (int c = 0; c < 256; ++c) {
    if (c <= 0x1F || (c >= '0' && c <= ':') || (c >= 'A' && c <= 'F'))
      accepted += static_cast<char>(c);
  }
  for (std::size_t size = 0; size <= 300; ++size) {
    std::string buffer;
    for (std::size_t i = 0; i < size; ++i) buffer += accepted[(i * 7) % accepted.size()];
    ASSERT_EQ(hexscan::FindRefusedByte(buffer.data(), size), size) << "size " << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string bad = buffer;
      bad[at] = refused[(at + size) % refused.size()];
      if (at + 1 < size) bad[size - 1] = refused[size % refused.size()];  // a later one too
      ASSERT_EQ(hexscan::FindRefusedByte(bad.data(), size), at) << "size " << size;
    }
  }
}

// A valid file with records of many lengths, so the vector kernel meets
// one-block, two-block and many-block records and the end of the buffer.
std::string MixedFile(std::mt19937& rng) {
  static const int lengths[] = {0, 1, 2, 11, 15, 16, 16, 16, 16, 17, 26, 27, 32, 33, 100, 255};
  std::uniform_int_distribution<int> pick(0, 15), byte(0, 255), count(0, 12);
  std::string out;
  const int records = count(rng);
  for (int r = 0; r < records; ++r) {
    const int length = lengths[pick(rng)];
    std::vector<int> data;
    for (int i = 0; i < length; ++i) data.push_back(byte(rng));
    const int type = pick(rng) < 2 ? 4 : 0;
    out += Record(type, byte(rng) * 256 + byte(rng), data);
  }
  if (pick(rng) < 12) out += kEndRecord;
  return out;
}

std::string Mutate(std::string s, std::mt19937& rng) {
  static const std::string alphabet =
      std::string("0123456789ABCDEF0123456789ABCDEF::\r\n\r\n\t\x01\x1F") + std::string(1, '\0');
  static const std::string rare = std::string("aG @\xFF;", 6);
  std::uniform_int_distribution<int> kind(0, 9), many(0, 3);
  const int mutations = many(rng);
  for (int m = 0; m < mutations && !s.empty(); ++m) {
    std::uniform_int_distribution<std::size_t> at(0, s.size() - 1);
    const std::size_t i = at(rng);
    const char c =
        kind(rng) == 0 ? rare[at(rng) % rare.size()] : alphabet[at(rng) % alphabet.size()];
    switch (kind(rng)) {
      case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(i), c); break;
      case 1: s.erase(i, 1); break;
      case 2: s.resize(i); break;
      case 3: {  // a data digit one up: the checksum no longer matches
        if (s[i] >= '0' && s[i] < '9') ++s[i];
        break;
      }
      default: s[i] = c; break;
    }
  }
  return s;
}

TEST_P(KernelTest, MutatedFilesMatchTheReference) {
  TempDir dir;
  std::mt19937 rng(20240611u + static_cast<unsigned>(GetParam()));
  int passed = 0, failed = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string bytes = MixedFile(rng);
    if (i % 4 != 0) bytes = Mutate(bytes, rng);
    const std::string path = dir.Write("m.hex", bytes);
    SCOPED_TRACE("case " + std::to_string(i));
    (CheckMatchesReference(path, "msg " + std::to_string(i)) == 0 ? passed : failed)++;
    if (HasFailure()) {
      ADD_FAILURE() << "input (" << bytes.size() << " bytes): " << ::testing::PrintToString(bytes);
      break;
    }
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(passed, 300);
  EXPECT_GT(failed, 300);
}

// Walking in stretches (as the check does to show progress) ends the same way
// as one walk, with the same rounds.
TEST_P(KernelTest, WalkInStretchesEqualsOneWalk) {
  std::mt19937 rng(7u);
  for (int i = 0; i < 300; ++i) {
    std::string bytes;
    for (int k = 0; k < 8; ++k) bytes += MixedFile(rng);
    if (i % 2) bytes = Mutate(bytes, rng);
    const hexscan::RecordWalk whole = hexscan::WalkRecords(bytes.data(), bytes.size());
    hexscan::RecordWalker walker(bytes.data(), bytes.size());
    std::uniform_int_distribution<std::size_t> stretch(1, 200);
    std::size_t limit = 0;
    std::uint64_t lastRounds = 0;
    while (!walker.Advance(limit += stretch(rng))) {
      ASSERT_GE(walker.Result().rounds, lastRounds);
      lastRounds = walker.Result().rounds;
    }
    const hexscan::RecordWalk& parts = walker.Result();
    ASSERT_EQ(static_cast<int>(parts.end), static_cast<int>(whole.end)) << "case " << i;
    ASSERT_EQ(parts.rounds, whole.rounds);
    ASSERT_EQ(parts.records, whole.records);
    ASSERT_EQ(parts.markerPosition, whole.markerPosition);
    ASSERT_EQ(parts.recordLength, whole.recordLength);
    ASSERT_EQ(parts.expected, whole.expected);
  }
}

// A buffer still being read is walked up to kWalkReach short of what has
// arrived; nothing past limit + kWalkReach may be read, even for the longest
// record the digit values can spell (a length of two 0xFF bytes counts 3400
// pairs). The walker is given the full size but only the arrived bytes exist:
// an address-checking build reports any read past them.
TEST_P(KernelTest, WalkReadsNothingPastItsReach) {
  std::string head;
  for (int k = 0; k < 40; ++k) head += Record(0, 16 * k, Counting(k, 16 + k % 3));
  for (const std::string& tail : {std::string(":\xFF\xFF") + std::string(9000, '0'),
                                  std::string(":10") + std::string(9000, 'F'),
                                  std::string(":\x01\x01") + std::string(9000, '7')}) {
    const std::string bytes = head + tail;
    for (std::size_t limit : {head.size() + 1, head.size() / 2, std::size_t{1}}) {
      const std::size_t arrived = std::min(bytes.size(), limit + hexscan::kWalkReach);
      std::unique_ptr<char[]> part(new char[arrived]);
      std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(arrived), part.get());
      hexscan::RecordWalker walker(part.get(), bytes.size());
      walker.Advance(limit);
      hexscan::RecordWalker whole(bytes.data(), bytes.size());
      whole.Advance(limit);
      ASSERT_EQ(walker.Result().records, whole.Result().records);
      if (limit > head.size()) {
        ASSERT_EQ(walker.Result().records, 41u);
      }
      EXPECT_EQ(static_cast<int>(walker.Result().end), static_cast<int>(whole.Result().end));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::Values(Kernel::Best, Kernel::Portable),
                         KernelName);

// The walk over `bytes` with one kernel.
hexscan::RecordWalk WalkWith(Kernel kernel, const std::string& bytes) {
  hexscan::UseKernel(kernel);
  const hexscan::RecordWalk walk = hexscan::WalkRecords(bytes.data(), bytes.size());
  hexscan::UseKernel(Kernel::Best);
  return walk;
}

std::string Describe(const hexscan::RecordWalk& w) {
  return "end " + std::to_string(static_cast<int>(w.end)) + " records " +
         std::to_string(w.records) + " marker " + std::to_string(w.markerPosition) + " length " +
         std::to_string(w.recordLength) + " expected " + std::to_string(w.expected);
}

// Every record length the vector kernel treats differently (one block, two,
// the common 16-byte line, many), each byte of the record spoiled in turn,
// and the record ending at several distances from the buffer's end: the
// vector kernel reads whole blocks (32 bytes in AVX2, 16 in SIMD128) and must
// leave what it cannot finish to the portable loop. Lengths 3, 11, 19 and 27
// fill their last 16-byte block exactly.
TEST(VectorKernel, EveryRecordShapeWalksAsWithThePortableKernel) {
  if (!hexscan::VectorKernelAvailable()) GTEST_SKIP() << "no vector kernel on this processor";
  const std::string lead = Record(0, 0, Counting(0, 16));
  // A digit that spoils the checksum, a control character, a marker, NUL, a
  // lower-case digit and a line end in the midst of a record.
  const std::string spoilers = std::string("1\t:\0a\n", 6);
  int walks = 0;
  for (int length : {0, 1, 2, 3, 10, 11, 15, 16, 17, 19, 26, 27, 31, 32, 33, 64, 100, 254, 255}) {
    const std::string record = Record(0, 0x1234, Counting(length, length));
    for (const std::string& tail :
         {std::string(), kEndRecord, Record(0, 0, Counting(9, 20)), kEndRecord + lead + lead}) {
      for (std::size_t at = 0; at <= record.size(); ++at) {
        for (char spoiler : spoilers) {
          std::string bytes = lead + record + tail;
          if (at < record.size())
            bytes[lead.size() + at] = spoiler == '1' && record[at] == '1' ? '2' : spoiler;
          const auto vector = WalkWith(Kernel::Best, bytes);
          const auto portable = WalkWith(Kernel::Portable, bytes);
          ASSERT_EQ(Describe(vector), Describe(portable))
              << "length " << length << ", byte " << at << " -> " << static_cast<int>(spoiler)
              << ", tail " << tail.size();
          ++walks;
        }
      }
    }
  }
  EXPECT_GT(walks, 10000);
}

// Random streams of records of any length, a few bytes changed.
TEST(VectorKernel, RandomStreamsWalkAsWithThePortableKernel) {
  if (!hexscan::VectorKernelAvailable()) GTEST_SKIP() << "no vector kernel on this processor";
  std::mt19937 rng(99u);
  for (int i = 0; i < 5000; ++i) {
    std::string bytes = MixedFile(rng);
    if (i % 3) bytes = Mutate(bytes, rng);
    ASSERT_EQ(Describe(WalkWith(Kernel::Best, bytes)), Describe(WalkWith(Kernel::Portable, bytes)))
        << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace brenlow::test
