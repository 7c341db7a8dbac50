// The core's hold on the unit it drives (UnitLock.h): claimed before the
// start request, kept across a repeated request to the same port, given up
// when the ports close.
#pragma once

#include <memory>
#include <string>

#include "core/UnitLock.h"

namespace brenlow {

class UnitGuard {
 public:
  // Without locks (tests, by default) nothing is claimed. `locks` must outlive the guard.
  void SetLocks(IUnitLocks* locks) { m_locks = locks; }
  // Claims the unit behind the output `port`; false when another process
  // holds it. A system that cannot keep claims (no private folder to keep
  // them in) does not stop the update: the claim guards against a second
  // Brenlow, it is no condition of updating.
  bool Claim(const std::string& port);
  void Release() { m_lock.reset(); }

 private:
  IUnitLocks* m_locks = nullptr;
  std::unique_ptr<IUnitLock> m_lock;
  std::string m_port;  // the port m_lock is for
};

}  // namespace brenlow
