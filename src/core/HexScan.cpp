// The two passes: the choice of kernel, and the record walk around it. The
// kernels skip plain, well-formed data records in bulk; any other record goes
// through SlowRecord, which reads it pair by pair exactly as ReadHexByte
// does. The kernels only ever skip records SlowRecord would accept, so the
// outcome is the same byte for byte whichever kernel runs.
#include "core/HexScan.h"

#include <algorithm>
#include <atomic>

#include "core/HexScanKernel.h"
#include "core/ProgrammingFile.h"

namespace brenlow::hexscan {

namespace {

std::atomic<Kernel> g_choice{Kernel::Best};

// The vector kernel when it is chosen and there is one, else null.
const kernel::Kernel* ChosenVector() {
  return g_choice.load(std::memory_order_relaxed) == Kernel::Best ? kernel::VectorKernel()
                                                                  : nullptr;
}

// Whether the plain records a kernel skipped in [from, to) hold a data record
// with data. Looked for only until one is found: a file's first records.
bool AnyDataRecord(const unsigned char* p, std::size_t from, std::size_t to) {
  for (std::size_t pos = from; pos < to;) {
    const unsigned length = kernel::kDigit[p[pos + 1]] * 16u + kernel::kDigit[p[pos + 2]];
    if (length > 0 && p[pos + 7] == '0' && p[pos + 8] == '0') return true;
    pos += 2 * std::size_t{length} + 13;  // ':', the digits, the line end
  }
  return false;
}

}  // namespace

void UseKernel(Kernel choice) { g_choice.store(choice, std::memory_order_relaxed); }

bool VectorKernelAvailable() { return kernel::VectorKernel() != nullptr; }

std::size_t FindRefusedByte(const char* data, std::size_t size) {
  const kernel::Kernel* vector = ChosenVector();
  const kernel::Kernel& k = vector ? *vector : kernel::kPortable;
  return k.findRefused(reinterpret_cast<const unsigned char*>(data), size);
}

RecordWalker::RecordWalker(const char* data, std::size_t size)
    : m_data(reinterpret_cast<const unsigned char*>(data)), m_size(size) {}

void RecordWalker::MoveTo(const char* data, std::size_t size, std::uint64_t offset) {
  const std::uint64_t position = Position();
  m_data = reinterpret_cast<const unsigned char*>(data);
  m_size = size;
  m_offset = offset;
  m_pos = static_cast<std::size_t>(position - offset);
}

bool RecordWalker::Advance(std::uint64_t streamLimit) {
  // The limit in the window; the window's end is as far as any walk goes.
  const std::size_t limit = streamLimit <= m_offset ? 0
                            : streamLimit - m_offset >= m_size
                                ? m_size
                                : static_cast<std::size_t>(streamLimit - m_offset);
  const kernel::Kernel* vector = ChosenVector();
  while (m_walk.end == WalkEnd::Running) {
    if (m_pos >= m_size) {
      m_walk.end = WalkEnd::DataEnd;
      break;
    }
    if (m_pos >= limit) break;
    const std::size_t from = m_pos;
    if (vector)
      m_pos =
          vector->fastRecords(m_data, m_size, m_pos, limit, m_walk.records, m_walk.recordLength);
    m_pos = kernel::kPortable.fastRecords(m_data, m_size, m_pos, limit, m_walk.records,
                                          m_walk.recordLength);
    if (!m_walk.holdsData) m_walk.holdsData = AnyDataRecord(m_data, from, m_pos);
    if (m_pos >= limit) continue;
    SlowRecord();
  }
  m_walk.rounds = m_walk.records + (m_walk.end == WalkEnd::NoMarker ? 1 : 0);
  return m_walk.end != WalkEnd::Running;
}

// One record from m_pos (which is before the end), pair by pair as
// ReadHexByte reads them, with HexDigitValue's values for whatever bytes stand
// in digit places. Sets m_walk.end when the walk stops here.
//
// A record cut short by the end of the stream (fewer than two bytes left where
// a pair is due: in the header, the data or the checksum) fails as a checksum
// error of that record, naming the checksum the pairs read so far call for.
// Nothing past the end is read. A type-1 header that is complete ends the walk
// even when the checksum after it is missing, since that checksum is never
// read. Line-end bytes cut by the end are not an error: they are never looked
// at, and the walk then ends at the end of the stream.
bool RecordWalker::SlowRecord() {
  const unsigned char* p = m_data;
  const std::size_t n = m_size;
  std::size_t& pos = m_pos;
  if (p[pos] != ':') {
    m_walk.end = WalkEnd::NoMarker;
    m_walk.markerPosition = static_cast<std::int64_t>(m_offset + pos) + 1;
    return false;
  }
  const std::size_t start = pos;
  ++pos;
  ++m_walk.records;
  unsigned char sum = 0;
  auto readPair = [&](int& value) {
    if (n - pos < 2) return false;
    value = 16 * HexDigitValue(static_cast<char>(p[pos])) +
            HexDigitValue(static_cast<char>(p[pos + 1]));
    pos += 2;
    return true;
  };
  auto cutShort = [&] {
    m_walk.end = WalkEnd::BadChecksum;
    m_walk.recordStart = static_cast<std::int64_t>(m_offset + start);
    m_walk.expected = (0xFF - sum + 1) % 256;
    return false;
  };
  int length = 0;
  if (!readPair(length)) return cutShort();
  m_walk.recordLength = length;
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
    m_walk.recordStart = static_cast<std::int64_t>(m_offset + start);
    return false;
  }
  if (type == 0 && length > 0) m_walk.holdsData = true;
  pos += std::min<std::size_t>(2, n - pos);  // the line end, not examined
  return true;
}

RecordWalk WalkRecords(const char* data, std::size_t size) {
  RecordWalker walker(data, size);
  walker.Advance(size);
  return walker.Result();
}

}  // namespace brenlow::hexscan
