#include "RawMidi.h"

namespace unitemu {
namespace {

constexpr unsigned char kSysEx = 0xF0;
constexpr unsigned char kEndOfSysEx = 0xF7;
constexpr unsigned char kClock = 0xF8;

bool isRealTime(unsigned char b) { return b >= 0xF8; }
bool isChannelStatus(unsigned char b) { return b >= 0x80 && b < 0xF0; }

// Data bytes that follow a status byte (channel or system common).
std::size_t dataLength(unsigned char status) {
  if (isChannelStatus(status)) {
    const unsigned char kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
  }
  switch (status) {
    case 0xF1: return 1;  // time code quarter frame
    case 0xF2: return 2;  // song position
    case 0xF3: return 1;  // song select
    default: return 0;    // tune request and the undefined ones
  }
}

}  // namespace

std::optional<Bytes> RawMidiReader::feed(unsigned char b) {
  if (isRealTime(b)) return Bytes{b};  // touches nothing else
  if (b == kSysEx) {
    inSysEx_ = true;
    running_ = 0;
    pending_.clear();
    return std::nullopt;
  }
  if (b >= 0x80) {
    inSysEx_ = false;  // 0xF7, or any status byte, ends a SysEx
    pending_.clear();
    running_ = 0;
    if (b == kEndOfSysEx) return std::nullopt;
    if (isChannelStatus(b)) running_ = b;
    needed_ = dataLength(b);
    if (needed_ == 0) return Bytes{b};
    pending_.push_back(b);
    return std::nullopt;
  }
  // A data byte.
  if (inSysEx_) return std::nullopt;
  if (pending_.empty()) {
    if (running_ == 0) return std::nullopt;  // belongs to nothing
    pending_.push_back(running_);
    needed_ = dataLength(running_);
  }
  pending_.push_back(b);
  if (pending_.size() < needed_ + 1) return std::nullopt;
  Bytes message;
  message.swap(pending_);
  return message;
}

Bytes RawMidiWriter::encode(const Bytes& message) {
  if (!noisy_ || message.empty()) return message;
  const unsigned char status = message[0];
  if (isRealTime(status)) return message;

  Bytes out;
  const bool omitStatus = isChannelStatus(status) && status == running_;
  if (!omitStatus) out.push_back(status);
  running_ = isChannelStatus(status) ? status : 0;  // SysEx and system common cancel it
  const bool clockInside = isChannelStatus(status) && message.size() > 1 && count_++ % 2 == 0;
  for (std::size_t i = 1; i < message.size(); ++i) {
    if (clockInside && i == 1) out.push_back(kClock);
    out.push_back(message[i]);
  }
  return out;
}

}  // namespace unitemu
