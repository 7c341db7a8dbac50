// One driver per unit: the system's claims between real processes of any
// environment and user, and the names they go by.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/UnitLock.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

// A scope of this test run's own: runs at once never meet each other's claims.
std::string Scope() { return "test-" + std::to_string(getpid()); }

// In a child process, after `setup` (another environment, another user):
// claims `port` and reports the outcome ('y' taken, 'n' held elsewhere, 'u'
// unavailable) on the pipe; holds the claim until killed when `hold`.
pid_t ClaimInChild(const std::string& scope, const std::string& port, bool hold,
                   const std::function<void()>& setup, char& outcome) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    setup();
    const UnitClaim claim = MakeSystemUnitLocks(scope)->Claim(port);
    const char c = claim.outcome == UnitClaim::Outcome::Taken           ? 'y'
                   : claim.outcome == UnitClaim::Outcome::HeldElsewhere ? 'n'
                                                                        : 'u';
    (void)!write(ready[1], &c, 1);
    if (hold)
      for (;;) pause();
    _exit(0);
  }
  close(ready[1]);
  outcome = 0;
  if (child > 0 && read(ready[0], &outcome, 1) != 1) outcome = '?';
  close(ready[0]);
  if (!hold && child > 0) waitpid(child, nullptr, 0);
  return child;
}

// Another environment: no runtime folder, another home and temporary folder
// (cron, sudo, an ssh shell beside the desktop).
void ElsewhereEnvironment() {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("HOME", "/nonexistent", 1);
  setenv("TMPDIR", "/nonexistent", 1);
}

TEST(UnitLockName, SafeAndDistinctWhateverThePortIsCalled) {
  const std::string longA(300, 'a');
  const std::string names[] = {
      "unit-in:unit-in",
      "Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0",
      "../../etc/passwd",
      "a/b",
      "a%2Fb",
      "/",
      "..",
      "",
      "\xC3\xBC"
      "ber\n",
      longA,
      longA + "b",
      std::string(600, '/'),
  };
  std::set<std::string> seen;
  for (const auto& port : names) {
    const std::string name = UnitLockName(port);
    EXPECT_LE(name.size(), 200u) << port;
    EXPECT_EQ(name.rfind("brenlow-unit-", 0), 0u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789-_.%~"),
              std::string::npos)
        << name;
    EXPECT_EQ(UnitLockName(port), name) << "the same port, the same name";
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), std::size(names)) << "two ports share a claim";
}

TEST(UnitLock, OneHolderAcrossProcessesAndNoneAfterItDies) {
  const std::string scope = Scope();
  auto locks = MakeSystemUnitLocks(scope);

  // Another process claims the unit and keeps it until it is killed.
  char c = 0;
  const pid_t child = ClaimInChild(scope, "unit-in:unit-in", true, [] {}, c);
  ASSERT_GT(child, 0);
  EXPECT_EQ(c, 'y');

  EXPECT_EQ(locks->Claim("unit-in:unit-in").outcome, UnitClaim::Outcome::HeldElsewhere);
  // Another unit is free.
  EXPECT_EQ(locks->Claim("other-in:other-in").outcome, UnitClaim::Outcome::Taken);

  // SIGKILL leaves no stale claim.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  UnitClaim mine = locks->Claim("unit-in:unit-in");
  ASSERT_EQ(mine.outcome, UnitClaim::Outcome::Taken) << mine.reason;
  // Long names that share their start are two units, and each is held once.
  const std::string stem(150, 'p');
  UnitClaim a = locks->Claim(stem + "-a"), b = locks->Claim(stem + "-b");
  EXPECT_EQ(a.outcome, UnitClaim::Outcome::Taken) << a.reason;
  EXPECT_EQ(b.outcome, UnitClaim::Outcome::Taken) << b.reason;
  EXPECT_EQ(locks->Claim(stem + "-a").outcome, UnitClaim::Outcome::HeldElsewhere);
  // Within one process too a claim is held once, and given back when dropped.
  EXPECT_EQ(locks->Claim("unit-in:unit-in").outcome, UnitClaim::Outcome::HeldElsewhere);
  mine.lock.reset();
  EXPECT_EQ(locks->Claim("unit-in:unit-in").outcome, UnitClaim::Outcome::Taken);
}

// A claim is the machine's: a process with another environment, or of
// another user, respects it, and cannot take it; either way round.
TEST(UnitLock, EveryEnvironmentAndEveryUserRespectsAClaim) {
  const std::string scope = Scope();
  auto locks = MakeSystemUnitLocks(scope);
  TempDir runtime;  // this process's runtime folder; the child has none
  chmod(runtime.path().c_str(), 0700);
  const char* old = getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  UnitClaim mine = locks->Claim("Unit Port");
  ASSERT_EQ(mine.outcome, UnitClaim::Outcome::Taken) << mine.reason;
  char c = 0;
  ClaimInChild(scope, "Unit Port", false, ElsewhereEnvironment, c);
  EXPECT_EQ(c, 'n') << "a process with another environment took a held claim";
  mine.lock.reset();
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");

  // Another user (as root: nobody).
  if (geteuid() != 0) GTEST_SKIP() << "another user needs root to become";
  auto asNobody = [] {
    (void)!setgid(65534);
    (void)!setuid(65534);
  };
  mine = locks->Claim("Unit Port");
  ASSERT_EQ(mine.outcome, UnitClaim::Outcome::Taken);
  ClaimInChild(scope, "Unit Port", false, asNobody, c);
  EXPECT_EQ(c, 'n') << "another user took a held claim";
  mine.lock.reset();
  const pid_t child = ClaimInChild(scope, "Unit Port", true, asNobody, c);
  ASSERT_GT(child, 0);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(locks->Claim("Unit Port").outcome, UnitClaim::Outcome::HeldElsewhere)
      << "another user's claim was not respected";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(locks->Claim("Unit Port").outcome, UnitClaim::Outcome::Taken);
}

}  // namespace
}  // namespace brenlow::test
