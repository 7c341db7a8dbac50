#include "cli/UpdateLoop.h"

#include <ostream>

#include "cli/CliCommands.h"
#include "cli/TerminalDisplay.h"
#include "core/BrenlowCore.h"

namespace brenlow::cli {

// The core's stall watch only tells (a line on standard error, once per
// silence); --stall is the bound: silent that long, the transfer ends.
// Without it the bound is the watch's own moment, so a silent unit ends the
// command as it always did; 0: no bound (the watch still tells). A silence
// measures the unit only while this process runs: after a stop (Ctrl+Z,
// SIGSTOP) the unit's answers may still be on their way from the MIDI
// system, so the silence is measured anew and no deadline fires for it.
int AwaitEnd(CBrenlowCore& core, IUpdateWaits& waits, TerminalDisplay& display,
             std::optional<double> timeout, std::optional<double> stall, Streams& s) {
  using Clock = IUpdateWaits::Clock;
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline = waits.Now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
  auto ended = [&](const char* what, int rc) {
    display.EndBar();
    s.err << "brenlow-cli: " << what;
    if (!core.StatusDetail().empty())
      s.err << ' ' << Printable(DetailForTerminal(core.StatusDetail()));
    s.err << '\n';
    return rc;
  };
  bool waitingShown = false;
  waits.Resumed();  // a stop before the transfer began is no silence of the unit's
  const auto underWay = [&] {
    return core.Phase() == TransferPhase::Requested || core.Phase() == TransferPhase::Sending;
  };
  // The silence began with a stop (the moment it was measured anew), until
  // the unit is heard again: what it sent while the process was stopped may
  // have been lost (JACK keeps no messages for a program that does not run).
  std::optional<Clock::time_point> silenceSinceStop;
  // Asked at every turn, so a stop is never taken for a later silence.
  const auto noticeStop = [&] {
    if (!waits.Resumed() || !underWay()) return false;
    core.RestartSilence();
    silenceSinceStop = core.LastHeard();
    display.EndBar();
    s.err << "brenlow-cli: this process was stopped and runs again; the time it was stopped "
             "does not count against the unit\n"
          << std::flush;
    return true;
  };
  for (;;) {
    noticeStop();
    // Quiet runs print the outcome alone.
    if (core.Phase() == TransferPhase::Requested && !waitingShown && display.live) {
      waitingShown = true;
      display.EndBar();
      s.err << "brenlow-cli: waiting for the unit to answer the start request\n" << std::flush;
    }
    std::optional<Clock::time_point> wake = deadline;
    auto earliest = [&](std::optional<Clock::time_point> t) {
      if (t && (!wake || *t < *wake)) wake = t;
    };
    earliest(core.StallDeadline());
    const bool waiting = underWay();
    std::optional<Clock::time_point> bound;
    if (waiting && !stall) bound = core.StallDeadline();
    if (waiting && stall && *stall > 0)
      bound = core.LastHeard() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*stall));
    earliest(bound);
    const auto msg = waits.Wait(wake);
    if (!msg) {
      if (const int sig = waits.Interrupted()) {
        display.EndBar();
        s.err << "brenlow-cli: interrupted; closing the MIDI ports\n";
        return kExitSignalBase + sig;
      }
      // Woken late by a stop: the unit's answers may still be on their way.
      if (noticeStop()) continue;
      const auto now = waits.Now();
      if (bound && now >= *bound) {
        core.EndStalled();
        if (silenceSinceStop && core.LastHeard() == *silenceSinceStop) {
          display.EndBar();
          s.err << "brenlow-cli: no answer from the unit since this process was stopped; what "
                   "the unit sent while it was stopped may have been lost. Run the update "
                   "again.\n";
          return kExitTimeout;
        }
        return ended("the unit stopped answering.", kExitTimeout);
      }
      if (core.CheckStall(now)) {
        display.EndBar();
        const auto silent = std::chrono::duration_cast<std::chrono::seconds>(
            now - core.LastHeard() + std::chrono::milliseconds(500));
        s.err << "brenlow-cli: no answer from the unit for " << silent.count()
              << " s; still waiting\n"
              << std::flush;
        continue;
      }
      if (deadline && now >= *deadline) {
        display.EndBar();
        s.err << "brenlow-cli: timeout: the transfer did not end within " << *timeout << " s\n";
        return kExitTimeout;
      }
      continue;  // woken early for the stall watch: the unit spoke in time
    }
    core.DispatchDeviceMessage(msg->msg, msg->wParam);
    switch (core.Phase()) {
      case TransferPhase::Done: return kExitOk;
      case TransferPhase::Failed:
        return ended("the unit reported that the update failed.", kExitFailed);
      case TransferPhase::LinkLost: return ended("the MIDI link broke.", kExitLinkLost);
      case TransferPhase::PastEnd:
        return ended(
            "the unit asked for more characters than the file holds; nothing was sent "
            "past its end.",
            kExitPastEnd);
      default: break;
    }
    if (core.SendFailed()) return ended("a send to the unit failed.", kExitLinkLost);
  }
}

}  // namespace brenlow::cli
