#include "RtMidiRelease.h"

#include <rtmidi/RtMidi.h>

#include <jack/jack.h>

namespace midi {
namespace {

// RtMidi keeps its backend behind a protected pointer, and the backend keeps
// its JACK client in protected data. A member pointer formed inside a derived
// class is the language's own way to reach a protected member; no object of
// these classes is ever made.
struct RtMidiAccess : RtMidi {
  static MidiApi* Backend(RtMidi& rt) { return rt.*(&RtMidiAccess::rtapi_); }
};
struct MidiApiAccess : MidiApi {
  static void* Data(MidiApi& api) { return api.*(&MidiApiAccess::apiData_); }
};

// The JACK client of a JACK backend, or nullptr when it cannot be known. The
// backend's data is private to RtMidi; in 5.0.0 (read from its JACK code:
// connect() stores the jack_client_open result there, closePort() and the
// process callbacks load it from there) the client handle is its first member.
// Other versions are not assumed to keep that layout.
jack_client_t* JackClientOf(RtMidi& rt, RtMidi::Api api) {
  if (api != RtMidi::UNIX_JACK || RtMidi::getVersion() != "5.0.0") return nullptr;
  MidiApi* backend = RtMidiAccess::Backend(rt);
  if (!backend) return nullptr;
  void* data = MidiApiAccess::Data(*backend);
  return data ? *static_cast<jack_client_t**>(data) : nullptr;
}

template <class Port>
void Release(std::unique_ptr<Port> port) {
  if (!port) return;
  try {
    if (jack_client_t* client = JackClientOf(*port, port->getCurrentApi())) {
      jack_deactivate(client);
      port.reset();  // closePort() and the rest on an inactive client
      return;
    }
    port->closePort();
  } catch (...) {
    // RtMidi reports through its error callback; nothing is expected here.
  }
  port.reset();
}

}  // namespace

void ReleaseRtMidi(std::unique_ptr<RtMidiOut> out) { Release(std::move(out)); }
void ReleaseRtMidi(std::unique_ptr<RtMidiIn> in) { Release(std::move(in)); }

}  // namespace midi
