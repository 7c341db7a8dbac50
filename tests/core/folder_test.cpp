// The folder the dialog works in, on real files, as both systems see it
// (posix_folder_test.cpp and tests/windows have what only one has), and the
// names as its file list shows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/FileNames.h"
#include "core/Folder.h"
#include "support/FolderRows.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

namespace fs = std::filesystem;

// Well-formed UTF-8 passes unchanged. Newline, carriage return and tab become two-character
// escapes, while other control bytes and each byte of a malformed sequence become \x and two
// upper-case hex digits. A broken sequence does not swallow what follows: E2 82 and then "a" gives
// \xE2\x82a.
TEST(ShownFileName, EscapesWhatIsNoUtf8OrWouldBreakTheLine) {
  // Some literals are split because a hex escape takes in every hex digit after it: unsplit, \x07
  // would run on into the "de" of "del".
  struct Case {
    std::string bytes, shown;
  } cases[] = {
      {"good.hex", "good.hex"},
      {"caf\xC3\xA9.hex", "caf\xC3\xA9.hex"},                      // é, well-formed
      {"\xF0\x9F\x8E\xB9.hex", "\xF0\x9F\x8E\xB9.hex"},            // past the BMP
      {"a\nb\rc\td.hex", "a\\nb\\rc\\td.hex"},
      {"bell\x07" "del\x7F.hex", "bell\\x07del\\x7F.hex"},
      {"caf\xE9.hex", "caf\\xE9.hex"},                             // Latin-1 é
      {"\xC0\xAF.hex", "\\xC0\\xAF.hex"},                          // overlong '/'
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},                         // overlong, 3 bytes
      {"\xED\xA0\x80.hex", "\\xED\\xA0\\x80.hex"},                 // a surrogate
      {"\xF4\x90\x80\x80.hex", "\\xF4\\x90\\x80\\x80.hex"},        // past U+10FFFF
      {"cut\xE2\x82", "cut\\xE2\\x82"},                            // ends mid-character
      {"\xE2\x82" "a", "\\xE2\\x82a"},                             // broken off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownFileName(c.bytes), c.shown);
  }
}

TEST(Folder, ListsTheHexFilesWithWhetherEachIsOffered) {
  TempDir dir;
  for (const char* name : {"good.hex", "UPPER.HEX", "readonly.hex", "notes.txt", "data.hexdump"})
    dir.Write(name, ":00000001FF\n");
  // A directory is not listed, even with a matching name. The extension must match whole, which
  // leaves out data.hexdump, but in either case, which lets in UPPER.HEX.
  fs::create_directory(dir.path() / "dir.hex");
  const fs::path readonly = dir.path() / "readonly.hex";
  // This replaces all permissions, so the owner's write bit goes too and the row gets its
  // "(read-only)" mark.
  fs::permissions(readonly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Declared after dir and so destroyed before it, ahead of the removal of the temporary tree.
  WorkingIn in(dir.path());
  EXPECT_EQ(ListedRows(),
            (std::vector<std::string>{"UPPER.HEX", "good.hex", "readonly.hex (read-only)"}));
  // Windows deletes no read-only file.
  fs::permissions(readonly, fs::perms::owner_write, fs::perm_options::add);
}

TEST(Folder, EntersAFolderAndSaysWhichItIs) {
  TempDir dir;
  WorkingIn in(fs::current_path());
  ASSERT_TRUE(EnterFolder(dir.path().string()));
  EXPECT_EQ(fs::path(WorkingFolder()), dir.path());
  EXPECT_FALSE(EnterFolder((dir.path() / "missing").string()));
  EXPECT_FALSE(EnterFolder(""));
  // The two refused calls, for a missing folder and an empty path, leave the working folder as it
  // was.
  EXPECT_EQ(fs::path(WorkingFolder()), dir.path());
}

TEST(Folder, ResolvesWhereAPathSaysToWork) {
  TempDir dir;
  dir.Write("good.hex", ":00000001FF\n");
  fs::create_directory(dir.path() / "sub");
  const std::string folder = dir.path().string(), sub = (dir.path() / "sub").string();
  WorkingIn in(dir.path());
  // A path to a folder gives that folder and an empty file name; a path to a file gives its parent
  // and the name. Relative paths start from the working folder, so "sub/../good.hex" ends up as
  // good.hex in the temporary folder itself.
  struct Case {
    std::string path;
    bool found;
    WorkPlace place;
  } cases[] = {
      {folder, true, {folder, ""}},
      {(dir.path() / "good.hex").string(), true, {folder, "good.hex"}},
      {"good.hex", true, {folder, "good.hex"}},
      {"sub/../good.hex", true, {folder, "good.hex"}},
      {"sub", true, {sub, ""}},
      {"sub/", true, {sub, ""}},
      {".", true, {folder, ""}},
      {"missing.hex", false, {}},
      {"sub/missing.hex", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    WorkPlace place;
    ASSERT_EQ(ResolveWorkPlace(c.path, &place), c.found);
    // Where nothing is found, only the false result is checked, not what place holds.
    if (!c.found) continue;
    // Compared as strings, so the spelling counts: "sub/" has to lose its slash and "." has to
    // become the full folder path.
    EXPECT_EQ(place.folder, c.place.folder);
    EXPECT_EQ(place.file, c.place.file);
    if (!place.file.empty()) {
      // Joining the two parts again must lead back to the file in the temporary folder.
      EXPECT_EQ(fs::path(PathIn(place.folder, place.file)), dir.path() / place.file);
    }
  }
}

}  // namespace
}  // namespace brenlow::test
