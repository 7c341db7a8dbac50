// The working folder's file list as rows to compare: "name", or the name
// with why it is not offered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Folder.h"

namespace brenlow::test {

inline std::vector<std::string> ListedRows() {
  std::vector<FolderFile> files;
  EXPECT_TRUE(ListHexFiles(files));
  std::vector<std::string> rows;
  for (const FolderFile& f : files) {
    switch (f.access) {
      case FolderFile::Access::ReadWrite: rows.push_back(f.name); break;
      case FolderFile::Access::ReadOnly: rows.push_back(f.name + " (read-only)"); break;
      case FolderFile::Access::Unreadable: rows.push_back(f.name + " (cannot be read)"); break;
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace brenlow::test
