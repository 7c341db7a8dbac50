// core/UnitLock.h in the page. Placeholder until the page's claims land.
#include "core/UnitLock.h"

namespace brenlow {

namespace {
class NoClaims final : public IUnitLocks {
 public:
  UnitClaim Claim(const std::string&) override {
    UnitClaim c;
    c.outcome = UnitClaim::Outcome::Unavailable;
    c.reason = "claims are not kept in the page yet";
    return c;
  }
};
}  // namespace

std::unique_ptr<IUnitLocks> MakeSystemUnitLocks(const std::string&) {
  return std::make_unique<NoClaims>();
}

}  // namespace brenlow
