// The folder the dialog works in, what only Windows has: file attributes,
// short names, names matched without regard to case, drive roots, and
// working folders past the old 260-character limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Folder.h"
#include "support/FolderRows.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

namespace fs = std::filesystem;

// Replaces the file's whole attribute set. A failed ASSERT here leaves only this helper, so the
// calling test goes on.
void SetAttributes(const fs::path& file, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), attributes)) << file.string();
}

TEST(Win32Folder, ListsByAttributesAndShowsReadOnlyFiles) {
  TempDir dir;
  // A "*.hex" search on Windows can also match x.hexdump through its short name (such as X~1.HEX),
  // so the listing must judge the long name.
  for (const char* name : {"good.hex", "hidden.hex", "system.hex", "readonly.hex", "x.hexdump"})
    dir.Write(name, ":00000001FF\n");
  const fs::path utf8 = dir.path() / fs::path(u8"\u00C9t\u00E9.hex");
  {
    std::ofstream out(utf8);
  }
  SetAttributes(dir.path() / "hidden.hex", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(dir.path() / "system.hex", FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(dir.path() / "readonly.hex", FILE_ATTRIBUTE_READONLY);
  WorkingIn in(dir.path());
  // The accented name comes last: its first byte, 0xC3, is above every ASCII letter.
  EXPECT_EQ(ListedRows(), (std::vector<std::string>{"good.hex", "readonly.hex (read-only)",
                                                     "\xC3\x89t\xC3\xA9.hex"}));
  // Windows deletes no read-only, hidden or system file.
  for (const char* name : {"hidden.hex", "system.hex", "readonly.hex"})
    SetAttributes(dir.path() / name, FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Folder, NamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(SameFileName("good.hex", "GOOD.HEX"));
  // In UTF-8 the two letters differ in their second byte (A9 and 89), so folding ASCII letters
  // alone would not match them.
  EXPECT_TRUE(SameFileName("\xC3\xA9t\xC3\xA9.hex", "\xC3\x89T\xC3\x89.HEX"));  // été, ÉTÉ
  EXPECT_FALSE(SameFileName("good.hex", "good.hex2"));
}

TEST(Win32Folder, ResolvesRootsAndSeparators) {
  struct Case {
    std::string path;
    WorkPlace place;
  } cases[] = {
      {"C:\\", {"C:\\", ""}},
      {"C:/", {"C:\\", ""}},
      {"C:\\windows\\", {"C:\\windows", ""}},
      {"c:/windows/system32/..", {"c:\\windows", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WorkPlace place;
    ASSERT_TRUE(ResolveWorkPlace(c.path, &place));
    EXPECT_EQ(place.folder, c.place.folder);
    EXPECT_EQ(place.file, c.place.file);
  }
  // A root already ends in a separator, so none is added.
  EXPECT_EQ(PathIn("C:\\", "a.hex"), "C:\\a.hex");
  EXPECT_EQ(PathIn("C:\\windows", "a.hex"), "C:\\windows\\a.hex");
}

TEST(Win32Folder, AWorkingFolderPastTheOld260CharacterLimitListsAndResolves) {
  TempDir dir;
  fs::path deep = dir.path();
  // Four names of 90 with their separators add 364 characters, past 260 in total though each name
  // is within the 255 allowed.
  for (int i = 0; i < 4; ++i) deep /= std::string(90, static_cast<char>('a' + i));
  const std::wstring longForm = L"\\\\?\\" + deep.wstring();
  ASSERT_TRUE(fs::create_directories(longForm));
  {
    std::ofstream out(fs::path(longForm) / "good.hex");
  }
  {
    // Windows removes no folder that is a working folder, so this scope must end before the
    // removal below.
    WorkingIn back(fs::current_path());
    ASSERT_TRUE(EnterFolder(deep.string()));
    EXPECT_EQ(WorkingFolder(), deep.string());
    EXPECT_EQ(ListedRows(), std::vector<std::string>{"good.hex"});
    WorkPlace place;
    ASSERT_TRUE(ResolveWorkPlace("good.hex", &place));
    EXPECT_EQ(place.folder, deep.string());
    EXPECT_EQ(place.file, "good.hex");
  }
  // TempDir removes by the usual form, which stops at the limit.
  EXPECT_TRUE(DeleteFileW((longForm + L"\\good.hex").c_str()));
  // Deepest first, because RemoveDirectoryW takes only empty folders; dir's own folder is left to
  // TempDir.
  for (fs::path p = deep; p != dir.path(); p = p.parent_path())
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + p.wstring()).c_str())) << p.string();
}

}  // namespace
}  // namespace brenlow::test
