/*
 * Joins the JACK and RtMidi transports into one list, whose order carries into device numbering.
 */
#include "midi/Transport.h"

#include "midi/jack/JackTransport.h"
#include "midi/rtmidi/RtMidiTransport.h"

namespace midi::transport {

std::vector<std::unique_ptr<Transport>> MakeTransports() {
  std::vector<std::unique_ptr<Transport>> all;
  all.push_back(jack::MakeJackTransport());
  // Each element is moved because a unique_ptr cannot be copied.
  for (auto& t : rtmidi::MakeRtMidiTransports()) all.push_back(std::move(t));
  return all;
}

}  // namespace midi::transport
