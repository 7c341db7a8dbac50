#include "cli/CliCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "cli/Options.h"
#include "cli/TerminalDisplay.h"
#include "core/BrenlowCore.h"
#include "core/EventQueue.h"
#include "core/FileScan.h"
#include "core/HexDiagnosis.h"
#include "core/PortMatch.h"
#include "core/Protocol.h"
#include "core/Version.h"
#include "midi/NoMidiServices.h"
#include "midi/TracingMidiServices.h"

namespace brenlow::cli {

namespace {

// Help, one part per command, so "COMMAND --help" prints its own.
constexpr const char* kHead =
    "Usage: brenlow-cli [-q|-v] COMMAND [OPTIONS] [ARGUMENTS]\n"
    "  or:  brenlow-cli -h|--help | -V|--version\n";

constexpr const char* kCheckHelp = R"(  check [--trace] FILE
      Runs the programming-file check the "Update Firmware" button runs on
      FILE (an Intel HEX file) and prints the text the dialog's status line
      holds when it ends, then each message-box text, on lines beginning
      "message box: ". --trace prints every status-line text in order.
      When the check fails, a line on standard error says what is wrong and
      where.
)";

constexpr const char* kNormalizeHelp = R"(  normalize IN OUT
      Writes OUT as the check wants it (upper-case hex digits, lines ended by
      CR LF) from IN, an Intel HEX file whose lines end in LF or CR LF and
      whose digits are of either case. A file it cannot repair (a bad
      checksum, a character no record holds) is refused; IN is never
      changed, and OUT is written whole or not at all.
)";

constexpr const char* kPortsHelp = R"(  ports
      Lists the MIDI ports, one per line: "out" or "in", the device number
      and the name as the dialog's lists show it, separated by tabs.
)";

constexpr const char* kUpdateHelp =
    R"(  update --out PORT --in PORT [--timeout SECONDS] [--stall SECONDS] [--trace FILE] FILE
      Updates a unit's firmware without a window: opens the ports, checks
      FILE and sends it as the unit asks, printing each change of the status
      line, with a progress bar on standard error when that is a terminal.
      PORT is a port's exact name, else its name without the trailing
      client:port numbers, else a part of one name (letters of either case),
      else the device number "ports" prints.
      --timeout SECONDS  give up after SECONDS without an end (no limit)
      --stall SECONDS    give up when the unit stays silent for SECONDS
                         (default: 10 before it confirms, 5 between its
                         requests; 0: never)
      --trace FILE       write every MIDI message in and out, one per line
                         with a time stamp, to FILE ("-": standard error)
)";

constexpr const char* kCommonHelp = R"(
Options:
  -h, --help     print this help (after a command: that command's) and exit
  -V, --version  print the version and exit
  -q, --quiet    print only the outcome: no status changes, no progress bar
  -v, --verbose  print more: every status text of a check, the ports chosen

Exit status:
  0    success: the update completed, the file passed, the ports were listed
  1    the unit reported failure ("Download FAILED!")
  2    usage error, or a port name that matches several ports
  3    the unit stopped answering, or --timeout ran out
  4    the file failed the check, or cannot be read
  5    no MIDI system, or a port that cannot be found or opened
  6    the link broke mid-transfer: a port vanished or a send failed
  7    the unit asked for more characters than the file holds
  130  interrupted (SIGINT); 143 terminated (SIGTERM)
  Output that cannot be written (a full disk) is reported on standard error
  and gives 1, unless the command had already failed with another code.
)";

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

enum class Verbosity { Quiet, Normal, Verbose };

struct Context {
  Streams& s;
  midi::IMidiServices* mm;
  Verbosity verbosity = Verbosity::Normal;
};

int Usage(Streams& s, const std::string& problem) {
  s.err << "brenlow-cli: " << Printable(problem) << "\nTry 'brenlow-cli --help'.\n";
  return kExitUsage;
}

int Help(Streams& s, const char* command) {
  s.out << kHead << "\n";
  if (command) {
    s.out << command;
  } else {
    s.out << "Commands:\n" << kCheckHelp << kNormalizeHelp << kPortsHelp << kUpdateHelp;
  }
  s.out << kCommonHelp;
  return kExitOk;
}

// The options every command takes, after its own.
constexpr option kCommonOptions[] = {{"help", no_argument, nullptr, 'h'},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {"verbose", no_argument, nullptr, 'v'}};

std::vector<option> WithCommon(std::initializer_list<option> own) {
  std::vector<option> all(own);
  all.insert(all.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
  all.push_back({nullptr, 0, nullptr, 0});
  return all;
}

// Takes the common options out of `parsed`; true when help was asked for.
bool TakeCommon(ParsedOptions& parsed, Context& c) {
  bool help = false;
  for (const auto& [opt, value] : parsed.options) {
    if (opt == 'h') help = true;
    if (opt == 'q') c.verbosity = Verbosity::Quiet;
    if (opt == 'v') c.verbosity = Verbosity::Verbose;
  }
  return help;
}

// Says on standard error what is wrong with `file` and where, after the
// check refused it: the check's own scan, run again with the bytes kept so
// the place can be named.
void HintForFailedCheck(const std::string& file, Streams& s) {
  FileScan scan;
  std::string reason;
  if (!ScanFile(file, KeepBytes::Yes, scan, &reason)) {
    s.err << "brenlow-cli: " << Printable(file) << ": cannot be read"
          << (reason.empty() ? "" : ": " + Printable(reason)) << '\n';
    return;
  }
  if (const auto problem = DiagnoseCheck(scan)) {
    s.err << "brenlow-cli: " << Printable(file) << ": " << Printable(Describe(*problem));
    if (problem->what.find("upper case") != std::string::npos ||
        problem->what.find("CR LF") != std::string::npos)
      s.err << " (\"brenlow-cli normalize\" repairs this)";
    s.err << '\n';
  }
}

void PrintOutcome(const TerminalDisplay& display, Streams& s) {
  s.out << Printable(ForTerminal(display.status)) << '\n';
  for (const auto& b : display.boxes) s.out << "message box: " << Printable(b) << '\n';
  s.out << std::flush;
}

int Check(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({{"trace", no_argument, nullptr, 't'}});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, kCheckHelp);
  if (!parsed.error.empty()) return Usage(c.s, parsed.error);
  bool trace = c.verbosity == Verbosity::Verbose;
  for (const auto& [opt, value] : parsed.options)
    if (opt == 't') trace = true;
  if (parsed.operands.size() != 1)
    return Usage(c.s, parsed.operands.empty() ? "check needs a FILE" : "check takes one FILE");
  const std::string& file = parsed.operands[0];

  midi::NoMidiServices none;
  TerminalDisplay display(c.s);
  display.trace = trace;
  bool passed;
  {
    CBrenlowCore core(none, display);
    core.OnSelchangeFile(0, file);
    // `check` sends nothing, so it keeps none of the file's bytes.
    passed = core.CheckSelectedFile(CBrenlowCore::CheckFor::CheckOnly);
  }
  if (trace) {
    for (const auto& b : display.boxes) c.s.out << "message box: " << Printable(b) << '\n';
    c.s.out << std::flush;
  } else {
    PrintOutcome(display, c.s);
  }
  if (passed) return kExitOk;
  HintForFailedCheck(file, c.s);
  return kExitBadFile;
}

int Normalize(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, kNormalizeHelp);
  if (!parsed.error.empty()) return Usage(c.s, parsed.error);
  if (parsed.operands.size() != 2) return Usage(c.s, "normalize needs IN and OUT");
  const std::string& in = parsed.operands[0];
  const std::string& out = parsed.operands[1];

  FileScan scan;
  std::string reason;
  if (!ScanFile(in, KeepBytes::Yes, scan, &reason)) {
    c.s.err << "brenlow-cli: " << Printable(in) << ": cannot be read"
            << (reason.empty() ? "" : ": " + Printable(reason)) << '\n';
    return kExitBadFile;
  }
  std::string text;
  HexProblem problem;
  if (!NormalizeHex(scan.image->data(), scan.image->size(), text, problem)) {
    c.s.err << "brenlow-cli: " << Printable(in) << ": " << Printable(Describe(problem))
            << "; nothing written\n";
    return kExitBadFile;
  }

  // Into a file beside OUT, then renamed over it: OUT is whole or untouched.
  namespace fs = std::filesystem;
  const fs::path target(out);
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".brenlow-tmp");
  std::error_code ec;
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    f.close();
    if (!f) {
      fs::remove(temp, ec);
      c.s.err << "brenlow-cli: " << Printable(out) << ": cannot be written; nothing written\n";
      return kExitFailed;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    c.s.err << "brenlow-cli: " << Printable(out) << ": cannot be written: " << ec.message()
            << "; nothing written\n";
    return kExitFailed;
  }
  if (c.verbosity == Verbosity::Verbose) c.s.err << "brenlow-cli: wrote " << Printable(out) << '\n';
  return kExitOk;
}

// Why there is no port at all: no MIDI system answered. Empty when one did.
std::string NoMidiSystem(midi::IMidiServices* mm) {
  if (!mm) return "no MIDI system could be used";
  const midi::MidiSystems systems = mm->MidiSystemStatus();
  if (!systems.answered.empty()) return {};
  std::string tried;
  for (const auto& name : systems.silent) tried += (tried.empty() ? "" : ", ") + name;
  return "no MIDI system answered" + (tried.empty() ? std::string() : " (tried " + tried + ")") +
         "; start a JACK server or load the ALSA sequencer (snd-seq), then try again";
}

std::vector<PortName> ListPorts(midi::IMidiServices& mm, bool outputs) {
  std::vector<PortName> ports;
  const midi::UINT n = outputs ? mm.midiOutGetNumDevs() : mm.midiInGetNumDevs();
  for (midi::UINT i = 0; i < n; ++i) {
    if (outputs) {
      midi::MIDIOUTCAPS caps;
      if (mm.midiOutGetDevCaps(i, &caps, midi::kMidiOutCapsSize) == midi::MMSYSERR_NOERROR)
        ports.push_back({i, caps.szPname});
    } else {
      midi::MIDIINCAPS caps;
      if (mm.midiInGetDevCaps(i, &caps, midi::kMidiInCapsSize) == midi::MMSYSERR_NOERROR)
        ports.push_back({i, caps.szPname});
    }
  }
  return ports;
}

void PrintPort(std::ostream& o, bool output, const PortName& p) {
  o << (output ? "out\t" : "in\t") << p.number << '\t' << Printable(p.name) << '\n';
}

int Ports(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, kPortsHelp);
  if (!parsed.error.empty()) return Usage(c.s, parsed.error);
  if (!parsed.operands.empty()) return Usage(c.s, "ports takes no arguments");
  if (!c.mm) return c.s.err << "brenlow-cli: " << NoMidiSystem(nullptr) << '\n', kExitNoPort;
  const auto outs = ListPorts(*c.mm, true);
  const auto ins = ListPorts(*c.mm, false);
  if (const std::string why = NoMidiSystem(c.mm); !why.empty()) {
    c.s.err << "brenlow-cli: " << why << '\n';
    return kExitNoPort;
  }
  for (const auto& p : outs) PrintPort(c.s.out, true, p);
  for (const auto& p : ins) PrintPort(c.s.out, false, p);
  if (outs.empty() && ins.empty() && c.verbosity != Verbosity::Quiet)
    c.s.err << "brenlow-cli: no MIDI ports\n";
  c.s.out << std::flush;
  return kExitOk;
}

// The entry's position in a sorted list, as the dialog's lists sort them; -1
// when no entry carries exactly that name.
int SortedPosition(std::vector<std::string> names, const std::string& name) {
  std::sort(names.begin(), names.end());
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Finds the port the user named; the exit status on failure, said on stderr.
std::optional<int> FindPort(midi::IMidiServices& mm, bool output, const std::string& wanted,
                            std::string& name, Context& c) {
  const char* side = output ? "output" : "input";
  const PortMatch m = MatchPort(ListPorts(mm, output), wanted);
  if (m.result == PortMatch::Result::Found) {
    name = m.ports.front().name;
    if (c.verbosity == Verbosity::Verbose)
      c.s.err << "brenlow-cli: MIDI " << side << " port: " << Printable(name) << '\n';
    return std::nullopt;
  }
  if (const std::string why = NoMidiSystem(&mm); !why.empty()) {
    c.s.err << "brenlow-cli: " << why << '\n';
    return kExitNoPort;
  }
  if (m.result == PortMatch::Result::Ambiguous) {
    c.s.err << "brenlow-cli: '" << Printable(wanted) << "' matches several MIDI " << side
            << " ports; name one of them whole, or by its number:\n";
    for (const auto& p : m.ports) PrintPort(c.s.err, output, p);
    return kExitUsage;
  }
  c.s.err << "brenlow-cli: no MIDI " << side << " port matches '" << Printable(wanted)
          << "' (\"brenlow-cli ports\" lists them)\n";
  return kExitNoPort;
}

// Hands the unit's events to the core until the transfer ends, fails, stalls,
// times out or is interrupted; the exit status.
int AwaitEnd(CBrenlowCore& core, EventQueue& queue, TerminalDisplay& display,
             std::optional<double> timeout, Streams& s) {
  using Clock = EventQueue::Clock;
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
  auto ended = [&](const char* what, int rc) {
    display.EndBar();
    s.err << "brenlow-cli: " << what;
    if (!core.StatusDetail().empty()) s.err << ' ' << Printable(core.StatusDetail());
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
        return kExitSignalBase + (g_signal ? g_signal : 2);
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
    if (stall) {
      const auto ms = std::chrono::milliseconds(static_cast<long long>(*stall * 1000.0));
      core.SetStallDelays({ms, ms});
    }
    {
      // From here a signal also stops the check, and with it the start request.
      std::lock_guard lock(g_activeMutex);
      g_activeCore = &core;
      if (g_signal) core.RequestStop();
    }
    display.live = live;
    core.OnSelchangeMidiOut(SortedPosition(core.ListOutputDevices(), outName), outName);
    const bool outOk = core.m_mmResult == midi::MMSYSERR_NOERROR;
    core.OnSelchangeMidiIn(SortedPosition(core.ListInputDevices(), inName), inName);
    const bool inOk = core.m_mmResult == midi::MMSYSERR_NOERROR;
    if (!outOk || !inOk) {
      c.s.err << "brenlow-cli: the MIDI " << (outOk ? "input" : "output") << " port '"
              << Printable(outOk ? inName : outName) << "' cannot be opened\n";
      rc = kExitNoPort;
    } else {
      // The selections are made, so the Update command goes straight to the
      // check; its own texts are summed up by its final one, as `check`
      // prints it, before the start request goes out.
      display.live = false;
      core.OnSelchangeFile(0, file);
      const bool ready = core.ReadyToUpdate();
      if (live || !ready) PrintOutcome(display, c.s);
      if (core.StopRequested()) {
        rc = AwaitEnd(core, queue, display, timeout, c.s);  // reports the stop; nothing was sent
      } else if (!ready) {
        HintForFailedCheck(file, c.s);
        rc = kExitBadFile;
      } else {
        display.live = live;
        core.StartDownload();
        if (core.Phase() != TransferPhase::Requested) {
          c.s.err << "brenlow-cli: the start request could not be sent\n";
          rc = kExitLinkLost;
        } else {
          rc = AwaitEnd(core, queue, display, timeout, c.s);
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

int Update(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({{"out", required_argument, nullptr, 'o'},
                                 {"in", required_argument, nullptr, 'i'},
                                 {"timeout", required_argument, nullptr, 'T'},
                                 {"stall", required_argument, nullptr, 'S'},
                                 {"trace", required_argument, nullptr, 't'}});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, kUpdateHelp);
  if (!parsed.error.empty()) return Usage(c.s, parsed.error);
  std::optional<std::string> out, in, trace;
  std::optional<double> timeout, stall;
  for (const auto& [opt, v] : parsed.options) {
    if (opt == 'S') {
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(t >= 0) || t > 1e6)
        return Usage(c.s, "--stall needs a number of seconds (0 turns the watch off)");
      stall = t;
    }
    if (opt == 'o') out = v;
    if (opt == 'i') in = v;
    if (opt == 't') trace = v;
    if (opt == 'T') {
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(t > 0) || t > 1e9)
        return Usage(c.s, "--timeout needs a positive number of seconds");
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
    Context traced{s, c.mm, c.verbosity};
    int rc;
    {
      midi::TracingMidiServices tracing(*c.mm, traceOut);
      rc = RunUpdate(tracing, *out, *in, parsed.operands[0], timeout, stall, traced);
    }
    if (!err || !traceOut) c.s.err.setstate(std::ios::badbit);
    return rc;
  }

  std::ofstream traceFile(*trace, std::ios::trunc);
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

int Dispatch(const std::vector<std::string>& args, Context& c) {
  // Options before the command: the common ones, help and version.
  std::size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") return Help(c.s, nullptr);
    if (a == "-V" || a == "--version") {
      c.s.out << "brenlow-cli " << BRENLOW_VERSION_STRING << '\n';
      return kExitOk;
    }
    if (a == "-q" || a == "--quiet") c.verbosity = Verbosity::Quiet;
    else if (a == "-v" || a == "--verbose") c.verbosity = Verbosity::Verbose;
    else return Usage(c.s, "unknown option '" + a.substr(0, a.find('=')) + "'");
  }
  if (i == args.size()) return Usage(c.s, "no command given");
  const std::string& cmd = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      args.end());
  if (cmd == "help") return Help(c.s, nullptr);
  if (cmd == "check") return Check(rest, c);
  if (cmd == "normalize") return Normalize(rest, c);
  if (cmd == "ports") return Ports(rest, c);
  if (cmd == "update") return Update(rest, c);
  return Usage(c.s, "unknown command '" + cmd + "'");
}

}  // namespace

bool RequestInterrupt(int sig) {
  std::lock_guard lock(g_activeMutex);
  if (!g_signal) g_signal = sig;
  if (g_activeCore) g_activeCore->RequestStop();
  if (g_active) g_active->Interrupt();
  return g_active != nullptr;
}

int Run(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams streams) {
  Context c{streams, mm};
  int rc = Dispatch(args, c);
  // Output lost to a full disk or a closed pipe is a failure of its own.
  streams.out.flush();
  if (!streams.out) {
    streams.err << "brenlow-cli: standard output could not be written\n";
    if (rc == kExitOk) rc = kExitFailed;
  }
  streams.err.flush();
  if (!streams.err && rc == kExitOk) rc = kExitFailed;
  return rc;
}

}  // namespace brenlow::cli
