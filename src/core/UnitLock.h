// One Brenlow driving a unit at a time, across processes. Two programs that
// both answer a unit's requests corrupt its firmware, and nothing on the MIDI
// side stops the second (on most systems a port can be opened by many), so
// whoever is about to send the start request claims the unit first, keyed by
// the output port's name. The system's part lives in src/platform; the core
// sees only this.
#pragma once

#include <memory>
#include <string>

namespace brenlow {

// A claim on one unit, given up when destroyed, and by the system when the
// process ends however it ends (a crash, SIGKILL): a claim never outlives
// its holder.
class IUnitLock {
 public:
  virtual ~IUnitLock() = default;
};

struct UnitClaim {
  enum class Outcome {
    Taken,          // `lock` holds the claim
    HeldElsewhere,  // another process holds it
    Unavailable,    // the system could not be asked; `reason` says why
  };
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<IUnitLock> lock;
  std::string reason;
};

class IUnitLocks {
 public:
  virtual ~IUnitLocks() = default;
  // Claims the unit behind the output port `port` (its name as listed), at
  // once: never waits for the holder.
  virtual UnitClaim Claim(const std::string& port) = 0;
};

// The name a port's claim goes by in the system (a file name, an object
// name): the same for the same port in every process, and made only of
// letters, digits, '-', '_', '.' and '%', whatever the port's name holds, so
// it can never name a path. At most 200 characters.
std::string UnitLockName(const std::string& port);

// The system's claims (in src/platform), for the programs to hand to their
// core; tests give the core their own or none. One set for the whole
// machine, whoever runs the program and whatever its environment. `scope`
// keeps a set apart from every other: the programs pass none, tests a scope
// of their own, so test runs at once never meet each other's claims.
std::unique_ptr<IUnitLocks> MakeSystemUnitLocks(const std::string& scope = {});

}  // namespace brenlow
