// Texts between the program (UTF-8) and the window system (UTF-16).
#pragma once

#include <string>

#include "platform/win32/Utf16.h"

namespace brenlow::win32 {

// Lossy where the bytes are no UTF-8: a text to show, not a name to open.
inline std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  if (platform::win32::Widen(utf8, out)) return out;
  out.clear();
  for (unsigned char c : utf8) out += c < 0x80 ? static_cast<wchar_t>(c) : L'\uFFFD';
  return out;
}

}  // namespace brenlow::win32
