// The update's loop: the unit's events handed to the core until the transfer
// ends, fails, stalls, times out, is interrupted; and what it waits on, so
// that a test world (tests/sim) can drive the same loop on its own clock.
#pragma once

#include <chrono>
#include <optional>

#include "core/EventQueue.h"

namespace brenlow {
class CBrenlowCore;
class IMainWindow;
}

namespace brenlow::cli {

class TerminalDisplay;
struct Streams;

// What the loop waits on: the main window the MIDI callback posts to, the
// clock, a signal that asks it to stop, and the system's word that the
// process was stopped (SIGSTOP, Ctrl+Z) and has run again since.
class IUpdateWaits {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~IUpdateWaits() = default;
  virtual IMainWindow& Window() = 0;
  virtual Clock::time_point Now() = 0;
  // The next message; nullopt at the deadline (none: no limit) or once stopped.
  virtual std::optional<WindowMessage> Wait(std::optional<Clock::time_point> deadline) = 0;
  // The number of the signal that asked the update to stop; 0 for none.
  virtual int Interrupted() = 0;
  // True once for each time the process was stopped and then resumed.
  virtual bool Resumed() = 0;
};

// Hands the unit's events to the core until the transfer is over; the exit
// status. `timeout` bounds the whole transfer; `stall` the unit's silence
// (none: the stall watch's own moment; 0: no bound).
int AwaitEnd(CBrenlowCore& core, IUpdateWaits& waits, TerminalDisplay& display,
             std::optional<double> timeout, std::optional<double> stall, Streams& s);

}  // namespace brenlow::cli
