// The command-line companion's commands, independent of which MIDI layer runs
// them (the product passes the system's, the tests a fake).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "midi/MidiServices.h"

namespace brenlow::cli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeout = 3;  // also: the unit stopped answering
inline constexpr int kExitLinkLost = 6;
inline constexpr int kExitPastEnd = 7;
inline constexpr int kExitInterrupted = 130;  // 128 + the signal's number

struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool progressBar = false;  // draw a progress bar on `err` (it is a terminal)
};

// Runs the command line (without the program name). `mm` is only used by the
// commands that need MIDI; it may be null for `check` and `--help`.
int Run(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams streams);

}  // namespace brenlow::cli

namespace brenlow::cli {
// Ends a running `update` as soon as possible (ports closed, exit 128 +
// `signal`; no start request once this was called); safe to call from another
// thread. Returns false when no update runs to end.
bool RequestInterrupt(int signal = 2);
}  // namespace brenlow::cli
