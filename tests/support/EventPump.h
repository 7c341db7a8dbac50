// The main window for core tests: device events posted from any thread are
// queued and handed to the core on the test's thread, in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/BrenlowCore.h"
#include "core/MainWindow.h"

namespace brenlow::test {

class EventPump : public IMainWindow {
 public:
  EventPump() { SetMainWindow(this); }
  ~EventPump() override { SetMainWindow(nullptr); }

  void PostMessage(unsigned int msg, std::uintptr_t, std::intptr_t) override {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(msg);
      ++m_posted;
    }
    m_cv.notify_all();
  }

  // Dispatches queued events to `core` until `done()` holds; false when the
  // deadline passed first.
  bool PumpUntil(CBrenlowCore& core, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::unique_lock lock(m_mutex);
      if (!m_cv.wait_until(lock, deadline, [&] { return !m_queue.empty(); })) return done();
      const unsigned int msg = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      core.DispatchDeviceMessage(msg);
    }
    return true;
  }

  // Dispatches whatever is queued now.
  void Drain(CBrenlowCore& core) {
    for (;;) {
      std::unique_lock lock(m_mutex);
      if (m_queue.empty()) return;
      const unsigned int msg = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      core.DispatchDeviceMessage(msg);
    }
  }

  std::size_t Posted() {
    std::lock_guard lock(m_mutex);
    return m_posted;
  }
  std::deque<unsigned int> Pending() {
    std::lock_guard lock(m_mutex);
    return m_queue;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<unsigned int> m_queue;
  std::size_t m_posted = 0;
};

}  // namespace brenlow::test
