// The unit claim on Windows: a mutex in the machine's namespace, held once,
// and one that cannot be opened (another user's) is that user's claim.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/UnitLock.h"

namespace brenlow::test {
namespace {

TEST(Win32UnitLock, HeldOnceInTheMachinesNamespace) {
  const std::string scope = "win-test-" + std::to_string(GetCurrentProcessId());
  const auto locks = MakeSystemUnitLocks(scope);
  UnitClaim mine = locks->Claim("Unit Port");
  ASSERT_EQ(mine.outcome, UnitClaim::Outcome::Taken) << mine.reason;
  EXPECT_EQ(locks->Claim("Unit Port").outcome, UnitClaim::Outcome::HeldElsewhere);
  mine.lock.reset();
  EXPECT_EQ(locks->Claim("Unit Port").outcome, UnitClaim::Outcome::Taken);
}

// (Wine lets anyone open such a mutex: there the test says so and skips.)
TEST(Win32UnitLock, AnotherUsersClaimIsRespected) {
  const std::string scope = "win-test-" + std::to_string(GetCurrentProcessId());
  const auto locks = MakeSystemUnitLocks(scope);
  // Another user's claim: the mutex of that name exists, and its security
  // (an empty access list) lets nobody else open it.
  const std::string name = "Global\\" + UnitLockName(scope + '\n' + "Other Port");
  ACL acl;
  ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  const HANDLE other = CreateMutexA(&sa, FALSE, name.c_str());
  ASSERT_NE(other, nullptr);
  // What the system says to a process that may not open it.
  const HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  if (again) {
    CloseHandle(again);
    CloseHandle(other);
    GTEST_SKIP() << "this system lets anyone open a mutex with an empty access list";
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(locks->Claim("Other Port").outcome, UnitClaim::Outcome::HeldElsewhere);
  CloseHandle(other);
  EXPECT_EQ(locks->Claim("Other Port").outcome, UnitClaim::Outcome::Taken);
}

}  // namespace
}  // namespace brenlow::test
