// Talking to a JACK server: our clients opened quietly under names no other
// client uses, and no call that waits on the server without a bound.
//
// libjack has no timeout of its own. Against a stopped server (SIGSTOP, a
// debugger, a frozen machine) every call that asks the server something
// waits for as long as it stays stopped: opening and closing a client,
// activating and deactivating it, registering and removing a port,
// connecting. Such calls go through Call/Ask: they run on one thread of
// their own, and their caller waits at most kServerBound. A call not back
// by then is given up on; it may still finish later, when the server runs
// again, so it captures only what outlives it (values, or state kept
// forever). Until it has finished the server counts as silent, and further
// calls give up at once instead of waiting out the bound again.
//
// A client on which a call was given up on is in a state nobody knows: it is
// never used again and never closed (closing would queue behind the stuck
// call, and the callbacks it may still run need their state): KeepForever.
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace midi::jack {

// A normal call takes some milliseconds, a few hundred on a loaded machine
// under a sanitizer; a server that has not answered in this long is treated
// as stopped. A synchronous server is also held up by any client that is
// late, ours or another program's: while one client was stopped, another
// client's open took 80 to 94 s here. Such a server is late, not gone: the
// services say so (MidiSystems::late), and the next open after it answers
// again works.
inline constexpr auto kServerBound = std::chrono::seconds(3);

// Runs `call` on the JACK call thread; true once it has returned. False when
// the server is silent: `call` did not run, or it did not return within
// kServerBound and is given up on; then, if it returns after all, `late`
// runs after it on that thread.
bool Call(std::function<void()> call, std::function<void()> late = nullptr);

// Call for a result: nothing when the server did not answer in time.
template <class F>
auto Ask(F call) -> std::optional<decltype(call())> {
  using R = decltype(call());
  auto result = std::make_shared<R>();  // outlives a call given up on
  if (!Call([call, result] { *result = call(); })) return std::nullopt;
  return *result;
}

// A call given up on is still waiting in libjack.
bool ServerSilent();

// A new client, not active; nullptr when no server answers. A client that
// arrives after its caller gave up is closed as soon as it does (a client
// left unclosed stalls a synchronous server for about 20 s).
jack_client_t* OpenClient();

// Whether `name` ("client:port") is a port of a client made here (in any
// process): those are never offered as devices.
bool IsOurPort(const std::string& name);

// Where the state of a client left unclosed stays, for the callbacks it may
// still run (a little memory, once per server lost or stopped).
template <class State>
void KeepForever(std::unique_ptr<State> state) {
  static auto* kept = new std::vector<std::unique_ptr<State>>;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(std::move(state));
}

}  // namespace midi::jack
