/*
 * Delays messages by keeping, for each direction, the time its wire falls free, and passes them on
 * through the wrapped link.
 */
#include "PacedLink.h"

#include <algorithm>

namespace unitemu {

Clock::time_point PacedLink::takeIn(const Incoming& message) {
  inWireFree_ =
      std::max(message.at, inWireFree_) + kByteTime * static_cast<int>(message.bytes.size());
  return inWireFree_;
}

void PacedLink::send(const Bytes& message) {
  outWireFree_ = std::max(now(), outWireFree_) + kByteTime * static_cast<int>(message.size());
  if (!waitUntil(outWireFree_)) return;
  inner_.send(message);
}

std::optional<Incoming> PacedLink::receive(Clock::time_point deadline) {
  auto message = inner_.receive(deadline);
  if (message && !waitUntil(takeIn(*message))) return std::nullopt;
  return message;
}

std::optional<Incoming> PacedLink::poll() {
  auto message = inner_.poll();
  // Handed over without waiting, but its wire time is booked, so a following receive() queues
  // behind it.
  if (message) takeIn(*message);
  return message;
}

}  // namespace unitemu
