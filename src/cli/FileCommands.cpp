// The commands that work on files alone: check and normalize.
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/TerminalDisplay.h"
#include "core/BrenlowCore.h"
#include "core/FileScan.h"
#include "core/HexDiagnosis.h"
#include "midi/NoMidiServices.h"
#include "platform/ReplaceFile.h"

namespace brenlow::cli {

// The check's own passes, run again so the place can be named (through one
// block: a fault near the end of a large file costs no more memory than a
// valid file). The check's own detail, when it has one, says it all.
void HintForFailedCheck(const std::string& file, const std::string& detail, Streams& s) {
  if (!detail.empty()) {
    s.err << "brenlow-cli: " << Printable(file) << ": " << Printable(detail) << '\n';
    return;
  }
  std::optional<HexProblem> problem;
  std::string reason;
  if (!DiagnoseFile(file, problem, &reason)) {
    s.err << "brenlow-cli: " << Printable(file) << ": cannot be read"
          << (reason.empty() ? "" : ": " + Printable(reason)) << '\n';
    return;
  }
  if (problem) {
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
  // Flushed so that the outcome comes out before the hint that CheckCommand may then write to
  // standard error.
  s.out << std::flush;
}

int CheckCommand(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({{"trace", no_argument, nullptr, 't'}});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, HelpFor::Check);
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
  std::string detail;
  {
    CBrenlowCore core(none, display);
    core.OnSelchangeFile(0, file);
    // `check` sends nothing, so it keeps none of the file's bytes.
    passed = core.CheckSelectedFile(CBrenlowCore::CheckFor::CheckOnly);
    detail = core.StatusDetail();
  }
  if (trace) {
    for (const auto& b : display.boxes) c.s.out << "message box: " << Printable(b) << '\n';
    c.s.out << std::flush;
  } else {
    PrintOutcome(display, c.s);
  }
  if (passed) return kExitOk;
  HintForFailedCheck(file, detail, c.s);
  return kExitBadFile;
}

int NormalizeCommand(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, HelpFor::Normalize);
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

  if (out == "-") {
    // Standard output, as "-" is for other tools; a failed write is lost
    // output (the command's exit status says so).
    c.s.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    c.s.out.flush();
    return kExitOk;
  }
  // Into a file beside OUT, then renamed over it: OUT is whole or untouched.
  std::string why;
  switch (ReplaceWholeFile(out, text, why)) {
    case ReplaceOutcome::Written: break;
    case ReplaceOutcome::NotRegular:
      c.s.err << "brenlow-cli: " << Printable(out) << " is not a regular file; nothing written\n";
      return kExitBadFile;
    case ReplaceOutcome::DanglingLink:
      c.s.err << "brenlow-cli: " << Printable(out) << " is a symbolic link to "
              << (why.empty() ? std::string("a file") : "'" + Printable(why) + "'")
              << ", which does not exist; nothing written\n";
      return kExitBadFile;
    case ReplaceOutcome::Failed:
      c.s.err << "brenlow-cli: " << Printable(out) << ": cannot be written: " << Printable(why)
              << "; nothing written\n";
      return kExitOutputLost;
  }
  if (c.verbosity == Verbosity::Verbose) c.s.err << "brenlow-cli: wrote " << Printable(out) << '\n';
  return kExitOk;
}

}  // namespace brenlow::cli
