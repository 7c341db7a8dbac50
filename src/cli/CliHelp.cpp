/*
 * Prints the program's help and its usage errors, and supplies the options shared by the commands.
 * Help is put together from fixed text parts, one for each command, followed by the common options
 * and an exit status table built at run time from kExitMeanings and kLeaveSignals. A command first
 * builds its getopt_long table with WithCommon, parses with it, then passes the result to
 * TakeCommon, which sets the verbosity and says whether to print help. Help and Usage return the
 * exit status, so a command can end with either call.
 */
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/TerminalDisplay.h"

namespace brenlow::cli {

namespace {

// Help, one part per command, so "COMMAND --help" prints its own.
constexpr const char* kHead =
    "Usage: brenlow-cli [-q|-v] COMMAND [OPTIONS] [ARGUMENTS]\n"
    "  or:  brenlow-cli -h|--help | -V|--version\n";

// The "message box: " prefix is written out again in PrintOutcome and CheckCommand; change the
// three together.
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
      CR LF) from IN, an Intel HEX file whose lines end in CR LF, LF, CR
      alone or CR CR LF and whose digits are of either case. A file it
      cannot repair (a bad checksum, a character no record holds) is
      refused; IN is never changed, and OUT is written whole or not at all.
      OUT "-" is standard output. Otherwise OUT is a new name or an ordinary
      file, which keeps its permissions; anything else (a device, a folder)
      is refused. A symbolic link is written through to its file; one to
      nothing is refused.
)";

// PrintPort writes the line described here, so a change to its fields or tabs belongs in this text
// too.
constexpr const char* kPortsHelp = R"(  ports
      Lists the MIDI ports, one per line: "out" or "in", the device number
      and the name as the dialog's lists show it, separated by tabs.
)";

// "exit 4" is typed by hand here, unlike the table from ExitStatusHelp; it has to follow
// kExitBadFile.
constexpr const char* kUpdateHelp =
    R"(  update --out PORT --in PORT [--timeout SECONDS] [--stall SECONDS] [--trace FILE]
         [--wait SECONDS] [--allow-empty] FILE
      Updates a unit's firmware without a window: opens the ports, checks
      FILE and sends it as the unit asks, printing each change of the status
      line, with a progress bar on standard error when that is a terminal.
      PORT is the device number "ports" prints (a plain number is never a
      part of a name), else a port's exact name, else its name without the
      trailing client:port numbers, else a part of one name (letters of
      either case). The ports used are said on standard error on every
      update, with -q too. A time this process was stopped (Ctrl+Z) does not
      count as the unit's silence.
      --timeout SECONDS  give up after SECONDS without an end (no limit)
      --stall SECONDS    give up when the unit stays silent for SECONDS
                         (default: 10 before it confirms, 5 between its
                         requests; 0: never)
      --trace FILE       write every MIDI message in and out, one per line
                         with a time stamp, to FILE ("-": standard error);
                         system exclusive data by its first bytes and length.
                         Timing clock, time code and active sensing are left
                         out: the MIDI layer drops them before they arrive
      --wait SECONDS     first wait until both ports are there (a unit being
                         plugged in) for up to SECONDS (0: no limit); says
                         once on standard error what it waits for
      --allow-empty      send a FILE that holds no data records (empty, or
                         end and address records only) all the same; without
                         it such a FILE is refused (exit 4) before the start
                         request, on which a unit may erase its flash
)";

// The raw string starts with a line break, which leaves a blank line between the command part and
// "Options:".
constexpr const char* kCommonHelp = R"(
Options:
  -h, --help     print this help (after a command: that command's) and exit
  -V, --version  print the version and exit
  -q, --quiet    print only the outcome: no status changes, no progress bar
  -v, --verbose  print more: every status text of a check, the file normalize wrote
)";

// The exit status table, from the one list the code uses.
std::string ExitStatusHelp() {
  std::string text = "\nExit status:\n";
  auto line = [&](int code, const char* meaning) {
    std::string number = std::to_string(code);
    // Pads to five columns, or to one blank after a longer number: "0" gets four blanks and "130"
    // gets two, so the meanings line up.
    number.resize(std::max<std::size_t>(number.size() + 1, 5), ' ');
    // A meaning's second line starts under its first.
    std::string lines = meaning;
    // Each break is followed by 2 + 5 = 7 blanks, the width of the margin and the padded number.
    // The search resumes after the break just handled, so it isn't found twice.
    for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1))
      lines.insert(at + 1, "  " + std::string(number.size(), ' '));
    text += "  " + number + lines + "\n";
  };
  for (const auto& e : kExitMeanings) line(e.code, e.meaning);
  // SIGINT's entry, number 2, is listed as 128 + 2 = 130.
  for (const auto& sig : kLeaveSignals) line(kExitSignalBase + sig.number, sig.meaning);
  // The 8 in this text is kExitOutputLost written by hand.
  text +=
      "  Output that cannot be written is reported on standard error; it gives 8\n"
      "  when the command had not already failed with another code.\n";
  return text;
}

// The options every command takes, after its own.
constexpr option kCommonOptions[] = {{"help", no_argument, nullptr, 'h'},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {"verbose", no_argument, nullptr, 'v'}};

}  // namespace

// `problem` may quote what the user typed, so it goes through Printable before it reaches the
// terminal.
int Usage(Streams& s, const std::string& problem) {
  s.err << "brenlow-cli: " << Printable(problem) << "\nTry 'brenlow-cli --help'.\n";
  return kExitUsage;
}

int Help(Streams& s, HelpFor what) {
  s.out << kHead << "\n";
  // There is no default case: a new HelpFor value without a case here would print only the head,
  // the common options and the exit statuses.
  switch (what) {
    case HelpFor::All:
      s.out << "Commands:\n" << kCheckHelp << kNormalizeHelp << kPortsHelp << kUpdateHelp;
      break;
    case HelpFor::Check: s.out << kCheckHelp; break;
    case HelpFor::Normalize: s.out << kNormalizeHelp; break;
    case HelpFor::Ports: s.out << kPortsHelp; break;
    case HelpFor::Update: s.out << kUpdateHelp; break;
  }
  s.out << kCommonHelp << ExitStatusHelp();
  return kExitOk;
}

// The caller must keep the returned vector alive while ParseOptions reads its data(). For check,
// the table has 1 own entry + 3 common ones + the end mark = 5. The short letters are not derived
// from it; commands pass "hqv" separately.
std::vector<option> WithCommon(std::initializer_list<option> own) {
  std::vector<option> all(own);
  all.insert(all.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
  // getopt_long finds the end of the table by this zeroed entry; without it, the search for an
  // unknown name would run past the vector.
  all.push_back({nullptr, 0, nullptr, 0});
  return all;
}

// Entries stay in `parsed.options`, and commands pick their own letters from the same list
// afterwards. Parsing stops at the first error, so "--help --bogus" still yields help, while
// "--bogus --help" ends as a usage error.
bool TakeCommon(ParsedOptions& parsed, Context& c) {
  bool help = false;
  // Options are applied in the order given, so the last of -q and -v wins: "-q -v" ends as
  // Verbose. With neither, the verbosity already in the context stands.
  for (const auto& [opt, value] : parsed.options) {
    if (opt == 'h') help = true;
    if (opt == 'q') c.verbosity = Verbosity::Quiet;
    if (opt == 'v') c.verbosity = Verbosity::Verbose;
  }
  return help;
}

}  // namespace brenlow::cli
