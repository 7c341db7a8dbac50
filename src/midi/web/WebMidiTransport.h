// Web MIDI as a transport: the ports of the MIDIAccess the page was given,
// which src/web/webmidi.js keeps for the module (Module.brenlowMidi).
//
// The page has one thread, so the owning thread is also the driver's: what
// arrives is handed to the sink from the browser's own events, between the
// owner's calls, never during one. Nothing here waits.
#pragma once

#include <memory>

#include "midi/Transport.h"

namespace midi::web {

std::unique_ptr<transport::Transport> MakeWebMidiTransport();

}  // namespace midi::web
