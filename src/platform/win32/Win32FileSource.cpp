// core/FileSource.h on Windows: CreateFileW/ReadFile on the UTF-8 path made
// wide, so any name the user can type opens, and files past 4 GB read whole.
#include <windows.h>

#include <algorithm>
#include <string>

#include "core/FileSource.h"
#include "platform/win32/Utf16.h"

namespace brenlow {

namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// The reasons users see on Linux for the same faults, so that both builds
// say the same; the system's own words for the rest.
std::string Reason(DWORD code, const std::wstring& path) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return "No such file or directory";
    case ERROR_ACCESS_DENIED: {
      // A folder cannot be opened as a file: Windows calls that access denied.
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "Is a directory";
      return "Permission denied";
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "another program has the file open and lets no one read it";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    default: break;
  }
  return platform::win32::SystemWords(code);
}

// After a sharing violation: true when the file opens once writers are let
// be, so the one who holds it is writing it.
bool OpenForWritingElsewhere(const std::wstring& path) {
  const HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

class Win32FileSource final : public IFileSource {
 public:
  Win32FileSource(HANDLE file, std::uint64_t size) : m_file(file), m_size(size) {}
  ~Win32FileSource() override { CloseHandle(m_file); }
  Win32FileSource(const Win32FileSource&) = delete;
  Win32FileSource& operator=(const Win32FileSource&) = delete;

  std::uint64_t Size() const override { return m_size; }

  std::int64_t Read(char* buffer, std::size_t count, std::string* error) override {
    // One ReadFile moves at most 4 GB - 1; a short read is no end.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, DWORD{1} << 30));
    DWORD got = 0;
    if (!ReadFile(m_file, buffer, want, &got, nullptr)) {
      if (error) *error = Reason(GetLastError(), {});
      return -1;
    }
    return got;
  }

  bool Stamp(FileStamp& out, std::string* error) override {
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandleEx(m_file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(m_file, &size)) {
      if (error) *error = Reason(GetLastError(), {});
      return false;
    }
    out.size = static_cast<std::uint64_t>(size.QuadPart);
    out.modified = basic.LastWriteTime.QuadPart;
    out.changed = basic.ChangeTime.QuadPart;
    return true;
  }

  bool Rewind(std::string* error) override {
    if (SetFilePointerEx(m_file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return true;
    if (error) *error = Reason(GetLastError(), {});
    return false;
  }

 private:
  HANDLE m_file;
  std::uint64_t m_size;
};

}  // namespace

std::unique_ptr<IFileSource> OpenFileSource(const std::string& path, std::string* error) {
  auto fail = [error](std::string reason) {
    if (error) *error = std::move(reason);
    return nullptr;
  };
  std::wstring wide;
  if (!Widen(path, wide) || wide.empty() || wide.find(L'\0') != std::wstring::npos)
    return fail("No such file or directory");
  wide = platform::win32::LongPathForm(wide);
  // Writing is denied to others while it is open, so the bytes read are the
  // file's, never half of one version and half of the next. Others may go on
  // reading it, and renaming or deleting it (which leaves these bytes as they
  // are); opening never waits for another program.
  const HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION && OpenForWritingElsewhere(wide))
      return fail("another program has the file open for writing");
    return fail(Reason(code, wide));
  }
  // A pipe, a console or a device (NUL, COM1) is no ordinary file.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return fail("not an ordinary file");
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return fail(Reason(code, wide));
  }
  try {
    return std::make_unique<Win32FileSource>(file, static_cast<std::uint64_t>(size.QuadPart));
  } catch (...) {
    CloseHandle(file);
    throw;
  }
}

std::uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

// Large pages on Windows need a privilege that ordinary users lack and must be
// asked for when the memory is allocated: nothing to hint afterwards.
void HintLargePages(void*, std::size_t) {}

}  // namespace brenlow
