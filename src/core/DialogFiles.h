// The dialog's file list without widgets: the working folder's "*.hex"
// files as the list shows them, sorted as the device lists are, with the
// ones that cannot be offered shown greyed with the reason.
#pragma once

#include <string>
#include <vector>

#include "core/Folder.h"

namespace brenlow {

class DialogFiles {
 public:
  struct Row {
    std::string name;   // the exact name, to open
    std::string shown;  // the name as the list shows it (FileNames.h)
    FolderFile::Access access = FolderFile::Access::ReadWrite;
  };

  // Reads the working folder again.
  void Refill();
  const std::vector<Row>& Rows() const { return m_rows; }
  // The working folder when the list was filled.
  const std::string& Folder() const { return m_folder; }
  // The row of the file `name` (as the system matches names), -1 for none.
  int Find(const std::string& name) const;

  // What the list shows, and its tooltip.
  static std::string Text(const Row& row);
  std::string Tooltip(const Row& row) const;
  // Why a row is not offered ("is read-only", "cannot be read"); empty when it is.
  static std::string WhyNot(const Row& row);

 private:
  std::vector<Row> m_rows;
  std::string m_folder;
};

}  // namespace brenlow
