// brenlow-cli: the programming-file check, the MIDI port list and a headless
// firmware update, for build pipelines and production lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "core/UnitLock.h"
#include "midi/SystemMidiServices.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  brenlow::platform::GuardStandardStreams();
  // Ctrl-C and termination end an update through its normal path, so the MIDI
  // ports are closed (a JACK client that vanishes unclosed stalls the server).
  // Set up before any MIDI thread starts; the signals are those of the exit
  // table (kLeaveSignals).
  brenlow::platform::WatchForStops();
  std::vector<int> leave;
  for (const auto& s : brenlow::cli::kLeaveSignals) leave.push_back(s.number);
  brenlow::platform::OnStopRequest(leave, [](int sig) {
    if (!brenlow::cli::RequestInterrupt(sig))
      brenlow::platform::LeaveNow(brenlow::cli::kExitSignalBase + sig);
  });
  brenlow::platform::PrepareConsole();
  const std::vector<std::string> args = brenlow::platform::Arguments(argc, argv);

  std::unique_ptr<midi::IMidiServices> mm;
  // The first word that is no option names the command.
  const auto command = std::find_if(args.begin(), args.end(),
                                    [](const std::string& a) { return a.empty() || a[0] != '-'; });
  const bool needsMidi = command != args.end() && (*command == "ports" || *command == "update");
  if (needsMidi) mm = std::make_unique<midi::SystemMidiServices>();

  // The bar fits the terminal as it is at each redraw; $COLUMNS when the
  // terminal does not say.
  auto columns = [] {
    if (const int n = brenlow::platform::StderrColumns(); n > 0) return n;
    if (const char* env = std::getenv("COLUMNS")) {
      const int n = std::atoi(env);
      if (n > 0) return n;
    }
    return 80;
  };
  brenlow::cli::Streams streams{std::cout, std::cerr, brenlow::platform::StderrIsTerminal(),
                                columns};
  // One update per unit across processes (core/UnitLock.h).
  const auto locks = brenlow::MakeSystemUnitLocks();
  int rc = brenlow::cli::Run(args, mm.get(), streams, locks.get());
  mm.reset();
  // What the streams still hold goes out now, so a write error still counts.
  if (std::fflush(stdout) != 0 && rc == brenlow::cli::kExitOk) rc = brenlow::cli::kExitOutputLost;
  return rc;
}
