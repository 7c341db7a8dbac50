// The event queue that stands in for a window: posts from other threads reach
// the owning thread whole and in order, waits end at their deadline, and an
// interruption wakes a waiting thread at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/EventQueue.h"

namespace brenlow {
namespace {

using namespace std::chrono_literals;

TEST(EventQueue, PostsFromManyThreadsArriveEachInItsOwnOrder) {
  EventQueue queue;
  constexpr unsigned kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (unsigned t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (unsigned i = 0; i < kEach; ++i) queue.PostWindowMessage(t * kEach + i, t, 0);
    });
  std::vector<unsigned> next(kThreads, 0);
  for (unsigned n = 0; n < kThreads * kEach; ++n) {
    const auto msg = queue.Wait(EventQueue::Clock::now() + 10s);
    ASSERT_TRUE(msg) << "after " << n;
    const unsigned t = msg->msg / kEach;
    EXPECT_EQ(msg->wParam, t);  // the parameter stays with its message
    EXPECT_EQ(msg->msg % kEach, next[t]++);
  }
  for (auto& p : posters) p.join();
  EXPECT_FALSE(queue.TryTake());
  EXPECT_EQ(queue.Posted(), kThreads * kEach);
}

TEST(EventQueue, WaitEndsAtTheDeadlineWithNothing) {
  EventQueue queue;
  const auto before = EventQueue::Clock::now();
  EXPECT_FALSE(queue.Wait(before + 30ms));
  EXPECT_GE(EventQueue::Clock::now() - before, 30ms);
  EXPECT_FALSE(queue.Interrupted());
}

TEST(EventQueue, InterruptWakesAWaiterAndWinsOverQueuedMessages) {
  EventQueue queue;
  std::thread interrupter([&] {
    // The waiter may or may not be waiting yet: either way it must return.
    queue.Interrupt();
  });
  EXPECT_FALSE(queue.Wait());  // no deadline: only the interruption ends it
  interrupter.join();
  EXPECT_TRUE(queue.Interrupted());

  queue.PostWindowMessage(7, 0, 0);
  EXPECT_FALSE(queue.Wait());
  EXPECT_FALSE(queue.TryTake());
  EXPECT_EQ(queue.Pending().size(), 1u);
}

TEST(EventQueue, ScopeRegistersTheMainWindowForItsLife) {
  EventQueue queue;
  {
    const MainWindowScope scope(queue);
    EXPECT_EQ(GetMainWindow(), &queue);
  }
  EXPECT_EQ(GetMainWindow(), nullptr);
}

}  // namespace
}  // namespace brenlow
