#pragma once
// The unit on a raw MIDI device node: the raw side of a virtual card
// (/dev/snd/midiC0D0), a USB MIDI gadget, or a serial line. Bytes are read
// and written as they are; the unit's thread waits on the device and on an
// event that a stop request sets, so every wait has a deadline and a signal
// ends it.

#include "Link.h"
#include "RawMidi.h"

#include <atomic>
#include <deque>
#include <string>

namespace unitemu {

class RawLink : public DeviceLink {
 public:
  // `noisy`: write running status and clock bytes inside messages.
  RawLink(std::string device, bool noisy) : device_(std::move(device)), writer_(noisy) {}
  ~RawLink() override;
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  bool open(std::string& error) override;
  void close() override;
  std::string readyText() const override;
  std::string description() const override { return "raw device " + device_; }

  void send(const Bytes& message) override;
  std::optional<Incoming> receive(Clock::time_point deadline) override;
  std::optional<Incoming> poll() override;
  bool waitUntil(Clock::time_point when) override;
  void requestStop(int signal) override;
  int stopSignal() const override { return stopSignal_.load(); }

 private:
  // Reads what the device has, waiting until `deadline` for something;
  // false when the deadline passed or a stop was requested.
  bool readSome(Clock::time_point deadline);
  void markGone(const char* why);

  std::string device_;
  int fd_ = -1;
  int stopEvent_ = -1;
  bool deviceGone_ = false;  // read end of file or an error: wait on the stop event only
  RawMidiReader reader_;
  RawMidiWriter writer_;
  std::deque<Incoming> queue_;
  std::atomic<int> stopSignal_{0};
};

}  // namespace unitemu
