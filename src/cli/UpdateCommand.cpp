// The update command: the ports found and opened, the file checked, the
// transfer run to its end, and the interrupt that ends it early.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/TerminalDisplay.h"
#include "core/BrenlowCore.h"
#include "core/EventQueue.h"
#include "core/Protocol.h"
#include "midi/TracingMidiServices.h"

namespace brenlow::cli {

namespace {

std::mutex g_activeMutex;
EventQueue* g_active = nullptr;
CBrenlowCore* g_activeCore = nullptr;
int g_signal = 0;  // the signal that asked us to stop, 0 for none

// Hands every write to one stream buffer under a lock, for streams that
// several threads share.
class LockedBuf : public std::streambuf {
 public:
  explicit LockedBuf(std::streambuf* to) : m_to(to) {}

 protected:
  int overflow(int c) override {
    std::lock_guard lock(m_lock);
    return traits_type::eq_int_type(c, traits_type::eof())
               ? traits_type::not_eof(c)
               : m_to->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(m_lock);
    return m_to->sputn(s, n);
  }
  int sync() override {
    std::lock_guard lock(m_lock);
    return m_to->pubsync();
  }

 private:
  std::streambuf* m_to;
  std::mutex m_lock;
};

// The largest --stall and --timeout: far beyond any transfer (a million
// seconds is eleven days), small enough that the deadlines they make cannot
// overflow the clock. The usage texts name them.
constexpr double kMaxStallSeconds = 1e6;
constexpr double kMaxTimeoutSeconds = 1e9;

// The entry's position in a sorted list, as the dialog's lists sort them; -1
// when no entry carries exactly that name.
int SortedPosition(std::vector<std::string> names, const std::string& name) {
  std::sort(names.begin(), names.end());
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Hands the unit's events to the core until the transfer ends, fails, stalls,
// times out or is interrupted; the exit status. The core's stall watch only
// tells (a line on standard error, once per silence); --stall is the bound:
// silent that long, the transfer ends. Without it the bound is the watch's
// own moment, so a silent unit ends the command as it always did; 0: no bound
// (the watch still tells).
int AwaitEnd(CBrenlowCore& core, EventQueue& queue, TerminalDisplay& display,
             std::optional<double> timeout, std::optional<double> stall, Streams& s) {
  using Clock = EventQueue::Clock;
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline = Clock::now() +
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
  for (;;) {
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
    const bool waiting = core.Phase() == TransferPhase::Requested ||
                         core.Phase() == TransferPhase::Sending;
    std::optional<Clock::time_point> bound;
    if (waiting && !stall) bound = core.StallDeadline();
    if (waiting && stall && *stall > 0)
      bound = core.LastHeard() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*stall));
    earliest(bound);
    const auto msg = queue.Wait(wake);
    if (!msg) {
      if (queue.Interrupted()) {
        display.EndBar();
        s.err << "brenlow-cli: interrupted; closing the MIDI ports\n";
        std::lock_guard lock(g_activeMutex);
        return kExitSignalBase + (g_signal ? g_signal : 2);
      }
      const auto now = Clock::now();
      if (bound && now >= *bound) {
        core.EndStalled();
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
      if (deadline && Clock::now() >= *deadline) {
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

// Opens the ports, checks the file and runs the transfer; the exit status.
int RunUpdate(midi::IMidiServices& mm, const std::string& out, const std::string& in,
              const std::string& file, std::optional<double> timeout, std::optional<double> stall,
              Context& c) {
  std::string outName, inName;
  if (auto rc = FindPort(mm, true, out, outName, c)) return *rc;
  if (auto rc = FindPort(mm, false, in, inName, c)) return *rc;

  EventQueue queue;
  TerminalDisplay display(c.s);
  display.bar = c.verbosity != Verbosity::Quiet;
  const bool live = c.verbosity != Verbosity::Quiet;
  {
    std::lock_guard lock(g_activeMutex);
    g_active = &queue;
    if (g_signal) queue.Interrupt();
  }
  int rc = kExitOk;
  {
    const MainWindowScope asMainWindow(queue);
    CBrenlowCore core(mm, display);
    core.SetUnitLocks(c.locks);
    {
      // From here a signal also stops the check, and with it the start request.
      std::lock_guard lock(g_activeMutex);
      g_activeCore = &core;
      if (g_signal) core.RequestStop();
    }
    display.live = live;
    core.OnSelchangeMidiOut(SortedPosition(core.ListOutputDevices(), outName), outName);
    const midi::MMRESULT outResult = core.m_mmResult;
    const bool outOk = outResult == midi::MMSYSERR_NOERROR;
    core.OnSelchangeMidiIn(SortedPosition(core.ListInputDevices(), inName), inName);
    const bool inOk = core.m_mmResult == midi::MMSYSERR_NOERROR;
    if (!outOk || !inOk) {
      const std::string port = std::string("the MIDI ") + (outOk ? "input" : "output") +
                               " port '" + Printable(outOk ? inName : outName) + "'";
      // On Windows a port is one program's at a time.
      if ((outOk ? core.m_mmResult : outResult) == midi::MMSYSERR_ALLOCATED)
        c.s.err << "brenlow-cli: another program is using " << port << "; close it and try again\n";
      else if (const std::string why = LateSystems(mm.MidiSystemStatus()); !why.empty())
        c.s.err << "brenlow-cli: " << port << " cannot be opened: " << why << '\n';
      else
        c.s.err << "brenlow-cli: " << port << " cannot be opened\n";
      rc = kExitNoPort;
    } else {
      // The selections are made, so the Update command goes straight to the
      // check; its own texts are summed up by its final one, as `check`
      // prints it, before the start request goes out.
      display.live = false;
      core.OnSelchangeFile(0, file);
      const bool ready = core.ReadyToUpdate();
      // A stop cut the check short or kept it from running: its outcome is
      // no outcome, and the status line may still hold the text already
      // printed ("Started Midi Input").
      const bool stopped = core.StopRequested();
      if (!stopped && (live || !ready)) PrintOutcome(display, c.s);
      if (stopped) {
        rc = AwaitEnd(core, queue, display, timeout, stall, c.s);  // reports the stop; nothing was sent
      } else if (!ready) {
        HintForFailedCheck(file, c.s);
        rc = kExitBadFile;
      } else {
        display.live = live;
        core.StartDownload();
        if (core.UnitHeldElsewhere()) {
          c.s.err << "brenlow-cli: another Brenlow is updating this unit; nothing was sent\n";
          rc = kExitNoPort;
        } else if (core.Phase() != TransferPhase::Requested) {
          c.s.err << "brenlow-cli: the start request could not be sent\n";
          rc = kExitLinkLost;
        } else {
          if (!core.OtherSendersWarning().empty())
            c.s.err << "brenlow-cli: warning: " << Printable(core.OtherSendersWarning()) << '\n';
          rc = AwaitEnd(core, queue, display, timeout, stall, c.s);
        }
      }
      if (!live) {
        // Quiet: the outcome alone, once the transfer is over.
        if (rc != kExitBadFile) c.s.out << Printable(ForTerminal(display.status)) << '\n';
      }
    }
    display.EndBar();
    std::lock_guard lock(g_activeMutex);
    g_activeCore = nullptr;
  }  // the core closes the ports (so no callback can post any more), then the
     // queue stops being the main window
  {
    std::lock_guard lock(g_activeMutex);
    g_active = nullptr;
    g_signal = 0;
  }
  return rc;
}

}  // namespace

int UpdateCommand(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({{"out", required_argument, nullptr, 'o'},
                                 {"in", required_argument, nullptr, 'i'},
                                 {"timeout", required_argument, nullptr, 'T'},
                                 {"stall", required_argument, nullptr, 'S'},
                                 {"trace", required_argument, nullptr, 't'}});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, HelpFor::Update);
  if (!parsed.error.empty()) return Usage(c.s, parsed.error);
  std::optional<std::string> out, in, trace;
  std::optional<double> timeout, stall;
  for (const auto& [opt, v] : parsed.options) {
    if (opt == 'S') {
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(t >= 0) || t > kMaxStallSeconds)
        return Usage(c.s, "--stall takes seconds from 0 to 1000000 (0 turns the watch off), not '" +
                              v + "'");
      stall = t;
    }
    if (opt == 'o') out = v;
    if (opt == 'i') in = v;
    if (opt == 't') trace = v;
    if (opt == 'T') {
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(t > 0) || t > kMaxTimeoutSeconds)
        return Usage(c.s, "--timeout takes seconds above 0, up to 1000000000, not '" + v + "'");
      timeout = t;
    }
  }
  if (parsed.operands.size() > 1) return Usage(c.s, "update takes one FILE");
  if (!out || !in || parsed.operands.empty())
    return Usage(c.s, "update needs --out PORT, --in PORT and FILE");
  if (!c.mm) return c.s.err << "brenlow-cli: " << NoMidiSystem(nullptr) << '\n', kExitNoPort;

  if (!trace) return RunUpdate(*c.mm, *out, *in, parsed.operands[0], timeout, stall, c);

  if (*trace == "-") {
    // The trace shares standard error with our own messages, written from
    // the driver's thread: every write goes through one lock, and no bar is
    // drawn between the lines.
    LockedBuf shared(c.s.err.rdbuf());
    std::ostream err(&shared), traceOut(&shared);
    Streams s{c.s.out, err, false, c.s.columns};
    Context traced{s, c.mm, c.verbosity, c.locks};
    int rc;
    {
      midi::TracingMidiServices tracing(*c.mm, traceOut);
      rc = RunUpdate(tracing, *out, *in, parsed.operands[0], timeout, stall, traced);
    }
    if (!err || !traceOut) c.s.err.setstate(std::ios::badbit);
    return rc;
  }

  // Binary: the same bytes on every system, lines ending in LF.
  std::ofstream traceFile(Utf8Path(*trace), std::ios::binary | std::ios::trunc);
  if (!traceFile) {
    c.s.err << "brenlow-cli: the trace file " << Printable(*trace) << " cannot be written\n";
    return kExitFailed;
  }
  int rc;
  {
    midi::TracingMidiServices tracing(*c.mm, traceFile);
    rc = RunUpdate(tracing, *out, *in, parsed.operands[0], timeout, stall, c);
  }
  traceFile.close();
  if (!traceFile) {
    c.s.err << "brenlow-cli: the trace file " << Printable(*trace)
            << " could not be written whole\n";
    if (rc == kExitOk) rc = kExitFailed;
  }
  return rc;
}

bool RequestInterrupt(int sig) {
  std::lock_guard lock(g_activeMutex);
  if (!g_signal) g_signal = sig;
  if (g_activeCore) g_activeCore->RequestStop();
  if (g_active) g_active->Interrupt();
  return g_active != nullptr;
}

}  // namespace brenlow::cli
