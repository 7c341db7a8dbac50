// Finding a MIDI port from what a user typed (a script's --out/--in, a saved
// choice): the one rule every face applies, so a name that works in one works
// in all. Port names as MIDI systems give them carry parts that change when a
// device is plugged again (ALSA's trailing "client:port" numbers), so the
// rule goes from the strictest match to the loosest.
#pragma once

#include <string>
#include <vector>

namespace brenlow {

struct PortName {
  unsigned number = 0;  // the device number ("brenlow-cli ports" prints it)
  std::string name;
};

struct PortMatch {
  enum class Result { Found, NotFound, Ambiguous };
  Result result = Result::NotFound;
  // Found: the one port; Ambiguous: every port that matched at the deciding step.
  std::vector<PortName> ports;
};

// The name without a trailing " <client>:<port>" pair of numbers ("Virtual Raw
// MIDI 0-0:VirMIDI 0-0 16:0" gives "Virtual Raw MIDI 0-0:VirMIDI 0-0");
// other names are returned unchanged.
std::string WithoutClientPort(const std::string& name);

// A plain string of digits is a device number and nothing else: the port
// "brenlow-cli ports" printed beside it, never one whose name merely holds
// those digits (every ALSA name holds digits, and a Windows "MIDIOUT2 (...)"
// is not device 2). A port whose whole name is those digits and that has
// another number makes the match ambiguous (both are listed).
// Any other text: in order, the first step that matches anything decides:
//  1. the exact name;
//  2. the name without its trailing client:port numbers, on either side, so
//     a name copied with yesterday's numbers still finds the port;
//  3. a part of one name, letters of either case.
// Several ports at a step make the match ambiguous.
PortMatch MatchPort(const std::vector<PortName>& ports, const std::string& wanted);

}  // namespace brenlow
