// Intel HEX text for tests, written independently of the product's reader: one
// record at a time, or a whole valid image. CR LF line ends, upper-case digits.
#pragma once

#include <string>
#include <vector>

namespace brenlow::test {

// One record with the right checksum: ':' LL AAAA TT data CC, then `lineEnd`.
inline std::string Record(int type, int address, const std::vector<int>& data,
                          const std::string& lineEnd = "\r\n") {
  static const char* digits = "0123456789ABCDEF";
  std::vector<int> bytes = {static_cast<int>(data.size()), (address >> 8) & 0xFF, address & 0xFF,
                            type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  int sum = 0;
  std::string out = ":";
  auto put = [&](int b) {
    out += digits[(b >> 4) & 0xF];
    out += digits[b & 0xF];
  };
  for (int b : bytes) {
    put(b);
    sum += b;
  }
  put((0x100 - (sum & 0xFF)) & 0xFF);
  return out + lineEnd;
}

inline const std::string kEndRecord = ":00000001FF\r\n";

// A valid image: an extended linear address record, `dataRecords` records of
// 16 bytes from address 0 (contents differ from record to record), and the
// end record. 17 + 45 * dataRecords + 13 characters.
inline std::string HexImage(int dataRecords) {
  std::string out = Record(0x04, 0, {0x00, 0x01});
  std::vector<int> data(16);
  for (int r = 0; r < dataRecords; ++r) {
    for (int i = 0; i < 16; ++i) data[i] = (r * 29 + i * 13) & 0xFF;
    out += Record(0x00, (r * 16) & 0xFFFF, data);
  }
  return out + kEndRecord;
}

// A small valid firmware image: three data records and the end record.
inline const std::string kSmallHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
    ":10001000101112131415161718191A1B1C1D1E1F68\r\n"
    ":04002000DEADBEEFA4\r\n"
    ":00000001FF\r\n";

}  // namespace brenlow::test
