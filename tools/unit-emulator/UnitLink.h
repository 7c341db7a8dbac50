#pragma once
// The unit's MIDI side: a virtual input port (the host sends to it) and a
// virtual output port (the host listens to it), opened through RtMidi on JACK
// or ALSA. Messages from RtMidi's input callback, which runs on the driver's
// thread, are handed to the unit's thread through a queue; every wait has a
// deadline and ends early when a stop is requested (signal).
//
// DIN pacing models the unit's two 31,250-baud wires: a byte takes 0.32 ms.
// A message the unit sends leaves only after its wire is free and its bytes
// have been shifted out; a message from the host is taken in only once its
// bytes would have arrived over the host-to-unit wire.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;

namespace unitemu {

class JackCycleFence;

using Clock = std::chrono::steady_clock;

struct Incoming {
  std::vector<unsigned char> bytes;
  Clock::time_point at;  // when the driver handed it over
};

class UnitLink {
public:
  enum class Api { Auto, Jack, Alsa };
  struct Config {
    std::string inName;   // client and port name of the unit's input
    std::string outName;  // client and port name of the unit's output
    Api api = Api::Auto;
    bool din = false;
    bool verbose = false;
  };

  explicit UnitLink(Config config);
  ~UnitLink();
  UnitLink(const UnitLink&) = delete;
  UnitLink& operator=(const UnitLink&) = delete;

  // Opens both ports; on failure `error` says why and close() still must run.
  bool open(std::string& error);
  // Lets messages already sent reach the host, closes both ports and the
  // clients. Safe to call more than once and after a failed open().
  void close();

  std::string apiName() const;
  // The full names other programs list for the two ports.
  const std::string& inputPortName() const { return inputPortName_; }
  const std::string& outputPortName() const { return outputPortName_; }

  void send(const std::vector<unsigned char>& message);
  // The next message from the host, or nothing when `deadline` passed or a
  // stop was requested.
  std::optional<Incoming> receive(Clock::time_point deadline);
  // A message already waiting, without waiting for one.
  std::optional<Incoming> poll();

  // Called from the signal thread.
  void requestStop(int signal);
  bool stopped() const;
  int stopSignal() const;

  // Sleeps until `when` unless a stop is requested first; false when stopped.
  bool waitUntil(Clock::time_point when);

  // RtMidi's error callback lands here (any thread).
  void noteRtMidiError(bool warning, const std::string& text);
  // The first error since the last call, or empty.
  std::string takeRtMidiError();

private:
  static void onMessage(double, std::vector<unsigned char>* message, void* self);
  bool openJack(std::string& error);
  bool openAlsa(std::string& error);
  bool openPorts(std::string& error);
  void trace(const char* direction, const std::vector<unsigned char>& message) const;
  Clock::time_point takeInFromWire(const Incoming& message);

  Config config_;
  Api used_ = Api::Auto;
  std::string inputPortName_;
  std::string outputPortName_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Incoming> queue_;
  int stopSignal_ = 0;

  Clock::time_point outWireFree_{};
  Clock::time_point inWireFree_{};
  Clock::time_point started_ = Clock::now();

  // Declaration order matters for destruction: the fence outlives the RtMidi
  // objects, and the queue above outlives the input's callback.
  std::unique_ptr<JackCycleFence> fence_;
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<RtMidiOut> out_;
  std::string lastRtMidiError_;
};

}  // namespace unitemu
