// core/UnitLock.h on Windows: a named mutex per unit in the session's
// namespace. Windows releases a mutex whose holder ends, however it ends, so
// a claim never outlives its process.
#include <windows.h>

#include <memory>
#include <string>

#include "core/UnitLock.h"
#include "platform/win32/Utf16.h"

namespace brenlow {
namespace {

class Win32UnitLock final : public IUnitLock {
 public:
  explicit Win32UnitLock(HANDLE mutex) : m_mutex(mutex) {}
  ~Win32UnitLock() override {
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
  }

 private:
  HANDLE m_mutex;
};

class Win32UnitLocks final : public IUnitLocks {
 public:
  UnitClaim Claim(const std::string& port) override {
    UnitClaim claim;
    std::wstring name;
    // UnitLockName holds only ASCII letters, digits and "-_.%": always valid.
    platform::win32::Widen("Local\\brenlow-unit-" + UnitLockName(port), name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
      claim.reason = "the system refused a lock (error " + std::to_string(GetLastError()) + ")";
      return claim;
    }
    // A mutex is owned by a thread, and the same thread may take it again:
    // a second claim from this process would pass. The holder keeps it
    // until the claim is given up, which this process does before it
    // claims again (one transfer at a time).
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      claim.outcome = UnitClaim::Outcome::Taken;
      claim.lock = std::make_unique<Win32UnitLock>(mutex);
      return claim;
    }
    CloseHandle(mutex);
    claim.outcome = waited == WAIT_TIMEOUT ? UnitClaim::Outcome::HeldElsewhere
                                           : UnitClaim::Outcome::Unavailable;
    if (waited != WAIT_TIMEOUT)
      claim.reason = "the system refused a lock (error " + std::to_string(GetLastError()) + ")";
    return claim;
  }
};

}  // namespace

std::unique_ptr<IUnitLocks> MakeSystemUnitLocks() { return std::make_unique<Win32UnitLocks>(); }

}  // namespace brenlow
