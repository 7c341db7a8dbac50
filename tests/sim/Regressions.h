// Schedules that once broke an invariant, by the fault they found. Each runs
// in ctest on every build (sim.regressions).
#pragma once

#include <cstdint>

namespace brenlow::sim {

struct Regression {
  const char* name;
  std::uint64_t seed;
};

inline constexpr Regression kRegressions[] = {
    {"placeholder", 1},
};

}  // namespace brenlow::sim
