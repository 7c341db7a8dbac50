// platform/ReplaceFile.h on Windows: a new file of an unpredictable name
// beside the target (CREATE_NEW never opens what is there), flushed, then
// moved over the target in one step. Unlike on POSIX systems a symbolic link
// named as the target is replaced by the file, not written through (links
// are rare on Windows and need a privilege to make).
#include <windows.h>

#include <random>
#include <string>
#include <string_view>

#include "platform/ReplaceFile.h"
#include "platform/win32/Utf16.h"

namespace brenlow {
namespace {

using platform::win32::SystemWords;

// The temporary file's name adds at most this much to the target's path.
constexpr std::size_t kTempRoom = 40;
// And of the target's base name it keeps this much, so that its own name
// stays within a folder entry's 255 characters.
constexpr std::size_t kTempBase = 200;

// A device's name (CON, NUL, COM1, and on some versions "con.hex"): the
// system's full form of it is \\.\NAME, whatever folder it is given in.
bool NamesADevice(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  return got > 0 && got < n && full.rfind(L"\\\\.\\", 0) == 0;
}

// After the system refused to replace `target`: another program holds it
// open, and lets no one replace it, when the file will not even open for
// deleting with everything shared.
std::string RefusedReplace(DWORD error, const std::wstring& target) {
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    const HANDLE h =
        CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    else if (GetLastError() == ERROR_SHARING_VIOLATION) return "another program has the file open";
  }
  return SystemWords(error);
}

}  // namespace

ReplaceOutcome ReplaceWholeFile(const std::string& path, std::string_view data,
                                std::string& reason) {
  std::wstring target;
  if (!platform::win32::Widen(path, target)) {
    reason = "the name is not valid UTF-8";
    return ReplaceOutcome::Failed;
  }
  // A device is no file to replace, whether it answers as one or not.
  if (NamesADevice(target)) return ReplaceOutcome::NotRegular;
  // Long paths, and paths the temporary name makes long, in the form that
  // opens at any length.
  target = platform::win32::LongPathForm(target, kTempRoom);
  // What is there: an ordinary file (through a link, its target) or nothing.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    HANDLE h =
        CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      reason = SystemWords(GetLastError());
      return ReplaceOutcome::Failed;
    }
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK || !known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return ReplaceOutcome::NotRegular;
  } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
    reason = SystemWords(error);
    return ReplaceOutcome::Failed;
  }
  const std::wstring::size_type slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
  std::random_device random;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::wstring temp;
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + L"." + base.substr(0, kTempBase) + L"." + std::to_wstring(random()) +
           L".brenlow-tmp";
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    reason = SystemWords(GetLastError());
    return ReplaceOutcome::Failed;
  }
  DWORD error = 0;
  for (std::size_t done = 0; done < data.size() && !error;) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data.data() + done, chunk, &wrote, nullptr)) error = GetLastError();
    done += wrote;
  }
  if (!error && !FlushFileBuffers(h)) error = GetLastError();
  CloseHandle(h);
  if (!error && !MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = GetLastError();
  if (error) {
    DeleteFileW(temp.c_str());
    reason = RefusedReplace(error, target);
    return ReplaceOutcome::Failed;
  }
  return ReplaceOutcome::Written;
}

}  // namespace brenlow
