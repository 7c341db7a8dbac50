#include "core/HexDiagnosis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/FileSource.h"

namespace brenlow {

namespace {

struct Place {
  std::int64_t line, column;
};

// A line end other than CR LF, as the first one met: the line it ends and
// its bytes.
struct OddLineEnd {
  std::int64_t line;
  std::string bytes;
};

// The file read again from its first byte, through one block: the place
// (line and column) of any offset it passes, the first line end other than
// CR LF, and the few bytes a hint quotes. Memory: the block, whatever the
// file's size and wherever the fault lies. One line end is CR LF, LF, or a
// run of CRs with or without an LF after them (CR alone, CR CR LF).
class Reread {
 public:
  Reread(IFileSource& source, std::unique_ptr<char[]> buffer, std::size_t block)
      : m_source(source), m_buffer(std::move(buffer)), m_block(block) {}

  // Passes over the bytes up to `offset` (or the file's end); false when the
  // file cannot be read.
  bool To(std::uint64_t offset, std::string* error) { return Pass(offset, nullptr, error); }
  // Passes over the next `count` bytes (fewer at the end), kept in `out`.
  bool Take(std::size_t count, std::string& out, std::string* error) {
    out.clear();
    return Pass(m_at + count, &out, error);
  }
  // The place of the next byte.
  Place Here() const { return {m_line, static_cast<std::int64_t>(m_at - m_lineStart) + 1}; }
  // The first line end other than CR LF among the bytes passed (one still
  // open, a run of CRs the next byte may go on, counts once it ends).
  const std::optional<OddLineEnd>& Odd() const { return m_odd; }

 private:
  bool Pass(std::uint64_t offset, std::string* keep, std::string* error) {
    while (m_at < offset) {
      if (m_pos == m_filled) {
        const std::int64_t got = m_source.Read(m_buffer.get(), m_block, error);
        if (got < 0) return false;
        if (got == 0) return true;  // the end
        m_filled = static_cast<std::size_t>(got);
        m_pos = 0;
      }
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(m_filled - m_pos, offset - m_at));
      const char* chunk = m_buffer.get() + m_pos;
      if (keep) keep->append(chunk, n);
      for (std::size_t i = 0; i < n; ++i) Step(chunk[i], m_at + i);
      m_pos += n;
      m_at += n;
    }
    return true;
  }

  void Step(char c, std::uint64_t at) {
    if (c == '\r') {
      if (m_end.empty() || m_end.back() == '\n') Close(at);
      m_end += c;
    } else if (c == '\n') {
      if (!m_end.empty() && m_end.back() == '\n') Close(at);
      m_end += c;
      Close(at + 1);
    } else if (!m_end.empty()) {
      Close(at);
    }
  }
  // The line end held ends before `next`.
  void Close(std::uint64_t next) {
    if (m_end.empty()) return;
    if (!m_odd && m_end != "\r\n") m_odd = OddLineEnd{m_line, m_end.substr(0, 8)};
    m_end.clear();
    ++m_line;
    m_lineStart = next;
  }

  IFileSource& m_source;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_block, m_filled = 0, m_pos = 0;
  std::uint64_t m_at = 0, m_lineStart = 0;
  std::int64_t m_line = 1;
  std::string m_end;  // the line end being read
  std::optional<OddLineEnd> m_odd;
};

HexProblem At(Place p, std::string what) { return {p.line, p.column, std::move(what)}; }

HexProblem Line(Place p, std::string what) { return {p.line, 0, std::move(what)}; }

// The mask keeps the low byte, so a negative difference wraps as checksum arithmetic needs: -1
// gives "FF".
std::string Hex2(int value) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", value & 0xFF);
  return b;
}

// A byte as a user can tell it apart: 'x' when it prints, else its value.
std::string Character(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  return "byte 0x" + Hex2(u) +
         (u == ' '    ? " (a space)"
          : u == '\r' ? " (CR)"
          : u == '\n' ? " (LF)"
                      : "");
}

bool IsLowerDigit(char c) { return c >= 'a' && c <= 'f'; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Where a line end begins in `data`: one line end is CR LF, LF, or a run of
// CRs with or without an LF after them (CR alone, CR CR LF). The end past
// the line end is returned.
std::size_t PastLineEnd(const char* data, std::size_t size, std::size_t at) {
  std::size_t next = at;
  while (next < size && data[next] == '\r') ++next;
  if (next < size && data[next] == '\n') ++next;
  return next;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Describe(const HexProblem& problem) {
  std::string s;
  if (problem.line > 0) {
    s = "line " + std::to_string(problem.line);
    if (problem.column > 0) s += ", column " + std::to_string(problem.column);
    s += ": ";
  }
  return s + problem.what;
}

namespace {

// Why the check refused what `scan` found, the bytes read again by `file`.
bool Diagnose(const FileScan& scan, Reread& file, std::optional<HexProblem>& problem,
              std::string* error) {
  std::string bytes;
  if (scan.firstRefused < scan.length) {
    if (!file.To(scan.firstRefused, error)) return false;
    const Place place = file.Here();
    if (!file.Take(1, bytes, error) || bytes.size() != 1) return false;
    const char c = bytes[0];
    if (IsLowerDigit(c)) problem = At(place, "hex digits must be upper case");
    else problem = At(place, "the " + Character(c) + " cannot stand in an Intel HEX file");
    return true;
  }

  const hexscan::RecordWalk& walk = scan.walk;
  switch (walk.end) {
    case hexscan::WalkEnd::NoMarker: {
      const auto at = static_cast<std::uint64_t>(walk.markerPosition - 1);
      if (!file.To(at, error)) return false;
      const Place place = file.Here();
      if (!file.Take(1, bytes, error) || bytes.size() != 1) return false;
      // A line end other than CR LF (LF alone, CR alone, CR CR LF...) shifts
      // every record after it.
      if (const auto& odd = file.Odd()) {
        std::string ends;
        for (char e : odd->bytes) ends += e == '\r' ? " CR" : " LF";
        problem = Line({odd->line, 0}, "lines must end in CR LF; this one ends in" + ends +
                                           (odd->bytes.size() == 1 ? " alone" : ""));
        return true;
      }
      problem = At(place, "a record must begin with ':' here, but the file holds the " +
                              Character(bytes[0]));
      if (place.column > 1)
        problem->what += " (the record before holds " + std::to_string(walk.recordLength) +
                         " data bytes by its length field)";
      return true;
    }
    case hexscan::WalkEnd::BadChecksum: {
      const auto start = static_cast<std::uint64_t>(walk.recordStart);
      const std::uint64_t sumAt = start + 9 + 2 * static_cast<std::uint64_t>(walk.recordLength);
      if (!file.To(start, error)) return false;
      const Place place = file.Here();
      const bool whole = sumAt + 2 <= scan.length;
      if (whole && !file.Take(static_cast<std::size_t>(sumAt + 2 - start), bytes, error))
        return false;
      if (!whole || bytes.size() != sumAt + 2 - start || bytes[0] != ':') {
        problem = Line(place, "the record is cut short by the end of the file");
        return true;
      }
      // A line end inside the record: its length field promises more than
      // the line holds, and the walk read on into the next line.
      if (bytes.find_first_of("\r\n") != std::string::npos) {
        problem = At({place.line, 2},  // the length field
                     "the record's length field says " + std::to_string(walk.recordLength) +
                         " data bytes, more than its line holds");
        return true;
      }
      problem = At({place.line, place.column + static_cast<std::int64_t>(sumAt - start)},
                   "the record's checksum is " + bytes.substr(bytes.size() - 2) +
                       ", it should be " + Hex2(walk.expected));
      return true;
    }
    default: return true;
  }
}

}  // namespace

bool DiagnoseFile(const std::string& path, std::optional<HexProblem>& problem, std::string* error,
                  std::size_t block) {
  problem.reset();
  block = std::max<std::size_t>(block, 1);
  const std::unique_ptr<IFileSource> source = OpenFileSource(path, error);
  if (!source) return false;
  FileScan scan;
  if (!ScanSource(*source, KeepBytes::No, scan, error, block)) return false;
  FileStamp before, after;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
  if (!buffer) {
    if (error) *error = kTooLargeToHold;
    return false;
  }
  if (!source->Stamp(before, error) || !source->Rewind(error)) return false;
  Reread file(*source, std::move(buffer), block);
  if (!Diagnose(scan, file, problem, error) || !source->Stamp(after, error)) return false;
  if (after != before) {
    problem.reset();
    if (error) *error = kFileChanged;
    return false;
  }
  return true;
}

namespace {

bool NormalizeLines(const char* data, std::size_t size, std::string& result, HexProblem& problem) {
  result.reserve(size + size / 16);
  std::int64_t lineNumber = 0;
  bool anyRecord = false;
  auto fail = [&](std::int64_t column, std::string what) {
    problem = {lineNumber, column, std::move(what)};
    return false;
  };
  // Any line end a tool writes (CR LF, LF, CR alone, CR CR LF) becomes CR LF.
  for (std::size_t begin = 0; begin < size;) {
    std::size_t end = begin;
    while (end < size && !IsLineEnd(data[end])) ++end;
    const std::size_t next = PastLineEnd(data, size, end);
    ++lineNumber;
    const char* line = data + begin;
    const std::size_t n = end - begin;
    begin = next;
    if (n == 0) continue;

    if (line[0] != ':')
      return fail(1, "a record must begin with ':', not the " + Character(line[0]));
    for (std::size_t i = 1; i < n; ++i)
      if (DigitValue(line[i]) < 0)
        return fail(static_cast<std::int64_t>(i) + 1,
                    "the " + Character(line[i]) + " is no hex digit");
    if (n % 2 == 0 || n < 11)
      return fail(0, "the record is cut short (" + std::to_string(n - 1) + " digits)");
    unsigned sum = 0;
    for (std::size_t i = 1; i < n; i += 2)
      sum += DigitValue(line[i]) * 16 + DigitValue(line[i + 1]);
    const std::size_t bytes = (n - 1) / 2;
    const std::size_t length = DigitValue(line[1]) * 16 + DigitValue(line[2]);
    if (length + 5 != bytes)
      return fail(2, "the record's length field says " + std::to_string(length) +
                         " data bytes, the line holds " +
                         std::to_string(bytes > 5 ? bytes - 5 : 0));
    if (sum % 256 != 0) {
      const int held = DigitValue(line[n - 2]) * 16 + DigitValue(line[n - 1]);
      return fail(static_cast<std::int64_t>(n) - 1, "the record's checksum is " + Hex2(held) +
                                                        ", it should be " +
                                                        Hex2(static_cast<int>(held - sum)));
    }
    for (std::size_t i = 0; i < n; ++i)
      result += IsLowerDigit(line[i]) ? static_cast<char>(line[i] - 'a' + 'A') : line[i];
    result += "\r\n";
    anyRecord = true;
  }
  if (!anyRecord) {
    problem = {0, 0, "the file holds no records"};
    return false;
  }
  return true;
}

}  // namespace

bool NormalizeHex(const char* data, std::size_t size, std::string& out, HexProblem& problem) {
  out.clear();
  // The new text beside the file's bytes: about twice the file at the peak.
  try {
    std::string result;
    if (!NormalizeLines(data, size, result, problem)) return false;
    out = std::move(result);
    return true;
  } catch (const std::bad_alloc&) {
    problem = {0, 0, kTooLargeToHold};
    return false;
  }
}

}  // namespace brenlow
