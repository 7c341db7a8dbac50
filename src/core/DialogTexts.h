// The texts a dialog adds around the core's, the same in every face (the Qt
// dialog and the Windows one): what its lists show and what the status line
// says when a folder, a file or a device is not what the user expected.
#pragma once

#include <string>

#include "core/BrenlowCore.h"
#include "midi/MidiServices.h"

namespace brenlow::dialog {

// How often the device lists are read again while a dialog is open: often
// enough that a device plugged in shows up by the time the user looks, seldom
// enough that listing costs nothing noticeable.
inline constexpr int kDeviceRefreshMs = 1500;

// The file list's words when it is empty.
inline constexpr const char* kNoHexFiles = "No \"*.hex\" files in this folder";

inline std::string CouldNotOpenFolder(const std::string& folder) {
  return "Could not open the folder " + folder;
}

inline std::string NotInFileList(const std::string& name) {
  return name + " is not in the list: only read-write \"*.hex\" files are offered";
}

inline std::string NoSuchFileOrFolder(const std::string& path) {
  return path + ": no such file or folder";
}

// Where a path given (on the command line, dropped) names nothing.
inline std::string NamesNothing(const std::string& path) {
  return path.empty() ? std::string("an empty argument names no file or folder")
                      : NoSuchFileOrFolder(path);
}

// What the device lists show when they are empty, from the MIDI systems' answers.
inline std::string WhyListsAreEmpty(const midi::MidiSystems& systems) {
  if (!systems.answered.empty()) return "No MIDI devices";
  if (systems.silent.empty()) return "No MIDI system is running";
  std::string names;
  for (const std::string& name : systems.silent) names += (names.empty() ? "" : " and ") + name;
  return names + (systems.silent.size() > 1 ? " do not answer" : " does not answer");
}

}  // namespace brenlow::dialog
