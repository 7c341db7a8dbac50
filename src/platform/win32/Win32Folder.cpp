// core/Folder.h on Windows: the wide calls on UTF-8 names made wide, paths
// in the long form where they reach the old 260-character limit; names match
// without regard to case, as Windows' own do.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "core/Folder.h"
#include "platform/win32/Utf16.h"

namespace brenlow {

namespace {

using platform::win32::LongPathForm;
using platform::win32::Narrow;
using platform::win32::Widen;

std::wstring CurrentFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);  // n counts the closing null: room enough on the next call
  }
}

// The long form's prefix taken off, as users write paths.
std::wstring UsualForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring WideIn(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  return folder.back() == L'\\' || folder.back() == L'/' ? folder + name : folder + L"\\" + name;
}

bool EndsInHex(const wchar_t* name) {
  const std::size_t n = std::wcslen(name);
  return n > 4 && CompareStringOrdinal(name + n - 4, 4, L".hex", 4, TRUE) == CSTR_EQUAL;
}

// What opening `path` to read says of it.
enum class Reading { Allowed, Denied, NoDiskFile };
Reading TryReading(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Anything else (another program holding it, say) may pass by the time
  // the check opens it, and the check then says why.
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_ACCESS_DENIED ? Reading::Denied : Reading::Allowed;
  // Under Wine a folder may hold a FIFO, which no attribute tells apart.
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return disk ? Reading::Allowed : Reading::NoDiskFile;
}

}  // namespace

bool ListHexFiles(std::vector<FolderFile>& out) {
  out.clear();
  // By the whole path, so that a working folder past the old limit lists too.
  const std::wstring folder = CurrentFolder();
  if (folder.empty()) return false;
  WIN32_FIND_DATAW fd;
  const HANDLE find = FindFirstFileExW(LongPathForm(WideIn(folder, L"*.hex")).c_str(),
                                       FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  constexpr DWORD kLeftOut = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  do {
    // The pattern also matches by the short 8.3 name ("x.hexdump" as
    // "X~1.HEX"): the name itself must end in ".hex".
    if ((fd.dwFileAttributes & kLeftOut) || !EndsInHex(fd.cFileName)) continue;
    const Reading reading = TryReading(LongPathForm(WideIn(folder, fd.cFileName)));
    if (reading == Reading::NoDiskFile) continue;
    FolderFile file{Narrow(fd.cFileName)};
    if (reading == Reading::Denied)
      file.access = FolderFile::Access::Unreadable;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      file.access = FolderFile::Access::ReadOnly;
    out.push_back(std::move(file));
  } while (FindNextFileW(find, &fd));
  const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  return whole;
}

std::string WorkingFolder() { return Narrow(UsualForm(CurrentFolder()).c_str()); }

bool EnterFolder(const std::string& folder) {
  std::wstring wide;
  return Widen(folder, wide) && !wide.empty() && wide.find(L'\0') == std::wstring::npos &&
         SetCurrentDirectoryW(LongPathForm(wide).c_str());
}

bool ResolveWorkPlace(const std::string& path, WorkPlace* place) {
  std::wstring wide;
  if (!Widen(path, wide) || wide.empty() || wide.find(L'\0') != std::wstring::npos) return false;
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return false;
  full.resize(got);
  const DWORD attributes = GetFileAttributesW(LongPathForm(full).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  full = UsualForm(full);
  // A root keeps its separator ("C:\", "\\server\share\"): without it,
  // "C:" is the folder last used on that drive.
  const auto isRoot = [](const std::wstring& p) {
    if (p.size() == 3 && p[1] == L':') return true;
    if (p.rfind(L"\\\\", 0) != 0) return false;
    const std::size_t server = p.find(L'\\', 2);
    return server != std::wstring::npos && p.find(L'\\', server + 1) == p.size() - 1;
  };
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/') && !isRoot(full))
      full.pop_back();
    *place = {Narrow(full.c_str()), {}};
    return true;
  }
  const std::size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return false;
  const std::wstring withSeparator = full.substr(0, slash + 1);
  const std::wstring folder = isRoot(withSeparator) ? withSeparator : full.substr(0, slash);
  *place = {Narrow(folder.c_str()), Narrow(full.c_str() + slash + 1)};
  return true;
}

bool SameFileName(const std::string& a, const std::string& b) {
  std::wstring wa, wb;
  if (!Widen(a, wa) || !Widen(b, wb)) return a == b;
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string PathIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '\\' || folder.back() == '/' ? folder + name : folder + "\\" + name;
}

}  // namespace brenlow
