// The vector kernel of the check's two passes in WebAssembly: SIMD128, 16
// bytes per step, the same steps as the AVX2 kernel (HexScanAvx2.cpp) at half
// its width. Every browser with Web MIDI and node run SIMD128; this file alone
// is built with -msimd128. Held against the portable kernel by the kernel
// tests, which the web build runs under node.
#include <wasm_simd128.h>

#include <cstring>

#include "core/HexScanKernel.h"
#include "platform/simd/Bytes2.h"

#ifndef __wasm_simd128__
#error "HexScanWasmSimd.cpp is built with -msimd128"
#endif

namespace brenlow::hexscan::kernel {
namespace {

inline v128_t Load16(const unsigned char* at) { return wasm_v128_load(at); }

// A byte is accepted when the class bits of its high nibble and of its low
// nibble meet: high 0 or 1 (control characters) take any low nibble, high 3
// takes 0-A ('0'-'9', ':'), high 4 takes 1-6 ('A'-'F'). All ones where refused.
inline v128_t Refused(v128_t x) {
  const v128_t highClass = wasm_i8x16_const(1, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const v128_t lowClass = wasm_i8x16_const(3, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 1, 1, 1, 1, 1);
  const v128_t hi = wasm_i8x16_swizzle(highClass, wasm_u8x16_shr(x, 4));
  const v128_t lo = wasm_i8x16_swizzle(lowClass, wasm_v128_and(x, wasm_i8x16_splat(0x0F)));
  return wasm_i8x16_eq(wasm_v128_and(hi, lo), wasm_i8x16_splat(0));
}

std::size_t FindRefused(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const v128_t a = Refused(Load16(p + i));
    const v128_t b = Refused(Load16(p + i + 16));
    const v128_t c = Refused(Load16(p + i + 32));
    const v128_t d = Refused(Load16(p + i + 48));
    if (wasm_v128_any_true(wasm_v128_or(wasm_v128_or(a, b), wasm_v128_or(c, d)))) break;
  }
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = static_cast<unsigned>(wasm_i8x16_bitmask(Refused(Load16(p + i))));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; i < n; ++i) {
    if (kRefused[p[i]]) return i;
  }
  return n;
}

// 0xFF for the first `count` bytes of a 16-byte lane set, 0 after them:
// loaded from kWindow + 16 - count.
alignas(32) constexpr unsigned char kWindow[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// 16 digit places of a record: whether each (within `keep`) is an upper-case
// digit, and its value (0 outside `keep`).
struct DigitBlock {
  v128_t ok;     // all ones where the place is a digit or outside `keep`
  v128_t value;  // 0-15 per place
};

inline DigitBlock ReadDigits(const unsigned char* at, v128_t keep) {
  const v128_t x = Load16(at);
  const v128_t fromZero = wasm_i8x16_sub(x, wasm_i8x16_splat('0'));
  const v128_t isDecimal = wasm_i8x16_eq(wasm_u8x16_min(fromZero, wasm_i8x16_splat(9)), fromZero);
  const v128_t fromA = wasm_i8x16_sub(x, wasm_i8x16_splat('A'));
  const v128_t isLetter = wasm_i8x16_eq(wasm_u8x16_min(fromA, wasm_i8x16_splat(5)), fromA);
  const v128_t ok = wasm_v128_or(wasm_v128_or(isDecimal, isLetter), wasm_v128_not(keep));
  const v128_t value = wasm_i8x16_add(wasm_v128_and(x, wasm_i8x16_splat(0x0F)),
                                      wasm_v128_and(isLetter, wasm_i8x16_splat(9)));
  return {ok, wasm_v128_and(value, keep)};
}

// The bytes that summed digit values spell, modulo 256, in 16-bit lanes: an
// even place is a high digit, the odd place after it a low one. A lane holds
// high + 256 * low, so (lane << 4) + (lane >> 8) is 16 * high + low modulo 256.
// Each place may hold a sum of up to 17 digit values (255 fits a byte).
inline v128_t PairBytes(v128_t values) {
  return wasm_i16x8_add(wasm_i16x8_shl(values, 4), wasm_u16x8_shr(values, 8));
}

// Low byte of the sum of the 16-bit lanes.
inline unsigned LowByteOfSum(v128_t sum16) {
  const v128_t t = wasm_u32x4_extadd_pairwise_u16x8(sum16);
  const v128_t u = wasm_i32x4_add(t, wasm_i32x4_shuffle(t, t, 2, 3, 0, 1));
  return static_cast<unsigned>(wasm_i32x4_extract_lane(u, 0) + wasm_i32x4_extract_lane(u, 1)) &
         0xFF;
}

// 16 digit places per step. It reads whole 16-byte blocks, so it stops where
// the last block of a record would reach past the end and leaves the last
// records of [p, p + n) to the portable loop.
std::size_t FastRecords(const unsigned char* p, std::size_t n, std::size_t pos, std::size_t stop,
                        std::uint64_t& records, int& recordLength) {
  const v128_t all = wasm_i8x16_splat(-1);
  const v128_t keep10 = Load16(kWindow + 16 - 10);
  const std::uint16_t length16 = Bytes2("10"), endType = Bytes2("01");
  std::uint64_t count = 0;
  int length = recordLength;
  while (pos < stop && n - pos >= 49) {
    const unsigned char* r = p + pos;
    if (r[0] != ':') break;
    if (Bytes2(r + 7) == endType) break;  // end record
    if (Bytes2(r + 1) == length16) {
      // The common firmware line: 42 digit places in three blocks, the
      // header's digits among them.
      const DigitBlock a = ReadDigits(r + 1, all);
      const DigitBlock b = ReadDigits(r + 17, all);
      const DigitBlock c = ReadDigits(r + 33, keep10);
      if (!wasm_i8x16_all_true(wasm_v128_and(wasm_v128_and(a.ok, b.ok), c.ok))) break;
      const v128_t values = wasm_i8x16_add(wasm_i8x16_add(a.value, b.value), c.value);
      if (LowByteOfSum(PairBytes(values)) != 0) break;
      ++count;
      length = 16;
      pos += 45;
      continue;
    }
    const unsigned high = kDigit[r[1]], low = kDigit[r[2]];
    if ((high | low) & kNotDigit) break;
    const std::size_t digits = 2 * std::size_t{high * 16 + low} + 10;
    if (n - pos < 1 + 16 * ((digits + 15) / 16) || n - pos < digits + 3) break;
    v128_t ok = all, sum = wasm_i16x8_splat(0);
    for (std::size_t off = 0; off < digits; off += 16) {
      const std::size_t left = digits - off;
      const v128_t keep = left >= 16 ? all : Load16(kWindow + 16 - left);
      const DigitBlock b = ReadDigits(r + 1 + off, keep);
      ok = wasm_v128_and(ok, b.ok);
      sum = wasm_i16x8_add(sum, PairBytes(b.value));
    }
    if (!wasm_i8x16_all_true(ok)) break;
    if (LowByteOfSum(sum) != 0) break;
    ++count;
    length = static_cast<int>(high * 16 + low);
    pos += digits + 3;
  }
  records += count;
  recordLength = length;
  return pos;
}

const Kernel kWasmSimd = {FindRefused, FastRecords};

}  // namespace

const Kernel* VectorKernel() { return &kWasmSimd; }

}  // namespace brenlow::hexscan::kernel
