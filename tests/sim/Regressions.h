// Schedules that break an invariant when the fault they are named for comes
// back: each was found by putting its fault back into the code and running
// fresh schedules, and passes on the code as it is. All run in ctest on every
// build (sim.regressions); `brenlow-sim --seed N --trace` shows one step by
// step. A change to how the world draws its schedules changes what a seed
// does: the seeds are then found again the same way.
#pragma once

#include "World.h"

#include <cstdint>

namespace brenlow::sim {

struct Regression {
  const char* name;
  std::uint64_t seed;
};

inline constexpr Regression kRegressions[] = {
    // A second press before the unit confirmed; its check closed the file
    // the transfer sends, the confirmation came while that check ran: the
    // go code went out and the phase stayed Requested (C), then a second
    // start request (B), and every request after it was dropped (A). The
    // wire: 01 5A 01, then nothing.
    {"a confirmation during a repeated press's check", 2},
    // A request still queued from an input port closed since answered by
    // the transfer on the new one.
    {"request in flight from a replaced port", 104625},
    // A unit code handled outside the phase that expects it (a
    // confirmation after the end sent the go code again).
    {"unit code outside its phase", 21},
    // Esc or the close box with a start request out left without asking.
    {"Esc with a start request out leaves unasked", 0},
    // Enter in a list with a start request out ended the dialog as OK.
    {"Enter in a list with a start request out leaves unasked", 5},
    // The transfer ended while "Stop the transfer?" was open: the question
    // stayed, about a transfer that was over.
    {"stop question outlives its transfer", 5},
    // The unit confirmed while the question was open: it still said that
    // the unit had not answered.
    {"the question says what was true in an earlier phase", 13},
    // A port went during a repeated press's check: the check went on and
    // its texts buried the link-lost outcome.
    {"an ending during the check buried by its texts", 186},
    // A repeated start request whose send failed: the earlier request's
    // transfer still waited, with an error text and no word of waiting.
    {"a failed repeated request left the transfer waiting", 14637},
    // The devices re-read after the end: their going replaced the outcome.
    {"outcome wiped by devices going", 13},
    // A port-gone notice started an input the rules leave alone.
    {"gone notice starts an input", 46},
    // The chosen device gone: its open fell back to a device number and
    // asked another device to start.
    {"start request to a device nobody chose", 1},
    // A confirmation whose go code failed: the phase went back to sending
    // on closed ports.
    {"phase back to sending on closed ports", 213},
    // A port chosen again mid-transfer (Yes): the transfer was over and the
    // status line still said "Programming".
    {"transfer stopped by a choice still shown running", 34916},
    // The chosen unit left and came back under its name: the lists showed
    // it chosen, and the press said no device was selected.
    {"unit back under its name, and the press says none is chosen", 1},
    // A pick taken while a box was open.
    {"input taken while a box is open", 0},
    // A drop taken while the check read the file.
    {"drop taken during a check", 2},
    // The check passed while the user was asked whether to stop: the start
    // request went out before the answer.
    {"start request while asked whether to stop", 0},
    // With a start request out, the file list still took a pick: it showed
    // another file (or none) while the unit was sent the one it was asked
    // to take.
    {"file list open with a start request out", 2},
    // With a start request out, a drop changed the folder.
    {"folder changed with a start request out", 5},
    // A transfer stopped by clearing a port's choice still said to press
    // "Update Firmware", and the press said no device was selected.
    {"stopped by clearing a port, and told to press Update", 39},
};

}  // namespace brenlow::sim
