// A file name as the dialog's file list shows it.
#pragma once

#include <string>

namespace brenlow {

// A name's bytes as the list shows them: UTF-8 as it is; a control character
// (a newline would push ".hex" out of sight) and a byte that is no part of a
// well-formed UTF-8 character as an escape ("\n", "\xE9"), so every name
// shows whole on one line. The list keeps the exact bytes to open.
std::string ShownFileName(const std::string& bytes);

}  // namespace brenlow
