#pragma once
// MIDI as bytes on a wire, the way a unit's UART sees it.
//
// The reader takes one byte at a time and hands out whole messages: channel
// messages with running status (a data byte after a complete message repeats
// its status), real-time bytes (0xF8-0xFF) as one-byte messages wherever they
// fall, even between a status byte and its data, and system common messages.
// SysEx (0xF0 ... 0xF7) is skipped; any other status byte ends it too. Data
// bytes that belong to no status are dropped, as is a message cut short by a
// new status byte.
//
// The writer turns messages into bytes. Plain, it writes them as they are.
// Noisy, it writes what other gear may: running status, and a clock byte
// inside every other message, so the host's own parser is put to work.

#include "Link.h"

#include <cstddef>
#include <optional>

namespace unitemu {

class RawMidiReader {
 public:
  std::optional<Bytes> feed(unsigned char byte);

 private:
  unsigned char running_ = 0;  // channel status for running status; 0: none
  Bytes pending_;              // status and data so far
  std::size_t needed_ = 0;     // data bytes the pending status takes
  bool inSysEx_ = false;
};

class RawMidiWriter {
 public:
  explicit RawMidiWriter(bool noisy) : noisy_(noisy) {}
  Bytes encode(const Bytes& message);

 private:
  bool noisy_;
  unsigned char running_ = 0;  // the status the wire's reader keeps
  std::size_t count_ = 0;
};

}  // namespace unitemu
