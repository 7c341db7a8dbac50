#pragma once
// The emulator's command line: what the user asked for, checked, with the
// --help text that documents it.

#include "Unit.h"

#include <optional>
#include <string>

namespace unitemu {

enum class MidiApi { Auto, Jack, Alsa };

struct Options {
  std::string inName = "unit-in";
  std::string outName = "unit-out";
  MidiApi api = MidiApi::Auto;
  std::string rawDevice;  // a raw MIDI device node instead of sequencer ports
  std::string writePath;
  std::string expectPath;
  std::optional<std::string> expected;  // the --expect file's text
  bool din = false;
  bool repeat = false;
  bool verbose = false;
  Behaviour unit;
};

struct ParsedOptions {
  enum class Kind { Run, Help, Error };
  Kind kind = Kind::Run;
  Options options;
  std::string error;  // Kind::Error: what is wrong, in one line
};

// Reads the --expect file too, so a missing one is an error here.
ParsedOptions parseOptions(int argc, char** argv);

extern const char* const kHelpText;

}  // namespace unitemu
