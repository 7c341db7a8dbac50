/*
 * Plays the unit at the far end of a MIDI connection through RtMidi: one port receives, one sends,
 * and a monitor may listen to the unit's own output. The RtMidi callbacks store or count messages
 * under m_mutex and wake waiters through m_cv. Comparing the count of messages sent with the count
 * the monitor has seen tells when the output has been delivered, which paces both settling and
 * flooding. A unit attached to existing ports has no monitor and so cannot settle.
 */
#include "JackUnit.h"

#include <jack/jack.h>
#include <unistd.h>

#include "RtMidiRelease.h"

namespace miditest {
namespace {

// Works for inputs and outputs alike and needs the exact listed name. A missing port fails the
// test but still returns 0, so the caller carries on with the first port.
template <class Rt>
unsigned PortIndex(Rt& rt, const std::string& name) {
  for (unsigned i = 0; i < rt.getPortCount(); ++i)
    if (rt.getPortName(i) == name) return i;
  ADD_FAILURE() << "no port " << name;
  return 0;
}

}  // namespace

// The process id keeps test programs running side by side apart: role "a-rx" in process 812 gives
// "unit812-a-rx".
std::string Client(const std::string& role) {
  return "unit" + std::to_string(getpid()) + "-" + role;
}

// Returns the name as RtMidi lists it, or "" when there is none. output true looks among
// destinations, which is where a unit's receiving port appears.
std::string PortName(RtMidi::Api api, bool output, const std::string& client,
                     const std::string& port) {
  const std::string name = client + ":" + port;
  const auto find = [&](RtMidi& rt) -> std::string {
    for (unsigned i = 0; i < rt.getPortCount(); ++i) {
      const std::string n = rt.getPortName(i);
      // ALSA names carry numbers after a space, so "x:in" must match "x:in 128:0". The added space
      // keeps it from matching "x:in2 128:0".
      if (n == name || (api == RtMidi::LINUX_ALSA && n.rfind(name + " ", 0) == 0)) return n;
    }
    return "";
  };
  // A client name used again right after its close can hang the server: one
  // name per look-up.
  static std::atomic<int> n{0};
  const std::string lookup = Client("lookup" + std::to_string(n++));
  if (output) {
    RtMidiOut rt(api, lookup);
    return find(rt);
  }
  RtMidiIn rt(api, lookup);
  return find(rt);
}

bool JackAnswers() {
  static std::atomic<int> n{0};
  jack_status_t status{};
  // JackNoStartServer makes this a pure question: with no server running the open fails instead of
  // launching one.
  jack_client_t* client =
      jack_client_open(Client("probe" + std::to_string(n++)).c_str(), JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

JackUnit::JackUnit(const std::string& name, RtMidi::Api api) : m_name(name) {
  m_rx = std::make_unique<RtMidiIn>(api, Client(name + "-rx"));
  // Set before the port opens, so that no early message lands in RtMidi's queue instead of the
  // callback.
  m_rx->setCallback(&JackUnit::OnRx, this);
  // SysEx is let through; timing and active sensing messages are dropped.
  m_rx->ignoreTypes(false, true, true);
  m_rx->openVirtualPort("in");
  m_tx = std::make_unique<RtMidiOut>(api, Client(name + "-tx"));
  m_tx->openVirtualPort("out");
  m_outDevice = PortName(api, true, Client(name + "-rx"), "in");
  m_inDevice = PortName(api, false, Client(name + "-tx"), "out");
  m_mon = std::make_unique<RtMidiIn>(api, Client(name + "-mon"));
  m_mon->setCallback(&JackUnit::OnMon, this);
  m_mon->ignoreTypes(false, true, true);
  // Comes last because it connects to the sending port by the name looked up above.
  m_mon->openPort(PortIndex(*m_mon, InDevice()), "in");
}

// Joins a port that already exists, under the same name in both directions. m_mon stays null.
JackUnit::JackUnit(RtMidi::Api api, const std::string& unitPort, std::string outDevice,
                   std::string inDevice)
    : m_name("attached"), m_outDevice(std::move(outDevice)), m_inDevice(std::move(inDevice)) {
  m_rx = std::make_unique<RtMidiIn>(api, Client("attached-rx"));
  m_rx->setCallback(&JackUnit::OnRx, this);
  m_rx->ignoreTypes(false, true, true);
  m_rx->openPort(PortIndex(*m_rx, unitPort), "in");
  m_tx = std::make_unique<RtMidiOut>(api, Client("attached-tx"));
  m_tx->openPort(PortIndex(*m_tx, unitPort), "out");
}

JackUnit::~JackUnit() {
  // The flood thread uses m_tx and m_mon, so it must have ended before they are released.
  StopFlood();
  midi::ReleaseRtMidi(std::move(m_mon));
  midi::ReleaseRtMidi(std::move(m_tx));
  midi::ReleaseRtMidi(std::move(m_rx));
}

void JackUnit::Send(const Bytes& bytes) {
  // Serialises the flood thread and the test on one output. m_mutex is taken only after the send,
  // so the callbacks are not held up by it.
  std::lock_guard<std::mutex> lock(m_txMutex);
  m_tx->sendMessage(&bytes);
  std::lock_guard<std::mutex> seen(m_mutex);
  ++m_sent;
}

// A marker sent now is seen by the monitor, then a second one (the dummy
// server runs synchronously: a cycle starts only when every client has
// finished the one before, so the first marker's cycle is over everywhere).
void JackUnit::Settle() {
  ASSERT_TRUE(m_mon) << "a unit on ports of another has no monitor";
  for (int i = 0; i < 2; ++i) {
    Send({0xBF, 0x0F, 0x00});
    std::unique_lock<std::mutex> lock(m_mutex);
    // Read after the send, so it covers the marker and all sent before it: after 5 messages the
    // target is at least 6, then at least 7.
    const long target = m_sent;
    ASSERT_TRUE(m_cv.wait_for(lock, kDeadline, [&] { return m_monitored >= target; }))
        << "the server stopped delivering";
  }
}

std::size_t JackUnit::ReceivedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received.size();
}

void JackUnit::ClearReceived() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_received.clear();
}

bool JackUnit::WaitReceivedTimes(const Bytes& bytes, std::size_t times, std::size_t from) {
  return WaitFor(m_mutex, m_cv, [&] {
    // The size check comes first because an iterator past the end would be undefined. With from =
    // 2 and two messages received, the wait goes on without counting.
    return m_received.size() > from && static_cast<std::size_t>(std::count(
                                           m_received.begin() + static_cast<std::ptrdiff_t>(from),
                                           m_received.end(), bytes)) >= times;
  });
}

bool JackUnit::WaitReceived(const Bytes& bytes, std::size_t from) {
  return WaitReceivedTimes(bytes, 1, from);
}

// StopFlood must come before a second start, as assigning over a joinable thread ends the program.
void JackUnit::StartFlood(Bytes bytes) {
  m_flooding = true;
  m_flood = std::thread([this, bytes] {
    while (m_flooding) {
      for (int i = 0; i < 4; ++i) Send(bytes);
      if (!m_mon) {  // nothing tells when they arrived: a short pause instead
        std::this_thread::sleep_for(1ms);
        continue;
      }
      std::unique_lock<std::mutex> lock(m_mutex);
      const long target = m_sent;
      // Each burst of four waits for the monitor to catch up, which bounds the backlog. After a
      // second it goes on regardless.
      m_cv.wait_for(lock, 1s, [&] { return m_monitored >= target || !m_flooding; });
    }
  });
}

void JackUnit::StopFlood() {
  // Makes a stop without a flood, or a second stop, do nothing.
  if (!m_flood.joinable()) return;
  {
    // Changing the flag under the lock means the flood thread cannot miss the wake-up between its
    // check and its sleep. The lock is released before the join, since that thread needs it to
    // finish.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flooding = false;
  }
  m_cv.notify_all();
  m_flood.join();
}

void JackUnit::OnRx(double, Bytes* message, void* self) {
  auto* unit = static_cast<JackUnit*>(self);
  std::lock_guard<std::mutex> lock(unit->m_mutex);
  // Stores a copy, as the message belongs to RtMidi.
  unit->m_received.push_back(*message);
  unit->m_cv.notify_all();
}

void JackUnit::OnMon(double, Bytes*, void* self) {
  auto* unit = static_cast<JackUnit*>(self);
  std::lock_guard<std::mutex> lock(unit->m_mutex);
  // Only the number matters here; the content is not looked at.
  ++unit->m_monitored;
  unit->m_cv.notify_all();
}

}  // namespace miditest
