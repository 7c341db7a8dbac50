// The portable inner loops of the two passes: plain C++, the reference the
// vector kernel is tested against.
#include "core/HexScanKernel.h"

namespace brenlow::hexscan::kernel {
namespace {

// The shortest record that is complete with its line end: ":LLAAAATTCC" CR LF.
constexpr std::size_t kMinRecordBytes = 13;

std::size_t FindRefused(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  // OR a block together first; only a block holding a refused byte is looked
  // at byte by byte.
  for (; i + 64 <= n; i += 64) {
    unsigned any = 0;
    for (std::size_t k = 0; k < 64; ++k) any |= kRefused[p[i + k]];
    if (any) break;
  }
  for (; i < n; ++i) {
    if (kRefused[p[i]]) return i;
  }
  return n;
}

std::size_t FastRecords(const unsigned char* p, std::size_t n, std::size_t pos, std::size_t stop,
                        std::uint64_t& records, int& recordLength) {
  std::uint64_t count = 0;
  int lastLength = recordLength;
  while (pos < stop && n - pos >= kMinRecordBytes) {
    const unsigned char* r = p + pos;
    if (r[0] != ':') break;
    const unsigned high = kDigit[r[1]], low = kDigit[r[2]];
    if ((high | low) & kNotDigit) break;
    const unsigned length = high * 16 + low;
    const std::size_t digits = 2 * std::size_t{length} + 10;  // LL AAAA TT data CC
    if (n - pos < digits + 3) break;
    unsigned bad = 0, highSum = 0, lowSum = 0;
    for (std::size_t k = 1; k <= digits; k += 2) {
      const unsigned a = kDigit[r[k]], b = kDigit[r[k + 1]];
      bad |= a | b;
      highSum += a;
      lowSum += b;
    }
    if (bad & kNotDigit) break;
    if (kDigit[r[7]] == 0 && kDigit[r[8]] == 1) break;  // end record
    // The bytes of a record, its checksum included, add up to 0 modulo 256.
    if (((highSum << 4) + lowSum) & 0xFF) break;
    ++count;
    lastLength = static_cast<int>(length);
    pos += digits + 3;
  }
  records += count;
  recordLength = lastLength;
  return pos;
}

}  // namespace

const Kernel kPortable = {FindRefused, FastRecords};

}  // namespace brenlow::hexscan::kernel
