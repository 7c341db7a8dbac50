// Schedules that once broke an invariant, by the fault they found: each
// failed on the code before its fix and passes now. All run in ctest on every
// build (sim.regressions), as drawn when they were found; `brenlow-sim
// --seed N [--plain] --trace` shows one step by step.
#pragma once

#include "World.h"

#include <cstdint>

namespace brenlow::sim {

struct Regression {
  const char* name;
  std::uint64_t seed;
  // How the seed was drawn when it was found (the later ones by the full draw).
  Variant variant = Variant::Plain;
};

inline constexpr Regression kRegressions[] = {
    // A row kept across a re-list that shortened the list: No to the stop
    // question put back a row that no longer existed.
    {"stale row after a shorter re-list", 6502},
    // A device that sorts above the chosen one: the list showed the pick,
    // the start request went to the old port.
    {"pick ignored after rows moved", 1276},
    // The chosen device gone before the re-list: Update fell back to a
    // device number and asked another device to start.
    {"start request to a device nobody chose", 148},
    // A port chosen again mid-transfer (Yes), and a request of the old
    // unit's still queued: a file character went out.
    {"request in flight from a replaced port", 406},
    // A confirmation handled after the transfer had ended.
    {"unit code outside its phase", 184},
    // Update disabled during the check, focus on Cancel, a second Enter
    // closed the window with a start request out.
    {"leaving with a start request out", 68},
    // The unit's ports gone after the end: the status line said so and the
    // outcome was lost.
    {"outcome wiped by devices going", 556},
    // A confirmation on closed ports: the phase went back to sending.
    {"phase back to sending on closed ports", 123},
    // A port-gone notice started an input the rules leave alone.
    {"gone notice starts an input", 31},
    // The transfer ended while "Stop the transfer?" was open: the question
    // stayed, and its answer acted on a transfer that was over.
    {"stop question outlives its transfer", 288},
    // The output deselected mid-transfer and Yes to the stop question: the
    // transfer was over and the status line still said "Programming".
    {"transfer stopped by a choice still shown running", 105546832278, Variant::Full},
    // A port went during a repeated press's check: the link-lost outcome was
    // buried under the check's own texts.
    {"an ending during the check buried by its texts", 1000203526, Variant::Full},
    // A repeated start request whose send failed: the earlier request's
    // transfer still waited, with an error text and no word of waiting.
    {"a failed repeated request left the transfer waiting", 2000239680, Variant::Full},
};

}  // namespace brenlow::sim
