#pragma once
// Intel HEX text for the emulator's tests, built here on purpose apart from
// any reader (the emulator's or the loader's), so that a misreading of the
// format cannot hide in both the file and its reader.

#include <cstdio>
#include <string>
#include <vector>

namespace hextext {

inline std::string record(unsigned address, unsigned type, const std::vector<unsigned char>& data,
                          const char* eol = "\r\n") {
  std::vector<unsigned char> bytes{
      static_cast<unsigned char>(data.size()), static_cast<unsigned char>(address >> 8),
      static_cast<unsigned char>(address & 0xFF), static_cast<unsigned char>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned char b : bytes) sum += b;
  bytes.push_back(static_cast<unsigned char>((0x100 - (sum & 0xFF)) & 0xFF));
  std::string line = ":";
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line + eol;
}

// `records` data records of 16 bytes, then the end record, each line ended by
// `eol` (the end record's by `lastEol` when given).
inline std::string file(int records, const char* eol = "\r\n", const char* lastEol = nullptr) {
  std::string text;
  for (int r = 0; r < records; ++r) {
    std::vector<unsigned char> data;
    for (int i = 0; i < 16; ++i) data.push_back(static_cast<unsigned char>(r * 37 + i * 11));
    text += record(static_cast<unsigned>(r * 16), 0, data, eol);
  }
  return text + record(0, 1, {}, lastEol ? lastEol : eol);
}

// The checksum pair of record `n` (from 1), turned into a wrong but valid pair.
inline std::string withBadChecksum(std::string text, int n) {
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) pos = text.find(':', pos) + 1;
  const std::size_t eol = text.find_first_of("\r\n", pos);
  text[eol - 1] = text[eol - 1] == '0' ? '1' : '0';
  return text;
}

}  // namespace hextext
