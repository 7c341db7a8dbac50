// MIDI ports on a JACK server, each on a JACK client of its own.
//
// The service layer reaches every other MIDI API through RtMidi. On JACK it
// uses these instead, because RtMidi 5.0's JACK backend (Debian 12) cannot
// close a port safely, and ports close and reopen in every transfer:
// - its output destructor frees the ring buffer that its process callback
//   reads and only then closes the client: SIGSEGV in jack_ringbuffer_peek on
//   the JACK thread, seen here within a few hundred closes;
// - its closePort() unregisters the port while the client is active. libjack
//   1.9.21 walks the client's port list in its latency notification handler,
//   on its own thread and without a lock; a port removed meanwhile crashes it
//   (seen here in a 200-close stress run; jack2 issue #216).
// So here a port is registered while its client is inactive, the client is
// deactivated before the port is removed or anything is released, and no port
// is ever added to or removed from an active client.
//
// Clients are kept from one port to the next (Close, then Open again) rather
// than closed and opened anew: libjack 1.9.21 fails to open about one client
// in a hundred when a client of the same name has just closed (their
// notification sockets share a path), and sometimes hangs. Each client gets a
// name no other client uses: "Brenlow-<process id>-<n>".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiServices.h"

namespace midi::jackmidi {

// Whether a JACK server answers (without starting one, and quietly).
bool ServerAnswers();

// Full names ("client:port") of the MIDI ports a port of ours could send to
// (destinations) or listen to (sources); empty when no server answers.
std::vector<std::string> PortNames(bool destinations);

// Whether `name` is a port of a client made here (in any process).
bool IsOurPort(const std::string& name);

// An output: a client, and while open a port connected to one destination.
class Output {
 public:
  // A client, not yet active; nullptr when no server answers.
  static std::unique_ptr<Output> Create();
  ~Output();  // closes the port first if it is open
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Returns once the connection is in the server's running graph, so nothing
  // sent right after is lost. NODRIVER when `target` is gone.
  MMRESULT Open(const std::string& target);
  // What was sent still leaves; then the client leaves the cycle and the port
  // is removed.
  void Close();
  // Queues one message (1 to 3 bytes) for the next cycle; one caller at a
  // time, only while open. False when the queue is full (no cycles run).
  bool Send(const unsigned char* bytes, std::size_t size);

  struct State;

 private:
  explicit Output(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// An input: a client, and while open a port connected to one source.
// `deliver` is called on the JACK process thread with each complete message
// (system exclusive assembled; timing clock, time code and active sensing
// left out, as RtMidi leaves them out).
class Input {
 public:
  using Deliver = void (*)(void* user, const unsigned char* bytes, std::size_t size);

  static std::unique_ptr<Input> Create();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  MMRESULT Open(const std::string& source, Deliver deliver, void* user);
  // Returns once `deliver` is no longer running and will not be called again.
  void Close();

  struct State;

 private:
  explicit Input(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace midi::jackmidi
