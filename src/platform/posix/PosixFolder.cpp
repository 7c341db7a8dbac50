// core/Folder.h on POSIX systems: names are the file system's bytes, matched
// exactly; read straight from the directory, so a name that is no valid UTF-8
// is listed too and opened by its exact bytes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/Folder.h"

namespace brenlow {

namespace {

bool EndsInHex(const std::string& name) {
  if (name.size() <= 4) return false;
  static const char kHex[] = ".hex";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[name.size() - 4 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHex[i]) return false;
  }
  return true;
}

// `path` made absolute against the working folder, with "." and ".." taken
// out and separators single, as a user expects to see it.
std::string Cleaned(const std::string& path) {
  const std::string whole = path[0] == '/' ? path : WorkingFolder() + "/" + path;
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool ListHexFiles(std::vector<FolderFile>& out) {
  out.clear();
  DIR* dir = opendir(".");
  if (!dir) return false;
  // Read-write is the file's own mode, whoever owns it: a file with no write
  // bit is read-only; one the user may read but not write is offered (it
  // only has to be read).
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name[0] != '.' && EndsInHex(name)) {
      struct stat st;
      if (stat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) {
        FolderFile file{name};
        if (access(entry->d_name, R_OK) != 0)
          file.access = FolderFile::Access::Unreadable;
        else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
          file.access = FolderFile::Access::ReadOnly;
        out.push_back(std::move(file));
      }
    }
    errno = 0;
  }
  const bool whole = errno == 0;
  closedir(dir);
  return whole;
}

std::string WorkingFolder() {
  std::string buf(256, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  return buf;
}

bool EnterFolder(const std::string& folder) {
  return !folder.empty() && folder.find('\0') == std::string::npos && chdir(folder.c_str()) == 0;
}

bool ResolveWorkPlace(const std::string& path, WorkPlace* place) {
  struct stat named;
  if (path.empty() || path.find('\0') != std::string::npos || stat(path.c_str(), &named) != 0)
    return false;
  // Cleaning is by the letters: through a link, ".." may name another
  // folder than the system's. Then the path stays as given, made absolute.
  std::string whole = Cleaned(path);
  struct stat cleaned;
  if (stat(whole.c_str(), &cleaned) != 0 || !SameObject(named, cleaned))
    whole = path[0] == '/' ? path : WorkingFolder() + "/" + path;
  if (S_ISDIR(named.st_mode)) {
    *place = {whole, {}};
    return true;
  }
  const std::size_t slash = whole.rfind('/');
  *place = {slash == 0 ? "/" : whole.substr(0, slash), whole.substr(slash + 1)};
  return true;
}

bool SameFileName(const std::string& a, const std::string& b) { return a == b; }

std::string PathIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace brenlow
