// Valid Intel HEX text as a firmware build writes it: CR LF line ends, 16 data
// bytes per record, an extended linear address record (type 04) at every
// 64 KiB boundary and the standard end record. The data comes from a fixed
// pseudo-random sequence, so a size always gives the same text.
#pragma once

#include <cstdint>
#include <string>

namespace brenlow::bench {

class HexGenerator {
 public:
  // Appends records to `out` while the text, end record included, stays
  // within `targetBytes`; returns false once the next record would not fit.
  bool AppendRecord(std::string& out, std::uint64_t written, std::uint64_t targetBytes) {
    const bool boundary = (m_address & 0xFFFF) == 0 && m_address != 0;
    const std::uint64_t need = kDataRecordBytes + (boundary ? kAddressRecordBytes : 0) + kEndBytes;
    if (written + out.size() + need > targetBytes) return false;
    if (boundary) {
      const std::uint8_t upper[2] = {static_cast<std::uint8_t>(m_address >> 24),
                                     static_cast<std::uint8_t>(m_address >> 16)};
      PutRecord(out, 0x04, 0, upper, 2);
    }
    std::uint8_t data[16];
    for (auto& byte : data) {
      m_rng ^= m_rng << 13;
      m_rng ^= m_rng >> 17;
      m_rng ^= m_rng << 5;
      byte = static_cast<std::uint8_t>(m_rng >> 24);
    }
    PutRecord(out, 0x00, static_cast<unsigned>(m_address & 0xFFFF), data, 16);
    m_address += 16;
    return true;
  }
  static void AppendEnd(std::string& out) { out += ":00000001FF\r\n"; }

  // The whole text at once, for sizes that fit in memory.
  static std::string Generate(std::uint64_t targetBytes) {
    HexGenerator gen;
    std::string out;
    out.reserve(targetBytes);
    while (gen.AppendRecord(out, 0, targetBytes)) {
    }
    AppendEnd(out);
    return out;
  }

  static constexpr std::uint64_t kDataRecordBytes = 45;     // ":10AAAA00" + 32 + CC + CR LF
  static constexpr std::uint64_t kAddressRecordBytes = 17;  // ":02000004HHHHCC" CR LF
  static constexpr std::uint64_t kEndBytes = 13;            // ":00000001FF" CR LF

 private:
  static void PutByte(std::string& out, unsigned value, unsigned& sum) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
    sum += value;
  }
  static void PutRecord(std::string& out, unsigned type, unsigned address, const std::uint8_t* data,
                        unsigned count) {
    unsigned sum = 0;
    out.push_back(':');
    PutByte(out, count, sum);
    PutByte(out, (address >> 8) & 0xFF, sum);
    PutByte(out, address & 0xFF, sum);
    PutByte(out, type, sum);
    for (unsigned i = 0; i < count; ++i) PutByte(out, data[i], sum);
    unsigned ignored = 0;
    PutByte(out, (0x100 - (sum & 0xFF)) & 0xFF, ignored);
    out += "\r\n";
  }

  std::uint64_t m_address = 0;  // 32-bit linear address of the next data byte
  std::uint32_t m_rng = 0x2545F491u;
};

}  // namespace brenlow::bench
