/*
 * Parses Intel HEX one character at a time and reports after each whether a record has just been
 * completed. feed() alternates between hunting for a ':' and pairing hex digits into bytes_, which
 * holds the current record up to and including its checksum. The first failure goes through
 * fail(), which keeps the message and stays in Broken, so every later character is Bad until
 * reset().
 */
#include "HexStream.h"

#include <cstdio>

namespace unitemu {
namespace {

int digitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string describe(unsigned char c) {
  char buf[32];
  if (c >= 0x20 && c < 0x7F) std::snprintf(buf, sizeof buf, "0x%02X '%c'", c, c);
  else std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}

}  // namespace

void HexStream::reset() { *this = HexStream(); }

HexStream::Event HexStream::fail(std::string message) {
  state_ = State::Broken;
  error_ = std::move(message);
  return Event::Bad;
}

HexStream::Event HexStream::feed(unsigned char c) {
  const std::uint64_t at = offset_++;
  switch (state_) {
    case State::Broken: return Event::Bad;

    case State::BetweenRecords:
      if (c == ':') {
        ++recordsStarted_;
        state_ = State::InRecord;
        count_ = 0;
        needed_ = 5;
        haveHighNibble_ = false;
        return Event::None;
      }
      if (c < 0x20) return Event::None;  // line end
      return fail("record marker ':' expected at byte " + std::to_string(at) + ", received " +
                  describe(c) + " (after record " + std::to_string(recordsStarted_) + ")");

    case State::InRecord: {
      const int v = digitValue(c);
      if (v < 0)
        return fail("byte " + std::to_string(at) + " in record " + std::to_string(recordsStarted_) +
                    " is " + describe(c) + ", not a hex digit");
      if (!haveHighNibble_) {
        highNibble_ = static_cast<std::uint8_t>(v);
        haveHighNibble_ = true;
        return Event::None;
      }
      haveHighNibble_ = false;
      bytes_[count_++] = static_cast<std::uint8_t>(highNibble_ * 16 + v);
      // The length byte counts data only; length, address, type and checksum add five. 0x10 gives
      // 21 bytes, and 0xFF gives 260, exactly the size of bytes_.
      if (count_ == 1) needed_ = bytes_[0] + 5u;
      if (count_ < needed_) return Event::None;

      unsigned sum = 0;
      for (std::size_t i = 0; i + 1 < count_; ++i) sum += bytes_[i];
      // Two's complement of the sum's low byte: for 00 00 00 01 the sum is 1, so 0xFF is expected.
      // The outer mask turns 0x100 into 0 when that low byte is 0.
      const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
      const unsigned got = bytes_[count_ - 1];
      if (got != expected) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "checksum of record %d is 0x%02X, should be 0x%02X",
                      recordsStarted_, got, expected);
        return fail(buf);
      }
      state_ = State::BetweenRecords;
      return bytes_[3] == 0x01 ? Event::EndRecord : Event::Record;
    }
  }
  return Event::Bad;
}

}  // namespace unitemu
