// (temporary, replaced by the helper's version at merge)
#include "core/Folder.h"
#include "core/FileNames.h"
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <strings.h>
namespace brenlow {
bool ListHexFiles(std::vector<FolderFile>& out) {
  out.clear();
  DIR* dir = opendir(".");
  if (!dir) return false;
  while (const dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || name.size() <= 4 || strcasecmp(name.c_str() + name.size() - 4, ".hex") != 0) continue;
    struct stat st;
    if (stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FolderFile f{name};
    if (access(e->d_name, R_OK) != 0) f.access = FolderFile::Access::Unreadable;
    else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) f.access = FolderFile::Access::ReadOnly;
    out.push_back(f);
  }
  closedir(dir);
  return true;
}
std::string WorkingFolder() { char b[PATH_MAX]; return getcwd(b, sizeof b) ? b : ""; }
bool EnterFolder(const std::string& f) { return chdir(f.c_str()) == 0; }
bool ResolveWorkPlace(const std::string& path, WorkPlace* place) {
  if (path.empty()) return false;
  struct stat st; if (stat(path.c_str(), &st) != 0) return false;
  char b[PATH_MAX]; if (!realpath(path.c_str(), b)) return false;
  std::string abs = b;
  if (S_ISDIR(st.st_mode)) { *place = {abs, {}}; return true; }
  auto slash = abs.rfind('/');
  *place = {slash == 0 ? "/" : abs.substr(0, slash), path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1)};
  return true;
}
bool SameFileName(const std::string& a, const std::string& b) { return a == b; }
std::string PathIn(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}
std::string ShownFileName(const std::string& bytes) { return bytes; }
}
