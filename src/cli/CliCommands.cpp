/*
 * Turns an argument list into one command call and an exit status. Run builds the Context,
 * Dispatch records the leading options in it and passes it on with the command's own arguments.
 * Run then flushes both streams, since a failed write can still change the result.
 */
#include "cli/CliCommands.h"

#include <cstddef>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "core/Version.h"

namespace brenlow::cli {

namespace {

int Dispatch(const std::vector<std::string>& args, Context& c) {
  // Options before the command: the common ones, help and version.
  std::size_t i = 0;
  // A lone "-" or an empty argument ends the options and is then refused as an unknown command.
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") return Help(c.s, HelpFor::All);
    if (a == "-V" || a == "--version") {
      c.s.out << "brenlow-cli " << BRENLOW_VERSION_STRING << '\n';
      return kExitOk;
    }
    // The last of these wins: "-q -v" leaves Verbose.
    if (a == "-q" || a == "--quiet") c.verbosity = Verbosity::Quiet;
    else if (a == "-v" || a == "--verbose") c.verbosity = Verbosity::Verbose;
    else return Usage(c.s, "unknown option '" + a.substr(0, a.find('=')) + "'");
  }
  if (i == args.size()) return Usage(c.s, "no command given");
  const std::string& cmd = args[i];
  // For {"-q", "check", "a.hex"} i is 1, so rest holds just "a.hex".
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      args.end());
  if (cmd == "help") return Help(c.s, HelpFor::All);
  if (cmd == "check") return CheckCommand(rest, c);
  if (cmd == "normalize") return NormalizeCommand(rest, c);
  if (cmd == "ports") return PortsCommand(rest, c);
  if (cmd == "update") return UpdateCommand(rest, c);
  return Usage(c.s, "unknown command '" + cmd + "'");
}

}  // namespace

int Run(const std::vector<std::string>& args, midi::IMidiServices* mm, Streams streams,
        IUnitLocks* locks, IUpdateWaits* waits) {
  Context c{streams, mm, Verbosity::Normal, locks, waits};
  int rc = Dispatch(args, c);
  // Output lost to a full disk or a closed pipe is a failure of its own.
  streams.out.flush();
  if (!streams.out) {
    streams.err << "brenlow-cli: standard output could not be written\n";
    // A command's own failure code is kept; lost output replaces only success.
    if (rc == kExitOk) rc = kExitOutputLost;
  }
  streams.err.flush();
  if (!streams.err && rc == kExitOk) rc = kExitOutputLost;
  return rc;
}

}  // namespace brenlow::cli
