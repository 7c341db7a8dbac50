// The seam between the dialog model and the system for the folder it works
// in: which "*.hex" files it holds and whether each can be offered, and
// moving to another folder. The platform layer (src/platform) provides the
// functions below for the program it is linked into; paths are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace brenlow {

// One "*.hex" file of the working folder, as the file list may offer it.
struct FolderFile {
  std::string name;  // the exact name (the file system's bytes; UTF-8 on Windows)
  enum class Access {
    ReadWrite,   // offered
    ReadOnly,    // shown, not offered: the file's own mode says read-only
    Unreadable,  // shown, not offered: this user may not read it
  } access = Access::ReadWrite;
};

// The working folder's ordinary "*.hex" files (the pattern matched without
// regard to case) and links to one; no folders, no hidden, system or special
// files. Unordered. False when the folder cannot be read.
bool ListHexFiles(std::vector<FolderFile>& out);

// The working folder, absolute, as the system writes paths.
std::string WorkingFolder();
// Makes `folder` the working folder; false when it cannot be entered.
bool EnterFolder(const std::string& folder);

// Where a path given on the command line or dropped on the dialog says to
// work: a folder, or a file's folder with that file chosen.
struct WorkPlace {
  std::string folder;  // absolute
  std::string file;    // a name in `folder`, or empty for the folder alone
};
// Resolves `path` (relative to the working folder); false when it names
// nothing that exists.
bool ResolveWorkPlace(const std::string& path, WorkPlace* place);

// Whether two names in one folder name the same file (without regard to case
// where the system's names are so matched).
bool SameFileName(const std::string& a, const std::string& b);

// `name` in `folder`, with the system's separator.
std::string PathIn(const std::string& folder, const std::string& name);

}  // namespace brenlow
