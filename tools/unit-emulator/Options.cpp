#include "Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace unitemu {

const char* const kHelpText = R"(Usage: brenlow-unit-emulator [OPTIONS]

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

namespace {

// Thrown inside the parser only; parseOptions turns it into a result.
struct BadOption : std::runtime_error {
  using std::runtime_error::runtime_error;
};

long parseCount(const char* option, const char* text) {
  char* endp = nullptr;
  errno = 0;
  const long v = std::strtol(text, &endp, 10);
  if (errno != 0 || endp == text || *endp != '\0' || v < 0)
    throw BadOption(std::string(option) + " wants a whole number of 0 or more, not '" + text + "'");
  return v;
}

double parseSeconds(const char* option, const char* text) {
  char* endp = nullptr;
  errno = 0;
  const double v = std::strtod(text, &endp);
  if (errno != 0 || endp == text || *endp != '\0' || !(v >= 0))
    throw BadOption(std::string(option) + " wants a number of seconds of 0 or more, not '" + text + "'");
  return v;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

enum {
  kIn = 1000, kOut, kApi, kWrite, kExpect, kFailAfter, kNoise, kExtra, kExtraWait, kAfterEnd,
  kReconfirm, kDin, kTimeout, kWaitStart, kRepeat, kVerbose, kHelpOpt
};

const option kLongOptions[] = {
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

// Returns false when --help was asked for.
bool parseInto(Options& o, int argc, char** argv) {
  optind = 0;  // a full reset of getopt, so the parser can run more than once
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "", kLongOptions, nullptr);
    if (c == -1) break;
    const char* name = optind > 0 && optind <= argc ? argv[optind - 1] : "option";
    Behaviour& u = o.unit;
    switch (c) {
      case kIn: o.inName = optarg; break;
      case kOut: o.outName = optarg; break;
      case kApi: {
        const std::string a = optarg;
        if (a == "jack") o.api = MidiApi::Jack;
        else if (a == "alsa") o.api = MidiApi::Alsa;
        else if (a == "auto") o.api = MidiApi::Auto;
        else throw BadOption("--api wants jack, alsa or auto, not '" + a + "'");
        break;
      }
      case kWrite: o.writePath = optarg; break;
      case kExpect: o.expectPath = optarg; break;
      case kFailAfter: u.failAfter = parseCount("--fail-after", optarg); break;
      case kNoise: u.noise = true; break;
      case kExtra: u.extraRequests = parseCount("--extra-requests", optarg); break;
      case kExtraWait: u.extraWait = static_cast<double>(parseCount("--extra-wait", optarg)) / 1000.0; break;
      case kAfterEnd: u.afterEnd = std::string(optarg) == "line" ? -1 : parseCount("--after-end", optarg); break;
      case kReconfirm: u.reconfirmAfter = parseCount("--reconfirm-after", optarg); break;
      case kDin: o.din = true; break;
      case kTimeout: u.timeout = parseSeconds("--timeout", optarg); break;
      case kWaitStart: u.waitStart = parseSeconds("--wait-start", optarg); break;
      case kRepeat: o.repeat = true; break;
      case kVerbose: o.verbose = true; break;
      case kHelpOpt: return false;
      default: throw BadOption(std::string("unknown option or missing value: ") + name);
    }
  }
  if (optind < argc) throw BadOption(std::string("unexpected argument '") + argv[optind] + "'");
  if (o.inName.empty() || o.outName.empty() || o.inName == o.outName)
    throw BadOption("--in-name and --out-name must be two different, non-empty names");
  if (o.inName.find(':') != std::string::npos || o.outName.find(':') != std::string::npos)
    throw BadOption("port names cannot hold ':'");
  if (!o.expectPath.empty()) {
    o.expected = readFile(o.expectPath);
    if (!o.expected) throw BadOption("cannot read --expect file '" + o.expectPath + "'");
  }
  return true;
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  ParsedOptions result;
  try {
    if (!parseInto(result.options, argc, argv)) result.kind = ParsedOptions::Kind::Help;
  } catch (const BadOption& e) {
    result.kind = ParsedOptions::Kind::Error;
    result.error = e.what();
  }
  return result;
}

}  // namespace unitemu
