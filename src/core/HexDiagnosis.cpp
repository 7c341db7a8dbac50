#include "core/HexDiagnosis.h"

#include <cstdio>

namespace brenlow {

namespace {

struct Place {
  std::int64_t line, column;
};

Place PlaceOf(const char* data, std::size_t offset) {
  Place p{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (data[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

HexProblem At(const char* data, std::size_t offset, std::string what) {
  const Place p = PlaceOf(data, offset);
  return {p.line, p.column, std::move(what)};
}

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

// The line number of `offset`, counting line ends as PastLineEnd reads them.
std::int64_t LineOf(const char* data, std::size_t offset) {
  std::int64_t line = 1;
  for (std::size_t i = 0; i < offset;) {
    if (!IsLineEnd(data[i])) {
      ++i;
      continue;
    }
    i = PastLineEnd(data, offset, i);
    ++line;
  }
  return line;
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

std::optional<HexProblem> DiagnoseCheck(const FileScan& scan) {
  if (!scan.image) return std::nullopt;
  const char* data = scan.image->data();
  const std::size_t size = scan.image->size();

  if (scan.firstRefused < size) {
    const auto at = static_cast<std::size_t>(scan.firstRefused);
    const char c = data[at];
    if (IsLowerDigit(c)) return At(data, at, "hex digits must be upper case");
    return At(data, at, "the " + Character(c) + " cannot stand in an Intel HEX file");
  }

  const hexscan::RecordWalk& walk = scan.walk;
  switch (walk.end) {
    case hexscan::WalkEnd::NoMarker: {
      const auto at = static_cast<std::size_t>(walk.markerPosition - 1);
      // A line end other than CR LF (LF alone, CR alone, CR CR LF...)
      // shifts every record after it.
      for (std::size_t i = 0; i <= at && i < size; ++i) {
        if (!IsLineEnd(data[i]) || (i > 0 && IsLineEnd(data[i - 1]))) continue;
        std::size_t e = i;
        while (e < size && IsLineEnd(data[e])) ++e;
        if (e - i == 2 && data[i] == '\r' && data[i + 1] == '\n') continue;
        std::string ends;
        for (std::size_t k = i; k < e && k < i + 8; ++k) ends += data[k] == '\r' ? " CR" : " LF";
        const bool alone = e - i == 1;
        HexProblem p = At(data, i,
                          "lines must end in CR LF; this one ends in" + ends + (alone ? " alone" : ""));
        p.line = LineOf(data, i);
        p.column = 0;
        return p;
      }
      HexProblem p =
          At(data, at,
             "a record must begin with ':' here, but the file holds the " + Character(data[at]));
      if (p.column > 1)
        p.what += " (the record before holds " + std::to_string(walk.recordLength) +
                  " data bytes by its length field)";
      return p;
    }
    case hexscan::WalkEnd::BadChecksum: {
      const auto start = static_cast<std::size_t>(walk.recordStart);
      const std::size_t sumAt = start + 9 + 2 * static_cast<std::size_t>(walk.recordLength);
      if (sumAt + 2 > size || data[start] != ':') {
        HexProblem p = At(data, start, "the record is cut short by the end of the file");
        p.column = 0;
        return p;
      }
      // A line end inside the record: its length field promises more than
      // the line holds, and the walk read on into the next line.
      for (std::size_t i = start; i < sumAt + 2; ++i)
        if (data[i] == '\r' || data[i] == '\n') {
          HexProblem p = At(data, start,
                            "the record's length field says " + std::to_string(walk.recordLength) +
                                " data bytes, more than its line holds");
          p.column = 2;  // the length field
          return p;
        }
      return At(data, sumAt,
                "the record's checksum is " + std::string(data + sumAt, 2) + ", it should be " +
                    Hex2(walk.expected));
    }
    default: return std::nullopt;
  }
}

bool NormalizeHex(const char* data, std::size_t size, std::string& out, HexProblem& problem) {
  out.clear();
  std::string result;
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
  out = std::move(result);
  return true;
}

}  // namespace brenlow
