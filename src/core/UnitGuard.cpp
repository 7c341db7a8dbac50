#include "core/UnitGuard.h"

namespace brenlow {

bool UnitGuard::Claim(const std::string& port) {
  if (!m_locks || port.empty()) return true;
  // A repeated press before the unit confirmed keeps the claim it made.
  if (m_lock && m_port == port) return true;
  m_lock.reset();
  UnitClaim claim = m_locks->Claim(port);
  switch (claim.outcome) {
    case UnitClaim::Outcome::Taken:
      m_lock = std::move(claim.lock);
      m_port = port;
      return true;
    case UnitClaim::Outcome::HeldElsewhere: return false;
    case UnitClaim::Outcome::Unavailable: return true;
  }
  return true;
}

}  // namespace brenlow
