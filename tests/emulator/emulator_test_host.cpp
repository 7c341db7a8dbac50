// Drives brenlow-unit-emulator over real JACK MIDI ports, playing the host's
// side of a transfer with its own small implementation (nothing from the
// loader program), and checks what the emulator says and how it exits.
//
//   emulator-test-host --emulator PATH --workdir DIR
//       runs the table of cases below; exit 0 when all pass
//   emulator-test-host --emulator PATH --workdir DIR --transfer FILE [-- ARGS...]
//       one ordinary transfer of FILE with extra emulator ARGS; prints the
//       emulator's summary line (for measuring)

#include "HexText.h"
#include "JackCycleFence.h"

#include <rtmidi/RtMidi.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the emulator as a child process for each case, plays the host's side of the transfer over
// JACK, and compares what arrived with what the case expects. Two threads feed one mutex-guarded
// Inbox: RtMidi's callback adds messages, and a reader thread adds the child's stdout lines. The
// main thread waits on that Inbox and sends the answers. Control goes from main() to
// Runner::run(), which spawns the child, lets drive() hold the conversation, reaps the child and
// fills an Outcome for check() to judge. Runner::start() must succeed before the first run, and
// shutdown() follows the last.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The host's view of the wire: it sends controller 8 on channel 1 and
// recognises the unit's codes on controller 11, channel 1, by all three bytes.
constexpr unsigned char kCc1 = 0xB0;
constexpr unsigned char kHostCtl = 8;
constexpr unsigned char kUnitCtl = 11;
constexpr unsigned char kStart = 1, kGo = 90;
// 90 is both kGo and kConfirmed; the controller number, 8 from the host and 11 from the unit,
// tells them apart.
constexpr unsigned char kConfirmed = 90, kNextByte = 127, kWriting = 63, kDone = 85, kFailed = 102;

// ---- the host's MIDI ports -----------------------------------------------

struct Inbox {
  // Guards midi, lines and eof. Both producers notify the same cv, so a waiter must test its own
  // condition after each wake-up.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<unsigned char>> midi;
  std::vector<std::string> lines;  // the emulator's stdout
  // Set after the last line has been stored, so whoever sees it true under the lock also sees the
  // complete stdout.
  bool eof = false;
};

// Called by RtMidi outside the main thread. It copies the message into the inbox under the lock
// and notifies after releasing it, so the woken thread does not at once block on the mutex.
void onMidi(double, std::vector<unsigned char>* message, void* arg) {
  auto* inbox = static_cast<Inbox*>(arg);
  {
    std::lock_guard lock(inbox->mutex);
    inbox->midi.push_back(*message);
  }
  inbox->cv.notify_all();
}

// Owns the two RtMidi clients and the fence that counts JACK cycles. The clients live from start()
// to shutdown(), while their ports are opened and closed once per case or transfer. The Inbox must
// outlive this object, because the callback holds its address.
class HostPorts {
 public:
  explicit HostPorts(Inbox& inbox) : inbox_(inbox) {}
  ~HostPorts() { shutdown(); }

  bool start(std::string& error) {
    fence_ = unitemu::JackCycleFence::open("emu-test-host-sync", false);
    if (!fence_) {
      error = "no JACK server answers";
      return false;
    }
    in_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "emu-test-host-in");
    out_ = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "emu-test-host-out");
    // RtMidi drops SysEx, timing and active sensing by default. Letting them through makes them
    // count as `others`, which the noise checks rely on.
    in_->ignoreTypes(false, false, false);
    in_->setCallback(&onMidi, &inbox_);
    return true;
  }

  bool connect(const std::string& unitInput, const std::string& unitOutput, std::string& error) {
    // Directions cross here: the unit's input is a destination, so it is looked up through the
    // host's output, and the unit's output through the host's input. If both are missing, the
    // error names the unit's input.
    const auto o = find(*out_, unitInput);
    const auto i = find(*in_, unitOutput);
    if (!o || !i) {
      error = "emulator port '" + (o ? unitOutput : unitInput) + "' not listed";
      return false;
    }
    in_->openPort(*i, "from-unit");
    out_->openPort(*o, "to-unit");
    // A new connection carries data only once the server has switched to the
    // new graph, at a cycle boundary: without this wait the unit's first
    // answer was lost now and then (about 1 run in 30 at 16 frames).
    fence_->waitCycles(2, std::chrono::seconds(2));
    return true;
  }

  // Keeps both clients alive, so connect() can open ports again for the next case or for the next
  // transfer of a --repeat run.
  void disconnect() {
    if (out_) out_->closePort();
    if (in_) in_->closePort();
  }

  // Requests and file characters travel alike, as B0 08 value. The value must be below 128 to be a
  // MIDI data byte, which ASCII hex text satisfies.
  void send(unsigned char value) {
    const std::vector<unsigned char> m{kCc1, kHostCtl, value};
    out_->sendMessage(&m);
  }

  // RtMidi 5.0 frees a JACK output's buffers before closing its client: close
  // the ports, let two cycles pass, then destroy.
  void shutdown() {
    // A null fence means that start() found no server or that shutdown() already ran, so the
    // destructor's second call does nothing.
    if (!fence_) return;
    fence_->waitCycles(2, std::chrono::seconds(2));
    disconnect();
    fence_->waitCycles(2, std::chrono::seconds(2));
    out_.reset();
    in_.reset();
    fence_.reset();
  }

 private:
  static std::optional<unsigned> find(RtMidi& api, const std::string& name) {
    for (unsigned i = 0; i < api.getPortCount(); ++i)
      if (api.getPortName(i) == name) return i;
    return std::nullopt;
  }

  Inbox& inbox_;
  std::unique_ptr<unitemu::JackCycleFence> fence_;
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<RtMidiOut> out_;
};

// ---- one run of the emulator -------------------------------------------------

enum class HostMode { Normal, KillMidway };

// One row of the table: what to send, how to start the emulator, and what must come back. cases()
// fills it with designated initialisers, which C++ requires in declaration order, so moving a
// field can break the table.
struct Case {
  const char* name = "";
  std::string file{};               // what the host sends
  std::vector<std::string> args{};  // {file} and {out} are replaced by paths
  HostMode mode = HostMode::Normal;
  std::size_t killAfter = 0;  // KillMidway: characters sent before SIGTERM
  int finalCode = 0;          // 85, 102, or 0 when none may arrive
  int transfers = 1;          // more than 1: --repeat, then SIGTERM
  int exitCode = 0;
  int writings = -1;  // -1: not checked
  // Counted over the whole run, as `writings` is: a case with two transfers expects 2
  // confirmations.
  int confirms = 1;
  std::vector<std::string> summaryHas{};
  std::string stderrHas{};
  double maxCharsPerSecond = 0;  // 0: not checked
  bool checkWritten = false;     // {out} must equal `file`
  bool noiseExpected = false;
};

struct Outcome {
  int finalCode = 0;
  int finals = 0;
  int endedSummaries = 0;  // summary lines of transfers ended by 85 or 102
  int writings = 0;
  int confirms = 0;
  int others = 0;
  int exitCode = -1;
  // The last summary line of the run. For --repeat that is the one printed after SIGTERM, not one
  // of a finished transfer.
  std::string summary;
  std::string stderrText;
};

// A file that cannot be opened reads as an empty string, so a missing --write file shows up as a
// difference from the file sent.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class Runner {
 public:
  Runner(std::string emulator, fs::path workdir)
      : emulator_(std::move(emulator)), workdir_(std::move(workdir)) {}

  bool start(std::string& error) { return ports_.start(error); }
  void shutdown() { ports_.shutdown(); }

  // Runs one emulator against the host; false with `error` when the run
  // itself broke down (the emulator could not be started or never ended).
  bool run(const Case& c, int index, Outcome& result, std::string& error) {
    const fs::path file = workdir_ / ("case" + std::to_string(index) + ".hex");
    const fs::path out = workdir_ / ("case" + std::to_string(index) + "-received.txt");
    const fs::path err = workdir_ / ("case" + std::to_string(index) + "-stderr.txt");
    writeAll(file, c.file);
    // A file left by an earlier run in the same directory could otherwise satisfy checkWritten
    // although this emulator wrote nothing.
    fs::remove(out);

    std::vector<std::string> args{emulator_,
                                  "--in-name",
                                  "emutest-in-" + std::to_string(index),
                                  "--out-name",
                                  "emutest-out-" + std::to_string(index),
                                  "--api",
                                  "jack"};
    // Works on a copy, so the Case keeps its placeholders. Only an argument that is exactly {file}
    // or {out} is replaced.
    for (std::string a : c.args) {
      if (a == "{file}") a = file;
      else if (a == "{out}") a = out;
      args.push_back(a);
    }

    {
      // drive() returns at the final code, so later messages of the previous run may still be
      // queued; left there, they would be counted in this case.
      std::lock_guard lock(inbox_.mutex);
      inbox_.midi.clear();
      inbox_.lines.clear();
      inbox_.eof = false;
    }
    int pipeFds[2];
    // Both ends are close-on-exec, so the emulator keeps only the duplicate on its stdout. The
    // parent closes its own write end after the spawn; while that stayed open, the reader would
    // never see end of file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      error = "pipe failed";
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // These pointers refer to the strings inside `args`, which must stay unchanged until the spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, hence
    // strerror(spawned) below.
    const int spawned =
        posix_spawn(&pid, emulator_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
      ::close(pipeFds[0]);
      error = std::string("cannot start the emulator: ") + std::strerror(spawned);
      return false;
    }
    // Started before drive(), which waits for the ready line, and kept reading to the end, since a
    // full pipe would block the emulator.
    std::thread reader([this, fd = pipeFds[0]] { readLines(fd); });

    const bool ok = drive(c, pid, result, error);
    if (!ok) ::kill(pid, SIGKILL);

    // The emulator ends on its own (or was killed above); its stdout closes then.
    bool ended = waitFor(Clock::now() + std::chrono::seconds(20), [&] { return inbox_.eof; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      waitFor(Clock::now() + std::chrono::seconds(5), [&] { return inbox_.eof; });
    }
    reader.join();
    int status = 0;
    // The child is reaped only here, so the kill() calls above and in drive() still name this
    // process even if it has already exited.
    waitpid(pid, &status, 0);
    ports_.disconnect();
    // Follows the shell's convention for signals: death by SIGKILL gives 128 + 9 = 137. SIGTERM
    // gives 143, the same number as an emulator that catches it and exits with 143.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.stderrText = readAll(err);
    {
      std::lock_guard lock(inbox_.mutex);
      for (const auto& line : inbox_.lines) {
        if (line.rfind("summary:", 0) != 0) continue;
        result.summary = line;
        if (line.find(" result=done ") != std::string::npos ||
            line.find(" result=failed ") != std::string::npos)
          ++result.endedSummaries;
      }
    }
    if (!ended) {
      error = "the emulator did not end within 20 s";
      return false;
    }
    writtenPath_ = out;
    return ok;
  }

  const fs::path& writtenPath() const { return writtenPath_; }

 private:
  // Body of the reader thread; it owns `fd` and closes it. Chunks need not end at line ends: after
  // "rea" and "dy: x\nsum", the line "ready: x" is stored and "sum" waits for more. A last line
  // without a newline is stored at end of file.
  void readLines(int fd) {
    std::string pending;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard lock(inbox_.mutex);
          inbox_.lines.push_back(pending.substr(0, nl));
        }
        inbox_.cv.notify_all();
        pending.erase(0, nl + 1);
      }
    }
    ::close(fd);
    {
      std::lock_guard lock(inbox_.mutex);
      if (!pending.empty()) inbox_.lines.push_back(pending);
      inbox_.eof = true;
    }
    inbox_.cv.notify_all();
  }

  // `done` runs with the inbox locked, so it may read the fields directly but must not lock the
  // mutex again. At the deadline the result is what `done` returns then.
  bool waitFor(Clock::time_point deadline, const std::function<bool()>& done) {
    std::unique_lock lock(inbox_.mutex);
    return inbox_.cv.wait_until(lock, deadline, done);
  }

  // Connects to the ports named in the ready line, then answers codes until the wanted number of
  // final codes has come or the emulator has ended; both return true. False means the run broke
  // down, and run() then kills the child.
  bool drive(const Case& c, pid_t pid, Outcome& r, std::string& error) {
    // The ready line names the ports to pick.
    std::string ready;
    const auto readyDeadline = Clock::now() + std::chrono::seconds(10);
    waitFor(readyDeadline, [&] {
      for (const auto& l : inbox_.lines)
        if (l.rfind("ready:", 0) == 0) ready = l;
      // Testing eof as well ends the wait at once when the emulator exits during start-up, instead
      // of after 10 s.
      return !ready.empty() || inbox_.eof;
    });
    if (ready.empty()) {
      error = "no ready line from the emulator";
      return false;
    }
    std::vector<std::string> quoted;
    for (std::size_t p = ready.find('\''); p != std::string::npos; p = ready.find('\'', p)) {
      const std::size_t q = ready.find('\'', p + 1);
      quoted.push_back(ready.substr(p + 1, q - p - 1));
      p = q + 1;
    }
    if (quoted.size() != 2 || !ports_.connect(quoted[0], quoted[1], error)) {
      if (error.empty()) error = "cannot read the ready line: " + ready;
      return false;
    }

    ports_.send(kStart);
    std::size_t pos = 0;
    bool answering = true;
    // One limit for the whole conversation, including all transfers of a --repeat case; it is not
    // renewed per message.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<unsigned char> m;
      {
        std::unique_lock lock(inbox_.mutex);
        if (!inbox_.cv.wait_until(lock, deadline,
                                  [&] { return !inbox_.midi.empty() || inbox_.eof; })) {
          error = "the transfer did not end within 60 s";
          return false;
        }
        // Reached only with an empty queue, so codes received before the exit are still counted.
        // The silent and vanishing cases end this way.
        if (inbox_.midi.empty()) return true;  // the emulator ended
        m = std::move(inbox_.midi.front());
        inbox_.midi.pop_front();
      }
      if (m.size() != 3 || m[0] != kCc1 || m[1] != kUnitCtl) {
        ++r.others;
        continue;
      }
      switch (m[2]) {
        case kConfirmed:
          ++r.confirms;
          ports_.send(kGo);
          // Each confirmation starts the file from its first character, which lets a second
          // transfer send it again.
          pos = 0;
          break;
        case kNextByte:
          if (!answering) break;
          // With killAfter 40, characters 0 to 39 are sent and the 41st request brings the
          // SIGTERM. That request and later ones get no answer, so the summary must say chars=40.
          if (c.mode == HostMode::KillMidway && pos == c.killAfter) {
            ::kill(pid, SIGTERM);
            answering = false;
          } else if (pos < c.file.size()) {
            // One character per request. Past the end nothing is sent, which is why the case with
            // --extra-requests expects extra_answers=0.
            ports_.send(static_cast<unsigned char>(c.file[pos++]));
          }
          break;
        case kWriting: ++r.writings; break;
        case kDone:
        case kFailed:
          r.finalCode = m[2];
          // With transfers = 2, the first final code reconnects and sends a new start request; the
          // second falls through to the SIGTERM that ends the repeating emulator.
          if (++r.finals < c.transfers) {
            // Like a host that closes its ports after each transfer.
            ports_.disconnect();
            if (!ports_.connect(quoted[0], quoted[1], error)) return false;
            ports_.send(kStart);
            break;
          }
          if (c.transfers > 1) ::kill(pid, SIGTERM);
          return true;
        default: ++r.others;
      }
    }
  }

  std::string emulator_;
  fs::path workdir_;
  Inbox inbox_;
  HostPorts ports_{inbox_};
  fs::path writtenPath_;
};

// The leading space and the "=" make the key match whole, so "chars" does not find
// "chars_per_second". The 2 skips those two characters. A missing key gives -1, which fails the
// `rate > 0` test in check().
double summaryNumber(const std::string& summary, const std::string& key) {
  const std::size_t p = summary.find(" " + key + "=");
  if (p == std::string::npos) return -1;
  return std::strtod(summary.c_str() + p + key.size() + 2, nullptr);
}

// Collects every mismatch instead of stopping at the first, so one run reports all that differs.
// An empty result means the case passed.
std::vector<std::string> check(const Case& c, const Outcome& r, const fs::path& written) {
  std::vector<std::string> problems;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  expect(r.finalCode == c.finalCode,
         "final code " + std::to_string(r.finalCode) + ", wanted " + std::to_string(c.finalCode));
  expect(r.exitCode == c.exitCode,
         "exit code " + std::to_string(r.exitCode) + ", wanted " + std::to_string(c.exitCode));
  // A run without a final code must have no done or failed summary; otherwise there is one per
  // transfer. The result=stopped line after a SIGTERM is not counted.
  const int ended = c.finalCode ? c.transfers : 0;
  expect(r.endedSummaries == ended, std::to_string(r.endedSummaries) +
                                        " summaries of ended transfers, wanted " +
                                        std::to_string(ended));
  if (c.writings >= 0)
    expect(r.writings == c.writings, "writing codes " + std::to_string(r.writings) + ", wanted " +
                                         std::to_string(c.writings));
  expect(r.confirms == c.confirms,
         "confirmations " + std::to_string(r.confirms) + ", wanted " + std::to_string(c.confirms));
  expect(!r.summary.empty(), "no summary line");
  // Spaces around both sides make this a whole-word match, also for the last field: "chars=4" is
  // not found in "chars=40".
  for (const auto& s : c.summaryHas)
    expect((r.summary + " ").find(" " + s + " ") != std::string::npos, "summary lacks '" + s + "'");
  if (!c.stderrHas.empty())
    expect(r.stderrText.find(c.stderrHas) != std::string::npos,
           "stderr lacks '" + c.stderrHas + "'");
  if (c.maxCharsPerSecond > 0) {
    const double rate = summaryNumber(r.summary, "chars_per_second");
    expect(rate > 0 && rate <= c.maxCharsPerSecond, "chars_per_second " + std::to_string(rate) +
                                                        ", wanted at most " +
                                                        std::to_string(c.maxCharsPerSecond));
  }
  if (c.checkWritten) expect(readAll(written) == c.file, "--write file differs from the file sent");
  if (c.noiseExpected) expect(r.others > 0, "no noise arrived");
  else
    expect(r.others == 0,
           std::to_string(r.others) + " messages other than the unit's codes arrived");
  return problems;
}

// The program itself over real ports: what the state machine's in-process
// tests cannot show (the wire, real time, signals, closing the ports).
std::vector<Case> cases() {
  const std::string crlf = hextext::file(5, "\r\n");
  // A 16-byte record takes 45 characters with its CR LF and the end record 13, so five records
  // give 5 * 45 + 13 = 238.
  const std::string sizeText = std::to_string(crlf.size());
  // Two wires at 31,250 baud: each character costs a request and an answer of
  // 0.96 ms each, so no paced transfer can beat this rate.
  const double dinBound = 1.0 / (2 * 0.00096);

  // The writing counts follow from the 45-character records: 20 characters complete none, 60
  // complete one, and the whole file five, or ten over two transfers. The end record adds to
  // records= but not to the writing codes.
  return {
      {.name = "good file with noise and requests past the end",
       .file = crlf,
       .args = {"--expect", "{file}", "--write", "{out}", "--noise", "--extra-requests", "2"},
       .finalCode = kDone,
       .exitCode = 0,
       .writings = 5,
       .summaryHas = {"result=done", "chars=" + sizeText, "records=6", "extra_answers=0",
                      "unexpected=0"},
       .checkWritten = true,
       .noiseExpected = true},
      {.name = "DIN pacing",
       .file = crlf,
       .args = {"--din", "--expect", "{file}"},
       .finalCode = kDone,
       .exitCode = 0,
       .writings = 5,
       .summaryHas = {"result=done"},
       .maxCharsPerSecond = dinBound},
      {.name = "--repeat serves two transfers, then SIGTERM",
       .file = crlf,
       .args = {"--repeat", "--expect", "{file}"},
       .finalCode = kDone,
       .transfers = 2,
       .exitCode = 143,
       .writings = 10,
       .confirms = 2,
       .summaryHas = {"result=stopped"}},
      {.name = "SIGTERM mid-transfer closes and exits 143",
       .file = crlf,
       .mode = HostMode::KillMidway,
       .killAfter = 40,
       .finalCode = 0,
       .exitCode = 143,
       .summaryHas = {"result=stopped", "chars=40"}},
      {.name = "--silent-after 20: no request after the 20th character, exit 6 at the timeout",
       .file = crlf,
       .args = {"--silent-after", "20", "--timeout", "3"},
       .finalCode = 0,
       .exitCode = 6,
       .writings = 0,
       .summaryHas = {"result=silent", "chars=20"},
       .stderrHas = "asking for nothing more after 20 characters"},
      {.name = "--vanish-after 60: ports closed, exit 7",
       .file = crlf,
       .args = {"--vanish-after", "60"},
       .finalCode = 0,
       .exitCode = 7,
       .writings = 1,
       .summaryHas = {"result=vanished", "chars=60"}},
  };
}

}  // namespace

// Returns 0 when all went well, 1 for a failed case or a run that broke down, and 2 for wrong
// usage.
int main(int argc, char** argv) {
  std::string emulator, workdir, transferFile;
  std::vector<std::string> extra;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last without its value fails the `i + 1 < argc` test and ends in the usage
    // message.
    if (a == "--emulator" && i + 1 < argc) emulator = argv[++i];
    else if (a == "--workdir" && i + 1 < argc) workdir = argv[++i];
    else if (a == "--transfer" && i + 1 < argc) transferFile = argv[++i];
    else if (a == "--") {
      extra.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr,
                   "usage: %s --emulator PATH --workdir DIR [--transfer FILE [-- ARGS...]]\n",
                   argv[0]);
      return 2;
    }
  }
  if (emulator.empty() || workdir.empty()) {
    std::fprintf(stderr, "--emulator and --workdir are needed\n");
    return 2;
  }
  fs::create_directories(workdir);

  Runner runner(emulator, workdir);
  std::string error;
  if (!runner.start(error)) {
    std::fprintf(stderr, "emulator-test-host: %s\n", error.c_str());
    return 1;
  }

  int failures = 0;
  if (!transferFile.empty()) {
    // The Case's expectations are not checked in this mode; only a run that breaks down makes the
    // exit code 1.
    Case c{.name = "transfer", .file = readAll(transferFile), .args = extra};
    Outcome r;
    if (!runner.run(c, 0, r, error)) {
      std::fprintf(stderr, "emulator-test-host: %s\n", error.c_str());
      failures = 1;
    }
    std::printf("%s\nexit=%d final=%d writings=%d\n", r.summary.c_str(), r.exitCode, r.finalCode,
                r.writings);
  } else {
    const auto table = cases();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const Case& c = table[i];
      Outcome r;
      std::vector<std::string> problems;
      // Numbering starts at 1, so the table's files and port names stay apart from those of
      // --transfer, which uses 0.
      if (!runner.run(c, static_cast<int>(i) + 1, r, error)) problems.push_back(error);
      for (auto& p : check(c, r, runner.writtenPath())) problems.push_back(p);
      std::printf("%s: %s\n  %s\n", problems.empty() ? "PASS" : "FAIL", c.name, r.summary.c_str());
      for (const auto& p : problems) std::printf("  - %s\n", p.c_str());
      if (!problems.empty()) {
        std::printf("  emulator stderr:\n%s\n", r.stderrText.c_str());
        ++failures;
      }
      // Stdout is fully buffered when it is not a terminal; flushing per case shows finished
      // results while a later case is still running.
      std::fflush(stdout);
    }
    std::printf("%d of %zu cases failed\n", failures, table.size());
  }
  runner.shutdown();
  return failures == 0 ? 0 : 1;
}
