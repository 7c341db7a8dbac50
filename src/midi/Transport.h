// The seam under SystemMidiServices: one MIDI system (JACK, an RtMidi API)
// seen as named ports that can be listed and opened. The classic API's rules
// (handles, records, header states, callback gating) live above it, once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiServices.h"

namespace midi::transport {

// Where an open input hands what arrives, on the driver's thread.
class InputSink {
 public:
  // One complete message: a short one, or system exclusive from F0 to F7.
  // Timing clock, time code and active sensing are left out.
  virtual void Deliver(const unsigned char* bytes, std::size_t size) = 0;
  // The source went away (its port removed or disconnected, the server gone);
  // called at most once per open, and nothing is delivered after it.
  virtual void Vanished() = 0;

 protected:
  ~InputSink() = default;
};

class OutputLink {
 public:
  // What was sent still leaves; then the port goes.
  virtual ~OutputLink() = default;
  // One short message (1 to 3 bytes); one caller at a time. MMSYSERR_NODRIVER
  // once the destination is known to be gone.
  virtual MMRESULT Send(const unsigned char* bytes, std::size_t size) = 0;
  // Other programs' ports connected to the same destination, where the
  // system tells; empty otherwise.
  virtual std::vector<std::string> OtherSenders() { return {}; }
};

class InputLink {
 public:
  // Returns once the sink is not called any more.
  virtual ~InputLink() = default;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // What users call this system ("JACK", "ALSA"...).
  virtual std::string Name() const = 0;
  // Reads the ports now: where we can send (destinations) and what we can
  // listen to (sources), our own ports left out. False when the system does
  // not answer (absent, or silent beyond its bound).
  virtual bool List(std::vector<std::string>& destinations, std::vector<std::string>& sources) = 0;
  virtual DWORD DriverVersion() const = 0;
  // Whether the system is known to have stopped answering (a call on it gave
  // up, and it has not answered since): an open that fails then failed for
  // that. False where the system cannot tell.
  virtual bool Silent() const { return false; }
  // Opens a port connected to the named one, looked up now. On failure
  // nullptr, with `result` NODRIVER when the port is gone, ALLOCATED when
  // another program holds it (WinMM), else ERROR.
  virtual std::unique_ptr<OutputLink> OpenOutput(const std::string& name, MMRESULT& result) = 0;
  virtual std::unique_ptr<InputLink> OpenInput(const std::string& name, InputSink& sink,
                                               MMRESULT& result) = 0;
};

// The names a list shows for ports that the system names in `names`, in
// that order: two ports of one model can carry the same name, so the later
// ones get " (2)", " (3)"... and each name still names one port.
std::vector<std::string> UniqueNames(const std::vector<std::string>& names);

// Every system this build can reach, JACK first.
std::vector<std::unique_ptr<Transport>> MakeTransports();

}  // namespace midi::transport
