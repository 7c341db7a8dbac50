// Opening our JACK clients: quietly, under names no other client uses, and
// never waiting on a server without a bound.
#pragma once

#include <jack/jack.h>

#include <string>

namespace midi::jack {

// A new client, not active; nullptr when no server answers. jack_client_open
// has no timeout of its own and waits for minutes on a stopped server, so it
// runs on a thread of its own and is given up after kOpenBound; the thread
// then closes what it got whenever the server answers, and until it has,
// further opens give up at once (the server is still silent).
jack_client_t* OpenClient();

// Whether `name` ("client:port") is a port of a client made here (in any
// process): those are never offered as devices.
bool IsOurPort(const std::string& name);

}  // namespace midi::jack
