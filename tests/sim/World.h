// The dialog's world in one process on a virtual clock: the real dialog model
// (and the core under it), the fake MIDI layer, a check whose reading takes
// virtual time, a model unit that acts only when the clock reaches its next
// moment, and a scheduler that, from a seed, interleaves the user (the
// model's inputs, at any moment), the devices, the unit and the link. The
// invariants are checked after every step; the first one broken ends the run.
#pragma once

#include <cstdint>
#include <string>

namespace brenlow::sim {

struct RunResult {
  bool ok = true;
  std::string violation;  // the first invariant broken, and where
  int steps = 0;
  // How far the schedule went, to see what the seeds reach.
  struct Reached {
    int starts = 0;          // start requests sent
    int confirmed = 0;       // go codes sent
    int done = 0;            // success shown
    int confirmInCheck = 0;  // the unit confirmed while a repeated press's check ran
    int questions = 0;       // Yes/No boxes asked
    int leftAsked = 0;       // the dialog left by Yes to the question
  } reached;
};

// One schedule. With `trace`, every step is printed to standard error.
RunResult RunSchedule(std::uint64_t seed, bool trace = false);

}  // namespace brenlow::sim
