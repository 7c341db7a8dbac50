#include "midi/Transport.h"

namespace midi::transport {

// Placeholder until the Web MIDI transport lands.
std::vector<std::unique_ptr<Transport>> MakeTransports() { return {}; }

}  // namespace midi::transport
