// platform/ReplaceFile.h on POSIX systems: mkostemp beside the target, fsync,
// rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ReplaceFile.h"

namespace brenlow {

namespace {

mode_t CurrentUmask() {
  // The only way to read it is to set it; nothing else in this program creates
  // files at the same time.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ReplaceOutcome ReplaceWholeFile(const std::string& path, std::string_view data, std::string& reason) {
  auto failed = [&reason](int err) {
    reason = std::strerror(err);
    return ReplaceOutcome::Failed;
  };
  if (path.empty()) return failed(ENOENT);

  // A link is written through: the file it names is replaced and the link
  // stays, as editors do. A link to nothing is refused (its target's folder
  // may not even exist) rather than guessed at.
  std::string target = path;
  struct stat st {};
  bool exists = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (!resolved && errno == ENOENT) {
        std::string to(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        reason = n < 0 ? std::string() : to.substr(0, static_cast<std::size_t>(n));
        return ReplaceOutcome::DanglingLink;
      }
      if (!resolved) return failed(errno);
      target = resolved;
      std::free(resolved);
      if (::stat(target.c_str(), &st) != 0) return failed(errno);
    }
    exists = true;
  } else if (errno != ENOENT) {
    return failed(errno);
  }
  // A device, a FIFO, a folder...: renaming over it would destroy it (as root,
  // even /dev/null), and writing into it is not what "a file" means.
  if (exists && !S_ISREG(st.st_mode)) {
    reason = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return ReplaceOutcome::NotRegular;
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());

  // Beside the target, so the rename stays on one file system. mkostemp makes
  // a fresh name with O_CREAT|O_EXCL: a planted file or link of that name is
  // never opened, let alone followed.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Room for the dot and the random part within the usual 255-byte name limit.
  std::string temp = folder + "." + base.substr(0, 200) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failed(errno);

  auto abandon = [&](int err, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return failed(err);
  };
  if (!WriteAll(fd, data) || ::fchmod(fd, mode) != 0) return abandon(errno, true);
  // The owner too, where we may set it (as root on another user's file);
  // elsewhere the file becomes ours, as any rewrite makes it.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    (void)!::fchown(fd, st.st_uid, st.st_gid);
  if (::fsync(fd) != 0) return abandon(errno, true);
  if (::close(fd) != 0) return abandon(errno, false);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno, false);

  // The rename itself reaches the disk with its folder; a folder that cannot
  // be synced (some file systems) still holds the new file.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ReplaceOutcome::Written;
}

}  // namespace brenlow
