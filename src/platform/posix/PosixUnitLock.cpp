// core/UnitLock.h on Linux: a listening socket per unit, bound to a name in
// the abstract socket namespace. That namespace is the machine's (its network
// namespace), not a folder's: every Brenlow finds the same name whatever its
// environment says (XDG_RUNTIME_DIR or none, sudo, cron, ssh), and whoever
// runs it. A name is bound by one socket at a time, and the system frees it
// when the socket closes, however the process ends (a crash, SIGKILL), so no
// stale claim outlives its holder. Nothing lies in the file system that
// another user could remove, replace, link elsewhere or make unreadable, and
// a held name cannot be taken from its holder. Another user can bind a name
// first and so keep us from updating that unit; so can anyone who can open
// the unit's port and send to it, and a unit that two programs drive is the
// harm the claim exists to prevent, so a held name is always respected.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/UnitLock.h"

namespace brenlow {

namespace {

// The abstract name: UnitLockName, or, where that is longer than a socket
// address holds, its start and a hash of the whole port name.
std::string AbstractName(const std::string& port) {
  std::string name = UnitLockName(port);
  constexpr std::size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;  // after the leading NUL
  if (name.size() > kRoom) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : port) h = (h ^ c) * 1099511628211ull;
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    name = name.substr(0, kRoom - 17) + tail;
  }
  return name;
}

class SocketLock final : public IUnitLock {
 public:
  explicit SocketLock(int fd) : m_fd(fd) {}
  ~SocketLock() override { ::close(m_fd); }  // closing the socket frees the name
  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;

 private:
  int m_fd;
};

class PosixUnitLocks final : public IUnitLocks {
 public:
  explicit PosixUnitLocks(std::string scope) : m_scope(std::move(scope)) {}
  UnitClaim Claim(const std::string& port) override {
    UnitClaim claim;
    const std::string name = AbstractName(m_scope.empty() ? port : m_scope + '\n' + port);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] stays NUL
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      claim.reason = std::string("no socket for the unit's claim: ") + std::strerror(errno);
      return claim;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EADDRINUSE) claim.outcome = UnitClaim::Outcome::HeldElsewhere;
      else claim.reason = std::string("the unit's claim: ") + std::strerror(err);
      return claim;
    }
    // Listening, so a holder can be seen as one (ss -xl lists the name);
    // nobody is ever accepted.
    ::listen(fd, 0);
    claim.outcome = UnitClaim::Outcome::Taken;
    claim.lock = std::make_unique<SocketLock>(fd);
    return claim;
  }

 private:
  std::string m_scope;
};

}  // namespace

std::unique_ptr<IUnitLocks> MakeSystemUnitLocks(const std::string& scope) {
  return std::make_unique<PosixUnitLocks>(scope);
}

}  // namespace brenlow
