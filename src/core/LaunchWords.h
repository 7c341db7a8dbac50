// The dialog program's command line, the same in every face:
// `brenlow [OPTION] [FILE|FOLDER]`, --help and --version. What a path names
// is the face's to resolve (it knows the file system's words).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brenlow::dialog {

struct LaunchWords {
  enum class Kind { Run, Help, Version, Error } kind = Kind::Run;
  std::optional<std::string> path;  // for Run: the one path given, if any
  std::string error;                // for Error, in plain words
};

// Options a toolkit may still own (Qt's own, before it has taken them out)
// are skipped with Skip; Refuse makes any option but ours an error.
enum class UnknownOptions { Refuse, Skip };

// Reads the arguments after the program name; "--" ends the options, and a
// lone "-" is a path. --help or --version anywhere before "--" wins.
LaunchWords ParseLaunchWords(const std::vector<std::string>& args, UnknownOptions unknown);

// The usage, up to the exit status (which differs by face).
extern const char* const kLaunchUsage;

// "brenlow VERSION", one line.
std::string LaunchVersionLine();

}  // namespace brenlow::dialog
