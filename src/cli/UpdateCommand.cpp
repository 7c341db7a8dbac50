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
#include <utility>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/TerminalDisplay.h"
#include "cli/UpdateLoop.h"
#include "core/BrenlowCore.h"
#include "core/EventQueue.h"
#include "core/Protocol.h"
#include "midi/TracingMidiServices.h"
#include "platform/Process.h"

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

// What the update waits on when it runs for real: the event queue the MIDI
// callback posts to, the steady clock, and the system's signals.
class SystemWaits final : public IUpdateWaits {
 public:
  explicit SystemWaits(EventQueue& queue) : m_queue(queue) {}
  IMainWindow& Window() override { return m_queue; }
  Clock::time_point Now() override { return Clock::now(); }
  std::optional<WindowMessage> Wait(std::optional<Clock::time_point> deadline) override {
    return m_queue.Wait(deadline);
  }
  int Interrupted() override {
    if (!m_queue.Interrupted()) return 0;
    std::lock_guard lock(g_activeMutex);
    return g_signal ? g_signal : 2;
  }
  bool Resumed() override { return platform::ResumedSinceAsked(); }

 private:
  EventQueue& m_queue;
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

// Opens the ports, checks the file and runs the transfer; the exit status.
int RunUpdate(midi::IMidiServices& mm, const std::string& out, const std::string& in,
              const std::string& file, std::optional<double> timeout, std::optional<double> stall,
              bool allowEmpty, Context& c) {
  std::string outName, inName;
  if (auto rc = FindPort(mm, true, out, outName, c)) return *rc;
  if (auto rc = FindPort(mm, false, in, inName, c)) return *rc;

  EventQueue queue;
  SystemWaits system(queue);
  IUpdateWaits& waits = c.waits ? *c.waits : system;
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
    const MainWindowScope asMainWindow(waits.Window());
    CBrenlowCore core(mm, display);
    core.SetClock([&waits] { return waits.Now(); });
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
        // A unit pulled out mid-transfer can leave Windows unable to open
        // its port again until a restart: the one way out is said.
        c.s.err << "brenlow-cli: " << port << " is listed but cannot be opened. "
                << texts::kPortWontOpenHint << "\n";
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
        rc = AwaitEnd(core, waits, display, timeout, stall, c.s);  // reports the stop; nothing was sent
      } else if (!ready) {
        HintForFailedCheck(file, core.StatusDetail(), c.s);
        rc = kExitBadFile;
      } else if (!allowEmpty && !core.CheckedFileHoldsData()) {
        // It passes the check, but a unit may erase its flash on the start
        // request and then get nothing to write.
        c.s.err << "brenlow-cli: " << Printable(file)
                << " holds no data records; nothing was sent (--allow-empty sends it anyway)\n";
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
          rc = AwaitEnd(core, waits, display, timeout, stall, c.s);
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
                                 {"wait", required_argument, nullptr, 'W'},
                                 {"trace", required_argument, nullptr, 't'},
                                 {"allow-empty", no_argument, nullptr, 'E'}});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, HelpFor::Update);
  if (!parsed.error.empty()) return Usage(c.s, parsed.error);
  std::optional<std::string> out, in, trace;
  std::optional<double> timeout, stall, wait;
  bool allowEmpty = false;
  for (const auto& [opt, v] : parsed.options) {
    if (opt == 'E') allowEmpty = true;
    if (opt == 'S') {
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(t >= 0) || t > kMaxStallSeconds)
        return Usage(c.s, "--stall takes seconds from 0 to 1000000 (0 turns the watch off), not '" +
                              v + "'");
      stall = t;
    }
    if (opt == 'W') {
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(t >= 0) || t > kMaxTimeoutSeconds)
        return Usage(c.s, "--wait takes seconds from 0 to 1000000000 (0: no limit), not '" + v + "'");
      wait = t;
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
  if (wait) {
    // A signal taken just before the wait began is kept for the update: it
    // ends the wait instead.
    const auto takePending = [] {
      std::lock_guard lock(g_activeMutex);
      return std::exchange(g_signal, 0);
    };
    if (auto rc = WaitForPorts(*c.mm, *out, *in, *wait, c, takePending)) return *rc;
  }

  if (!trace) return RunUpdate(*c.mm, *out, *in, parsed.operands[0], timeout, stall, allowEmpty, c);

  if (*trace == "-") {
    // The trace shares standard error with our own messages, written from
    // the driver's thread: every write goes through one lock, and no bar is
    // drawn between the lines.
    LockedBuf shared(c.s.err.rdbuf());
    std::ostream err(&shared), traceOut(&shared);
    Streams s{c.s.out, err, false, c.s.columns};
    Context traced{s, c.mm, c.verbosity, c.locks, c.waits};
    int rc;
    {
      midi::TracingMidiServices tracing(*c.mm, traceOut);
      rc = RunUpdate(tracing, *out, *in, parsed.operands[0], timeout, stall, allowEmpty, traced);
    }
    if (!err || !traceOut) c.s.err.setstate(std::ios::badbit);
    return rc;
  }

  // Binary: the same bytes on every system, lines ending in LF.
  std::ofstream traceFile(Utf8Path(*trace), std::ios::binary | std::ios::trunc);
  if (!traceFile) {
    c.s.err << "brenlow-cli: the trace file " << Printable(*trace)
            << " cannot be written; nothing was sent\n";
    return kExitUsage;
  }
  int rc;
  {
    midi::TracingMidiServices tracing(*c.mm, traceFile);
    rc = RunUpdate(tracing, *out, *in, parsed.operands[0], timeout, stall, allowEmpty, c);
  }
  traceFile.close();
  if (!traceFile) {
    c.s.err << "brenlow-cli: the trace file " << Printable(*trace)
            << " could not be written whole\n";
    if (rc == kExitOk) rc = kExitOutputLost;
  }
  return rc;
}

bool RequestInterrupt(int sig) {
  // A wait for the ports has nothing open to close: it ends on its own.
  if (InterruptPortWait(sig)) return true;
  std::lock_guard lock(g_activeMutex);
  if (!g_signal) g_signal = sig;
  if (g_activeCore) g_activeCore->RequestStop();
  if (g_active) g_active->Interrupt();
  return g_active != nullptr;
}

}  // namespace brenlow::cli
