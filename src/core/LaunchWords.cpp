/*
 * Sorts the arguments in one pass into options and paths. Help and version return from inside the
 * loop, while an unknown option is only noted there, so that a later --help can still win. After
 * the loop a noted error comes before the count of paths, and a single path or none leaves the
 * kind at Run.
 */
#include "core/LaunchWords.h"

#include "core/Version.h"

namespace brenlow::dialog {

LaunchWords ParseLaunchWords(const std::vector<std::string>& args, UnknownOptions unknown) {
  LaunchWords words;
  std::vector<std::string> paths;
  bool inOptions = true;
  for (const std::string& a : args) {
    if (inOptions && a == "--") {
      // Whatever follows is a path, even "--help" or a second "--".
      inOptions = false;
    } else if (inOptions && (a == "--help" || a == "-h")) {
      return {LaunchWords::Kind::Help, {}, {}};
    } else if (inOptions && (a == "--version" || a == "-V")) {
      return {LaunchWords::Kind::Version, {}, {}};
    } else if (inOptions && a.size() > 1 && a[0] == '-') {
      if (unknown == UnknownOptions::Skip) continue;  // the toolkit may know it
      // The first unknown option keeps its message: "-x -y" reports '-x'.
      if (words.kind != LaunchWords::Kind::Error)
        words = {LaunchWords::Kind::Error, {}, "unknown option '" + a + "'"};
    } else {
      paths.push_back(a);
    }
  }
  if (words.kind == LaunchWords::Kind::Error) return words;
  // Counted after the loop, so the message gives the full number: "a b c" says 3.
  if (paths.size() > 1)
    return {LaunchWords::Kind::Error, {},
            "takes one FILE or FOLDER, not " + std::to_string(paths.size())};
  if (paths.size() == 1) words.path = paths.front();
  return words;
}

const char* const kLaunchUsage =
    "Usage: brenlow [OPTION] [FILE|FOLDER]\n"
    "Load firmware (an Intel HEX file) into a unit over MIDI, in a dialog.\n"
    "\n"
    "With FILE, the dialog works in the file's folder and chooses that file;\n"
    "with FOLDER, it works in that folder; with neither, in the working\n"
    "directory. The file list offers the folder's read-write \"*.hex\" files\n"
    "(read-only ones show greyed, with the reason).\n"
    "Dropping a file or folder on the dialog, or \"Choose Folder...\" in its\n"
    "context menu, changes the folder later; F1 shows the About box.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n";

std::string LaunchVersionLine() { return std::string("brenlow ") + BRENLOW_VERSION_STRING; }

}  // namespace brenlow::dialog
