// brenlow-cli: the programming-file check, the MIDI port list and a headless
// firmware update, for build pipelines and production lines.
#include <sys/ioctl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/CliCommands.h"
#include "core/UnitLock.h"
#include "midi/SystemMidiServices.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  // A reader that goes away (`| head`) makes our next write fail, not kill
  // us: an update then ends through its normal path with the ports closed
  // (a JACK client that vanishes unclosed stalls the server), and the lost
  // output counts as a write error (Run's exit status).
  std::signal(SIGPIPE, SIG_IGN);

  // Ctrl-C and termination end an update through its normal path, so the MIDI
  // ports are closed (a JACK client that vanishes unclosed stalls the server).
  // The signals are blocked before any MIDI thread starts and taken by one
  // thread of ours.
  sigset_t signals;
  sigemptyset(&signals);
  static_assert(SIGHUP == 1 && SIGINT == 2 && SIGTERM == 15, "the exit table's numbers");
  for (const auto& leave : brenlow::cli::kLeaveSignals) sigaddset(&signals, leave.number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0)
      if (!brenlow::cli::RequestInterrupt(sig)) std::_Exit(brenlow::cli::kExitSignalBase + sig);
  }).detach();

  std::unique_ptr<midi::IMidiServices> mm;
  // The first word that is no option names the command.
  const auto command = std::find_if(args.begin(), args.end(),
                                    [](const std::string& a) { return a.empty() || a[0] != '-'; });
  const bool needsMidi = command != args.end() && (*command == "ports" || *command == "update");
  if (needsMidi) mm = std::make_unique<midi::SystemMidiServices>();

  // The bar fits the terminal as it is at each redraw; $COLUMNS when the
  // terminal does not say.
  auto columns = [] {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
      return static_cast<int>(ws.ws_col);
    if (const char* env = std::getenv("COLUMNS")) {
      const int n = std::atoi(env);
      if (n > 0) return n;
    }
    return 80;
  };
  brenlow::cli::Streams streams{std::cout, std::cerr, isatty(STDERR_FILENO) == 1, columns};
  // One update per unit across processes (core/UnitLock.h).
  const auto locks = brenlow::MakeSystemUnitLocks();
  int rc = brenlow::cli::Run(args, mm.get(), streams, locks.get());
  mm.reset();
  // What the streams still hold goes out now, so a write error still counts.
  if (std::fflush(stdout) != 0 && rc == brenlow::cli::kExitOk) rc = brenlow::cli::kExitFailed;
  return rc;
}
