// MIDI ports on a JACK server, each on a JACK client of its own.
//
// Our own clients rather than RtMidi's JACK backend, which cannot close a
// port safely, and ports close and reopen in every transfer:
// - its output destructor frees the ring buffer that its process callback
//   reads and only then closes the client (a crash in jack_ringbuffer_peek on
//   the JACK thread within a few hundred closes);
// - its closePort() unregisters the port while the client is active, and
//   libjack 1.9.21 walks the client's port list on its notification thread
//   without a lock (a crash in a 200-close stress run).
// So a port is registered only while its client is inactive, the client is
// deactivated before the port is removed, and no port is ever added to or
// removed from an active client.
//
// Clients are kept from one port to the next (Close, then Open again):
// opening a client right after one of the same name closed fails now and
// then and once hung.
//
// A port whose peer goes away (its port removed, its client killed, the
// connection undone by someone else) or whose server shuts down is "gone":
// an output refuses to send, an input tells its sink once.
//
// Every call that waits on the server is bounded (JackClient.h): against a
// stopped server an open fails with MMSYSERR_ERROR and a close returns,
// each within a few seconds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "midi/Transport.h"

namespace midi::jack {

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
  // time, only while open. NODRIVER once the destination is gone, NOMEM when
  // the queue is full (no cycles run).
  MMRESULT Send(const unsigned char* bytes, std::size_t size);
  // The other ports connected to the destination, ours left out; only while
  // open. Read from the graph the client already holds: asks the server
  // nothing.
  std::vector<std::string> OtherSenders() const;
  // The server has shut down, or a call on this client was given up on
  // (JackClient.h): this client can do nothing more.
  bool Dead() const;

  struct State;

 private:
  explicit Output(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// An input: a client, and while open a port connected to one source, handing
// each complete message to its sink on the JACK process thread (system
// exclusive assembled; timing clock, time code and active sensing left out,
// as RtMidi leaves them out).
class Input {
 public:
  static std::unique_ptr<Input> Create();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  MMRESULT Open(const std::string& source, transport::InputSink& sink);
  // Returns once the sink is not called any more.
  void Close();
  bool Dead() const;

  struct State;

 private:
  explicit Input(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace midi::jack
