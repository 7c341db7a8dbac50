// The command-line companion's commands, independent of which MIDI layer runs
// them (the product passes the system's, the tests a fake).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "midi/MidiServices.h"

namespace brenlow {
class IUnitLocks;
}

namespace brenlow::cli {

class IUpdateWaits;

// Exit codes (--help and the README list them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // the unit reported failure
inline constexpr int kExitUsage = 2;         // bad command line; a port name matching several;
                                             // a --trace file that cannot be made
inline constexpr int kExitTimeout = 3;       // the unit stopped answering; --timeout ran out
inline constexpr int kExitBadFile = 4;       // the file failed its check or cannot be read
inline constexpr int kExitNoPort = 5;        // no MIDI system; a port not found or not opened;
                                             // another Brenlow is updating the unit
inline constexpr int kExitLinkLost = 6;      // a port vanished or a send failed mid-transfer
inline constexpr int kExitPastEnd = 7;       // the unit asked past the file's end
inline constexpr int kExitOutputLost = 8;    // output not written; an update still completed
inline constexpr int kExitSignalBase = 128;  // + the signal's number (130 SIGINT, 143 SIGTERM)

// What each exit status means, as --help lists them (the README's table says
// the same; a test holds the two together).
struct ExitMeaning {
  int code;
  const char* meaning;
};
inline constexpr ExitMeaning kExitMeanings[] = {
    {kExitOk, "success: the update completed, the file passed, the ports were listed"},
    {kExitFailed, "the unit reported failure (\"Download FAILED!\")"},
    {kExitUsage,
     "usage error, a port name that matches several ports, or a --trace file\n"
     "that cannot be made"},
    {kExitTimeout, "the unit stopped answering, or --timeout ran out"},
    {kExitBadFile,
     "the file failed the check, or cannot be read; OUT is not a regular file;\n"
     "update: the file holds no data records (without --allow-empty)"},
    {kExitNoPort,
     "no MIDI system, a port that cannot be found or opened, or another\n"
     "Brenlow updating the unit"},
    {kExitLinkLost, "the link broke mid-transfer: a port vanished or a send failed"},
    {kExitPastEnd, "the unit asked for more characters than the file holds"},
    {kExitOutputLost,
     "output could not be written (a full disk, a reader that left, a closed\n"
     "stream, normalize's OUT, a --trace file not written whole); after an\n"
     "update: the update itself completed"},
};

// The signals that end a run the normal way (the ports closed), each with the
// exit status kExitSignalBase + its number. The numbers are POSIX's.
struct LeaveSignal {
  int number;
  const char* meaning;
};
inline constexpr LeaveSignal kLeaveSignals[] = {
    {1, "hung up: the terminal closed (SIGHUP)"},
    {2, "interrupted (SIGINT)"},
    {15, "terminated (SIGTERM)"},
};

struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool progressBar = false;  // draw a progress bar on `err` (it is a terminal)
  // The terminal's width in columns, asked at each redraw (it may change);
  // 80 when not given.
  std::function<int()> columns = {};
};

// Runs the command line (without the program name). `mm` is only used by the
// commands that need MIDI; it may be null for the others, and is null when no
// MIDI layer could be made. `update` claims the unit through `locks` (the
// program passes the system's, see core/UnitLock.h); none when null. An
// update waits on `waits` (cli/UpdateLoop.h; a test world's), else on the
// system.
int Run(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams streams,
        IUnitLocks* locks = nullptr, IUpdateWaits* waits = nullptr);

// Ends a running `update` as soon as possible (ports closed, exit 128 + `sig`);
// safe to call from another thread. Returns false when no update runs to end.
bool RequestInterrupt(int sig);

}  // namespace brenlow::cli
