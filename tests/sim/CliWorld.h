// The command line's world in one process on a virtual clock: the real
// `brenlow-cli update` (its port lookup, check, start request and update
// loop) over the fake MIDI layer, a model unit that acts only when the clock
// reaches its next moment, ports that go and come back, a send the link
// refuses, a process stopped for a while (what the unit sends meanwhile kept
// by the MIDI system or dropped, as JACK does), and standard output that
// fails. The invariants are checked as the run goes and on its exit status.
#pragma once

#include <cstdint>
#include <map>

#include "sim/World.h"

namespace brenlow::sim {

// One schedule of the command line's world. With `trace`, its draws and
// every step are printed to standard error.
RunResult RunCliSchedule(std::uint64_t seed, bool trace = false);
// How many schedules so far ended with each exit status (those that broke no
// invariant), for the long runs' figures.
std::map<int, std::uint64_t>& CliExitStatusCounts();

}  // namespace brenlow::sim
