// Ctrl+C and Ctrl+Break reach the program as the interrupt (2), as on Linux,
// on a thread of their own; they do not end the process by themselves.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Process.h"

namespace brenlow::test {
namespace {

struct Heard {
  std::atomic<int> sig{0};
  std::atomic<DWORD> thread{0};
};

// A console of the test's own (it may run with its output in a pipe), and
// the program's stop handler recording into `heard`.
void Listen(Heard& heard) {
  static bool once = [] {
    FreeConsole();
    return AllocConsole() != FALSE;
  }();
  ASSERT_TRUE(once) << GetLastError();
  platform::OnStopRequest({1, 2, 15}, [&heard](int sig) {
    heard.thread = GetCurrentThreadId();
    heard.sig = sig;
  });
}

void ExpectInterruptFrom(Heard& heard) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (heard.sig == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(heard.sig, 2);
  EXPECT_NE(heard.thread, GetCurrentThreadId());
}

TEST(Win32Console, CtrlCArrivesAsTheInterrupt) {
  Heard heard;
  Listen(heard);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  ExpectInterruptFrom(heard);
}

TEST(Win32Console, CtrlBreakArrivesAsTheInterrupt) {
  Heard heard;
  Listen(heard);
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
    GTEST_SKIP() << "this system cannot send Ctrl+Break to its own console (Wine), error "
                 << GetLastError();
  ExpectInterruptFrom(heard);
}

}  // namespace
}  // namespace brenlow::test
