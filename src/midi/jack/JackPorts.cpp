#include "midi/jack/JackPorts.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/jack/JackClient.h"

namespace midi::jack {
namespace {

// How long a close waits for the server to take what was sent, and an open
// for its connection to take effect, before going on regardless.
constexpr auto kServerWait = std::chrono::seconds(2);

// Waits (bounded) until `done` holds, looking again every 100 µs; the server
// moves on in periods of a millisecond or so.
template <class Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kServerWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Lets a close wait out the callbacks on JACK's threads: a callback runs our
// code only between Enter and Leave, and only while open. Close returns once
// none is inside (both sides seq_cst, so one of them sees the other).
class CallbackGate {
 public:
  bool Enter() {
    m_busy.fetch_add(1);
    if (m_open.load()) return true;
    m_busy.fetch_sub(1);
    return false;
  }
  void Leave() { m_busy.fetch_sub(1); }
  void Open() { m_open.store(true); }
  bool Closing() const { return !m_open.load(); }
  void Close() {
    m_open.store(false);
    while (m_busy.load() != 0) std::this_thread::yield();
  }

 private:
  std::atomic<bool> m_open{false};
  std::atomic<int> m_busy{0};
};

// What every client of ours watches: the server going away, and the
// connection of its port being undone (the peer's port removed, its client
// killed, or someone else disconnecting it: nothing would arrive any more).
struct Watch {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;  // changed only while the gate is closed
  std::string peer;             // likewise
  CallbackGate gate;
  std::atomic<bool> dead{false};         // the server shut down
  std::atomic<bool> gone{false};         // this open's peer is gone
  std::atomic<bool> armed{false};        // this open's connection was seen made
  std::atomic<bool> lost{false};         // a call on this client was given up on
  transport::InputSink* sink = nullptr;  // inputs only
  std::atomic<bool> told{false};

  void PeerGone() {
    gone.store(true);
    if (sink && !told.exchange(true)) sink->Vanished();
  }
  static void OnShutdown(void* arg) {
    auto* w = static_cast<Watch*>(arg);
    w->dead.store(true);
    if (!w->gate.Enter()) return;
    w->PeerGone();
    w->gate.Leave();
  }
  // A notice can arrive late: one from before this open (our client's
  // deactivation, another port that had the id our new port now has) must not
  // end it, so a notice counts only once the connection was seen made, and
  // only when it is really undone. It can also arrive early: the server tells
  // us before its next cycle puts the change into the graph we read (seen on
  // a loaded machine), so the graph is read again until it shows the change,
  // a close begins, or the server's usual wait is over.
  static void OnConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    auto* w = static_cast<Watch*>(arg);
    if (connect || !w->gate.Enter()) return;
    if (w->armed.load() &&
        (jack_port_by_id(w->client, a) == w->port || jack_port_by_id(w->client, b) == w->port) &&
        WaitUntil([w] { return !w->StillConnected() || w->gate.Closing(); }) &&
        !w->gate.Closing())
      w->PeerGone();
    w->gate.Leave();
  }
  // Reads the client's copy of the graph (after a pending change), asks the
  // server nothing.
  bool StillConnected() const { return jack_port_connected_to(port, peer.c_str()) != 0; }

  // Set on the inactive client: JACK takes callbacks only before activation.
  bool Install(JackProcessCallback process, void* arg) {
    client = OpenClient();
    if (!client) return false;
    jack_set_process_callback(client, process, arg);
    jack_on_shutdown(client, &Watch::OnShutdown, this);
    jack_set_port_connect_callback(client, &Watch::OnConnect, this);
    return true;
  }

  // A call that asks the server, made bounded (JackClient.h); one given up on
  // leaves this client lost. Each captures the client and values only.
  template <class F>
  auto Ask(F call) {
    auto result = jack::Ask(call);
    if (!result) lost.store(true);
    return result;
  }

  // Registers a port on the inactive client, activates it and connects the
  // port to `other`; returns once the connection is in the running graph.
  MMRESULT Connect(const char* portName, unsigned long flags, const std::string& other) {
    if (dead.load()) return MMSYSERR_NODRIVER;
    if (lost.load()) return MMSYSERR_ERROR;
    gone.store(false);
    told.store(false);
    armed.store(false);
    peer = other;
    const auto registered = Ask([c = client, portName, flags] {
      return jack_port_register(c, portName, JACK_DEFAULT_MIDI_TYPE, flags, 0);
    });
    if (!registered || !*registered) return MMSYSERR_ERROR;
    port = *registered;
    gate.Open();
    const auto activated = Ask([c = client] { return jack_activate(c); });
    if (!activated || *activated != 0) return MMSYSERR_ERROR;
    const auto connected = Ask([c = client, ours = std::string(jack_port_name(port)), other,
                                output = (flags & JackPortIsOutput) != 0] {
      return output ? jack_connect(c, ours.c_str(), other.c_str())
                    : jack_connect(c, other.c_str(), ours.c_str());
    });
    if (!connected) return MMSYSERR_ERROR;
    if (*connected != 0 && *connected != EEXIST) return MMSYSERR_NODRIVER;  // the port is gone
    if (!WaitUntil([&] { return StillConnected() || gone.load(); })) return MMSYSERR_ERROR;
    // Undone between the look above and arming: no notice would count.
    armed.store(true);
    if (!gone.load() && !StillConnected()) PeerGone();
    return gone.load() ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
  }

  // Nothing more to ask of this client: its server shut down, or a call on
  // it was given up on.
  bool Unusable() const { return dead.load() || lost.load(); }

  // Closing a client whose server has gone crashed libjack 1.9.21 here, and
  // its thread may still be running our callbacks: such a client is left as
  // it is, with the state those callbacks read; so is a lost client
  // (JackClient.h). True when the client was closed.
  bool End() {
    if (Unusable()) return false;
    return Call([c = client] { jack_client_close(c); });
  }

  // Out of the cycle first (jack_deactivate returns once the process callback
  // no longer runs and the client gets no more notifications), then the port
  // goes. The port of an unusable client stays as it is.
  void Disconnect() {
    gate.Close();
    if (!port || Unusable()) return;
    if (!Ask([c = client] { return jack_deactivate(c); })) return;
    if (!Ask([c = client, p = port] { return jack_port_unregister(c, p); })) return;
    port = nullptr;
  }
};
}  // namespace

// --- output ------------------------------------------------------------------

// One writer (the sender), one reader (the process callback): a queue of
// short messages, each packed into one word with its length in the top byte.
struct Output::State {
  static constexpr std::uint32_t kCapacity = 4096;  // a power of two
  Watch watch;
  std::array<std::uint32_t, kCapacity> queue{};
  std::atomic<std::uint32_t> head{0};  // next to write
  std::atomic<std::uint32_t> tail{0};  // next to read

  static int Process(jack_nframes_t frames, void* arg) {
    auto* s = static_cast<State*>(arg);
    void* buffer = jack_port_get_buffer(s->watch.port, frames);
    // Cleared every cycle, or the last cycle's events would go out again.
    jack_midi_clear_buffer(buffer);
    std::uint32_t tail = s->tail.load(std::memory_order_relaxed);
    const std::uint32_t head = s->head.load(std::memory_order_acquire);
    while (tail != head) {
      const std::uint32_t word = s->queue[tail % kCapacity];
      const std::size_t size = word >> 24;
      jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, size);
      if (!data) break;  // the port's buffer is full: the rest next cycle
      for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<jack_midi_data_t>(word >> (8 * i));
      ++tail;
    }
    s->tail.store(tail, std::memory_order_release);
    return 0;
  }
};

Output::Output(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<Output> Output::Create() {
  auto state = std::make_unique<State>();
  // The process callback runs only while the client is active, and the
  // client is active only while its port exists.
  if (!state->watch.Install(&State::Process, state.get())) return nullptr;
  return std::unique_ptr<Output>(new Output(std::move(state)));
}

Output::~Output() {
  Close();
  if (!m_state->watch.End()) KeepForever(std::move(m_state));
}

MMRESULT Output::Open(const std::string& target) {
  State& s = *m_state;
  s.head.store(0);
  s.tail.store(0);
  const MMRESULT result = s.watch.Connect("out", JackPortIsOutput, target);
  if (result != MMSYSERR_NOERROR) s.watch.Disconnect();
  return result;
}

void Output::Close() {
  State& s = *m_state;
  if (!s.watch.port || s.watch.Unusable()) return;
  // The queue empties in the next cycle; deactivation lets that cycle end.
  // Without a server, a peer or a server that answers no cycle takes it.
  WaitUntil([&] {
    return s.watch.gone.load() || ServerSilent() ||
           s.tail.load(std::memory_order_acquire) == s.head.load(std::memory_order_relaxed);
  });
  s.watch.Disconnect();
}

MMRESULT Output::Send(const unsigned char* bytes, std::size_t size) {
  State& s = *m_state;
  if (s.watch.gone.load()) return MMSYSERR_NODRIVER;
  if (!s.watch.port || size == 0 || size > 3) return MMSYSERR_ERROR;
  const std::uint32_t head = s.head.load(std::memory_order_relaxed);
  if (head - s.tail.load(std::memory_order_acquire) >= State::kCapacity) return MMSYSERR_NOMEM;
  std::uint32_t word = static_cast<std::uint32_t>(size) << 24;
  for (std::size_t i = 0; i < size; ++i) word |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  s.queue[head % State::kCapacity] = word;
  s.head.store(head + 1, std::memory_order_release);
  return MMSYSERR_NOERROR;
}

std::vector<std::string> Output::OtherSenders() const {
  const Watch& w = m_state->watch;
  std::vector<std::string> others;
  if (!w.port || w.Unusable() || w.gone.load()) return others;
  // Our own port is connected to exactly one destination.
  const char** mine = jack_port_get_connections(w.port);
  if (!mine) return others;
  const std::string target = mine[0] ? mine[0] : "";
  jack_free(mine);
  jack_port_t* destination = target.empty() ? nullptr : jack_port_by_name(w.client, target.c_str());
  if (!destination) return others;
  const std::string ours = jack_port_name(w.port);
  if (const char** senders = jack_port_get_all_connections(w.client, destination)) {
    for (const char** s = senders; *s; ++s)
      if (ours != *s) others.emplace_back(*s);
    jack_free(senders);
  }
  return others;
}

bool Output::Dead() const { return m_state->watch.Unusable(); }

// --- input -------------------------------------------------------------------

struct Input::State {
  static constexpr std::size_t kSysExLimit = 65536;
  Watch watch;
  // System exclusive split over several events (the process thread only).
  std::vector<unsigned char> sysex;
  bool inSysEx = false;

  void Event(const jack_midi_data_t* data, std::size_t size) {
    if (size == 0) return;
    const unsigned char first = data[0];
    if (inSysEx && first >= 0x80 && first != 0xF7 && first < 0xF8) inSysEx = false;  // cut off
    if (first == 0xF0 || (inSysEx && first < 0xF8)) {
      if (first == 0xF0) sysex.clear();
      const std::size_t room = kSysExLimit - sysex.size();
      sysex.insert(sysex.end(), data, data + std::min(size, room));
      inSysEx = data[size - 1] != 0xF7;
      if (!inSysEx) watch.sink->Deliver(sysex.data(), sysex.size());
      return;
    }
    // Timing clock, time code and active sensing: left out, as RtMidi does.
    if (first == 0xF8 || first == 0xF1 || first == 0xFE) return;
    watch.sink->Deliver(data, size);
  }

  static int Process(jack_nframes_t frames, void* arg) {
    auto* s = static_cast<State*>(arg);
    if (!s->watch.gate.Enter()) return 0;
    if (!s->watch.gone.load()) {
      void* buffer = jack_port_get_buffer(s->watch.port, frames);
      const jack_nframes_t count = jack_midi_get_event_count(buffer);
      for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0) s->Event(event.buffer, event.size);
      }
    }
    s->watch.gate.Leave();
    return 0;
  }
};

Input::Input(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<Input> Input::Create() {
  auto state = std::make_unique<State>();
  state->sysex.reserve(State::kSysExLimit);  // no allocation on the JACK thread
  if (!state->watch.Install(&State::Process, state.get())) return nullptr;
  return std::unique_ptr<Input>(new Input(std::move(state)));
}

Input::~Input() {
  Close();
  if (!m_state->watch.End()) KeepForever(std::move(m_state));
}

MMRESULT Input::Open(const std::string& source, transport::InputSink& sink) {
  State& s = *m_state;
  s.watch.sink = &sink;
  s.inSysEx = false;
  const MMRESULT result = s.watch.Connect("in", JackPortIsInput, source);
  if (result != MMSYSERR_NOERROR) Close();
  return result;
}

void Input::Close() { m_state->watch.Disconnect(); }

bool Input::Dead() const { return m_state->watch.Unusable(); }

}  // namespace midi::jack
