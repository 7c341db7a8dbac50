// The dialog's world in one process on a virtual clock: the real core and the
// dialog's device lists (DeviceChoice), the fake MIDI layer, a model unit that
// acts only when the clock reaches its next moment, and a scheduler that, from
// a seed, interleaves the user, the devices, the unit and the link. The
// invariants are checked after every step; the first one broken ends the run.
#pragma once

#include <cstdint>
#include <string>

namespace brenlow::sim {

struct RunResult {
  bool ok = true;
  std::string violation;  // the first invariant broken, and where
  int steps = 0;
};

// How a schedule is drawn from its seed.
enum class Variant {
  // Half of the seeds (a second stream of the seed decides) also let the
  // world act while the check reads the file, as the dialog's window
  // handles its events then.
  Full,
  // Never during the check: the schedules as the named regression seeds were
  // first found (their draws stay the same).
  Plain,
};

// One schedule. With `trace`, every step is printed to standard error.
RunResult RunSchedule(std::uint64_t seed, bool trace = false, Variant variant = Variant::Full);

}  // namespace brenlow::sim
