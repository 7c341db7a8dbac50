// UTF-8 (what the program holds) to UTF-16 (what Windows' wide calls take)
// and back.
#pragma once

#include <string>

namespace brenlow::platform::win32 {

// False when `utf8` is no valid UTF-8 (nothing would name the same file).
bool Widen(const std::string& utf8, std::wstring& out);
// Unpaired surrogates become U+FFFD.
std::string Narrow(const wchar_t* utf16, int length = -1);

}  // namespace brenlow::platform::win32
