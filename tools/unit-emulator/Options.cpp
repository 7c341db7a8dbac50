/*
 * Turns the command line into a checked Options value, or into a help request or a one-line error.
 * parseOptions() calls parseInto(), which runs getopt_long over kLongOptions, stores each value as
 * it comes, and checks how the options fit together only after the last one is read. Settings for
 * the unit's behaviour go into Options::unit, the rest into Options itself. Any failure on the way
 * throws BadOption, which parseOptions() catches and turns into the error text. The parser works
 * on getopt's global variables, so two threads must not run it at once.
 */
#include "Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace unitemu {

// Plain text, not built from the option table: a new option, a changed default in brackets or a
// new exit code has to be edited here by hand as well. It stands outside the unnamed namespace
// because Options.h declares it for other files.
const char* const kHelpText = R"(Usage: brenlow-unit-emulator [OPTIONS]

Plays a hardware unit's firmware loader on two virtual MIDI ports (or on a
raw MIDI device node, see --raw). The host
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
(with --raw: ready: raw device 'DEVICE' open; choose its card's ports)
and at the end of each transfer one line (wrapped here):
  summary: result=done|failed|timeout|stopped|idle|silent|vanished
    chars=N records=N
    seconds=S chars_per_second=R extra_answers=N unexpected=N ignored=N
    restarts=N
chars counts every character received, restarts included; records counts
good records since the last confirmation, the end record included; seconds
runs from the go code to the last character received (or to the failure or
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
  --silent-after N|start
                        once N characters have arrived since the go code,
                        ask for nothing more: the unit hangs, answers nothing,
                        and the program exits 6 after --timeout (0: only a
                        signal ends it); start: take the start request but
                        never confirm it, as a unit not in its loader mode
                        (a repeated start request is not counted unexpected)
  --vanish-after N      once N characters have arrived since the go code,
                        leave at once: close the ports and the MIDI clients
                        (closed, not killed: a JACK client that dies unclosed
                        stalls a synchronous server for about 20 s; with
                        --raw, close the device), print the summary, exit 7
  --pause-after N       once N characters have arrived since the go code,
                        pause (as a loader erasing its flash does) for
                        --pause seconds, then go on asking (once)
  --pause SECONDS       how long that pause lasts [8]
  --raw DEVICE          speak raw MIDI bytes on a device node, such as the
                        raw side of a virtual card (/dev/snd/midiC0D0) or a
                        serial line (set to raw mode), opened read-write
                        before the ready line; the host then uses the card's
                        own ports. Input is read as a unit's UART parser
                        does: running status, real-time bytes anywhere (even
                        inside a message), SysEx skipped. With --noise the
                        unit also writes running status and puts clock bytes
                        inside its messages. Not with --in-name, --out-name
                        or --api
  --din                 pace like a 31,250-baud DIN cable: a 3-byte message
                        takes 0.96 ms on each wire, in both directions
  --timeout SECONDS     longest wait for any host message during a transfer;
                        0 waits forever [30]
  --wait-start SECONDS  longest wait for the start request; 0 waits forever
                        [as --timeout]
  --repeat              serve transfers one after another until stopped by a
                        signal, until no start request comes within
                        --wait-start, or until the unit went silent or
                        vanished; each transfer's verdict is then only
                        reported (summary line, stderr), not in the exit code
  --verbose             trace every message, and let MIDI library messages
                        through to stderr
  --help                this text

Asking past the end: a unit cannot know where the file ends. With the
default --after-end line it asks for the end record's line end, so a file
without its final CR LF, or without an end record, leaves the unit asking
for a character the host does not have; it waits --timeout and exits 3
("no answer to the request for byte N, past the end record"). --after-end N
asks for exactly N characters after the end record's checksum.

Exit codes:
  0  transfer done (85), the text matched --expect if given, no answers to
     extra requests and nothing unexpected; with --repeat: stopped after an
     idle --wait-start
  1  done, but the text differs from --expect, extra requests were answered,
     or the host sent characters the unit had not asked for
  2  the unit sent 102 (a bad record, or --fail-after)
  3  timeout: no start request, no go code or no answer in time (also a
     request past the end that the host left unanswered)
  4  bad options, or a file that cannot be read or written
  5  MIDI error: no MIDI system, or the ports (or --raw device) cannot be
     opened
  6  silent: the unit went silent as --silent-after asked and waited out
     --timeout
  7  vanished: the unit left as --vanish-after asked
  With 6 and 7, controller-8 messages the host sent unasked are still said
  on stderr and counted in the summary's unexpected.
  128+N  ended by signal N (130 for SIGINT, 143 for SIGTERM); the ports are
     closed first
)";

namespace {

// Thrown inside the parser only; parseOptions turns it into a result.
struct BadOption : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a whole decimal number. errno is cleared first because strtol reports overflow through it
// and does not reset it on success. endp == text catches an empty or non-numeric value, and the
// test of *endp catches trailing text: "12x" stops at 'x' and is refused. The option's name is
// passed in for the message, since at that point argv[optind - 1] may be the value instead.
long parseCount(const char* option, const char* text) {
  char* endp = nullptr;
  errno = 0;
  const long v = std::strtol(text, &endp, 10);
  if (errno != 0 || endp == text || *endp != '\0' || v < 0)
    throw BadOption(std::string(option) + " wants a whole number of 0 or more, not '" + text + "'");
  return v;
}

// Same checks as parseCount(), but fractions pass, so "0.5" is half a second. The test is written
// !(v >= 0) and not v < 0 because strtod accepts "nan", and every ordered comparison with NaN is
// false; v < 0 would let it through.
double parseSeconds(const char* option, const char* text) {
  char* endp = nullptr;
  errno = 0;
  const double v = std::strtod(text, &endp);
  if (errno != 0 || endp == text || *endp != '\0' || !(v >= 0))
    throw BadOption(std::string(option) + " wants a number of seconds of 0 or more, not '" + text +
                    "'");
  return v;
}

// Binary mode keeps CR LF as it stands in the file, which a byte-for-byte comparison needs. An
// empty file gives an empty string; only a file that cannot be opened or read gives nullopt, so
// the caller can tell the two apart.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Values getopt_long returns for the options. They start at 1000 to stay clear of character codes,
// above all '?', which getopt returns for an unknown option or a missing value. Only their being
// distinct matters, not their order, so new ones can go at the end.
enum {
  kIn = 1000,
  kOut,
  kApi,
  kWrite,
  kExpect,
  kFailAfter,
  kNoise,
  kExtra,
  kExtraWait,
  kAfterEnd,
  kReconfirm,
  kDin,
  kTimeout,
  kWaitStart,
  kRepeat,
  kVerbose,
  kHelpOpt,
  kSilentAfter,
  kVanishAfter,
  kPauseAfter,
  kPause,
  kRaw
};

// With a null flag pointer, getopt_long returns the fourth field, which the switch in parseInto()
// handles; an entry without a case there would end in its default branch as an unknown option.
// getopt_long also accepts unambiguous abbreviations, so a new name can make a short form
// ambiguous that worked before. An exact match wins, which is why "pause" can stand beside
// "pause-after". The row of nulls ends the table and must stay last.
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
    {"silent-after", required_argument, nullptr, kSilentAfter},
    {"vanish-after", required_argument, nullptr, kVanishAfter},
    {"pause-after", required_argument, nullptr, kPauseAfter},
    {"pause", required_argument, nullptr, kPause},
    {"raw", required_argument, nullptr, kRaw},
    {nullptr, 0, nullptr, 0},
};

// Returns false when --help was asked for.
bool parseInto(Options& o, int argc, char** argv) {
  // Records that a port option was given, whatever its value. Comparing with the defaults would
  // not do: "--raw DEV --api auto" leaves api at its default and must still be refused.
  bool namedPorts = false;
  optind = 0;  // a full reset of getopt, so the parser can run more than once
  // Stops getopt from printing its own messages; errors reach the caller through BadOption
  // instead.
  opterr = 0;
  for (;;) {
    // The empty string means there are no short options, so "-v" comes back as '?'.
    const int c = getopt_long(argc, argv, "", kLongOptions, nullptr);
    if (c == -1) break;
    // The word getopt has just consumed, used only in the default branch. For a final "--timeout"
    // without its value, optind equals argc and this is "--timeout". The bounds check keeps the
    // index inside argv.
    const char* name = optind > 0 && optind <= argc ? argv[optind - 1] : "option";
    Behaviour& u = o.unit;
    switch (c) {
      case kIn:
        // Strings are copied out of argv, and a repeated option simply overwrites, so the last one
        // given wins.
        o.inName = optarg;
        namedPorts = true;
        break;
      case kOut:
        o.outName = optarg;
        namedPorts = true;
        break;
      case kRaw:
        o.rawDevice = optarg;
        // An empty path has to be refused here, because an empty rawDevice means "no --raw" in the
        // checks below.
        if (o.rawDevice.empty()) throw BadOption("--raw wants a device path");
        break;
      case kSilentAfter:
        // The word "start" selects a special constant instead of a character count; anything else
        // must pass parseCount().
        u.silentAfter = std::string(optarg) == "start" ? Behaviour::kSilentAtStart
                                                       : parseCount("--silent-after", optarg);
        break;
      case kVanishAfter: u.vanishAfter = parseCount("--vanish-after", optarg); break;
      case kPauseAfter: u.pauseAfter = parseCount("--pause-after", optarg); break;
      case kPause: u.pause = parseSeconds("--pause", optarg); break;
      case kApi: {
        // Set even for "auto", since naming a MIDI system at all conflicts with --raw.
        namedPorts = true;
        const std::string a = optarg;
        if (a == "jack") o.api = MidiApi::Jack;
        else if (a == "alsa") o.api = MidiApi::Alsa;
        else if (a == "auto") o.api = MidiApi::Auto;
        else throw BadOption("--api wants jack, alsa or auto, not '" + a + "'");
        break;
      }
      // The path is only stored; unlike the --expect file, nothing is opened during parsing.
      case kWrite: o.writePath = optarg; break;
      case kExpect: o.expectPath = optarg; break;
      case kFailAfter: u.failAfter = parseCount("--fail-after", optarg); break;
      case kNoise: u.noise = true; break;
      case kExtra: u.extraRequests = parseCount("--extra-requests", optarg); break;
      case kExtraWait:
        // Given in milliseconds, kept in seconds like the other waits: 200 becomes 0.2.
        u.extraWait = static_cast<double>(parseCount("--extra-wait", optarg)) / 1000.0;
        break;
      case kAfterEnd:
        // -1 stands for "ask for the line end". It cannot clash with a count, because parseCount()
        // refuses negative numbers; 0 stays a real value, meaning no characters after the end
        // record.
        u.afterEnd = std::string(optarg) == "line" ? -1 : parseCount("--after-end", optarg);
        break;
      case kReconfirm: u.reconfirmAfter = parseCount("--reconfirm-after", optarg); break;
      case kDin: o.din = true; break;
      case kTimeout: u.timeout = parseSeconds("--timeout", optarg); break;
      case kWaitStart: u.waitStart = parseSeconds("--wait-start", optarg); break;
      case kRepeat: o.repeat = true; break;
      case kVerbose: o.verbose = true; break;
      // Leaves at once, so later words are not looked at and the checks below do not run. "--help
      // --bogus" gives the help, while "--bogus --help" fails on the first word.
      case kHelpOpt: return false;
      // Reached through '?', which covers both an unknown option and one that lacks its value;
      // hence the message names both.
      default: throw BadOption(std::string("unknown option or missing value: ") + name);
    }
  }
  // Once getopt is done, optind is the index of the first word that is no option. The program
  // takes none, so a stray word is an error and not silently dropped.
  if (optind < argc) throw BadOption(std::string("unexpected argument '") + argv[optind] + "'");
  // This and the following checks wait until the loop is over, so the order in which options were
  // given does not matter.
  if (!o.rawDevice.empty() && namedPorts)
    throw BadOption("--raw speaks on a device node: --in-name, --out-name and --api do not apply");
  // Tests the final names, defaults included: "--in-name unit-out" alone is refused because it
  // equals the default output name.
  if (o.inName.empty() || o.outName.empty() || o.inName == o.outName)
    throw BadOption("--in-name and --out-name must be two different, non-empty names");
  // JACK writes a full port name as client:port, so a ':' inside a name would blur where the
  // client part ends.
  if (o.inName.find(':') != std::string::npos || o.outName.find(':') != std::string::npos)
    throw BadOption("port names cannot hold ':'");
  // Done last, so the file is read only when the other options are sound, and only once if
  // --expect was repeated. Reading it now makes a missing file fail before any transfer starts.
  if (!o.expectPath.empty()) {
    o.expected = readFile(o.expectPath);
    if (!o.expected) throw BadOption("cannot read --expect file '" + o.expectPath + "'");
  }
  return true;
}

}  // namespace

// The options are complete only when kind is Run. After Help or Error they hold whatever was
// stored before parsing stopped, so callers must look at kind first. Only BadOption is caught;
// another exception, such as std::bad_alloc, passes through.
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
