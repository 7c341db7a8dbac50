// The open ports behind the handles of SystemMidiServices, and the input
// side's delivery rules (the gate that a stop, reset or close waits on).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "midi/MidiServices.h"
#include "midi/Transport.h"

namespace midi::ports {

// A device: a port of one MIDI system, by its name there.
struct Device {
  transport::Transport* system = nullptr;
  std::string name;
  bool operator<(const Device& o) const {
    return std::tie(system, name) < std::tie(o.system, o.name);
  }
};

struct OutPort {
  Device device;
  std::unique_ptr<transport::OutputLink> link;
  // Serialises sends (each transport takes one sender at a time) and the
  // switch to closed; never held while a close waits for the driver.
  std::mutex send;
  bool open = true;
};

// The port behind an HMIDIIN. The driver's thread reaches it only as a sink,
// under `gate`; everything but the constants is guarded by it.
struct InPort final : transport::InputSink {
  Device device;
  HMIDIIN handle = nullptr;
  MidiInProc proc = nullptr;
  DWORD_PTR instance = 0;
  // Held while the user's callback runs and by every change of the input
  // state, so a stop, reset or close waits for a callback in flight.
  std::mutex gate;
  bool bound = true;      // false once closing: nothing is delivered any more
  bool opened = false;    // MIM_OPEN has been sent
  bool vanished = false;  // the device went away
  bool closeSent = false;
  bool started = false;
  std::chrono::steady_clock::time_point startTime{};
  std::vector<MIDIHDR*> queue;
  // Ended before the port goes, after `bound` went false.
  std::unique_ptr<transport::InputLink> link;

  void Deliver(const unsigned char* bytes, std::size_t size) override;
  void Vanished() override;
  void Call(UINT msg, DWORD_PTR p1, DWORD_PTR p2);
};

// Takes the port's gate, unless this thread is inside the port's own
// callback and so holds it already.
class GateLock {
 public:
  explicit GateLock(InPort& port);

 private:
  std::unique_lock<std::mutex> m_lock;
};

// Whether this thread is running `port`'s callback.
bool InsideCallbackOf(const InPort& port);

// Milliseconds since the port was started (0 when stopped).
DWORD_PTR Elapsed(const InPort& port);

// Stops delivery for good and ends the link; returns when the driver can no
// longer reach the port.
void Unbind(InPort& port);

}  // namespace midi::ports
