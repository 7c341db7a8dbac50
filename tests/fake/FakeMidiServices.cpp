#include "fake/FakeMidiServices.h"

#include <cstring>
#include <sstream>

namespace brenlow::test {

using namespace midi;

namespace {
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
}  // namespace

void FakeMidiServices::FailNext(const std::string& call, MMRESULT result) {
  std::lock_guard lock(m_mutex);
  m_failNext[call].push_back(result);
}

void FakeMidiServices::FailAlways(const std::string& call, MMRESULT result) {
  std::lock_guard lock(m_mutex);
  if (result == MMSYSERR_NOERROR)
    m_failAlways.erase(call);
  else
    m_failAlways[call] = result;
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
  for (DWORD m : Sent())
    if ((m & 0xFFFF) == 0x08B0) out.push_back(static_cast<char>((m >> 16) & 0xFF));
  return out;
}

void FakeMidiServices::Record(const std::string& call) { m_calls.push_back(call); }

bool FakeMidiServices::Injected(const std::string& call, MMRESULT* result) {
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
  m_idle.wait(lock, [&] { return m_busy[Key(hmi)] == 0; });
}

void FakeMidiServices::Deliver(DWORD packed) {
  std::unique_lock lock(m_mutex);
  std::vector<std::pair<std::uintptr_t, InPort>> targets;
  for (auto& [key, port] : m_in)
    if (port.started && port.callback) {
      targets.emplace_back(key, port);
      ++m_busy[key];
    }
  lock.unlock();
  for (auto& [key, port] : targets)
    port.callback(reinterpret_cast<HMIDIIN>(key), MIM_DATA, port.instance, packed, 0);
  lock.lock();
  for (auto& [key, port] : targets) --m_busy[key];
  m_idle.notify_all();
}

void FakeMidiServices::DeliverSysEx(const std::vector<std::uint8_t>& bytes) {
  std::unique_lock lock(m_mutex);
  for (auto& [key, port] : m_in) {
    if (!port.started || port.queue.empty()) continue;
    MIDIHDR* hdr = port.queue.front();
    port.queue.erase(port.queue.begin());
    const std::size_t n = std::min<std::size_t>(bytes.size(), hdr->dwBufferLength);
    std::memcpy(hdr->lpData, bytes.data(), n);
    hdr->dwBytesRecorded = static_cast<DWORD>(n);
    hdr->dwFlags = (hdr->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    InPort copy = port;
    ++m_busy[key];
    lock.unlock();
    if (copy.callback)
      copy.callback(reinterpret_cast<HMIDIIN>(key), MIM_LONGDATA, copy.instance,
                    reinterpret_cast<DWORD_PTR>(hdr), 0);
    lock.lock();
    --m_busy[key];
    m_idle.notify_all();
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
  return static_cast<UINT>(outDevices.size());
}

MMRESULT FakeMidiServices::midiOutGetDevCaps(UINT id, MIDIOUTCAPS* caps, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiOutGetDevCaps(" + std::to_string(id) + "," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiOutGetDevCaps", &r)) return r;
  if (cb != kMidiOutCapsSize || !caps) return MMSYSERR_INVALPARAM;
  if (id >= outDevices.size()) return MMSYSERR_BADDEVICEID;
  if (outDevices[id].capsResult != MMSYSERR_NOERROR) return outDevices[id].capsResult;
  *caps = MIDIOUTCAPS{};
  caps->szPname = outDevices[id].name;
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
  if (id >= outDevices.size()) return MMSYSERR_BADDEVICEID;
  for (auto& [key, port] : m_out)
    if (port.device == static_cast<int>(id)) return MMSYSERR_ALLOCATED;
  const std::uintptr_t key = kOutBase + m_nextOut++;
  m_out[key] = OutPort{static_cast<int>(id)};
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
  std::function<void(DWORD)> hook;
  {
    std::lock_guard lock(m_mutex);
    std::ostringstream s;
    s << "midiOutShortMsg(" << Name(hmo) << ",0x" << std::hex << msg << ")";
    Record(s.str());
    MMRESULT r;
    if (Injected("midiOutShortMsg", &r)) return r;
    if (!m_out.count(Key(hmo))) return MMSYSERR_INVALHANDLE;
    m_sent.push_back(msg);
    hook = onShortMsg;
  }
  if (hook) hook(msg);
  return MMSYSERR_NOERROR;
}

UINT FakeMidiServices::midiInGetNumDevs() {
  std::lock_guard lock(m_mutex);
  Record("midiInGetNumDevs()");
  return static_cast<UINT>(inDevices.size());
}

MMRESULT FakeMidiServices::midiInGetDevCaps(UINT id, MIDIINCAPS* caps, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiInGetDevCaps(" + std::to_string(id) + "," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiInGetDevCaps", &r)) return r;
  if (cb != kMidiInCapsSize || !caps) return MMSYSERR_INVALPARAM;
  if (id >= inDevices.size()) return MMSYSERR_BADDEVICEID;
  if (inDevices[id].capsResult != MMSYSERR_NOERROR) return inDevices[id].capsResult;
  *caps = MIDIINCAPS{};
  caps->szPname = inDevices[id].name;
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                                      DWORD flags) {
  std::lock_guard lock(m_mutex);
  std::ostringstream s;
  s << "midiInOpen(" << id << "," << (cb ? "callback" : "0") << "," << inst << "," << flags
    << ")";
  Record(s.str());
  MMRESULT r;
  if (Injected("midiInOpen", &r)) return r;
  if (!phmi) return MMSYSERR_INVALPARAM;
  if (id >= inDevices.size()) return MMSYSERR_BADDEVICEID;
  for (auto& [key, port] : m_in)
    if (port.device == static_cast<int>(id)) return MMSYSERR_ALLOCATED;
  const std::uintptr_t key = kInBase + m_nextIn++;
  InPort port;
  port.device = static_cast<int>(id);
  if (flags == CALLBACK_FUNCTION) port.callback = reinterpret_cast<MidiInProc>(cb);
  port.instance = inst;
  m_in[key] = port;
  m_lastInDevice = static_cast<int>(id);
  *phmi = reinterpret_cast<HMIDIIN>(key);
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInClose(HMIDIIN hmi) {
  std::unique_lock lock(m_mutex);
  Record("midiInClose(" + Name(hmi) + ")");
  MMRESULT r;
  if (Injected("midiInClose", &r)) return r;
  InPort* port = FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!port->queue.empty()) return MIDIERR_STILLPLAYING;
  port->started = false;
  WaitIdle(lock, hmi);
  m_in.erase(Key(hmi));
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* hdr, UINT cb) {
  std::lock_guard lock(m_mutex);
  Record("midiInPrepareHeader(" + Name(hmi) + ",hdr," + std::to_string(cb) + ")");
  MMRESULT r;
  if (Injected("midiInPrepareHeader", &r)) return r;
  if (!FindIn(hmi)) return MMSYSERR_INVALHANDLE;
  if (!hdr || cb != kMidiHdrSize || !hdr->lpData) return MMSYSERR_INVALPARAM;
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
  for (MIDIHDR* hdr : port->queue) hdr->dwFlags = (hdr->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  port->queue.clear();
  WaitIdle(lock, hmi);
  return MMSYSERR_NOERROR;
}

}  // namespace brenlow::test
