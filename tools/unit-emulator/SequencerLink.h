#pragma once
// The unit on MIDI sequencer ports: a virtual input port (the host sends to
// it) and a virtual output port (the host listens to it), opened through
// RtMidi on JACK or ALSA. Messages from RtMidi's input callback, which runs on
// the driver's thread, are handed to the unit's thread through a queue; every
// wait has a deadline and ends early when a stop is requested (signal).

#include "Link.h"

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

class SequencerLink : public DeviceLink {
 public:
  enum class Api { Auto, Jack, Alsa };
  struct Config {
    std::string inName;   // client and port name of the unit's input
    std::string outName;  // client and port name of the unit's output
    Api api = Api::Auto;
    bool verbose = false;  // let the MIDI libraries' messages through
  };

  explicit SequencerLink(Config config);
  ~SequencerLink() override;
  SequencerLink(const SequencerLink&) = delete;
  SequencerLink& operator=(const SequencerLink&) = delete;

  // Opens both ports (and the clients) under the configured names.
  bool open(std::string& error) override;
  // Closes both ports and the clients.
  void close() override;
  std::string readyText() const override;
  std::string description() const override;

  // The full names other programs list for the two ports.
  const std::string& inputPortName() const { return inputPortName_; }
  const std::string& outputPortName() const { return outputPortName_; }

  void send(const Bytes& message) override;
  std::optional<Incoming> receive(Clock::time_point deadline) override;
  std::optional<Incoming> poll() override;
  bool waitUntil(Clock::time_point when) override;
  void requestStop(int signal) override;
  int stopSignal() const override;

  // RtMidi's error callback lands here (any thread).
  void noteRtMidiError(bool warning, const std::string& text);
  // The first error since the last call, or empty.
  std::string takeRtMidiError();

 private:
  static void onMessage(double, std::vector<unsigned char>* message, void* self);
  bool openJack(std::string& error);
  bool openAlsa(std::string& error);
  bool openPorts(std::string& error);

  Config config_;
  Api used_ = Api::Auto;
  std::string inputPortName_;
  std::string outputPortName_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Incoming> queue_;
  int stopSignal_ = 0;

  // Declaration order matters for destruction: the fence outlives the RtMidi
  // objects, and the queue above outlives the input's callback.
  std::unique_ptr<JackCycleFence> fence_;
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<RtMidiOut> out_;
  std::string lastRtMidiError_;
};

}  // namespace unitemu
