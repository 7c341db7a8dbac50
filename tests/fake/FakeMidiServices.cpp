/*
 * Plays the Windows MIDI calls from memory, so a test can list devices, make calls fail and have
 * messages arrive without hardware. A call that returns an MMRESULT logs itself, then takes a
 * failure set by FailNext or FailAlways, and only then checks its arguments and touches the ports.
 * Device ids refer to the list as it stood at the last count, not to the devices present now.
 * Incoming data goes through Invoke, which drops the one mutex while the callback runs; stop,
 * reset and close first bar new data, then wait until that port's running callbacks have ended.
 */
#include "fake/FakeMidiServices.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace brenlow::test {

using namespace midi;

namespace {
// Handles are made-up numbers, a base plus a counter, and are never followed as pointers. The base
// tells the two kinds apart and gives the log name: 0x1003 reads "out3" and 0x2003 reads "in3".
constexpr std::uintptr_t kOutBase = 0x1000;
constexpr std::uintptr_t kInBase = 0x2000;

std::uintptr_t Key(HMIDIOUT h) { return reinterpret_cast<std::uintptr_t>(h); }
std::uintptr_t Key(HMIDIIN h) { return reinterpret_cast<std::uintptr_t>(h); }

std::string Name(HMIDIOUT h) {
  const auto k = Key(h);
  return k > kOutBase && k < kInBase ? "out" + std::to_string(k - kOutBase) : "badout";
}
std::string Name(HMIDIIN h) {
  const auto k = Key(h);
  return k > kInBase ? "in" + std::to_string(k - kInBase) : "badin";
}

constexpr DWORD kCallbackTypeMask = 0x00070000;
constexpr DWORD kMaxBufferLength = 65536;

// The input port whose callback this thread runs (its key), if any.
thread_local std::uintptr_t tl_insideCallback = 0;

// A device's identity across counts: its name, and which of the devices of
// that name it is (the real layer's names are unique per MIDI system).
template <class Devices>
std::string Identity(const Devices& list, std::size_t id) {
  // With devices A, B, A, id 0 gives "A#0" and id 2 gives "A#1". The id must lie within the list.
  std::size_t before = 0;
  for (std::size_t i = 0; i < id; ++i)
    if (list[i].name == list[id].name) ++before;
  return list[id].name + "#" + std::to_string(before);
}
}  // namespace

void FakeMidiServices::FailNext(const std::string& call, MMRESULT result) {
  std::lock_guard lock(m_mutex);
  // Results queue up per call name and are used up one per call, in the order given.
  m_failNext[call].push_back(result);
}

void FakeMidiServices::FailAlways(const std::string& call, MMRESULT result) {
  std::lock_guard lock(m_mutex);
  if (result == MMSYSERR_NOERROR) m_failAlways.erase(call);
  else m_failAlways[call] = result;
}

std::vector<std::string> FakeMidiServices::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<std::string> FakeMidiServices::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : Calls())
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

void FakeMidiServices::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

std::vector<DWORD> FakeMidiServices::Sent() const {
  std::lock_guard lock(m_mutex);
  return m_sent;
}

std::string FakeMidiServices::SentHostData() const {
  std::string out;
  // A packed message has its status in the low byte, then the controller, then the value.
  // 0x004108B0 is controller 8 on channel 1 with the value 0x41, which adds 'A'.
  for (DWORD m : Sent())
    if ((m & 0xFFFF) == 0x08B0) out.push_back(static_cast<char>((m >> 16) & 0xFF));
  return out;
}

// The caller must hold m_mutex; a std::mutex can't be locked twice by one thread, so this doesn't
// lock it again.
void FakeMidiServices::Record(const std::string& call) { m_calls.push_back(call); }

bool FakeMidiServices::Injected(const std::string& call, MMRESULT* result) {
  // The queue goes before the standing failure: with FailAlways set and a success queued by
  // FailNext, one call runs normally and the next fails again. The result is written only when
  // something was set for the call, so callers read it only after true.
  if (auto it = m_failNext.find(call); it != m_failNext.end() && !it->second.empty()) {
    *result = it->second.front();
    it->second.erase(it->second.begin());
    return *result != MMSYSERR_NOERROR;  // a queued success lets that call run normally
  }
  if (auto it = m_failAlways.find(call); it != m_failAlways.end()) {
    *result = it->second;
    return true;
  }
  return false;
}

FakeMidiServices::InPort* FakeMidiServices::FindIn(HMIDIIN hmi) {
  auto it = m_in.find(Key(hmi));
  return it == m_in.end() ? nullptr : &it->second;
}

void FakeMidiServices::WaitIdle(std::unique_lock<std::mutex>& lock, HMIDIIN hmi) {
  // A callback that stops or resets its own port is itself counted in m_busy. Waiting for 0 would
  // then never end, so it waits for 1.
  const int own = tl_insideCallback == Key(hmi) ? 1 : 0;
  m_idle.wait(lock, [&] { return m_busy[Key(hmi)] == own; });
}

// Enters and leaves with the lock held but drops it for the callback, which may then call back
// into this object. The ports can change meanwhile, so a caller that goes on must look its port up
// again.
void FakeMidiServices::Invoke(std::unique_lock<std::mutex>& lock, std::uintptr_t key, UINT msg,
                              DWORD_PTR p1, DWORD_PTR p2) {
  auto it = m_in.find(key);
  if (it == m_in.end() || !it->second.callback) return;
  const MidiInProc callback = it->second.callback;
  const DWORD_PTR instance = it->second.instance;
  // Raised before the lock is dropped, so a stop on another thread sees this callback and waits
  // for it.
  ++m_busy[key];
  lock.unlock();
  // Kept for callbacks that nest on one thread, for example a reset made inside a callback, which
  // returns buffers through Invoke again.
  const std::uintptr_t outer = tl_insideCallback;
  tl_insideCallback = key;
  callback(reinterpret_cast<HMIDIIN>(key), msg, instance, p1, p2);
  tl_insideCallback = outer;
  lock.lock();
  --m_busy[key];
  m_idle.notify_all();
}

const std::vector<FakeMidiServices::Device>& FakeMidiServices::OutList() {
  // Frozen at the first use or the last count. A test that changes outDevices later sees the new
  // ids only after the next midiOutGetNumDevs.
  if (!m_outList) m_outList = outDevices;
  return *m_outList;
}

const std::vector<FakeMidiServices::Device>& FakeMidiServices::InList() {
  if (!m_inList) m_inList = inDevices;
  return *m_inList;
}

MidiSystems FakeMidiServices::MidiSystemStatus() {
  std::lock_guard lock(m_mutex);
  return systems;
}

// Open ports of that name are only marked and keep their handles until they are closed. The '#'
// ends the compared name, so "Port 1" doesn't match "Port 10#0".
void FakeMidiServices::Vanish(const std::string& name) {
  std::unique_lock lock(m_mutex);
  // Holds keys and not iterators, because Invoke drops the lock and m_in may change between
  // callbacks.
  std::vector<std::uintptr_t> told;
  for (auto& [key, port] : m_out)
    if (port.identity.rfind(name + "#", 0) == 0) port.gone = true;
  for (auto& [key, port] : m_in) {
    if (port.identity.rfind(name + "#", 0) != 0 || port.vanished) continue;
    port.vanished = true;
    port.started = false;
    // Keeps midiInClose from sending MIM_CLOSE a second time.
    port.closeSent = true;
    told.push_back(key);
  }
  auto drop = [&](std::vector<Device>& list) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Device& d) { return d.name == name; }),
        list.end());
  };
  // The lists frozen at the last count are left alone: an old id still names the device, and
  // opening it gives MMSYSERR_NODRIVER.
  drop(outDevices);
  drop(inDevices);
  // Stopped above, so no data callback starts after this one.
  for (std::uintptr_t key : told) Invoke(lock, key, MIM_CLOSE, 0, 0);
}

void FakeMidiServices::Deliver(DWORD packed) {
  std::unique_lock lock(m_mutex);
  std::vector<std::uintptr_t> targets;
  for (auto& [key, port] : m_in)
    if (port.started && port.callback) targets.push_back(key);
  for (std::uintptr_t key : targets) {
    // An earlier callback may have stopped or closed this port while the lock was dropped.
    auto it = m_in.find(key);
    if (it != m_in.end() && it->second.started) Invoke(lock, key, MIM_DATA, packed, 0);
  }
}

// Works like Deliver but reaches only ports of that name; if two devices share it and both are
// started with a callback, both get the message.
void FakeMidiServices::DeliverFrom(const std::string& name, DWORD packed) {
  std::unique_lock lock(m_mutex);
  std::vector<std::uintptr_t> targets;
  for (auto& [key, port] : m_in)
    if (port.started && port.callback && port.identity.rfind(name + "#", 0) == 0)
      targets.push_back(key);
  for (std::uintptr_t key : targets) {
    auto it = m_in.find(key);
    if (it != m_in.end() && it->second.started) Invoke(lock, key, MIM_DATA, packed, 0);
  }
}

std::vector<std::string> FakeMidiServices::SentTo() const {
  std::lock_guard lock(m_mutex);
  // Runs in step with Sent(): entry i is the identity of the port that took message i, such as
  // "A#0".
  return m_sentTo;
}

// Gives 0 outside a callback. The value belongs to the calling thread, so no lock is needed.
std::uintptr_t FakeMidiServices::CallbackPort() { return tl_insideCallback; }

// Fills one buffer, on the first started port that has one queued; without such a port the bytes
// are dropped.
void FakeMidiServices::DeliverSysEx(const std::vector<std::uint8_t>& bytes) {
  std::unique_lock lock(m_mutex);
  for (auto& [key, port] : m_in) {
    if (!port.started || port.queue.empty()) continue;
    MIDIHDR* hdr = port.queue.front();
    port.queue.erase(port.queue.begin());
    // A message longer than the buffer is cut: 300 bytes into a buffer of 256 leave 256 recorded.
    const std::size_t n = std::min<std::size_t>(bytes.size(), hdr->dwBufferLength);
    std::memcpy(hdr->lpData, bytes.data(), n);
    hdr->dwBytesRecorded = static_cast<DWORD>(n);
    hdr->dwFlags = (hdr->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    Invoke(lock, key, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(hdr), 0);
    // The callback may have changed m_in, so the loop must not go on from here.
    return;
  }
}

bool FakeMidiServices::OutputOpen() const {
  std::lock_guard lock(m_mutex);
  return !m_out.empty();
}
bool FakeMidiServices::InputOpen() const {
  std::lock_guard lock(m_mutex);
  return !m_in.empty();
}
int FakeMidiServices::OpenInputPorts() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_in.size());
}
bool FakeMidiServices::InputStarted() const {
  std::lock_guard lock(m_mutex);
  for (auto& [key, port] : m_in)
    if (port.started) return true;
  return false;
}
int FakeMidiServices::LastOutDevice() const {
  std::lock_guard lock(m_mutex);
  return m_lastOutDevice;
}
int FakeMidiServices::LastInDevice() const {
  std::lock_guard lock(m_mutex);
  return m_lastInDevice;
}

UINT FakeMidiServices::midiOutGetNumDevs() {
  std::lock_guard lock(m_mutex);
  Record("midiOutGetNumDevs()");
  m_outList = outDevices;
  return static_cast<UINT>(m_outList->size());
}

MMRESULT FakeMidiServices::midiOutGetDevCaps(UINT id, MIDIOUTCAPS* caps, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiOutGetDevCaps(" + std::to_string(id) + "," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiOutGetDevCaps", &r)) return r;
  if (cb != kMidiOutCapsSize || !caps) return MMSYSERR_INVALPARAM;
  const auto& list = OutList();
  if (id >= list.size()) return MMSYSERR_BADDEVICEID;
  if (list[id].capsResult != MMSYSERR_NOERROR) return list[id].capsResult;
  *caps = MIDIOUTCAPS{};
  caps->szPname = list[id].name;
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutOpen(HMIDIOUT* phmo, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                                       DWORD flags) {
  std::lock_guard lock(m_mutex);
  std::ostringstream s;
  s << "midiOutOpen(" << id << "," << cb << "," << inst << "," << flags << ")";
  Record(s.str());
  MMRESULT r;
  if (Injected("midiOutOpen", &r)) return r;
  if (!phmo) return MMSYSERR_INVALPARAM;
  // Output ports take no callback.
  if ((flags & kCallbackTypeMask) != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  const auto& list = OutList();
  if (id >= list.size()) return MMSYSERR_BADDEVICEID;
  // The identity is compared and not the id, so a device that is already open is refused even if a
  // new count has moved it to another id.
  const std::string identity = Identity(list, id);
  for (auto& [key, port] : m_out)
    if (port.identity == identity) return MMSYSERR_ALLOCATED;
  if (std::none_of(outDevices.begin(), outDevices.end(),
                   [&](const Device& d) { return d.name == list[id].name; }))
    return MMSYSERR_NODRIVER;  // gone since the count
  const std::uintptr_t key = kOutBase + m_nextOut++;
  m_out[key] = OutPort{static_cast<int>(id), identity};
  m_lastOutDevice = static_cast<int>(id);
  *phmo = reinterpret_cast<HMIDIOUT>(key);
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutClose(HMIDIOUT hmo) {
  std::lock_guard lock(m_mutex);
  Record("midiOutClose(" + Name(hmo) + ")");
  MMRESULT r;
  if (Injected("midiOutClose", &r)) return r;
  return m_out.erase(Key(hmo)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT FakeMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD msg) {
  // The hooks are copied under the lock and called after it is released, so a hook may answer at
  // once with Deliver, which locks m_mutex itself.
  std::function<void(DWORD)> hook;
  std::function<void(const std::string&, DWORD)> hookTo;
  std::string to;
  {
    std::lock_guard lock(m_mutex);
    std::ostringstream s;
    s << "midiOutShortMsg(" << Name(hmo) << ",0x" << std::hex << msg << ")";
    Record(s.str());
    MMRESULT r;
    if (Injected("midiOutShortMsg", &r)) return r;
    auto it = m_out.find(Key(hmo));
    if (it == m_out.end()) return MMSYSERR_INVALHANDLE;
    if (ShortMessageLength(static_cast<std::uint8_t>(msg & 0xFF)) == 0) return MMSYSERR_INVALPARAM;
    if (it->second.gone) return MMSYSERR_NODRIVER;
    m_sent.push_back(msg);
    m_sentTo.push_back(it->second.identity);
    hook = onShortMsg;
    hookTo = onShortMsgTo;
    to = it->second.identity;
  }
  if (hook) hook(msg);
  if (hookTo) hookTo(to, msg);
  return MMSYSERR_NOERROR;
}

UINT FakeMidiServices::midiInGetNumDevs() {
  std::lock_guard lock(m_mutex);
  Record("midiInGetNumDevs()");
  m_inList = inDevices;
  return static_cast<UINT>(m_inList->size());
}

MMRESULT FakeMidiServices::midiInGetDevCaps(UINT id, MIDIINCAPS* caps, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiInGetDevCaps(" + std::to_string(id) + "," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiInGetDevCaps", &r)) return r;
  if (cb != kMidiInCapsSize || !caps) return MMSYSERR_INVALPARAM;
  const auto& list = InList();
  if (id >= list.size()) return MMSYSERR_BADDEVICEID;
  if (list[id].capsResult != MMSYSERR_NOERROR) return list[id].capsResult;
  *caps = MIDIINCAPS{};
  caps->szPname = list[id].name;
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                                      DWORD flags) {
  std::unique_lock lock(m_mutex);
  std::ostringstream s;
  // Logs only whether there is a callback, as its address can differ from run to run.
  s << "midiInOpen(" << id << "," << (cb ? "callback" : "0") << "," << inst << "," << flags << ")";
  Record(s.str());
  MMRESULT r;
  if (Injected("midiInOpen", &r)) return r;
  if (!phmi) return MMSYSERR_INVALPARAM;
  MidiInProc callback = nullptr;
  switch (flags & kCallbackTypeMask) {
    case CALLBACK_NULL: break;
    case CALLBACK_FUNCTION:
      callback = reinterpret_cast<MidiInProc>(cb);
      if (!callback) return MMSYSERR_INVALPARAM;
      break;
    default: return MMSYSERR_INVALFLAG;
  }
  const auto& list = InList();
  if (id >= list.size()) return MMSYSERR_BADDEVICEID;
  const std::string identity = Identity(list, id);
  for (auto& [key, port] : m_in)
    if (port.identity == identity) return MMSYSERR_ALLOCATED;
  if (std::none_of(inDevices.begin(), inDevices.end(),
                   [&](const Device& d) { return d.name == list[id].name; }))
    return MMSYSERR_NODRIVER;  // gone since the count
  const std::uintptr_t key = kInBase + m_nextIn++;
  InPort port;
  port.device = static_cast<int>(id);
  port.identity = identity;
  port.callback = callback;
  port.instance = inst;
  m_in[key] = port;
  m_lastInDevice = static_cast<int>(id);
  *phmi = reinterpret_cast<HMIDIIN>(key);
  // Invoke looks the port up by key, so it must be in m_in by now. The handle is already stored as
  // well, so the callback can find it there.
  Invoke(lock, key, MIM_OPEN, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInClose(HMIDIIN hmi) {
  std::unique_lock lock(m_mutex);
  Record("midiInClose(" + Name(hmi) + ")");
  MMRESULT r;
  if (Injected("midiInClose", &r)) return r;
  InPort* port = FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  // It would have to wait for the callback it is called from.
  if (tl_insideCallback == Key(hmi)) return MMSYSERR_ERROR;
  // Queued buffers have to be given back first, which midiInReset does.
  if (!port->queue.empty()) return MIDIERR_STILLPLAYING;
  // Stopping comes before the wait, or new data could keep the port busy.
  port->started = false;
  WaitIdle(lock, hmi);
  const InPort closed = *port;
  m_in.erase(Key(hmi));
  // The port is already out of m_in, so Invoke wouldn't find it and the copy's callback is called
  // directly. The lock is dropped first, as the callback may call back into this object.
  if (closed.callback && !closed.closeSent) {
    lock.unlock();
    closed.callback(hmi, MIM_CLOSE, closed.instance, 0, 0);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* hdr, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiInPrepareHeader(" + Name(hmi) + ",hdr," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiInPrepareHeader", &r)) return r;
  if (!FindIn(hmi)) return MMSYSERR_INVALHANDLE;
  if (!hdr || cb != kMidiHdrSize || !hdr->lpData || hdr->dwBufferLength == 0 ||
      hdr->dwBufferLength > kMaxBufferLength)
    return MMSYSERR_INVALPARAM;
  hdr->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* hdr, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiInUnprepareHeader(" + Name(hmi) + ",hdr," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiInUnprepareHeader", &r)) return r;
  if (!FindIn(hmi)) return MMSYSERR_INVALHANDLE;
  if (!hdr || cb != kMidiHdrSize) return MMSYSERR_INVALPARAM;
  // A queued header is still in the port's hands; DeliverSysEx or midiInReset takes it out of the
  // queue.
  if (hdr->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  hdr->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInAddBuffer(HMIDIIN hmi, MIDIHDR* hdr, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiInAddBuffer(" + Name(hmi) + ",hdr," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiInAddBuffer", &r)) return r;
  InPort* port = FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!hdr || cb != kMidiHdrSize) return MMSYSERR_INVALPARAM;
  if (!(hdr->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (hdr->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  hdr->dwFlags = (hdr->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  hdr->dwBytesRecorded = 0;
  // Only the pointer is kept, so the header and its data must live until the header is handed
  // back.
  port->queue.push_back(hdr);
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInStart(HMIDIIN hmi) {
  std::lock_guard lock(m_mutex);
  Record("midiInStart(" + Name(hmi) + ")");
  MMRESULT r;
  if (Injected("midiInStart", &r)) return r;
  InPort* port = FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  // A port whose device is gone can't be started again, though it can still be reset and closed.
  if (port->vanished) return MMSYSERR_NODRIVER;
  port->started = true;
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInStop(HMIDIIN hmi) {
  std::unique_lock lock(m_mutex);
  Record("midiInStop(" + Name(hmi) + ")");
  MMRESULT r;
  if (Injected("midiInStop", &r)) return r;
  InPort* port = FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  // Queued buffers stay where they are; midiInReset is what returns them from a stopped port.
  port->started = false;
  WaitIdle(lock, hmi);
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInReset(HMIDIIN hmi) {
  std::unique_lock lock(m_mutex);
  Record("midiInReset(" + Name(hmi) + ")");
  MMRESULT r;
  if (Injected("midiInReset", &r)) return r;
  InPort* port = FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  port->started = false;
  WaitIdle(lock, hmi);
  std::vector<MIDIHDR*> returned;
  // Taken out in one go, so a buffer that the callback adds again lands in the fresh queue and
  // isn't returned a second time by this loop.
  returned.swap(port->queue);
  // Handed back through the callback, on this thread, before the return.
  for (MIDIHDR* hdr : returned) {
    // dwBytesRecorded is still 0 from midiInAddBuffer, so the callback can tell a buffer returned
    // empty from one that holds data.
    hdr->dwFlags = (hdr->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    Invoke(lock, Key(hmi), MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(hdr), 0);
  }
  return MMSYSERR_NOERROR;
}

}  // namespace brenlow::test
