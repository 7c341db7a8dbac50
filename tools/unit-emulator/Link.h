#pragma once
// What the unit's state machine needs from the wire: send a message, take
// the host's next message before a deadline, and the time. The program gives
// it a MIDI device (sequencer ports or a raw device node), possibly wrapped in
// pacing and tracing; the tests give it a scripted host on a virtual clock.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace unitemu {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

struct Incoming {
  Bytes bytes;
  Clock::time_point at;  // when it arrived
};

class Link {
 public:
  virtual ~Link() = default;

  virtual void send(const Bytes& message) = 0;
  // The host's next message, or nothing when `deadline` passed or a stop
  // was requested.
  virtual std::optional<Incoming> receive(Clock::time_point deadline) = 0;
  // A message already waiting, without waiting for one.
  virtual std::optional<Incoming> poll() = 0;
  // Sleeps until `when` unless a stop is requested first; false when stopped.
  virtual bool waitUntil(Clock::time_point when) = 0;
  virtual Clock::time_point now() const { return Clock::now(); }
  // The signal that asked to stop, 0 while none did.
  virtual int stopSignal() const = 0;
  bool stopped() const { return stopSignal() != 0; }
};

// A MIDI device the program opens: what main needs beyond the unit's link.
class DeviceLink : public Link {
 public:
  // On failure `error` says why; close() must still run.
  virtual bool open(std::string& error) = 0;
  // Lets messages already sent reach the host, then closes. Safe to call
  // twice and after a failed open().
  virtual void close() = 0;
  // From the signal thread: every wait ends, receive() returns nothing.
  virtual void requestStop(int signal) = 0;
  // The text after "ready: ": what the host should choose.
  virtual std::string readyText() const = 0;
  virtual std::string description() const = 0;
};

// Passes everything to another link; pacing and tracing override parts.
class LinkFilter : public Link {
 public:
  explicit LinkFilter(Link& inner) : inner_(inner) {}
  void send(const Bytes& message) override { inner_.send(message); }
  std::optional<Incoming> receive(Clock::time_point deadline) override {
    return inner_.receive(deadline);
  }
  std::optional<Incoming> poll() override { return inner_.poll(); }
  bool waitUntil(Clock::time_point when) override { return inner_.waitUntil(when); }
  Clock::time_point now() const override { return inner_.now(); }
  int stopSignal() const override { return inner_.stopSignal(); }

 protected:
  Link& inner_;
};

}  // namespace unitemu
