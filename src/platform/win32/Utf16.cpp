/*
 * Each conversion asks Windows for the length first, then fills a string of exactly that size;
 * error texts are narrowed the same way, and long paths are made absolute before they get their
 * prefix.
 */
#include "platform/win32/Utf16.h"

#include <windows.h>

#include <cwchar>

namespace brenlow::platform::win32 {

bool Widen(const std::string& utf8, std::wstring& out) {
  out.clear();
  if (utf8.empty()) return true;
  // The flag makes malformed input fail instead of becoming replacement characters; the explicit
  // size leaves the terminator uncounted.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                             static_cast<int>(utf8.size()), out.data(), n) == n;
}

std::string Narrow(const wchar_t* utf16, int length) {
  if (!utf16) return {};
  if (length < 0) length = static_cast<int>(std::wcslen(utf16));
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemWords(unsigned long code) {
  wchar_t* text = nullptr;
  // Windows allocates this buffer, so LocalFree must release it once the text is copied.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = n ? Narrow(text, static_cast<int>(n)) : std::string();
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.'))
    words.pop_back();
  return words.empty() ? "error " + std::to_string(code) : words;
}

std::wstring LongPathForm(const std::wstring& path, std::size_t room) {
  // With `room` 12, 247 characters stay as they are (259) and 248 are converted (260).
  if (path.size() + room < MAX_PATH || path.rfind(L"\\\\", 0) == 0) return path;
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  // The first call counts the terminator, the second does not, so success means got < n.
  if (got == 0 || got >= n) return path;
  full.resize(got);
  // The prefix turns off path normalisation, hence the full path. A share, \\server\dir, becomes
  // \\?\UNC\server\dir.
  return full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

}  // namespace brenlow::platform::win32
