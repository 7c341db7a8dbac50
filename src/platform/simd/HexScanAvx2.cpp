// The vector kernel of the check's two passes: AVX2, 32 bytes per step. It
// lives with the platform because it needs compiler built-ins and intrinsics,
// which the core never uses; a compiler or processor without them builds and
// runs the portable kernel alone (VectorKernel() is then null). Held against
// the portable kernel by the tests and the fuzzer.
#include <cstring>

#include "core/HexScanKernel.h"
#include "platform/simd/Bytes2.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BRENLOW_AVX2_KERNEL 1
#include <immintrin.h>
#else
#define BRENLOW_AVX2_KERNEL 0
#endif

namespace brenlow::hexscan::kernel {

#if BRENLOW_AVX2_KERNEL
namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i Load32(const unsigned char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// A byte is accepted when the class bits of its high nibble and of its low
// nibble meet: high 0 or 1 (control characters) take any low nibble, high 3
// takes 0-A ('0'-'9', ':'), high 4 takes 1-6 ('A'-'F'). All ones where refused.
__attribute__((target("avx2"), always_inline)) inline __m256i Refused(__m256i x) {
  const __m256i highClass = _mm256_setr_epi8(1, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             1, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i lowClass = _mm256_setr_epi8(3, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 1, 1, 1, 1, 1,  //
                                            3, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 1, 1, 1, 1, 1);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i hi =
      _mm256_shuffle_epi8(highClass, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  const __m256i lo = _mm256_shuffle_epi8(lowClass, _mm256_and_si256(x, nibble));
  return _mm256_cmpeq_epi8(_mm256_and_si256(hi, lo), _mm256_setzero_si256());
}

__attribute__((target("avx2"))) std::size_t FindRefused(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m256i a = Refused(Load32(p + i));
    const __m256i b = Refused(Load32(p + i + 32));
    const __m256i c = Refused(Load32(p + i + 64));
    const __m256i d = Refused(Load32(p + i + 96));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; i + 32 <= n; i += 32) {
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(Refused(Load32(p + i))));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; i < n; ++i) {
    if (kRefused[p[i]]) return i;
  }
  return n;
}

// 0xFF for the first `count` bytes of a 32-byte lane set, 0 after them:
// loaded from kWindow + 32 - count.
alignas(64) constexpr unsigned char kWindow[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// 32 digit places of a record: whether each (within `keep`) is an upper-case
// digit, and the bytes they spell weighted into `sum` (even places are high
// digits, odd places low ones).
struct DigitBlock {
  __m256i ok;   // all ones where the place is a digit or outside `keep`
  __m256i sum;  // 16-bit lanes: 16 * high + low per pair
};

__attribute__((target("avx2"), always_inline)) inline DigitBlock ReadDigits(const unsigned char* at,
                                                                            __m256i keep) {
  const __m256i x = Load32(at);
  const __m256i fromZero = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  const __m256i isDecimal =
      _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, _mm256_set1_epi8(9)), fromZero);
  const __m256i fromA = _mm256_sub_epi8(x, _mm256_set1_epi8('A'));
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(fromA, _mm256_set1_epi8(5)), fromA);
  const __m256i ok = _mm256_or_si256(_mm256_or_si256(isDecimal, isLetter),
                                     _mm256_xor_si256(keep, _mm256_set1_epi8(-1)));
  __m256i value = _mm256_add_epi8(_mm256_and_si256(x, _mm256_set1_epi8(0x0F)),
                                  _mm256_and_si256(isLetter, _mm256_set1_epi8(9)));
  value = _mm256_and_si256(value, keep);
  return {ok, _mm256_maddubs_epi16(value, _mm256_set1_epi16(0x0110))};
}

// Low byte of the sum of the 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline unsigned LowByteOfSum(__m256i sum16) {
  const __m256i low = _mm256_and_si256(sum16, _mm256_set1_epi16(0x00FF));
  const __m256i sad = _mm256_sad_epu8(low, _mm256_setzero_si256());
  __m128i t = _mm_add_epi64(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
  t = _mm_add_epi64(t, _mm_unpackhi_epi64(t, t));
  return static_cast<unsigned>(_mm_cvtsi128_si32(t)) & 0xFF;
}

// 32 digit places per step. It reads whole 32-byte blocks, so it stops where
// the last block of a record would reach past the end and leaves the last
// records of [p, p + n) to the portable loop.
__attribute__((target("avx2"))) std::size_t FastRecords(const unsigned char* p, std::size_t n,
                                                        std::size_t pos, std::size_t stop,
                                                        std::uint64_t& records, int& recordLength) {
  const __m256i all = _mm256_set1_epi8(-1);
  const __m256i keep10 = Load32(kWindow + 32 - 10);
  const std::uint16_t length16 = Bytes2("10"), endType = Bytes2("01");
  std::uint64_t count = 0;
  int length = recordLength;
  while (pos < stop && n - pos >= 65) {
    const unsigned char* r = p + pos;
    if (r[0] != ':') break;
    if (Bytes2(r + 7) == endType) break;  // end record
    if (Bytes2(r + 1) == length16) {
      // The common firmware line: 42 digit places in two blocks, the header's
      // digits among them.
      const DigitBlock a = ReadDigits(r + 1, all);
      const DigitBlock b = ReadDigits(r + 33, keep10);
      if (static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(a.ok, b.ok))) != 0xFFFFFFFFu)
        break;
      if (LowByteOfSum(_mm256_add_epi16(a.sum, b.sum)) != 0) break;
      ++count;
      length = 16;
      pos += 45;
      continue;
    }
    const unsigned high = kDigit[r[1]], low = kDigit[r[2]];
    if ((high | low) & kNotDigit) break;
    const std::size_t digits = 2 * std::size_t{high * 16 + low} + 10;
    if (n - pos < 1 + 32 * ((digits + 31) / 32) || n - pos < digits + 3) break;
    __m256i ok = all, sum = _mm256_setzero_si256();
    for (std::size_t off = 0; off < digits; off += 32) {
      const std::size_t left = digits - off;
      const __m256i keep = left >= 32 ? all : Load32(kWindow + 32 - left);
      const DigitBlock b = ReadDigits(r + 1 + off, keep);
      ok = _mm256_and_si256(ok, b.ok);
      sum = _mm256_add_epi16(sum, b.sum);
    }
    if (static_cast<unsigned>(_mm256_movemask_epi8(ok)) != 0xFFFFFFFFu) break;
    if (LowByteOfSum(sum) != 0) break;
    ++count;
    length = static_cast<int>(high * 16 + low);
    pos += digits + 3;
  }
  records += count;
  recordLength = length;
  return pos;
}

const Kernel kAvx2 = {FindRefused, FastRecords};

}  // namespace

const Kernel* VectorKernel() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has ? &kAvx2 : nullptr;
}

#else

const Kernel* VectorKernel() { return nullptr; }

#endif  // BRENLOW_AVX2_KERNEL

}  // namespace brenlow::hexscan::kernel
