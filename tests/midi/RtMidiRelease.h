// Ending an RtMidi port object on JACK without crashing the process.
//
// The service layer does not use RtMidi's JACK backend (see
// src/midi/jack/JackPorts.h), but the tests' far end does, and needs a safe
// way to end such objects. Two traps
// meet there (RtMidi 5.0, libjack 1.9.21):
// - MidiOutJack's destructor frees the ring buffer its process callback reads
//   and only then closes the client;
// - closePort() unregisters the port while the client is active, racing
//   libjack's latency notification thread, which walks the port list.
// These functions take the JACK client out of the server's cycle first
// (jack_deactivate returns once neither callback can run) and only then let
// RtMidi close the port and destroy the object. For an output, RtMidi's
// closePort then waits for one process cycle that no longer comes (up to one
// second), and a message handed to it within the last cycle may not go out.
// Objects of other APIs are just closed and destroyed.
#pragma once

#include <memory>

class RtMidiIn;
class RtMidiOut;

namespace midi {

void ReleaseRtMidi(std::unique_ptr<RtMidiOut> out);
void ReleaseRtMidi(std::unique_ptr<RtMidiIn> in);

}  // namespace midi
