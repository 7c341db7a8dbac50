// One driver per unit: the system's claims (flock in the user's runtime
// folder) between real processes, and the names they go by.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/UnitLock.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

// Points $XDG_RUNTIME_DIR at `folder` for one test, so tests running at once
// never meet each other's claims.
class RuntimeDir {
 public:
  explicit RuntimeDir(const std::string& folder) {
    if (const char* old = getenv("XDG_RUNTIME_DIR")) m_old = old;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeDir() {
    if (m_old) setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> m_old;
};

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
  TempDir dir;
  const RuntimeDir runtime(dir.path().string());
  auto locks = MakeSystemUnitLocks();

  // Another process claims the unit and keeps it until it is killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const UnitClaim claim = locks->Claim("unit-in:unit-in");
    const char c = claim.outcome == UnitClaim::Outcome::Taken ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y');

  EXPECT_EQ(locks->Claim("unit-in:unit-in").outcome, UnitClaim::Outcome::HeldElsewhere);
  // Another unit is free.
  EXPECT_EQ(locks->Claim("other-in:other-in").outcome, UnitClaim::Outcome::Taken);

  // SIGKILL leaves no stale claim.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  UnitClaim mine = locks->Claim("unit-in:unit-in");
  ASSERT_EQ(mine.outcome, UnitClaim::Outcome::Taken) << mine.reason;
  // Within one process too a claim is held once, and given back when dropped.
  EXPECT_EQ(locks->Claim("unit-in:unit-in").outcome, UnitClaim::Outcome::HeldElsewhere);
  mine.lock.reset();
  EXPECT_EQ(locks->Claim("unit-in:unit-in").outcome, UnitClaim::Outcome::Taken);

  // The claims live in the runtime folder, as files of their own names only.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("brenlow-unit-", 0), 0u) << e.path();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / UnitLockName("unit-in:unit-in")));
}

TEST(UnitLock, ARuntimeFolderOthersMayWriteIsNotUsed) {
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const RuntimeDir runtime(dir.path().string());
  const UnitClaim claim =
      MakeSystemUnitLocks()->Claim("shared-folder-test:" + std::to_string(getpid()));
  // Kept in the private fallback folder instead; never in the open one.
  EXPECT_NE(claim.outcome, UnitClaim::Outcome::HeldElsewhere) << claim.reason;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace brenlow::test
