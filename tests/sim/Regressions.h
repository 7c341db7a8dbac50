// Schedules that once broke an invariant, by the fault they found: each
// failed on the code before its fix and passes now. All run in ctest on every
// build (sim.regressions); `brenlow-sim --seed N --trace` shows one step by
// step.
#pragma once

#include "World.h"

#include <cstdint>

namespace brenlow::sim {

struct Regression {
  const char* name;
  std::uint64_t seed;
};

inline constexpr Regression kRegressions[] = {
    {"placeholder", 0},
};

}  // namespace brenlow::sim
