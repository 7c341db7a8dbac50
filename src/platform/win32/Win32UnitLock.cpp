// core/UnitLock.h on Windows: a named mutex per unit in the machine's
// (Global) namespace, so a Brenlow in another session (a remote desktop, a
// service, another user) sees the claim too. Windows releases a mutex whose
// holder ends, however it ends, so a claim never outlives its process; the
// object lives only while a process holds it open, and ours hold it only
// while they hold the claim. Another user's mutex cannot be opened (access
// denied): it is their claim, and it is respected.
#include <windows.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/UnitLock.h"
#include "platform/win32/Utf16.h"

namespace brenlow {
namespace {

// A mutex is owned by a thread, and its owner may take it again: the names
// this process holds are kept here too, so a second claim in the same
// process is refused as one from another process is (as flock does).
std::mutex g_heldMutex;
std::set<std::wstring> g_held;

class Win32UnitLock final : public IUnitLock {
 public:
  Win32UnitLock(HANDLE mutex, std::wstring name) : m_mutex(mutex), m_name(std::move(name)) {}
  ~Win32UnitLock() override {
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
    const std::lock_guard lock(g_heldMutex);
    g_held.erase(m_name);
  }

 private:
  HANDLE m_mutex;
  std::wstring m_name;
};

class Win32UnitLocks final : public IUnitLocks {
 public:
  explicit Win32UnitLocks(std::string scope) : m_scope(std::move(scope)) {}
  UnitClaim Claim(const std::string& port) override {
    UnitClaim claim;
    std::wstring name;
    // UnitLockName holds only ASCII letters, digits and "-_.%": always valid.
    const std::string key = m_scope.empty() ? port : m_scope + '\n' + port;
    platform::win32::Widen("Global\\" + UnitLockName(key), name);
    const std::lock_guard held(g_heldMutex);
    if (g_held.count(name)) {
      claim.outcome = UnitClaim::Outcome::HeldElsewhere;
      return claim;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED) {
      claim.outcome = UnitClaim::Outcome::HeldElsewhere;
      return claim;
    }
    if (!mutex) {
      claim.reason = "the system refused a lock (error " + std::to_string(GetLastError()) + ")";
      return claim;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      claim.outcome = UnitClaim::Outcome::Taken;
      g_held.insert(name);
      claim.lock = std::make_unique<Win32UnitLock>(mutex, name);
      return claim;
    }
    CloseHandle(mutex);
    claim.outcome = waited == WAIT_TIMEOUT ? UnitClaim::Outcome::HeldElsewhere
                                           : UnitClaim::Outcome::Unavailable;
    if (waited != WAIT_TIMEOUT)
      claim.reason = "the system refused a lock (error " + std::to_string(GetLastError()) + ")";
    return claim;
  }

 private:
  std::string m_scope;
};

}  // namespace

std::unique_ptr<IUnitLocks> MakeSystemUnitLocks(const std::string& scope) {
  return std::make_unique<Win32UnitLocks>(scope);
}

}  // namespace brenlow
