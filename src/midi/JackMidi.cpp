#include "midi/JackMidi.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace midi::jackmidi {
namespace {

constexpr const char* kClientBase = "Brenlow";

// How long a close waits for the server to take what was sent, and an open
// for its connection to take effect, before going on regardless.
constexpr auto kServerWait = std::chrono::seconds(2);

// A client under a name no other client uses (see the header).
jack_client_t* OpenClient() {
  static std::atomic<unsigned> counter{0};
  const std::string name = std::string(kClientBase) + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  jack_status_t status{};
  return jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                          &status);
}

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

// Registers a port on the inactive client, activates it and connects the
// port to `other`; returns once the connection is in the running graph.
MMRESULT Connect(jack_client_t* client, jack_port_t** port, const char* portName,
                 unsigned long flags, const std::string& other) {
  *port = jack_port_register(client, portName, JACK_DEFAULT_MIDI_TYPE, flags, 0);
  if (!*port) return MMSYSERR_ERROR;
  if (jack_activate(client) != 0) return MMSYSERR_ERROR;
  const char* ours = jack_port_name(*port);
  const int rc = (flags & JackPortIsOutput) ? jack_connect(client, ours, other.c_str())
                                            : jack_connect(client, other.c_str(), ours);
  if (rc != 0 && rc != EEXIST) return MMSYSERR_NODRIVER;  // the port is gone
  // jack_port_connected waits for a pending graph change before it reads.
  if (!WaitUntil([&] { return jack_port_connected(*port) > 0; })) return MMSYSERR_ERROR;
  return MMSYSERR_NOERROR;
}

// Out of the cycle first (jack_deactivate returns once the process callback
// no longer runs and the client no longer gets latency notifications), then
// the port goes.
void Disconnect(jack_client_t* client, jack_port_t** port) {
  jack_deactivate(client);
  if (*port) jack_port_unregister(client, *port);
  *port = nullptr;
}

}  // namespace

bool ServerAnswers() {
  jack_client_t* client = OpenClient();
  if (!client) return false;
  jack_client_close(client);
  return true;
}

std::vector<std::string> PortNames(bool destinations) {
  std::vector<std::string> names;
  jack_client_t* client = OpenClient();
  if (!client) return names;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      destinations ? JackPortIsInput : JackPortIsOutput);
  if (ports) {
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  jack_client_close(client);
  return names;
}

bool IsOurPort(const std::string& name) {
  const std::string client = name.substr(0, name.find(':'));
  const std::string prefix = std::string(kClientBase) + "-";
  if (client.compare(0, prefix.size(), prefix) != 0 || client.size() == prefix.size()) return false;
  return std::all_of(client.begin() + static_cast<std::ptrdiff_t>(prefix.size()), client.end(),
                     [](unsigned char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// --- output ------------------------------------------------------------------

// One writer (the sender), one reader (the process callback): a queue of
// short messages, each packed into one word with its length in the top byte.
struct Output::State {
  static constexpr std::uint32_t kCapacity = 4096;  // a power of two
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  std::array<std::uint32_t, kCapacity> queue{};
  std::atomic<std::uint32_t> head{0};  // next to write
  std::atomic<std::uint32_t> tail{0};  // next to read

  static int Process(jack_nframes_t frames, void* arg) {
    auto* s = static_cast<State*>(arg);
    void* buffer = jack_port_get_buffer(s->port, frames);
    // Cleared every cycle, or the last cycle's events would go out again.
    jack_midi_clear_buffer(buffer);
    std::uint32_t tail = s->tail.load(std::memory_order_relaxed);
    const std::uint32_t head = s->head.load(std::memory_order_acquire);
    while (tail != head) {
      const std::uint32_t word = s->queue[tail % kCapacity];
      const std::size_t size = word >> 24;
      jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, size);
      if (!data) break;  // the port's buffer is full: the rest next cycle
      for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<jack_midi_data_t>(word >> (8 * i));
      ++tail;
    }
    s->tail.store(tail, std::memory_order_release);
    return 0;
  }
};

Output::Output(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<Output> Output::Create() {
  auto state = std::make_unique<State>();
  state->client = OpenClient();
  if (!state->client) return nullptr;
  // The callback runs only while the client is active, and the client is
  // active only while its port exists.
  jack_set_process_callback(state->client, &State::Process, state.get());
  return std::unique_ptr<Output>(new Output(std::move(state)));
}

Output::~Output() {
  Close();
  jack_client_close(m_state->client);
}

MMRESULT Output::Open(const std::string& target) {
  State& s = *m_state;
  s.head.store(0);
  s.tail.store(0);
  const MMRESULT result = Connect(s.client, &s.port, "out", JackPortIsOutput, target);
  if (result != MMSYSERR_NOERROR) Disconnect(s.client, &s.port);
  return result;
}

void Output::Close() {
  State& s = *m_state;
  if (!s.port) return;
  // The queue empties in the next cycle; deactivation lets that cycle end.
  WaitUntil([&] {
    return s.tail.load(std::memory_order_acquire) == s.head.load(std::memory_order_relaxed);
  });
  Disconnect(s.client, &s.port);
}

bool Output::Send(const unsigned char* bytes, std::size_t size) {
  State& s = *m_state;
  if (!s.port || size == 0 || size > 3) return false;
  const std::uint32_t head = s.head.load(std::memory_order_relaxed);
  if (head - s.tail.load(std::memory_order_acquire) >= State::kCapacity) return false;
  std::uint32_t word = static_cast<std::uint32_t>(size) << 24;
  for (std::size_t i = 0; i < size; ++i) word |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  s.queue[head % State::kCapacity] = word;
  s.head.store(head + 1, std::memory_order_release);
  return true;
}

// --- input -------------------------------------------------------------------

struct Input::State {
  static constexpr std::size_t kSysExLimit = 65536;
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  // Set while the client is inactive; read by the process thread.
  Deliver deliver = nullptr;
  void* user = nullptr;
  // A close raises `closing`, then waits until no process callback is past
  // its check: from then on `deliver` is not called, and the thread that JACK
  // stops on deactivation holds nothing of ours.
  std::atomic<bool> closing{true};
  std::atomic<int> busy{0};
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
      if (!inSysEx) deliver(user, sysex.data(), sysex.size());
      return;
    }
    // Timing clock, time code and active sensing: left out, as RtMidi does.
    if (first == 0xF8 || first == 0xF1 || first == 0xFE) return;
    deliver(user, data, size);
  }

  static int Process(jack_nframes_t frames, void* arg) {
    auto* s = static_cast<State*>(arg);
    s->busy.fetch_add(1);
    if (!s->closing.load()) {
      void* buffer = jack_port_get_buffer(s->port, frames);
      const jack_nframes_t count = jack_midi_get_event_count(buffer);
      for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0) s->Event(event.buffer, event.size);
      }
    }
    s->busy.fetch_sub(1);
    return 0;
  }
};

Input::Input(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<Input> Input::Create() {
  auto state = std::make_unique<State>();
  state->sysex.reserve(State::kSysExLimit);  // no allocation on the JACK thread
  state->client = OpenClient();
  if (!state->client) return nullptr;
  jack_set_process_callback(state->client, &State::Process, state.get());
  return std::unique_ptr<Input>(new Input(std::move(state)));
}

Input::~Input() {
  Close();
  jack_client_close(m_state->client);
}

MMRESULT Input::Open(const std::string& source, Deliver deliver, void* user) {
  State& s = *m_state;
  s.deliver = deliver;
  s.user = user;
  s.inSysEx = false;
  s.closing.store(false);
  const MMRESULT result = Connect(s.client, &s.port, "in", JackPortIsInput, source);
  if (result != MMSYSERR_NOERROR) Close();
  return result;
}

void Input::Close() {
  State& s = *m_state;
  s.closing.store(true);
  while (s.busy.load() != 0) std::this_thread::yield();
  if (s.port) Disconnect(s.client, &s.port);
}

}  // namespace midi::jackmidi
