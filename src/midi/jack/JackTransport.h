// JACK as a transport: our own clients (JackPorts.h says why), one client
// kept for listing, and idle port clients kept for the next open.
#pragma once

#include <memory>

#include "midi/Transport.h"

namespace midi::jack {

std::unique_ptr<transport::Transport> MakeJackTransport();

}  // namespace midi::jack
