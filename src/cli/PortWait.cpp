// update --wait: until the ports the user named are there (a unit plugged
// in, or back from a restart into its loader), then the update as usual.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "cli/CommandSupport.h"
#include "cli/TerminalDisplay.h"
#include "core/PortMatch.h"

namespace brenlow::cli {

namespace {

std::mutex g_waitMutex;
std::condition_variable g_waitWake;
bool g_waiting = false;
int g_waitSignal = 0;  // the signal that ended the wait, 0 for none

// How often the lists are read again: a unit's ports show within a second of
// its plug, and a list costs the MIDI system next to nothing.
constexpr auto kPoll = std::chrono::milliseconds(200);

bool Present(midi::IMidiServices& mm, bool output, const std::string& wanted) {
  // Several matches end the wait too: the update then says which they are.
  return MatchPort(ListPorts(mm, output), wanted).result != PortMatch::Result::NotFound;
}

std::string Seconds(double s) {
  std::ostringstream o;
  o << s;
  return o.str();
}

}  // namespace

std::optional<int> WaitForPorts(midi::IMidiServices& mm, const std::string& out,
                                const std::string& in, double seconds, Context& c,
                                const std::function<int()>& takePending) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (seconds > 0)
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::unique_lock lock(g_waitMutex);
  g_waiting = true;
  g_waitSignal = 0;
  bool said = false;
  for (;;) {
    lock.unlock();
    const int pending = takePending();
    const bool outThere = Present(mm, true, out);
    const bool inThere = outThere && Present(mm, false, in);
    lock.lock();
    if (pending && !g_waitSignal) g_waitSignal = pending;
    if (g_waitSignal) break;
    if (outThere && inThere) {
      g_waiting = false;
      return std::nullopt;
    }
    if (!said && c.verbosity != Verbosity::Quiet) {
      said = true;
      c.s.err << "brenlow-cli: waiting for a MIDI output port matching '" << Printable(out)
              << "' and an input port matching '" << Printable(in) << "'"
              << (deadline ? " (up to " + Seconds(seconds) + " s)" : std::string()) << '\n'
              << std::flush;
    }
    auto wake = Clock::now() + kPoll;
    if (deadline && *deadline <= Clock::now()) {
      g_waiting = false;
      c.s.err << "brenlow-cli: no MIDI " << (outThere ? "input" : "output") << " port matching '"
              << Printable(outThere ? in : out) << "' came within " << Seconds(seconds)
              << " s; nothing was sent\n";
      return kExitNoPort;
    }
    if (deadline && *deadline < wake) wake = *deadline;
    g_waitWake.wait_until(lock, wake, [] { return g_waitSignal != 0; });
    if (g_waitSignal) break;
  }
  g_waiting = false;
  c.s.err << "brenlow-cli: interrupted while waiting for the ports; nothing was sent\n";
  return kExitSignalBase + g_waitSignal;
}

bool InterruptPortWait(int sig) {
  std::lock_guard lock(g_waitMutex);
  if (!g_waiting) return false;
  if (!g_waitSignal) g_waitSignal = sig;
  g_waitWake.notify_all();
  return true;
}

}  // namespace brenlow::cli
