// The main window for programs without a window (the command-line tool, the
// tests): device events posted from the MIDI driver's thread wait here, in
// arrival order, until the owning thread takes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/MainWindow.h"

namespace brenlow {

// A posted window message and its first parameter.
struct WindowMessage {
  unsigned int msg;
  std::uintptr_t wParam;
};

class EventQueue : public IMainWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // Any thread.
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  // Any thread: makes the current and every later Wait return nullopt at once.
  void Interrupt();

  // The next message; nullopt when the deadline passed first (none: no limit)
  // or after Interrupt().
  std::optional<WindowMessage> Wait(std::optional<Clock::time_point> deadline = std::nullopt);
  // The next message if one is queued now.
  std::optional<WindowMessage> TryTake();

  bool Interrupted() const;
  // Messages posted so far, taken or not.
  std::size_t Posted() const;
  // The messages still queued, oldest first.
  std::deque<unsigned int> Pending() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<WindowMessage> m_queue;
  std::size_t m_posted = 0;
  bool m_interrupted = false;
};

// Registers `window` as the main window for the object's life.
class MainWindowScope {
 public:
  explicit MainWindowScope(IMainWindow& window) { SetMainWindow(&window); }
  ~MainWindowScope() { SetMainWindow(nullptr); }
  MainWindowScope(const MainWindowScope&) = delete;
  MainWindowScope& operator=(const MainWindowScope&) = delete;
};

}  // namespace brenlow
