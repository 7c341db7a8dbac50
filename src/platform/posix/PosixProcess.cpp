// platform/Process.h on POSIX systems: the standard streams, the terminal's
// size through ioctl, stops and continues (posix/PosixStopRequest.cpp takes
// the requests to stop).
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/Process.h"

namespace brenlow::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void GuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The null device opened the wrong way round: reading standard input
    // and writing standard output or error fail (EBADF), as they would on
    // the closed stream. The lowest free descriptor is `fd` itself.
    const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

void PrepareConsole() { std::signal(SIGPIPE, SIG_IGN); }

void LeaveNow(int status) { std::_Exit(status); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

// SIGCONT continues a stopped process whatever its mask; blocked in every
// thread (they inherit the mask), it stays pending from the moment the
// process runs again, before any thread does, until it is asked for here.
namespace {
bool g_watchingStops = false;
}

void WatchForStops() {
  g_watchingStops = true;
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &cont, nullptr);
}

bool ResumedSinceAsked() {
  if (!g_watchingStops) return false;  // SIGCONT is not kept for us to ask
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  const timespec now{0, 0};
  return sigtimedwait(&cont, nullptr, &now) == SIGCONT;
}

}  // namespace brenlow::platform
