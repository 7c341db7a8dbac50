// A request to stop, made on any thread (Esc in the dialog, a signal in the
// command-line tool) and honoured by the owning thread at its next look: the
// check ends early and no start request goes out once it is set. It is never
// cleared: a stop means the user is leaving.
#pragma once

#include <atomic>

namespace brenlow {

class StopToken {
 public:
  void RequestStop() noexcept { m_stop.store(true, std::memory_order_release); }
  bool StopRequested() const noexcept { return m_stop.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_stop{false};
};

}  // namespace brenlow
