// Windows' own MIDI API (WinMM) as a transport: every MIDI device the system
// lists, named as Windows names it (UTF-8).
#pragma once

#include <memory>

#include "midi/Transport.h"

namespace midi::winmm {

std::unique_ptr<transport::Transport> MakeWinMmTransport();

}  // namespace midi::winmm
