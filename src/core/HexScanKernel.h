// The inner loops of the two passes, which come in more than one
// implementation: the portable one (plain C++, the reference) and a vector one
// for processors that have it. RecordWalker and FindRefusedByte pick one at
// run time; nothing outside the check includes this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brenlow::hexscan::kernel {

// Value of an upper-case hex digit, or kNotDigit for every other byte.
inline constexpr unsigned char kNotDigit = 0x80;
inline constexpr std::array<unsigned char, 256> kDigit = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') table[c] = static_cast<unsigned char>(c - '0');
    else if (c >= 'A' && c <= 'F') table[c] = static_cast<unsigned char>(c - 'A' + 10);
    else table[c] = kNotDigit;
  }
  return table;
}();

// 1 for a byte the character pass refuses.
inline constexpr std::array<unsigned char, 256> kRefused = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool accepted = c <= 0x1F || (c >= '0' && c <= ':') || (c >= 'A' && c <= 'F');
    table[c] = accepted ? 0 : 1;
  }
  return table;
}();

struct Kernel {
  // The index of the first refused byte of [p, p + n), or n.
  std::size_t (*findRefused)(const unsigned char* p, std::size_t n);
  // Skips plain data records from `pos` while their start is before `stop`:
  // marker, upper-case digits throughout, type other than 1, checksum right
  // and the whole record with its line end inside [p, p + n). Adds the records
  // skipped to `records` and sets `recordLength` to the last one's length.
  // Returns where it stopped: at or after `stop`, or at a record it leaves to
  // the next loop (a kernel may leave records the portable one would skip).
  std::size_t (*fastRecords)(const unsigned char* p, std::size_t n, std::size_t pos,
                             std::size_t stop, std::uint64_t& records, int& recordLength);
};

// Plain C++ on every compiler and processor (HexScanPortable.cpp).
extern const Kernel kPortable;

// The vector kernel when this build has one and the processor runs it, else
// null (platform/simd/HexScanAvx2.cpp; HexScanWasmSimd.cpp in WebAssembly).
const Kernel* VectorKernel();

}  // namespace brenlow::hexscan::kernel
