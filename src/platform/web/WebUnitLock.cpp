// core/UnitLock.h in the page: claims shared with the site's other tabs,
// kept by the page's script (src/web/claims.js says how, and why a record
// in the browser's storage answers at once where its locks cannot).
#include <emscripten/emscripten.h>

#include <string>
#include <utility>

#include "core/UnitLock.h"

namespace {

// The page's claims, made when the page makes its claims (they start
// watching the site's locks then, so the first claim finds them known).
EM_JS(void, web_claims_start, (), {
  if (!Module.brenlowClaims && typeof BrenlowClaims !== 'undefined') BrenlowClaims.attach(Module);
});

// 0 taken, 1 held elsewhere, 2 unavailable (the reason into `reason`).
EM_JS(int, web_claim, (const char* name, char* reason, int room), {
  var claims = Module.brenlowClaims;
  if (!claims) {
    stringToUTF8('the page has no claims on units', reason, room);
    return 2;
  }
  var outcome = claims.claim(UTF8ToString(name));
  if (outcome == 2) stringToUTF8(claims.reason, reason, room);
  return outcome;
});

EM_JS(void, web_release, (const char* name), {
  if (Module.brenlowClaims) Module.brenlowClaims.release(UTF8ToString(name));
});

}  // namespace

namespace brenlow {
namespace {

class WebUnitLock final : public IUnitLock {
 public:
  explicit WebUnitLock(std::string name) : m_name(std::move(name)) {}
  ~WebUnitLock() override { web_release(m_name.c_str()); }
  WebUnitLock(const WebUnitLock&) = delete;
  WebUnitLock& operator=(const WebUnitLock&) = delete;

 private:
  std::string m_name;
};

class WebUnitLocks final : public IUnitLocks {
 public:
  explicit WebUnitLocks(std::string scope) : m_scope(std::move(scope)) { web_claims_start(); }
  UnitClaim Claim(const std::string& port) override {
    UnitClaim claim;
    std::string name = UnitLockName(m_scope.empty() ? port : m_scope + '\n' + port);
    char reason[256] = {};
    switch (web_claim(name.c_str(), reason, sizeof reason)) {
      case 0:
        claim.outcome = UnitClaim::Outcome::Taken;
        claim.lock = std::make_unique<WebUnitLock>(std::move(name));
        break;
      case 1: claim.outcome = UnitClaim::Outcome::HeldElsewhere; break;
      default:
        claim.outcome = UnitClaim::Outcome::Unavailable;
        claim.reason = reason;
        break;
    }
    return claim;
  }

 private:
  std::string m_scope;
};

}  // namespace

std::unique_ptr<IUnitLocks> MakeSystemUnitLocks(const std::string& scope) {
  return std::make_unique<WebUnitLocks>(scope);
}

}  // namespace brenlow
