// The programming-file check: a character pass over every byte, then a walk
// over the records verifying each checksum until the end record or the end of
// the file.
//
// Both passes work on the snapshot the file was read into (see
// ProgrammingFile.h), and they are fast because firmware files run to many
// megabytes:
// - the character pass classifies 32 bytes per step, and the record pass
//   checks a whole well-formed record at a time (digits and checksum in a few
//   vector operations). Any record that is not plain, well-formed data goes
//   through SlowRecord, which reads it pair by pair exactly as ReadHexByte
//   does; the fast paths only ever skip records SlowRecord would accept, so
//   the outcome is the same byte for byte;
// - both passes run on each block right after it is read, while it is in the
//   cache, and a large file is read and checked in two halves at once.
// Only then is the display told, in the order the check defines. The tests
// and the fuzzer hold all of this against a plain per-byte reference.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/BrenlowCore.h"
#include "core/HexScan.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BRENLOW_HAVE_AVX2_KERNEL 1
#include <immintrin.h>
#else
#define BRENLOW_HAVE_AVX2_KERNEL 0
#endif

namespace brenlow {

namespace hexscan {
namespace {

// Value of an upper-case hex digit, or kNotDigit for every other byte.
constexpr unsigned char kNotDigit = 0x80;
constexpr std::array<unsigned char, 256> MakeDigitTable() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') table[c] = static_cast<unsigned char>(c - '0');
    else if (c >= 'A' && c <= 'F') table[c] = static_cast<unsigned char>(c - 'A' + 10);
    else table[c] = kNotDigit;
  }
  return table;
}
constexpr std::array<unsigned char, 256> kDigit = MakeDigitTable();

// 1 for a byte the character pass refuses.
constexpr std::array<unsigned char, 256> MakeRefusedTable() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool accepted = c <= 0x1F || (c >= '0' && c <= ':') || (c >= 'A' && c <= 'F');
    table[c] = accepted ? 0 : 1;
  }
  return table;
}
constexpr std::array<unsigned char, 256> kRefused = MakeRefusedTable();

// The shortest record that is complete with its line end: ":LLAAAATTCC" CR LF.
constexpr std::size_t kMinRecordBytes = 13;

// Asks for the bytes some 45 records ahead: to the processor the walk is no
// plain stream, and without the hint it waits on memory for most of a large
// file. A prefetch is only a hint: it reads nothing, even past the end.
inline void PrefetchAhead(const unsigned char* at) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + 2048));
}

std::size_t FindRefusedPortable(const unsigned char* p, std::size_t n) {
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

// Skips plain data records from `pos` while their start is before `stop`:
// marker, upper-case digits throughout, type other than 1, checksum right and
// the whole record with its line end inside the buffer. Returns the position
// of the first record it leaves to SlowRecord (or one at/after `stop`).
std::size_t FastRecordsPortable(const unsigned char* p, std::size_t n, std::size_t pos,
                                std::size_t stop, std::uint64_t& records, int& recordLength) {
  std::uint64_t count = 0;
  int lastLength = recordLength;
  while (pos < stop && n - pos >= kMinRecordBytes) {
    const unsigned char* r = p + pos;
    PrefetchAhead(r);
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

#if BRENLOW_HAVE_AVX2_KERNEL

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
  const __m256i hi = _mm256_shuffle_epi8(highClass, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  const __m256i lo = _mm256_shuffle_epi8(lowClass, _mm256_and_si256(x, nibble));
  return _mm256_cmpeq_epi8(_mm256_and_si256(hi, lo), _mm256_setzero_si256());
}

__attribute__((target("avx2"))) std::size_t FindRefusedAvx2(const unsigned char* p,
                                                              std::size_t n) {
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
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i fromZero = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  const __m256i isDecimal = _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, _mm256_set1_epi8(9)), fromZero);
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

// Two bytes as one number, as they lie in memory.
inline std::uint16_t Bytes2(const unsigned char* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
inline std::uint16_t Bytes2(const char (&text)[3]) {
  return Bytes2(reinterpret_cast<const unsigned char*>(text));
}

// As FastRecordsPortable, 32 digit places per step. It reads whole 32-byte
// blocks, so it stops where the last block of a record would reach past the
// end and leaves the file's last records to the portable loop.
__attribute__((target("avx2"))) std::size_t FastRecordsAvx2(const unsigned char* p, std::size_t n,
                                                             std::size_t pos, std::size_t stop,
                                                             std::uint64_t& records,
                                                             int& recordLength) {
  const __m256i all = _mm256_set1_epi8(-1);
  const __m256i keep10 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kWindow + 32 - 10));
  const std::uint16_t length16 = Bytes2("10"), endType = Bytes2("01");
  std::uint64_t count = 0;
  int length = recordLength;
  while (pos < stop && n - pos >= 65) {
    const unsigned char* r = p + pos;
    PrefetchAhead(r);
    if (r[0] != ':') break;
    if (Bytes2(r + 7) == endType) break;  // end record
    if (Bytes2(r + 1) == length16) {
      // The common firmware line: 42 digit places in two blocks, the header's
      // digits among them.
      const DigitBlock a = ReadDigits(r + 1, all);
      const DigitBlock b = ReadDigits(r + 33, keep10);
      if (static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(a.ok, b.ok))) != 0xFFFFFFFFu) break;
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
      const __m256i keep =
          left >= 32 ? all : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kWindow + 32 - left));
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

bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif  // BRENLOW_HAVE_AVX2_KERNEL

std::atomic<Kernel> g_kernel{Kernel::Best};

bool UseVector() {
#if BRENLOW_HAVE_AVX2_KERNEL
  return g_kernel.load(std::memory_order_relaxed) == Kernel::Best && CpuHasAvx2();
#else
  return false;
#endif
}

}  // namespace

void UseKernel(Kernel kernel) { g_kernel.store(kernel, std::memory_order_relaxed); }

bool VectorKernelAvailable() {
#if BRENLOW_HAVE_AVX2_KERNEL
  return CpuHasAvx2();
#else
  return false;
#endif
}

std::size_t FindRefusedByte(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
#if BRENLOW_HAVE_AVX2_KERNEL
  if (UseVector()) return FindRefusedAvx2(p, size);
#endif
  return FindRefusedPortable(p, size);
}

RecordWalker::RecordWalker(const char* data, std::size_t size, std::size_t start)
    : m_data(reinterpret_cast<const unsigned char*>(data)), m_size(size), m_pos(start) {}

void RecordWalker::Prepend(const RecordWalk& before) {
  m_walk.records += before.records;
  if (!m_lengthRead) m_walk.recordLength = before.recordLength;
  m_walk.rounds = m_walk.records + (m_walk.end == WalkEnd::NoMarker ? 1 : 0);
}

bool RecordWalker::Advance(std::size_t limit) {
  const bool vector = UseVector();
  while (m_walk.end == WalkEnd::Running) {
    if (m_pos >= m_size) {
      m_walk.end = WalkEnd::DataEnd;
      break;
    }
    if (m_pos >= limit) break;
    const std::size_t stop = std::min(limit, m_size);
    const std::uint64_t before = m_walk.records;
#if BRENLOW_HAVE_AVX2_KERNEL
    if (vector) m_pos = FastRecordsAvx2(m_data, m_size, m_pos, stop, m_walk.records, m_walk.recordLength);
#else
    (void)vector;
#endif
    m_pos = FastRecordsPortable(m_data, m_size, m_pos, stop, m_walk.records, m_walk.recordLength);
    if (m_walk.records != before) m_lengthRead = true;
    if (m_pos >= m_size || m_pos >= limit) continue;
    SlowRecord();
  }
  m_walk.rounds = m_walk.records + (m_walk.end == WalkEnd::NoMarker ? 1 : 0);
  return m_walk.end != WalkEnd::Running;
}

// One record from m_pos (which is before the end), pair by pair as
// ReadHexByte reads them, with HexDigitValue's values for whatever bytes stand
// in digit places. Sets m_walk.end when the walk stops here.
//
// A record cut short by the end of the file (fewer than two bytes left where a
// pair is due: in the header, the data or the checksum) fails as a checksum
// error of that record, naming the checksum the pairs read so far call for.
// Nothing past the end is read. A type-1 header that is complete ends the walk
// even when the checksum after it is missing, since that checksum is never
// read. Line-end bytes cut by the end are not an error: they are never looked
// at, and the walk then ends at the end of the file.
bool RecordWalker::SlowRecord() {
  const unsigned char* p = m_data;
  const std::size_t n = m_size;
  std::size_t& pos = m_pos;
  if (p[pos] != ':') {
    m_walk.end = WalkEnd::NoMarker;
    m_walk.markerPosition = static_cast<std::int64_t>(pos) + 1;
    return false;
  }
  ++pos;
  ++m_walk.records;
  unsigned char sum = 0;
  auto readPair = [&](int& value) {
    if (n - pos < 2) return false;
    value = 16 * HexDigitValue(static_cast<char>(p[pos])) + HexDigitValue(static_cast<char>(p[pos + 1]));
    pos += 2;
    return true;
  };
  auto cutShort = [&] {
    m_walk.end = WalkEnd::BadChecksum;
    m_walk.expected = (0xFF - sum + 1) % 256;
    return false;
  };
  int length = 0;
  if (!readPair(length)) return cutShort();
  m_walk.recordLength = length;
  m_lengthRead = true;
  sum = static_cast<unsigned char>(length);
  int value = 0;
  if (!readPair(value)) return cutShort();  // address, high byte
  sum = static_cast<unsigned char>(sum + value);
  if (!readPair(value)) return cutShort();  // address, low byte
  sum = static_cast<unsigned char>(sum + value);
  int type = 0;
  if (!readPair(type)) return cutShort();
  sum = static_cast<unsigned char>(sum + type);
  if (type == 1) {
    m_walk.end = WalkEnd::EndRecord;
    return false;
  }
  for (int i = 0; i < length; ++i) {
    if (!readPair(value)) return cutShort();
    sum = static_cast<unsigned char>(sum + value);
  }
  const int expected = (0xFF - sum + 1) % 256;
  int checksum = 0;
  if (!readPair(checksum)) return cutShort();
  if (checksum != expected) {
    m_walk.end = WalkEnd::BadChecksum;
    m_walk.expected = expected;
    return false;
  }
  pos += std::min<std::size_t>(2, n - pos);  // the line end, not examined
  return true;
}

RecordWalk WalkRecords(const char* data, std::size_t size) {
  RecordWalker walker(data, size);
  walker.Advance(size);
  return walker.Result();
}

}  // namespace hexscan

namespace {

// The character pass moves the bar a stretch at a time: the same final
// position, far fewer calls into the screen.
constexpr std::size_t kCharacterStretch = std::size_t{1} << 22;

const std::string kOpening = "Opening Programming File";
const std::string kIntegrity = "Checking File Data Integrity";
const std::string kCheckSumming = "CheckSumming for Invalid Records";
const std::string kInvalidRecords = "Checking for Invalid Records";
const std::string kEndOfFile = "Found End of File";

std::string Format(const char* format, long long a, long long b) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// Both passes over one part of the file, block by block as the part is read
// (on the thread reading it, while the block is in its cache). The character
// pass covers the part; the record walk of part 0 starts at the first byte,
// and that of part 1 at its first likely record start (a ':' after a line
// feed), a guess CheckProgrammingFile accepts only where the walk from the
// first byte arrives exactly there.
struct PartScan {
  const std::vector<char>* image = nullptr;
  std::size_t begin = 0;    // the part's first byte
  std::size_t checked = 0;  // the character pass accepted [begin, checked)
  bool refused = false;     // the byte at `checked` is refused
  std::size_t searched = 0;  // part 1: no record start guessed before this
  std::size_t start = 0;     // where the walker began
  std::optional<hexscan::RecordWalker> walker;

  void OnBlock(const FileImage& file, int part, std::size_t from, std::size_t to) {
    if (file.get() != image) {
      *this = PartScan();
      image = file.get();
      begin = checked = searched = from;
    }
    if (refused || from != checked) return;  // blocks come in order; nothing more to learn
    const char* data = file->data();
    const std::size_t at = hexscan::FindRefusedByte(data + from, to - from);
    checked = from + at;
    if (checked < to) {
      refused = true;
      return;
    }
    if (!walker) {
      if (part == 0) {
        walker.emplace(data, file->size(), 0);
      } else {
        for (std::size_t i = std::max(searched, begin + 1); i < to; ++i) {
          if (data[i] == ':' && data[i - 1] == '\n') {
            walker.emplace(data, file->size(), i);
            start = i;
            break;
          }
        }
        searched = to;
      }
    }
    // Stay far enough behind the bytes not read yet.
    if (walker && to > hexscan::kWalkReach) walker->Advance(to - hexscan::kWalkReach);
  }
};

}  // namespace

int CBrenlowCore::CheckProgrammingFile() {
  m_checkedImage.reset();
  m_checkedName.clear();

  SetStatus(kOpening);
  m_display.ProgressSetPos(50);
  if (m_file.IsOpen()) m_file.Close();

  // Both passes run while the file is read, on the bytes each reading thread
  // has just read (see PartScan).
  PartScan parts[2];
  auto onRead = [&parts](const FileImage& image, int part, std::size_t begin, std::size_t end) {
    parts[part].OnBlock(image, part, begin, end);
  };
  std::string reason;  // the reason for a failed open is shown nowhere
  if (!m_file.Open(m_strFile, &reason, onRead)) {
    m_strMsg = "Could not open " + m_strFile;
    m_display.MessageBox(m_strMsg);
    return 1;
  }
  const FileImage image = m_file.Image();
  const std::vector<char>& bytes = *image;
  const std::size_t n = bytes.size();

  // The parts' results count only when they cover this image from end to end
  // (the file may have changed size while being read); otherwise the passes
  // run here again on the image as read.
  const bool twoParts = parts[1].image != nullptr;
  const std::size_t end0 = twoParts ? parts[1].begin : n;
  const bool covered =
      parts[0].image == image.get() && parts[0].begin == 0 &&
      (parts[0].refused || parts[0].checked == end0) &&
      (!twoParts || (parts[1].image == image.get() && (parts[1].refused || parts[1].checked == n)));
  std::size_t firstRefused = n;
  if (!covered) {
    parts[0] = PartScan();
    parts[1] = PartScan();
    firstRefused = hexscan::FindRefusedByte(bytes.data(), n);
  } else if (parts[0].refused) {
    firstRefused = parts[0].checked;
  } else if (twoParts && parts[1].refused) {
    firstRefused = parts[1].checked;
  }

  hexscan::RecordWalk walk;
  if (firstRefused == n) {
    if (!parts[0].walker) parts[0].walker.emplace(bytes.data(), n, 0);
    hexscan::RecordWalker& whole = *parts[0].walker;
    std::optional<hexscan::RecordWalker>& guess = parts[1].walker;
    const std::size_t guessed = parts[1].start;
    if (guess && !whole.Advance(guessed) && whole.Position() == guessed) {
      // The walk from the first byte arrived where part 1's walk began: that
      // walk is its continuation.
      guess->Advance(n);
      guess->Prepend(whole.Result());
      walk = guess->Result();
    } else {
      whole.Advance(n);
      walk = whole.Result();
    }
  }

  m_display.ProgressSetPos(100);
  m_display.ProgressSetStep(1);
  SetStatus(kIntegrity);
  m_display.ProgressSetPos(0);
  // The bar's range is the true length, however large the file.
  m_display.ProgressSetRange(0, static_cast<std::int64_t>(n));

  // Character pass: a step per byte read, the refused one included.
  const std::size_t steps = firstRefused < n ? firstRefused + 1 : n;
  for (std::size_t done = 0; done < steps;) {
    const std::size_t stretch = std::min(kCharacterStretch, steps - done);
    m_display.ProgressStepIt(stretch);
    done += stretch;
  }
  if (firstRefused < n) {
    m_file.Close();
    return 1;
  }

  SetStatus(kCheckSumming);
  m_display.ProgressSetPos(0);
  m_file.SeekToBegin();

  // Record pass: both texts at every record, as one batch before anything
  // else is shown.
  if (walk.rounds > 0) m_display.SetStatusTextPairRepeated(kInvalidRecords, m_strMsg, walk.rounds);
  switch (walk.end) {
    case hexscan::WalkEnd::NoMarker:
      m_strMsg = Format("Could not Find Record Marker expected at Byte %lld RecLen= %lld",
                        walk.markerPosition, walk.recordLength);
      m_file.Close();
      SetStatus(m_strMsg);
      return 1;
    case hexscan::WalkEnd::BadChecksum:
      m_file.Close();
      m_strMsg = Format("CheckSum FAILED! Record %lld Checksum Value = %llx",
                        static_cast<long long>(walk.records), walk.expected);
      SetStatus(m_strMsg);
      return 1;
    case hexscan::WalkEnd::EndRecord:
      SetStatus(kEndOfFile);
      break;
    case hexscan::WalkEnd::DataEnd:  // the walk landed on the end of the file
    case hexscan::WalkEnd::Running:  // not after Advance(n)
      break;
  }
  // Passed: the transfer sends exactly these bytes.
  m_checkedImage = image;
  m_checkedName = m_strFile;
  m_file.Close();
  return 0;
}

// Reads one pair from m_file: 16 * the first digit's value + the second's.
// The check itself never calls it with fewer than two bytes left; a caller
// that does gets the remaining byte consumed and kNoPair, which is no record
// value and equals no checksum, instead of a value made up from nothing.
int CBrenlowCore::ReadHexByte() {
  constexpr int kNoPair = -4096;
  char pair[2];
  if (m_file.Read(pair, 2) != 2) return kNoPair;
  return 16 * HexDigitValue(pair[0]) + HexDigitValue(pair[1]);
}

}  // namespace brenlow
