// core/UnitLock.h on POSIX systems: flock on a file per port in the user's
// runtime folder. flock belongs to the open file, so the system drops the
// claim when the process ends, however it ends; no stale claim outlives a
// crash. Lock files are never removed (removing one races with a process
// that just opened it); they are empty, one per port name, in a folder the
// system clears at logout or boot.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/UnitLock.h"

namespace brenlow {

namespace {

// True when `path` is a folder that only we can write to; else false with
// `reason` set, when given.
bool OwnPrivateFolder(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (reason) *reason = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    if (reason) *reason = path + " is not a folder of this user's alone";
    return false;
  }
  return true;
}

// $XDG_RUNTIME_DIR, the user's runtime folder, when it is set and sound.
// Without one (a session with no login manager, a service), a folder of our
// own under /tmp: per user and private (0700, checked after making it, so
// one planted by another user is refused, never used). Two Brenlows of one
// user see each other as long as both find the same folder, which is the
// case within one login.
std::string LockFolder(std::string& reason) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    if (OwnPrivateFolder(xdg, nullptr)) return xdg;
  }
  const std::string own = "/tmp/brenlow-" + std::to_string(::geteuid());
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = own + ": " + std::strerror(errno);
    return {};
  }
  return OwnPrivateFolder(own, &reason) ? own : std::string{};
}

class FileLock final : public IUnitLock {
 public:
  explicit FileLock(int fd) : m_fd(fd) {}
  ~FileLock() override { ::close(m_fd); }  // closing the file gives up the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int m_fd;
};

class PosixUnitLocks final : public IUnitLocks {
 public:
  UnitClaim Claim(const std::string& port) override {
    UnitClaim claim;
    const std::string folder = LockFolder(claim.reason);
    if (folder.empty()) return claim;
    const std::string path = folder + "/" + UnitLockName(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
      claim.reason = path + ": " + std::strerror(errno);
      return claim;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        claim.outcome = UnitClaim::Outcome::HeldElsewhere;
      } else {
        claim.reason = path + ": " + std::strerror(err);
      }
      return claim;
    }
    claim.outcome = UnitClaim::Outcome::Taken;
    claim.lock = std::make_unique<FileLock>(fd);
    return claim;
  }
};

}  // namespace

std::unique_ptr<IUnitLocks> MakeSystemUnitLocks() { return std::make_unique<PosixUnitLocks>(); }

}  // namespace brenlow
