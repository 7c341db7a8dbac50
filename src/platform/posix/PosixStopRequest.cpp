// platform/Process.h's requests to stop on POSIX systems: the signals are
// taken by one thread of ours.
#include <pthread.h>

#include <csignal>
#include <thread>
#include <utility>

#include "platform/Process.h"

namespace brenlow::platform {

void OnStopRequest(const std::vector<int>& numbers, std::function<void(int)> onStop) {
  // Blocked before any other thread starts (the MIDI libraries' threads
  // inherit the mask), so only our thread takes them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int n : numbers) sigaddset(&signals, n);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, onStop = std::move(onStop)] {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0) onStop(sig);
  }).detach();
}

}  // namespace brenlow::platform
