// brenlow-unit-emulator: plays the hardware unit's firmware loader on virtual
// MIDI ports, for tests, the demo and firmware authors.
//
// It shares no code with the loader program on purpose: its own message
// constants and its own Intel HEX reader, so that a misreading of the protocol
// or of the file format cannot hide in both ends at once.

#include "HexStream.h"
#include "UnitLink.h"

#include <getopt.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using unitemu::Clock;
using unitemu::HexStream;
using unitemu::Incoming;
using unitemu::UnitLink;

// Wire format: Control Change on channel 1, host on controller 8, unit on 11.
constexpr unsigned char kControlChangeCh1 = 0xB0;
constexpr unsigned char kHostController = 8;
constexpr unsigned char kUnitController = 11;

constexpr unsigned char kHostStart = 1;
constexpr unsigned char kHostGo = 90;

constexpr unsigned char kUnitConfirmed = 90;
constexpr unsigned char kUnitNextByte = 127;
constexpr unsigned char kUnitWriting = 63;
constexpr unsigned char kUnitDone = 85;
constexpr unsigned char kUnitFailed = 102;

// Exit codes (also in --help).
constexpr int kExitOk = 0;
constexpr int kExitMismatch = 1;
constexpr int kExitFailedCode = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitUsage = 4;
constexpr int kExitMidi = 5;

// Things a unit or other gear on the same cable may send that the host must
// not take for one of the unit's codes.
const std::vector<std::vector<unsigned char>> kNoise = {
    {0xB1, kUnitController, kUnitNextByte},   // a byte request, but on channel 2
    {0xB0, 14, 9},                            // controller 14 value 9 on channel 1
    {0x90, 60, 100},                          // note on
    {0xB0, kUnitController, 64},              // controller 11 with a value that is no code
    {0xF0, 0x7D, 0x10, 0x20, 0x30, 0xF7},     // SysEx (non-commercial id)
    {0xBF, kUnitController, kUnitConfirmed},  // a confirmation, but on channel 16
    {0x80, 60, 0},                            // note off
    {0xB0, kUnitController, 0},
    {0xB5, kUnitController, kUnitFailed},  // a failure code, but on channel 6
    {0xC0, 5},                             // program change
    {0xB0, kUnitController, 126},
    {0xF8},  // timing clock
};

struct Options {
  std::string inName = "unit-in";
  std::string outName = "unit-out";
  UnitLink::Api api = UnitLink::Api::Auto;
  std::string writePath;
  std::string expectPath;
  std::optional<std::string> expected;
  long failAfter = -1;
  bool noise = false;
  long extraRequests = 0;
  double extraWait = 0.2;
  long afterEnd = -1;  // -1: the end record's line end (CR LF or LF)
  long reconfirmAfter = -1;
  bool din = false;
  double timeout = 30;
  double waitStart = -1;  // -1: same as timeout
  bool repeat = false;
  bool verbose = false;
};

const char* kHelp = R"(Usage: brenlow-unit-emulator [OPTIONS]

Plays a hardware unit's firmware loader on two virtual MIDI ports. The host
sends Control Change messages on channel 1, controller 8: value 1 asks to
start, value 90 is the go code, any other value is the next character of the
Intel HEX file. The unit answers on controller 11: 90 confirmed, 127 next
character please, 63 writing a record, 85 done, 102 failed.

The unit waits for the start request, confirms, waits for the go code, then
asks for the file one character at a time and reads it as Intel HEX: a record
is ':' LL AAAA TT data CC with upper-case hex digits, and its checksum must
be right. After each good record it sends 63. Between records it skips
control characters, so CR LF and LF line ends both work; any other character
where a record should start, a bad digit or a bad checksum makes it send 102.
After the end record (type 01) it asks for that line's end as well (one more
character, and another when the first is CR), so a file ending in
":00000001FF" CR LF is received byte for byte; then it sends 85.

On startup it prints, on stdout and flushed, the names the host should pick:
  ready: choose output 'IN-PORT' and input 'OUT-PORT'
and at the end of each transfer one line (wrapped here):
  summary: result=done|failed|timeout|stopped|idle chars=N records=N
    seconds=S chars_per_second=R extra_answers=N unexpected=N ignored=N
    restarts=N
chars counts every character received, restarts included; records counts
good records since the last confirmation, the end record included; seconds
runs from the go code to the last character asked for (or to the failure or
timeout); unexpected counts controller-8 messages the unit did not ask for;
ignored counts any other message from the host.

Options:
  --in-name NAME        the unit's input port, which the host sends to
                        (client and port name; JACK lists it as NAME:NAME)
                        [unit-in]
  --out-name NAME       the unit's output port, which the host listens to
                        [unit-out]
  --api jack|alsa|auto  MIDI system; auto takes JACK when a server answers,
                        else ALSA [auto]
  --write FILE          write the text received (since the last
                        confirmation) to FILE at the end of each transfer
  --expect FILE         exit 0 only when the text received equals FILE byte
                        for byte; otherwise say where they first differ
  --fail-after N        send 102 instead of asking for more once N records
                        have been written (0: right after the go code)
  --noise               before every request also send messages the host must
                        ignore: controller 11 on other channels, controller
                        11 values that are no code, controller 14 value 9,
                        notes, program change, SysEx, clock
  --extra-requests K    after the end record and its line end, ask for K more
                        characters before sending 85; any answer counts in
                        extra_answers and makes the exit code 1
  --extra-wait MS       how long to wait for an answer to each extra request
                        [200]
  --after-end line|N    what to ask for after the end record's checksum:
                        its line end (line), or exactly N characters (0: send
                        85 at once) [line]
  --reconfirm-after N   once N characters have arrived, send a second
                        confirmation, wait for the go code again and restart
                        reading from the file's first character (once)
  --din                 pace like a 31,250-baud DIN cable: a 3-byte message
                        takes 0.96 ms on each wire, in both directions
  --timeout SECONDS     longest wait for any host message during a transfer;
                        0 waits forever [30]
  --wait-start SECONDS  longest wait for the start request; 0 waits forever
                        [as --timeout]
  --repeat              serve transfers one after another until stopped by a
                        signal, or until no start request comes within
                        --wait-start; each transfer's verdict is then only
                        reported (summary line, stderr), not in the exit code
  --verbose             trace every message, and let MIDI library messages
                        through to stderr
  --help                this text

Exit codes:
  0  transfer done (85), the text matched --expect if given, no answers to
     extra requests and nothing unexpected; with --repeat: stopped after an
     idle --wait-start
  1  done, but the text differs from --expect, extra requests were answered,
     or the host sent characters the unit had not asked for
  2  the unit sent 102 (a bad record, or --fail-after)
  3  timeout: no start request, no go code or no answer in time
  4  bad options, or a file that cannot be read or written
  5  MIDI error: no MIDI system, or the ports cannot be opened
  128+N  ended by signal N (130 for SIGINT, 143 for SIGTERM); the ports are
     closed first
)";

enum class Outcome { Done, Failed, Timeout, Stopped, Idle };

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Done: return "done";
    case Outcome::Failed: return "failed";
    case Outcome::Timeout: return "timeout";
    case Outcome::Stopped: return "stopped";
    case Outcome::Idle: return "idle";
  }
  return "?";
}

struct Transfer {
  Outcome outcome = Outcome::Idle;
  std::string reason;
  std::string text;  // since the last confirmation
  long chars = 0;
  int records = 0;
  int restarts = 0;
  int extraAnswers = 0;
  int unexpected = 0;
  int ignored = 0;
  std::optional<Clock::time_point> goAt;
  Clock::time_point lastAt{};
};

std::string secondsText(double s) {
  std::ostringstream out;
  out << s << " s";
  return out.str();
}

class Unit {
public:
  Unit(UnitLink& link, const Options& options) : link_(link), o_(options) {}

  Transfer run() {
    Transfer t;
    if (!awaitStart(t) || !confirm(t)) return t;
    t.goAt = t.lastAt = Clock::now();

    HexStream hex;
    long charsThisPass = 0;
    for (;;) {
      if (o_.reconfirmAfter >= 0 && t.restarts == 0 && charsThisPass == o_.reconfirmAfter) {
        ++t.restarts;
        if (!confirm(t)) return t;
        hex.reset();
        t.text.clear();
        t.records = 0;
        charsThisPass = 0;
        continue;
      }
      if (o_.failAfter >= 0 && t.records == o_.failAfter) {
        sendCode(kUnitFailed);
        return end(t, Outcome::Failed, "failing after " + std::to_string(o_.failAfter) + " records, as asked");
      }
      const auto c = requestCharacter(t);
      if (!c) return t;
      ++charsThisPass;
      switch (hex.feed(*c)) {
        case HexStream::Event::None:
          break;
        case HexStream::Event::Record:
          ++t.records;
          sendCode(kUnitWriting);
          break;
        case HexStream::Event::Bad:
          sendCode(kUnitFailed);
          return end(t, Outcome::Failed, hex.error());
        case HexStream::Event::EndRecord:
          ++t.records;
          return finish(t);
      }
    }
  }

private:
  static bool isHostData(const Incoming& m) {
    return m.bytes.size() == 3 && m.bytes[0] == kControlChangeCh1 && m.bytes[1] == kHostController;
  }

  Clock::time_point deadlineAfter(double seconds) const {
    if (seconds <= 0) return Clock::now() + std::chrono::hours(24 * 365 * 10);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  Transfer& end(Transfer& t, Outcome outcome, std::string reason) {
    t.outcome = outcome;
    t.reason = std::move(reason);
    if (t.goAt && outcome != Outcome::Done) t.lastAt = Clock::now();
    return t;
  }

  Transfer& endWaiting(Transfer& t, std::string what, double seconds) {
    if (link_.stopped()) return end(t, Outcome::Stopped, "stopped by signal " + std::to_string(link_.stopSignal()));
    return end(t, Outcome::Timeout, std::move(what) + " within " + secondsText(seconds));
  }

  void sendCode(unsigned char code) { link_.send({kControlChangeCh1, kUnitController, code}); }

  // Host messages that arrived while the unit had asked for nothing.
  void drain(Transfer& t) {
    while (auto m = link_.poll()) (isHostData(*m) ? t.unexpected : t.ignored)++;
  }

  bool awaitStart(Transfer& t) {
    const double limit = o_.waitStart >= 0 ? o_.waitStart : o_.timeout;
    const auto deadline = deadlineAfter(limit);
    for (;;) {
      const auto m = link_.receive(deadline);
      if (!m) {
        endWaiting(t, "no start request", limit);
        if (t.outcome == Outcome::Timeout) t.outcome = Outcome::Idle;
        return false;
      }
      if (!isHostData(*m)) {
        ++t.ignored;
      } else if (m->bytes[2] == kHostStart) {
        return true;
      } else {
        ++t.unexpected;
      }
    }
  }

  bool confirm(Transfer& t) {
    sendCode(kUnitConfirmed);
    const auto deadline = deadlineAfter(o_.timeout);
    for (;;) {
      const auto m = link_.receive(deadline);
      if (!m) {
        endWaiting(t, "no go code after the confirmation", o_.timeout);
        return false;
      }
      if (!isHostData(*m)) {
        ++t.ignored;
      } else if (m->bytes[2] == kHostGo) {
        return true;
      } else {
        ++t.unexpected;
      }
    }
  }

  std::optional<unsigned char> requestCharacter(Transfer& t) {
    drain(t);
    if (o_.noise) link_.send(kNoise[noiseIndex_++ % kNoise.size()]);
    sendCode(kUnitNextByte);
    const auto deadline = deadlineAfter(o_.timeout);
    for (;;) {
      const auto m = link_.receive(deadline);
      if (!m) {
        endWaiting(t, "no answer to the request for byte " + std::to_string(t.text.size()), o_.timeout);
        return std::nullopt;
      }
      if (isHostData(*m)) {
        const unsigned char c = m->bytes[2];
        t.text.push_back(static_cast<char>(c));
        ++t.chars;
        t.lastAt = Clock::now();
        return c;
      }
      ++t.ignored;
    }
  }

  Transfer& finish(Transfer& t) {
    if (o_.afterEnd < 0) {
      const auto c = requestCharacter(t);
      if (!c) return t;
      if (*c == '\r' && !requestCharacter(t)) return t;
    } else {
      for (long i = 0; i < o_.afterEnd; ++i)
        if (!requestCharacter(t)) return t;
    }

    for (long i = 0; i < o_.extraRequests; ++i) {
      drain(t);
      sendCode(kUnitNextByte);
      const auto deadline = deadlineAfter(o_.extraWait);
      while (const auto m = link_.receive(deadline)) {
        if (!isHostData(*m)) {
          ++t.ignored;
          continue;
        }
        ++t.extraAnswers;
        break;
      }
      if (link_.stopped()) return endWaiting(t, "", 0);
    }
    drain(t);
    sendCode(kUnitDone);
    return end(t, Outcome::Done, "");
  }

  UnitLink& link_;
  const Options& o_;
  std::size_t noiseIndex_ = 0;
};

// ---- options ------------------------------------------------------------

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "brenlow-unit-emulator: %s (see --help)\n", message.c_str());
  std::exit(kExitUsage);
}

long parseCount(const char* option, const char* text) {
  char* endp = nullptr;
  errno = 0;
  const long v = std::strtol(text, &endp, 10);
  if (errno != 0 || endp == text || *endp != '\0' || v < 0)
    usageError(std::string(option) + " wants a whole number of 0 or more, not '" + text + "'");
  return v;
}

double parseSeconds(const char* option, const char* text) {
  char* endp = nullptr;
  errno = 0;
  const double v = std::strtod(text, &endp);
  if (errno != 0 || endp == text || *endp != '\0' || !(v >= 0))
    usageError(std::string(option) + " wants a number of seconds of 0 or more, not '" + text + "'");
  return v;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

Options parseOptions(int argc, char** argv) {
  enum {
    kIn = 1000, kOut, kApi, kWrite, kExpect, kFailAfter, kNoise, kExtra, kExtraWait, kAfterEnd,
    kReconfirm, kDin, kTimeout, kWaitStart, kRepeat, kVerbose, kHelpOpt
  };
  static const option longOptions[] = {
      {"in-name", required_argument, nullptr, kIn},
      {"out-name", required_argument, nullptr, kOut},
      {"api", required_argument, nullptr, kApi},
      {"write", required_argument, nullptr, kWrite},
      {"expect", required_argument, nullptr, kExpect},
      {"fail-after", required_argument, nullptr, kFailAfter},
      {"noise", no_argument, nullptr, kNoise},
      {"extra-requests", required_argument, nullptr, kExtra},
      {"extra-wait", required_argument, nullptr, kExtraWait},
      {"after-end", required_argument, nullptr, kAfterEnd},
      {"reconfirm-after", required_argument, nullptr, kReconfirm},
      {"din", no_argument, nullptr, kDin},
      {"timeout", required_argument, nullptr, kTimeout},
      {"wait-start", required_argument, nullptr, kWaitStart},
      {"repeat", no_argument, nullptr, kRepeat},
      {"verbose", no_argument, nullptr, kVerbose},
      {"help", no_argument, nullptr, kHelpOpt},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "", longOptions, nullptr);
    if (c == -1) break;
    const char* name = optind > 0 && optind <= argc ? argv[optind - 1] : "option";
    switch (c) {
      case kIn: o.inName = optarg; break;
      case kOut: o.outName = optarg; break;
      case kApi: {
        const std::string a = optarg;
        if (a == "jack") o.api = UnitLink::Api::Jack;
        else if (a == "alsa") o.api = UnitLink::Api::Alsa;
        else if (a == "auto") o.api = UnitLink::Api::Auto;
        else usageError("--api wants jack, alsa or auto, not '" + a + "'");
        break;
      }
      case kWrite: o.writePath = optarg; break;
      case kExpect: o.expectPath = optarg; break;
      case kFailAfter: o.failAfter = parseCount("--fail-after", optarg); break;
      case kNoise: o.noise = true; break;
      case kExtra: o.extraRequests = parseCount("--extra-requests", optarg); break;
      case kExtraWait: o.extraWait = static_cast<double>(parseCount("--extra-wait", optarg)) / 1000.0; break;
      case kAfterEnd:
        o.afterEnd = std::string(optarg) == "line" ? -1 : parseCount("--after-end", optarg);
        break;
      case kReconfirm: o.reconfirmAfter = parseCount("--reconfirm-after", optarg); break;
      case kDin: o.din = true; break;
      case kTimeout: o.timeout = parseSeconds("--timeout", optarg); break;
      case kWaitStart: o.waitStart = parseSeconds("--wait-start", optarg); break;
      case kRepeat: o.repeat = true; break;
      case kVerbose: o.verbose = true; break;
      case kHelpOpt:
        std::fputs(kHelp, stdout);
        std::exit(kExitOk);
      default:
        usageError(std::string("unknown option or missing value: ") + name);
    }
  }
  if (optind < argc) usageError(std::string("unexpected argument '") + argv[optind] + "'");
  if (o.inName.empty() || o.outName.empty() || o.inName == o.outName)
    usageError("--in-name and --out-name must be two different, non-empty names");
  if (o.inName.find(':') != std::string::npos || o.outName.find(':') != std::string::npos)
    usageError("port names cannot hold ':'");
  if (!o.expectPath.empty()) {
    o.expected = readFile(o.expectPath);
    if (!o.expected) usageError("cannot read --expect file '" + o.expectPath + "'");
  }
  return o;
}

// ---- reporting ----------------------------------------------------------

void printSummary(const Transfer& t) {
  const double seconds = t.goAt ? std::chrono::duration<double>(t.lastAt - *t.goAt).count() : 0.0;
  const double rate = seconds > 0 ? static_cast<double>(t.chars) / seconds : 0.0;
  std::printf(
      "summary: result=%s chars=%ld records=%d seconds=%.3f chars_per_second=%.1f extra_answers=%d "
      "unexpected=%d ignored=%d restarts=%d\n",
      outcomeName(t.outcome), t.chars, t.records, seconds, rate, t.extraAnswers, t.unexpected, t.ignored,
      t.restarts);
  std::fflush(stdout);
}

// Empty when equal; otherwise where the two texts part.
std::string compareTexts(const std::string& received, const std::string& expected, const std::string& path) {
  if (received == expected) return {};
  const std::size_t common = std::min(received.size(), expected.size());
  std::size_t i = 0;
  while (i < common && received[i] == expected[i]) ++i;
  char buf[256];
  if (i < common) {
    std::snprintf(buf, sizeof buf, "received text differs from '%s' at byte %zu: received 0x%02X, expected 0x%02X",
                  path.c_str(), i, static_cast<unsigned char>(received[i]), static_cast<unsigned char>(expected[i]));
  } else {
    std::snprintf(buf, sizeof buf,
                  "received text differs from '%s' at byte %zu: received %zu bytes, expected %zu bytes",
                  path.c_str(), i, received.size(), expected.size());
  }
  return buf;
}

// Reports one transfer; returns its exit code.
int report(const Transfer& t, const Options& o, const UnitLink& link) {
  printSummary(t);
  if (!t.reason.empty() && !(o.repeat && t.outcome == Outcome::Idle))
    std::fprintf(stderr, "brenlow-unit-emulator: %s: %s\n", outcomeName(t.outcome), t.reason.c_str());

  int code = kExitOk;
  if (!o.writePath.empty() && t.outcome != Outcome::Idle) {
    std::ofstream out(o.writePath, std::ios::binary | std::ios::trunc);
    out.write(t.text.data(), static_cast<std::streamsize>(t.text.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "brenlow-unit-emulator: cannot write '%s'\n", o.writePath.c_str());
      code = kExitUsage;
    }
  }

  switch (t.outcome) {
    case Outcome::Stopped: return 128 + link.stopSignal();
    case Outcome::Timeout:
    case Outcome::Idle: return kExitTimeout;
    case Outcome::Failed: return kExitFailedCode;
    case Outcome::Done: break;
  }
  if (o.expected) {
    const std::string diff = compareTexts(t.text, *o.expected, o.expectPath);
    if (!diff.empty()) {
      std::fprintf(stderr, "brenlow-unit-emulator: %s\n", diff.c_str());
      code = kExitMismatch;
    }
  }
  if (t.extraAnswers > 0) {
    std::fprintf(stderr, "brenlow-unit-emulator: the host answered %d of %ld requests past the end record\n",
                 t.extraAnswers, o.extraRequests);
    code = kExitMismatch;
  }
  if (t.unexpected > 0) {
    std::fprintf(stderr, "brenlow-unit-emulator: the host sent %d controller-8 messages the unit had not asked for\n",
                 t.unexpected);
    code = kExitMismatch;
  }
  return code;
}

std::atomic<bool> gExiting{false};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);

  // Signals go to one thread that turns them into a stop request, so the ports
  // are always closed (a JACK client that vanishes unclosed stalls a
  // synchronous server for seconds). Blocked before any MIDI library starts
  // its threads, which inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Timed waits here model microsecond wire times; the default 50 µs slack
  // would add to every paced message.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  UnitLink link({options.inName, options.outName, options.api, options.din, options.verbose});
  std::thread signalThread([&link, signals] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (gExiting.load()) return;
      link.requestStop(sig);
    }
  });

  int code = kExitOk;
  std::string error;
  if (!link.open(error)) {
    std::fprintf(stderr, "brenlow-unit-emulator: %s\n", error.c_str());
    code = kExitMidi;
  } else {
    if (options.verbose) std::fprintf(stderr, "brenlow-unit-emulator: using %s\n", link.apiName().c_str());
    std::printf("ready: choose output '%s' and input '%s'\n", link.inputPortName().c_str(),
                link.outputPortName().c_str());
    std::fflush(stdout);

    Unit unit(link, options);
    if (!options.repeat) {
      code = report(unit.run(), options, link);
    } else {
      for (;;) {
        const Transfer t = unit.run();
        const int c = report(t, options, link);
        if (t.outcome == Outcome::Stopped) {
          code = c;
          break;
        }
        if (t.outcome == Outcome::Idle) {
          code = kExitOk;
          break;
        }
      }
    }
  }

  link.close();
  gExiting.store(true);
  pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  return code;
}
