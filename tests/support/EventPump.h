// The main window for core tests: the core's event queue, registered for the
// test's life, with helpers that hand the queued events to a core on the
// test's thread.
#pragma once

#include <chrono>
#include <functional>

#include "core/BrenlowCore.h"
#include "core/EventQueue.h"

namespace brenlow::test {

class EventPump : public EventQueue {
 public:
  // Dispatches events to `core` until `done()` holds; false when the deadline
  // passed first.
  bool PumpUntil(CBrenlowCore& core, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      const auto msg = Wait(deadline);
      if (!msg) return done();
      core.DispatchDeviceMessage(msg->msg, msg->wParam);
    }
    return true;
  }

  // Dispatches whatever is queued now.
  void Drain(CBrenlowCore& core) {
    while (const auto msg = TryTake()) core.DispatchDeviceMessage(msg->msg, msg->wParam);
  }

 private:
  MainWindowScope m_registered{*this};
};

}  // namespace brenlow::test
