// The check's reading on Windows: what a Windows user can hand it besides an
// ordinary file (a named pipe, a device), names no code page holds, and
// paths past the old 260-character limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "check/CheckHarness.h"
#include "core/FileScan.h"
#include "core/FileSource.h"
#include "platform/ReplaceFile.h"

namespace brenlow::test {
namespace {

TEST(Win32Files, RefusesNamedPipesAndDevicesWithoutWaiting) {
  // A pipe with no one writing: opening must not wait for a writer.
  const wchar_t* pipeName = L"\\\\.\\pipe\\brenlow-test-pipe";
  const HANDLE pipe =
      CreateNamedPipeW(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const std::string path : {"\\\\.\\pipe\\brenlow-test-pipe", "NUL", "CON"}) {
    ExpectRefused(path);
    CheckRig rig;
    EXPECT_EQ(rig.Check(path), 1);
    EXPECT_EQ(rig.display.boxes, std::vector<std::string>{"Could not open " + path});
  }
  CloseHandle(pipe);
}

// The file is held against writers while it is read, as the dialog's file
// always was: a save meanwhile is refused and the check keeps the file as it
// was. A file another program has open for writing does not open, and the
// reason says so.
TEST(Win32Files, WritersAreDeniedWhileTheFileIsRead) {
  TempDir dir;
  const auto [a, b] = TwoVersions();
  const std::string path = dir.Write("fw.hex", a);
  FileScan scan;
  std::string error;
  int saves = 0, refused = 0;
  const ScanBlockHook save = [&](std::uint64_t, std::uint64_t) {
    ++saves;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << b;
    else ++refused;
    return true;
  };
  ASSERT_TRUE(ScanFile(path, KeepBytes::Yes, scan, &error, 512, save)) << error;
  EXPECT_GT(saves, 0);
  EXPECT_EQ(refused, saves);
  EXPECT_TRUE(std::string(scan.image->begin(), scan.image->end()) == a);

  const std::wstring wide = std::filesystem::path(path).wstring();
  for (const auto& [share, reason] :
       {std::pair<DWORD, std::string>{FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      "another program has the file open for writing"},
        std::pair<DWORD, std::string>{0, "another program has the file open and lets no one "
                                         "read it"}}) {
    const HANDLE other = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(OpenFileSource(path, &error));
    EXPECT_EQ(error, reason);
    CloseHandle(other);
  }
}

TEST(Win32Files, ReasonsReadAsOnLinux) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.hex");
  struct Case {
    std::string path, reason;
  } cases[] = {
      {(dir.path() / "missing.hex").string(), "No such file or directory"},
      {(dir.path() / "no-folder" / "missing.hex").string(), "No such file or directory"},
      {(dir.path() / "folder.hex").string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(OpenFileSource(c.path, &error));
    EXPECT_EQ(error, c.reason);
  }
}

// The check's outcome for `bytes` written under `name` (UTF-8) in `dir`.
void ExpectPassesUnder(const TempDir& dir, const std::u8string& name) {
  const std::filesystem::path file = dir.path() / name;
  {
    std::ofstream out(file, std::ios::binary);
    out << kSmallHex;
  }
  const std::string utf8(reinterpret_cast<const char*>(file.u8string().c_str()));
  CheckRig rig;
  EXPECT_EQ(rig.Check(utf8), 0) << utf8;
  std::string error;
  auto source = OpenFileSource(utf8, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->Size(), std::string(kSmallHex).size());
}

TEST(Win32Files, NamesInAnyScriptOpen) {
  TempDir dir;
  ExpectPassesUnder(dir, u8"Firmware-\u00e9t\u00e9-\u65e5\u672c-\u0416.hex");
  ExpectPassesUnder(dir, u8"\U0001F3B9 keys.hex");  // outside the 16-bit plane
}

TEST(Win32Files, PathsPastTheOld260CharacterLimitOpen) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const std::string path = (deep / "fw.hex").string();
  ASSERT_GT(path.size(), 300u);
  {
    std::ofstream out(deep / "fw.hex", std::ios::binary);
    out << kSmallHex;
  }
  CheckRig rig;
  EXPECT_EQ(rig.Check(path), 0);
}

// A whole file written (normalize's OUT) where the path, or the path of the
// temporary file beside it, passes the old limit: a deep folder, and a name
// near a folder entry's 255 characters in a short one.
TEST(Win32Files, WholeFilesAreWrittenPastTheOld260CharacterLimit) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  for (int i = 0; i < 5; ++i) deep /= std::string(45, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const std::filesystem::path targets[] = {deep / "fw.hex",
                                           dir.path() / (std::string(240, 'n') + ".hex")};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.string().size());
    for (const char* data : {"first\n", "second\n"}) {  // new, then replaced
      std::string reason;
      ASSERT_EQ(ReplaceWholeFile(target.string(), data, reason), ReplaceOutcome::Written) << reason;
      std::ifstream in(target, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
    }
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
      EXPECT_EQ(entry.path().string().find(".brenlow-tmp"), std::string::npos);  // none left
  }
}

// normalize's OUT: a device is no regular file, whether the system answers
// for it as one or not; a file another program holds open says so, and keeps
// what it held.
TEST(Win32Files, AWholeFileIsNeitherADeviceNorAFileAnotherProgramHolds) {
  TempDir dir;
  for (const std::string& device : {std::string("NUL"), std::string("CON"), std::string("COM1"),
                                    (dir.path() / "CON").string()}) {
    SCOPED_TRACE(device);
    std::string reason;
    EXPECT_EQ(ReplaceWholeFile(device, "text\n", reason), ReplaceOutcome::NotRegular) << reason;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  const std::string held = dir.Write("held.hex", "old\n");
  const HANDLE other =
      CreateFileW(std::filesystem::path(held).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  std::string reason;
  EXPECT_EQ(ReplaceWholeFile(held, "new\n", reason), ReplaceOutcome::Failed);
  EXPECT_EQ(reason, "another program has the file open");
  CloseHandle(other);
  std::ifstream in(held, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".brenlow-tmp"), std::string::npos);  // none left
}

TEST(Win32Files, ANameThatIsNoUtf8IsRefusedNotGuessed) {
  std::string error;
  EXPECT_FALSE(OpenFileSource("fw-\xff\xfe.hex", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace brenlow::test
