#pragma once
// Intel HEX as the unit's loader receives it: one character at a time, with no
// look-ahead and no idea how long the file is.
//
// Between records the loader hunts for the ':' record marker and skips control
// characters (0x00 to 0x1F), so CR LF, a lone LF or any other line end is
// accepted; a printable character other than ':' there is an error. Inside a
// record only '0'-'9' and 'A'-'F' are hex digits: the host sends a checked file,
// so lower case or anything else means the text was damaged on the way.

#include <array>
#include <cstdint>
#include <string>

namespace unitemu {

class HexStream {
 public:
  enum class Event {
    None,       // the character was taken; nothing complete yet
    Record,     // a record with a good checksum is complete (not the end record)
    EndRecord,  // the end record (type 01) is complete and its checksum is good
    Bad,        // the text cannot be a sound Intel HEX file; see error()
  };

  Event feed(unsigned char c);
  void reset();

  const std::string& error() const { return error_; }
  // Records whose marker was seen, counted from 1.
  int recordsStarted() const { return recordsStarted_; }
  std::uint8_t lastType() const { return bytes_[3]; }

 private:
  enum class State { BetweenRecords, InRecord, Broken };

  Event fail(std::string message);

  State state_ = State::BetweenRecords;
  std::array<std::uint8_t, 255 + 5> bytes_{};  // LL AA AA TT data... CC
  std::size_t count_ = 0;
  std::size_t needed_ = 5;
  bool haveHighNibble_ = false;
  std::uint8_t highNibble_ = 0;
  std::uint64_t offset_ = 0;  // characters fed so far
  int recordsStarted_ = 0;
  std::string error_;
};

}  // namespace unitemu
