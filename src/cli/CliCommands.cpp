#include "cli/CliCommands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "core/BrenlowCore.h"
#include "core/MainWindow.h"
#include "core/Protocol.h"
#include "core/Version.h"
#include "midi/NoMidiServices.h"

namespace brenlow::cli {

namespace {

constexpr const char* kUsage = R"(Usage:
  brenlow-cli check [--trace] FILE
  brenlow-cli ports
  brenlow-cli update --out NAME --in NAME FILE [--timeout SECONDS]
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
         default). Exit status: 0 "Download Completed Successfully...", 1
         "Download FAILED!", a failed check, a port that cannot be opened or a
         send error, 2 usage error or unknown port name, 3 timeout,
         130 interrupted.
)";

// Device events from the MIDI driver's thread, handed to the command's thread
// in arrival order.
class EventQueue : public IMainWindow {
 public:
  void PostMessage(unsigned int msg, std::uintptr_t, std::intptr_t) override {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(msg);
    }
    m_cv.notify_one();
  }
  void Interrupt() {
    {
      std::lock_guard lock(m_mutex);
      m_interrupted = true;
    }
    m_cv.notify_one();
  }
  // The next message; nullopt on timeout or interruption (see Interrupted()).
  std::optional<unsigned int> Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(m_mutex);
    auto ready = [&] { return m_interrupted || !m_queue.empty(); };
    if (deadline) {
      if (!m_cv.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      m_cv.wait(lock, ready);
    }
    if (m_interrupted) return std::nullopt;
    const unsigned int msg = m_queue.front();
    m_queue.pop_front();
    return msg;
  }
  bool Interrupted() {
    std::lock_guard lock(m_mutex);
    return m_interrupted;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<unsigned int> m_queue;
  bool m_interrupted = false;
};

std::mutex g_activeMutex;
EventQueue* g_active = nullptr;
bool g_interruptPending = false;

// The terminal's display: records what the check shows and, once the transfer
// runs, prints each change of the status line.
class TerminalDisplay : public IDisplay {
 public:
  explicit TerminalDisplay(Streams& s) : m_s(s) {}

  bool trace = false;       // print every status text as it comes (not kept: a large file has millions)
  bool live = false;        // print status changes as they happen
  std::string status;
  std::vector<std::string> boxes;

  void SetStatusText(const std::string& text) override {
    if (trace) m_s.out << text << '\n';
    if (live && text != status) {
      EndBar();
      m_s.out << text << '\n' << std::flush;
    }
    status = text;
  }
  void SetStatusTextPairRepeated(const std::string& first, const std::string& second,
                                 std::uint64_t times) override {
    if (trace || live) {
      IDisplay::SetStatusTextPairRepeated(first, second, times);
    } else if (times > 0) {
      status = second;
    }
  }
  void ProgressSetPos(std::int64_t pos) override {
    m_pos = pos;
    DrawBar();
  }
  void ProgressSetRange(std::int64_t lower, std::int64_t upper) override {
    m_lower = lower;
    m_upper = upper;
  }
  void ProgressSetStep(int step) override { m_step = step; }
  void ProgressStepIt(std::uint64_t times) override {
    m_pos = std::min<std::int64_t>(m_upper, m_pos + static_cast<std::int64_t>(times) * m_step);
    DrawBar();
  }
  void MessageBox(const std::string& text) override {
    boxes.push_back(text);
    if (live) {
      EndBar();
      m_s.out << "message box: " << text << '\n' << std::flush;
    }
  }
  void EndBar() {
    if (m_barShown) m_s.err << '\n' << std::flush;
    m_barShown = false;
    m_lastPercent = -1;
  }

 private:
  void DrawBar() {
    if (!live || !m_s.progressBar || m_upper <= m_lower) return;
    const int percent = static_cast<int>((m_pos - m_lower) * 100 / (m_upper - m_lower));
    if (percent == m_lastPercent) return;
    m_lastPercent = percent;
    const int filled = percent * 40 / 100;
    m_s.err << "\r[" << std::string(filled, '#') << std::string(40 - filled, ' ') << "] "
            << percent << "% " << (m_pos - m_lower) << '/' << (m_upper - m_lower) << std::flush;
    m_barShown = true;
  }

  Streams& m_s;
  std::int64_t m_pos = 0, m_lower = 0, m_upper = 100;
  int m_step = 10;
  bool m_barShown = false;
  int m_lastPercent = -1;
};


int Usage(Streams& s, const std::string& problem) {
  s.err << "brenlow-cli: " << problem << "\n\n" << kUsage;
  return kExitUsage;
}

int MidiUnavailable(Streams& s) {
  s.err << "brenlow-cli: no MIDI services available\n";
  return kExitFailed;
}

// The Update command's check, as the button runs it once the selections are made.
int RunCheck(CBrenlowCore& core, IDisplay& display, const std::string& file,
             CBrenlowCore::CheckFor purpose) {
  core.OnSelchangeFile(0, file);
  display.SetStatusText("Opening Programming File");
  if (core.CheckProgrammingFile(purpose) == 1) {
    display.MessageBox("The selected File has errors");
    return kExitFailed;
  }
  return kExitOk;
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
    // `check` sends nothing, so it keeps none of the file's bytes.
    rc = RunCheck(core, display, *file, CBrenlowCore::CheckFor::CheckOnly);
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

int Update(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams& s) {
  std::optional<std::string> out, in, file;
  std::optional<double> timeout;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)what;
      return args[++i];
    };
    if (a == "--help") return s.out << kUsage, kExitOk;
    if (a == "--out" || a == "--in" || a == "--timeout") {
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
  SetMainWindow(&queue);
  {
    CBrenlowCore core(*mm, display);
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
        // The check's own texts are summed up by its final one, as `check` prints it.
        // The selections are made, so the Update command goes straight to the
        // check, then starts the download when the file passed.
        display.live = false;
        rc = RunCheck(core, display, *file, CBrenlowCore::CheckFor::Transfer);
        s.out << display.status << '\n';
        for (const auto& b : display.boxes) s.out << "message box: " << b << '\n';
        s.out << std::flush;
        if (rc == kExitOk) {
          display.live = true;
          core.StartDownload();
          rc = core.Phase() == TransferPhase::Requested ? kExitOk : kExitFailed;
        }
        if (rc == kExitOk) {
          using Clock = std::chrono::steady_clock;
          std::optional<Clock::time_point> deadline;
          if (timeout)
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*timeout));
          for (;;) {
            const auto msg = queue.Wait(deadline);
            if (!msg) {
              display.EndBar();
              if (queue.Interrupted()) {
                s.err << "brenlow-cli: interrupted; closing the MIDI ports\n";
                rc = kExitInterrupted;
              } else {
                s.err << "brenlow-cli: timeout: the transfer did not end within " << *timeout
                      << " s\n";
                rc = kExitTimeout;
              }
              break;
            }
            core.DispatchDeviceMessage(*msg);
            if (core.Phase() == TransferPhase::Done) {
              rc = kExitOk;
              break;
            }
            if (core.Phase() == TransferPhase::Failed || core.SendFailed()) {
              rc = kExitFailed;
              break;
            }
          }
        }
      }
      display.EndBar();
    }
  }  // the core closes the ports (and so stops the callbacks) here
  SetMainWindow(nullptr);
  {
    std::lock_guard lock(g_activeMutex);
    g_active = nullptr;
  }
  return rc;
}

}  // namespace

bool RequestInterrupt() {
  std::lock_guard lock(g_activeMutex);
  g_interruptPending = true;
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
