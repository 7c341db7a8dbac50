// UTF-8 (what the program holds) to UTF-16 (what Windows' wide calls take)
// and back.
#pragma once

#include <cstddef>
#include <string>

namespace brenlow::platform::win32 {

// False when `utf8` is no valid UTF-8 (nothing would name the same file).
bool Widen(const std::string& utf8, std::wstring& out);
// Unpaired surrogates become U+FFFD.
std::string Narrow(const wchar_t* utf16, int length = -1);

// The system's own words for an error code, without the closing full stop;
// "error N" when it has none.
std::string SystemWords(unsigned long code);

// An absolute path that, with `room` more characters, would reach the old
// 260-character limit, in the \\?\ form the wide calls open at any length;
// other paths as they are.
std::wstring LongPathForm(const std::wstring& path, std::size_t room = 0);

}  // namespace brenlow::platform::win32
