#include "core/DialogFiles.h"

#include <algorithm>

#include "core/DeviceChoice.h"
#include "core/FileNames.h"

namespace brenlow {

void DialogFiles::Refill() {
  m_folder = WorkingFolder();
  std::vector<FolderFile> files;
  m_rows.clear();
  if (!ListHexFiles(files)) return;
  for (const FolderFile& f : files) m_rows.push_back({f.name, ShownFileName(f.name), f.access});
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [](const Row& a, const Row& b) { return EntryBefore(Text(a), Text(b)); });
}

int DialogFiles::Find(const std::string& name) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i)
    if (SameFileName(m_rows[i].name, name)) return static_cast<int>(i);
  return -1;
}

std::string DialogFiles::Text(const Row& row) {
  switch (row.access) {
    case FolderFile::Access::ReadOnly: return row.shown + " (read-only)";
    case FolderFile::Access::Unreadable: return row.shown + " (cannot be read)";
    case FolderFile::Access::ReadWrite: break;
  }
  return row.shown;
}

std::string DialogFiles::WhyNot(const Row& row) {
  switch (row.access) {
    case FolderFile::Access::ReadOnly: return "is read-only";
    case FolderFile::Access::Unreadable: return "cannot be read";
    case FolderFile::Access::ReadWrite: break;
  }
  return {};
}

std::string DialogFiles::Tooltip(const Row& row) const {
  const std::string path = PathIn(m_folder, row.shown);
  const std::string why = WhyNot(row);
  // A read-only file, or one the user may not read, is shown rather than left
  // out: a folder of such files is not empty, and the user learns what to change.
  return why.empty() ? path : path + "\nNot offered: it " + why + "; only read-write files are.";
}

}  // namespace brenlow
