// The MIDI systems reached through RtMidi: the ALSA sequencer on Linux,
// CoreMIDI and WinMM elsewhere (JACK has its own room). One transport per
// API that RtMidi has compiled in.
#pragma once

#include <memory>
#include <vector>

#include "midi/Transport.h"

namespace midi::rtmidi {

std::vector<std::unique_ptr<transport::Transport>> MakeRtMidiTransports();

}  // namespace midi::rtmidi
