// What the MIDI systems' state says in words, the same on the terminal and
// in the dialog.
#pragma once

#include <string>

#include "midi/MidiServices.h"

namespace brenlow {

// The systems that did not answer in time ("JACK does not answer in time:
// its server may be overloaded or stopped; try again in a moment, or
// restart it"), empty when none.
inline std::string LateSystems(const midi::MidiSystems& systems) {
  const auto& late = systems.late;
  if (late.empty()) return {};
  std::string names;
  for (const auto& name : late) names += (names.empty() ? "" : " and ") + name;
  // A server that is only busy answers again by itself; one that stopped
  // needs its user.
  return names + (late.size() > 1 ? " do" : " does") +
         " not answer in time: its server may be overloaded or stopped; try again in a moment, "
         "or restart it";
}

}  // namespace brenlow
