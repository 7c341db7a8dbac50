// The folder the dialog works in, what only POSIX systems have: modes,
// FIFOs, links, names that are no UTF-8, exact names.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Folder.h"
#include "support/FolderRows.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

namespace fs = std::filesystem;

TEST(PosixFolder, ListsOrdinaryFilesAndLinksToOneOnly) {
  TempDir dir;
  for (const char* name : {"good.hex", ".hidden.hex", "unreadable.hex", "caf\xE9.hex", "a\nb.hex"})
    dir.Write(name, ":00000001FF\n");
  fs::create_directory(dir.path() / "dir.hex");
  ASSERT_EQ(mkfifo((dir.path() / "fifo.hex").c_str(), 0644), 0);
  fs::create_symlink("good.hex", dir.path() / "link.hex");
  fs::create_symlink("missing.hex", dir.path() / "dangling.hex");
  fs::create_symlink("dir.hex", dir.path() / "linkdir.hex");
  ASSERT_EQ(chmod((dir.path() / "unreadable.hex").c_str(), 0), 0);
  WorkingIn in(dir.path());
  std::vector<std::string> rows = ListedRows();
  const auto unreadable = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.rfind("unreadable.hex", 0) == 0;
  });
  ASSERT_NE(unreadable, rows.end());
  const std::string unreadableRow = *unreadable;
  rows.erase(unreadable);
  // The names by their exact bytes, whatever they are.
  EXPECT_EQ(rows, (std::vector<std::string>{"a\nb.hex", "caf\xE9.hex", "good.hex", "link.hex"}));
  if (geteuid() != 0) {
    EXPECT_EQ(unreadableRow, "unreadable.hex (cannot be read)");
    return;
  }
  // Root may read a file of mode 0: the row is seen as another user.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::vector<FolderFile> files;
    if (!ListHexFiles(files)) _exit(1);
    for (const FolderFile& f : files)
      if (f.name == "unreadable.hex") _exit(f.access == FolderFile::Access::Unreadable ? 0 : 1);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "running as root, and cannot become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "as user 65534, unreadable.hex is not listed as unreadable";
}

TEST(PosixFolder, ANameMatchesByItsExactBytes) {
  EXPECT_TRUE(SameFileName("good.hex", "good.hex"));
  EXPECT_FALSE(SameFileName("good.hex", "GOOD.HEX"));
  EXPECT_FALSE(SameFileName("caf\xE9.hex", "caf\xC3\xA9.hex"));
}

TEST(PosixFolder, AWorkingFolderOfAnyLengthIsSaid) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 12; ++i) deep /= std::string(100, static_cast<char>('a' + i));
  fs::create_directories(deep);
  WorkingIn in(fs::current_path());
  ASSERT_TRUE(EnterFolder(deep.string()));
  EXPECT_EQ(WorkingFolder(), deep.string());
}

// Through a link, ".." is the link's target's parent: the place resolved is
// the file the path names, not the one its letters would name once cleaned.
TEST(PosixFolder, APathThroughALinkResolvesToWhatItNames) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub" / "inner");
  dir.Write("sub/only.hex", "the one named");
  dir.Write("only.hex", "another file");
  fs::create_symlink("sub/inner", dir.path() / "jump");
  WorkingIn in(dir.path());
  for (const std::string& path :
       {std::string("jump/../only.hex"), (dir.path() / "jump/../only.hex").string()}) {
    SCOPED_TRACE(path);
    WorkPlace place;
    ASSERT_TRUE(ResolveWorkPlace(path, &place));
    EXPECT_EQ(place.file, "only.hex");
    EXPECT_EQ(place.folder.front(), '/');
    EXPECT_TRUE(fs::equivalent(PathIn(place.folder, place.file), dir.path() / "sub" / "only.hex"));
  }
}

}  // namespace
}  // namespace brenlow::test
