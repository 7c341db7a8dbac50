// brenlow-cli: the programming-file check, the MIDI port list and a headless
// firmware update, for build pipelines and production lines.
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
#include "midi/SystemMidiServices.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  // Ctrl-C and termination end an update through its normal path, so the MIDI
  // ports are closed (a JACK client that vanishes unclosed stalls the server).
  // The signals are blocked before any MIDI thread starts and taken by one
  // thread of ours.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0)
      if (!brenlow::cli::RequestInterrupt(sig)) std::_Exit(128 + sig);
  }).detach();

  std::unique_ptr<midi::IMidiServices> mm;
  const bool needsMidi = !args.empty() && (args[0] == "ports" || args[0] == "update");
  if (needsMidi) mm = std::make_unique<midi::SystemMidiServices>();

  brenlow::cli::Streams streams{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  const int rc = brenlow::cli::Run(args, mm.get(), streams);
  mm.reset();
  std::cout.flush();
  return rc;
}
