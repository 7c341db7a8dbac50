#include "cli/CliCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "core/BrenlowCore.h"
#include "cli/TerminalDisplay.h"
#include "core/EventQueue.h"
#include "core/Protocol.h"
#include "core/Version.h"
#include "midi/NoMidiServices.h"

namespace brenlow::cli {

namespace {

constexpr const char* kUsage = R"(Usage:
  brenlow-cli check [--trace] FILE
  brenlow-cli ports
  brenlow-cli update --out NAME --in NAME FILE [--timeout SECONDS] [--stall SECONDS]
  brenlow-cli --help | --version

check    Runs the programming-file check the "Update Firmware" button runs on
         FILE (an Intel HEX file) and prints the text the dialog's status line
         holds when it ends, then each message-box text it would show, on lines
         of their own beginning with "message box: ". With --trace, prints every
         status-line text in order (one per line) instead of only the last.
         Exit status: 0 the file passed, 1 it failed, 2 usage error.

ports    Lists the MIDI devices, one per line: "out" or "in", the device
         number and the name as the dialog's lists show it, separated by tabs.

update   Updates a unit's firmware without a window: opens the output and input
         ports named exactly as "ports" prints them, checks FILE and sends it
         as the unit asks. Prints the check's final text, then each change of
         the status line; draws a progress bar on standard error when that is a
         terminal. --timeout gives up after SECONDS without an end (no limit by
         default). --stall gives up when the unit stays silent for SECONDS
         (default: 10 before it confirms, 5 between its requests; 0: never).
         Exit status: 0 "Download Completed Successfully...", 1
         "Download FAILED!", a failed check or a port that cannot be opened,
         2 usage error or unknown port name, 3 the unit stopped answering or
         timeout, 6 a port vanished or a send failed, 7 the unit asked for
         more than the file holds, 130 interrupted (143 terminated).
)";

std::mutex g_activeMutex;
EventQueue* g_active = nullptr;
CBrenlowCore* g_activeCore = nullptr;
bool g_interruptPending = false;
int g_signal = 2;

int Usage(Streams& s, const std::string& problem) {
  s.err << "brenlow-cli: " << problem << "\n\n" << kUsage;
  return kExitUsage;
}

int MidiUnavailable(Streams& s) {
  s.err << "brenlow-cli: no MIDI services available\n";
  return kExitFailed;
}

int Check(const std::vector<std::string>& args, Streams& s) {
  bool trace = false;
  std::optional<std::string> file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--trace")
      trace = true;
    else if (args[i] == "--help")
      return s.out << kUsage, kExitOk;
    else if (args[i].rfind("--", 0) == 0 && args[i] != "--")
      return Usage(s, "unknown option " + args[i]);
    else if (file)
      return Usage(s, "check takes one FILE");
    else
      file = args[i] == "--" && i + 1 < args.size() ? args[++i] : args[i];
  }
  if (!file) return Usage(s, "check needs a FILE");

  midi::NoMidiServices none;
  TerminalDisplay display(s);
  display.trace = trace;
  int rc;
  {
    CBrenlowCore core(none, display);
    core.OnSelchangeFile(0, *file);
    // `check` sends nothing, so it keeps none of the file's bytes.
    rc = core.CheckSelectedFile(CBrenlowCore::CheckFor::CheckOnly) ? kExitOk : kExitFailed;
  }
  if (!trace) s.out << display.status << '\n';
  for (const auto& b : display.boxes) s.out << "message box: " << b << '\n';
  s.out << std::flush;
  return rc;
}

int Ports(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams& s) {
  if (args.size() > 1) return args[1] == "--help" ? (s.out << kUsage, kExitOk)
                                                  : Usage(s, "ports takes no arguments");
  if (!mm) return MidiUnavailable(s);
  const midi::UINT outs = mm->midiOutGetNumDevs();
  for (midi::UINT i = 0; i < outs; ++i) {
    midi::MIDIOUTCAPS caps;
    if (mm->midiOutGetDevCaps(i, &caps, midi::kMidiOutCapsSize) == midi::MMSYSERR_NOERROR)
      s.out << "out\t" << i << '\t' << caps.szPname << '\n';
  }
  const midi::UINT ins = mm->midiInGetNumDevs();
  for (midi::UINT i = 0; i < ins; ++i) {
    midi::MIDIINCAPS caps;
    if (mm->midiInGetDevCaps(i, &caps, midi::kMidiInCapsSize) == midi::MMSYSERR_NOERROR)
      s.out << "in\t" << i << '\t' << caps.szPname << '\n';
  }
  s.out << std::flush;
  return kExitOk;
}

// The entry's position in a sorted list, as the dialog's lists sort them; -1
// when no entry carries exactly that name.
int SortedPosition(std::vector<std::string> names, const std::string& name) {
  std::sort(names.begin(), names.end());
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Hands the unit's events to the core until the transfer ends, fails, stalls,
// times out or is interrupted; the exit status.
int AwaitEnd(CBrenlowCore& core, EventQueue& queue, TerminalDisplay& display,
             std::optional<double> timeout, Streams& s) {
  using Clock = EventQueue::Clock;
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(*timeout));
  auto ended = [&](const char* what, int rc) {
    display.EndBar();
    s.err << "brenlow-cli: " << what;
    if (!core.StatusDetail().empty()) s.err << ' ' << core.StatusDetail();
    s.err << '\n';
    return rc;
  };
  bool waitingShown = false;
  for (;;) {
    if (core.Phase() == TransferPhase::Requested && !waitingShown) {
      waitingShown = true;
      display.EndBar();
      s.err << "brenlow-cli: waiting for the unit to answer the start request\n" << std::flush;
    }
    const auto stall = core.StallDeadline();
    std::optional<Clock::time_point> wake = deadline;
    if (stall && (!wake || *stall < *wake)) wake = stall;
    const auto msg = queue.Wait(wake);
    if (!msg) {
      if (queue.Interrupted()) {
        display.EndBar();
        s.err << "brenlow-cli: interrupted; closing the MIDI ports\n";
        std::lock_guard lock(g_activeMutex);
        return 128 + g_signal;
      }
      if (core.CheckStall(Clock::now())) return ended("the unit stopped answering.", kExitTimeout);
      if (deadline && Clock::now() >= *deadline) {
        display.EndBar();
        s.err << "brenlow-cli: timeout: the transfer did not end within " << *timeout << " s\n";
        return kExitTimeout;
      }
      continue;  // woken early for the stall watch: the unit spoke in time
    }
    core.DispatchDeviceMessage(*msg);
    switch (core.Phase()) {
      case TransferPhase::Done: return kExitOk;
      case TransferPhase::Failed: return kExitFailed;
      case TransferPhase::LinkLost: return ended("the MIDI link broke.", kExitLinkLost);
      case TransferPhase::PastEnd:
        return ended("the unit asked for more characters than the file holds; nothing was sent "
                     "past its end.",
                     kExitPastEnd);
      default: break;
    }
    if (core.SendFailed()) return ended("a send to the unit failed.", kExitLinkLost);
  }
}

int Update(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams& s) {
  std::optional<std::string> out, in, file;
  std::optional<double> timeout;
  std::optional<double> stall;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)what;
      return args[++i];
    };
    if (a == "--help") return s.out << kUsage, kExitOk;
    if (a == "--out" || a == "--in" || a == "--timeout" || a == "--stall") {
      auto v = value(a.c_str());
      if (!v) return Usage(s, a + " needs a value");
      if (a == "--out") out = *v;
      if (a == "--in") in = *v;
      if (a == "--timeout") {
        char* end = nullptr;
        const double t = std::strtod(v->c_str(), &end);
        if (v->empty() || *end != '\0' || !(t > 0) || t > 1e9)
          return Usage(s, "--timeout needs a positive number of seconds");
        timeout = t;
      }
      if (a == "--stall") {
        char* end = nullptr;
        const double t = std::strtod(v->c_str(), &end);
        if (v->empty() || *end != '\0' || !(t >= 0) || t > 1e6)
          return Usage(s, "--stall needs a number of seconds (0 turns the watch off)");
        stall = t;
      }
    } else if (a.rfind("--", 0) == 0) {
      return Usage(s, "unknown option " + a);
    } else if (file) {
      return Usage(s, "update takes one FILE");
    } else {
      file = a;
    }
  }
  if (!out || !in || !file) return Usage(s, "update needs --out NAME, --in NAME and FILE");
  if (!mm) return MidiUnavailable(s);

  EventQueue queue;
  TerminalDisplay display(s);
  int rc = kExitFailed;
  {
    std::lock_guard lock(g_activeMutex);
    g_active = &queue;
    if (g_interruptPending) queue.Interrupt();
  }
  {
    const MainWindowScope asMainWindow(queue);
    CBrenlowCore core(*mm, display);
    if (stall) {
      const auto ms = std::chrono::milliseconds(static_cast<long long>(*stall * 1000.0));
      core.SetStallDelays({ms, ms});
    }
    {
      // From here a signal also stops the check, and with it the start request.
      std::lock_guard lock(g_activeMutex);
      g_activeCore = &core;
      if (g_interruptPending) core.RequestStop();
    }
    const int outPos = SortedPosition(core.ListOutputDevices(), *out);
    const int inPos = SortedPosition(core.ListInputDevices(), *in);
    if (outPos < 0 || inPos < 0) {
      s.err << "brenlow-cli: no MIDI " << (outPos < 0 ? "output" : "input") << " port named '"
            << (outPos < 0 ? *out : *in) << "' (\"brenlow-cli ports\" lists them)\n";
      rc = kExitUsage;
    } else {
      display.live = true;
      core.OnSelchangeMidiOut(outPos, *out);
      const bool outOk = core.m_mmResult == midi::MMSYSERR_NOERROR;
      core.OnSelchangeMidiIn(inPos, *in);
      const bool inOk = core.m_mmResult == midi::MMSYSERR_NOERROR;
      if (outOk && inOk) {
        // The selections are made, so the Update command goes straight to the
        // check; its own texts are summed up by its final one, as `check`
        // prints it, before the start request goes out.
        display.live = false;
        core.OnSelchangeFile(0, *file);
        rc = core.ReadyToUpdate() ? kExitOk : kExitFailed;
        s.out << display.status << '\n';
        for (const auto& b : display.boxes) s.out << "message box: " << b << '\n';
        s.out << std::flush;
        if (core.StopRequested()) {
          rc = kExitOk;  // AwaitEnd reports the interruption; nothing was sent
        } else if (rc == kExitOk) {
          display.live = true;
          core.StartDownload();
          rc = core.Phase() == TransferPhase::Requested ? kExitOk : kExitFailed;
        }
        if (rc == kExitOk) rc = AwaitEnd(core, queue, display, timeout, s);
      }
      display.EndBar();
    }
    std::lock_guard lock(g_activeMutex);
    g_activeCore = nullptr;
  }  // the core closes the ports (so no callback can post any more), then the
     // queue stops being the main window
  {
    std::lock_guard lock(g_activeMutex);
    g_active = nullptr;
  }
  return rc;
}

}  // namespace

bool RequestInterrupt(int signal) {
  std::lock_guard lock(g_activeMutex);
  if (!g_interruptPending) g_signal = signal;
  g_interruptPending = true;
  if (g_activeCore) g_activeCore->RequestStop();
  if (g_active) g_active->Interrupt();
  return g_active != nullptr;
}

int Run(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams streams) {
  if (args.empty()) return Usage(streams, "no command given");
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    streams.out << kUsage;
    return kExitOk;
  }
  if (cmd == "--version") {
    streams.out << "brenlow-cli " << BRENLOW_VERSION_STRING << '\n';
    return kExitOk;
  }
  if (cmd == "check") return Check(args, streams);
  if (cmd == "ports") return Ports(args, mm, streams);
  if (cmd == "update") return Update(args, mm, streams);
  return Usage(streams, "unknown command " + cmd);
}

}  // namespace brenlow::cli
