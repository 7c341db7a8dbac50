#pragma once
// DIN pacing: models the unit's two 31,250-baud wires, where a byte takes
// 0.32 ms. A message the unit sends leaves only after its wire is free and its
// bytes have been shifted out; a message from the host is taken in only once
// its bytes would have arrived over the host-to-unit wire.

#include "Link.h"

namespace unitemu {

class PacedLink : public LinkFilter {
 public:
  // One byte on a DIN MIDI wire: start bit, 8 data bits, stop bit.
  static constexpr auto kByteTime = std::chrono::microseconds(320);

  using LinkFilter::LinkFilter;
  void send(const Bytes& message) override;
  std::optional<Incoming> receive(Clock::time_point deadline) override;
  std::optional<Incoming> poll() override;

 private:
  Clock::time_point takeIn(const Incoming& message);

  Clock::time_point outWireFree_{};
  Clock::time_point inWireFree_{};
};

}  // namespace unitemu
