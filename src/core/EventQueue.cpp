/*
 * Passes window messages from the threads that post them to the thread that takes them, through
 * one deque guarded by one mutex. Wait and TryTake both give up once the interrupted flag is set,
 * and nothing here clears it, so messages still queued at that point remain visible to Pending but
 * are not handed out.
 */
#include "core/EventQueue.h"

namespace brenlow {

void EventQueue::PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({msg, wParam});
    ++m_posted;
  }
  m_cv.notify_all();
}

void EventQueue::Interrupt() {
  {
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
  }
  m_cv.notify_all();
}

std::optional<WindowMessage> EventQueue::Wait(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(m_mutex);
  auto ready = [&] { return m_interrupted || !m_queue.empty(); };
  if (deadline) {
    // With a predicate, wait_until returns the predicate's value at the timeout, so a message
    // already queued is delivered even when the deadline has passed.
    if (!m_cv.wait_until(lock, *deadline, ready)) return std::nullopt;
  } else {
    m_cv.wait(lock, ready);
  }
  // An interruption wins over queued messages: the caller stops handling them.
  if (m_interrupted) return std::nullopt;
  const WindowMessage msg = m_queue.front();
  m_queue.pop_front();
  return msg;
}

std::optional<WindowMessage> EventQueue::TryTake() {
  std::lock_guard lock(m_mutex);
  if (m_interrupted || m_queue.empty()) return std::nullopt;
  const WindowMessage msg = m_queue.front();
  m_queue.pop_front();
  return msg;
}

bool EventQueue::Interrupted() const {
  std::lock_guard lock(m_mutex);
  return m_interrupted;
}

std::size_t EventQueue::Posted() const {
  std::lock_guard lock(m_mutex);
  return m_posted;
}

std::deque<unsigned int> EventQueue::Pending() const {
  std::lock_guard lock(m_mutex);
  std::deque<unsigned int> msgs;
  for (const WindowMessage& m : m_queue) msgs.push_back(m.msg);
  return msgs;
}

}  // namespace brenlow
