// What brenlow-cli's commands share: their context, help and common options,
// the outcome and hint printing, and finding the ports a user names.
#pragma once

#include "core/SystemWords.h"

#include <getopt.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/Options.h"
#include "core/PortMatch.h"
#include "midi/MidiServices.h"

namespace brenlow::cli {

class TerminalDisplay;
class IUpdateWaits;

enum class Verbosity { Quiet, Normal, Verbose };

struct Context {
  Streams& s;
  midi::IMidiServices* mm;
  Verbosity verbosity = Verbosity::Normal;
  IUnitLocks* locks = nullptr;
  IUpdateWaits* waits = nullptr;  // none: the system's
};

// The file a name of the command line (UTF-8) names. A path made from a plain
// std::string reads it in the system's narrow encoding, which on Windows is
// no UTF-8; from char8_t it is UTF-8 everywhere.
inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The commands, each given the arguments after its name.
int CheckCommand(const std::vector<std::string>& args, Context& c);
int NormalizeCommand(const std::vector<std::string>& args, Context& c);
int PortsCommand(const std::vector<std::string>& args, Context& c);
int UpdateCommand(const std::vector<std::string>& args, Context& c);

// Says `problem` and where to find help on stderr; the usage exit status.
int Usage(Streams& s, const std::string& problem);
enum class HelpFor { All, Check, Normalize, Ports, Update };
int Help(Streams& s, HelpFor what);

// `own` followed by the options every command takes, ended for getopt_long.
std::vector<option> WithCommon(std::initializer_list<option> own);
// Takes the common options out of `parsed`; true when help was asked for.
bool TakeCommon(ParsedOptions& parsed, Context& c);

// The status line's last text, then each message box.
void PrintOutcome(const TerminalDisplay& display, Streams& s);
// Says on stderr what is wrong with `file` and where, after the check refused
// it; `detail` (the core's, after the check) when it is not empty.
void HintForFailedCheck(const std::string& file, const std::string& detail, Streams& s);

// Why there is no port at all: no MIDI system answered. Empty when one did.
std::string NoMidiSystem(midi::IMidiServices* mm);
std::vector<PortName> ListPorts(midi::IMidiServices& mm, bool outputs);
void PrintPort(std::ostream& o, bool output, const PortName& p);
// Finds the port the user named and sets `name`; on failure the exit status,
// said on stderr.
std::optional<int> FindPort(midi::IMidiServices& mm, bool output, const std::string& wanted,
                            std::string& name, Context& c);

// update --wait: returns once ports matching `out` and `in` are listed (none
// opened); the exit status when `seconds` ran out first (0: no limit) or a
// signal ended the wait. `takePending` hands over a signal that came before
// the wait began (0: none).
std::optional<int> WaitForPorts(midi::IMidiServices& mm, const std::string& out,
                                const std::string& in, double seconds, Context& c,
                                const std::function<int()>& takePending);
// Ends a running WaitForPorts with exit 128 + `sig`; false when none waits.
bool InterruptPortWait(int sig);

}  // namespace brenlow::cli
