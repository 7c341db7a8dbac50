#include "midi/RtMidiServices.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "midi/JackMidi.h"

#ifdef BRENLOW_HAVE_JACK
#include <jack/jack.h>
#endif
#ifdef BRENLOW_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace midi {
namespace {

// The name of our clients (JACK makes further ones "Brenlow-01"...). Ports
// of such clients are never offered as devices.
constexpr const char* kClientName = "Brenlow";
constexpr const char* kOutPortName = "out";
constexpr const char* kInPortName = "in";

constexpr DWORD kCallbackTypeMask = 0x00070000;
constexpr DWORD kMaxBufferLength = 65536;

// ---------------------------------------------------------------------------
// Keeping library messages off the terminal.

#ifdef BRENLOW_HAVE_JACK
void QuietJack(const char*) {}
#endif
#ifdef BRENLOW_HAVE_ALSA
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

// libjack and libasound print their own failures (no server, no
// /dev/snd/seq) unless given a handler. Process-wide, set once.
void SilenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef BRENLOW_HAVE_JACK
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
#endif
#ifdef BRENLOW_HAVE_ALSA
    snd_lib_error_set_handler(QuietAlsa);
#endif
  });
}

// RtMidi prints to std::cerr while an object is being built, before an error
// callback can be set on it. Used only around those constructors, on the
// owning thread.
class StdErrMuted {
 public:
  StdErrMuted() : m_old(std::cerr.rdbuf(&m_null)) {}
  ~StdErrMuted() { std::cerr.rdbuf(m_old); }
  StdErrMuted(const StdErrMuted&) = delete;
  StdErrMuted& operator=(const StdErrMuted&) = delete;

 private:
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
  };
  NullBuffer m_null;
  std::streambuf* m_old;
};

// Whether an API that RtMidi serves answers here, asked without RtMidi so
// that a missing sequencer costs no exception and no message.
bool RtMidiApiAnswers(RtMidi::Api api) {
  switch (api) {
#ifdef BRENLOW_HAVE_ALSA
    case RtMidi::LINUX_ALSA: {
      snd_seq_t* seq = nullptr;
      if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
      snd_seq_close(seq);
      return true;
    }
#endif
    case RtMidi::UNIX_JACK:  // served by JackMidi, see there
    case RtMidi::RTMIDI_DUMMY:
    case RtMidi::UNSPECIFIED:
      return false;
    default:
      return true;  // building the object is the probe
  }
}

// Our own ports (this or another services object, or another copy of the
// tool) are no unit. RtMidi's clients (ALSA...) are named "Brenlow"; our JACK
// clients "Brenlow-<process>-<n>".
bool IsOwnPort(const std::string& name) {
  return name.substr(0, name.find(':')) == kClientName || jackmidi::IsOurPort(name);
}

DWORD DriverVersion() {
  unsigned major = 0, minor = 0;
  const std::string v = RtMidi::getVersion();
  const auto dot = v.find('.');
  try {
    major = static_cast<unsigned>(std::stoul(v.substr(0, dot)));
    if (dot != std::string::npos) minor = static_cast<unsigned>(std::stoul(v.substr(dot + 1)));
  } catch (...) {
  }
  return ((major & 0xFF) << 8) | (minor & 0xFF);
}

// Length of a short message from its status byte; 0 for what is no short
// message (a data byte where the status belongs, or the system-exclusive
// framing bytes).
std::size_t ShortMessageLength(std::uint8_t status) {
  if (status < 0x80) return 0;
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 2;
    case 0xF0:
      break;
    default:
      return 3;
  }
  switch (status) {
    case 0xF0:
    case 0xF7:
      return 0;
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    default:
      return 1;
  }
}

// RtMidi reports through this once it is set; with it set, RtMidi neither
// prints nor throws. Errors may arrive on a driver thread.
struct ErrorSink {
  std::atomic<bool> raised{false};
  static void OnError(RtMidiError::Type, const std::string&, void* self) {
    static_cast<ErrorSink*>(self)->raised.store(true);
  }
};

// An RtMidi object of `api` with its error sink, built quietly; nullptr when
// the API does not answer.
template <class Rt>
std::unique_ptr<Rt> MakeRtMidi(RtMidi::Api api, ErrorSink& errors) {
  if (!RtMidiApiAnswers(api)) return nullptr;
  std::unique_ptr<Rt> rt;
  try {
    StdErrMuted muted;
    rt = std::make_unique<Rt>(api, kClientName);
  } catch (...) {
    return nullptr;
  }
  rt->setErrorCallback(&ErrorSink::OnError, &errors);
  return rt;
}

template <class Rt>
std::vector<std::string> RtMidiPortNames(Rt& rt) {
  std::vector<std::string> names;
  const unsigned count = rt.getPortCount();
  for (unsigned i = 0; i < count; ++i) names.push_back(rt.getPortName(i));
  return names;
}

// Opens `rt` on the port named `name`, looked up right now (RtMidi's own
// numbers shift whenever a port comes or goes): NODRIVER when it is gone,
// ERROR when RtMidi reported anything while opening.
template <class Rt>
MMRESULT OpenRtMidiPort(Rt& rt, ErrorSink& errors, const std::string& name, const char* ourName) {
  try {
    const auto names = RtMidiPortNames(rt);
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return MMSYSERR_NODRIVER;
    errors.raised.store(false);
    rt.openPort(static_cast<unsigned>(it - names.begin()), ourName);
    if (errors.raised.load() || !rt.isPortOpen()) {
      rt.closePort();
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  } catch (...) {
    return MMSYSERR_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Open ports.

// An output port on an RtMidi object.
class RtMidiOutLink {
 public:
  static std::unique_ptr<RtMidiOutLink> Open(RtMidi::Api api, const std::string& name,
                                             MMRESULT* result) {
    auto link = std::unique_ptr<RtMidiOutLink>(new RtMidiOutLink);
    link->m_rt = MakeRtMidi<RtMidiOut>(api, link->m_errors);
    *result = link->m_rt ? OpenRtMidiPort(*link->m_rt, link->m_errors, name, kOutPortName)
                         : MMSYSERR_NODRIVER;
    if (*result != MMSYSERR_NOERROR) return nullptr;
    return link;
  }
  ~RtMidiOutLink() {
    if (m_rt) m_rt->closePort();
  }
  MMRESULT Send(const unsigned char* bytes, std::size_t size) {
    m_errors.raised.store(false);
    try {
      m_rt->sendMessage(bytes, size);
    } catch (...) {
      return MMSYSERR_ERROR;
    }
    return m_errors.raised.load() ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

 private:
  RtMidiOutLink() = default;
  ErrorSink m_errors;
  std::unique_ptr<RtMidiOut> m_rt;
};

// The port behind an HMIDIOUT: on JACK one of our outputs, else RtMidi.
struct OutPort {
  UINT device = 0;
  std::unique_ptr<jackmidi::Output> jack;
  std::unique_ptr<RtMidiOutLink> rt;
  // Serialises sends (each transport takes one sender at a time) and the
  // switch to closed; never held while a close waits for the driver.
  std::mutex send;
  bool open = true;

  MMRESULT Send(const unsigned char* bytes, std::size_t size) {
    if (jack) return jack->Send(bytes, size) ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
    return rt->Send(bytes, size);
  }
};

// The port behind an HMIDIIN. The driver's thread reaches it only through
// Deliver, under `gate`; everything but the constants is guarded by it.
struct InPort {
  UINT device = 0;
  HMIDIIN handle = nullptr;
  MidiInProc proc = nullptr;
  DWORD_PTR instance = 0;
  // Held while the user's callback runs and by every change of the input
  // state, so a stop, reset or close waits for a callback in flight.
  std::mutex gate;
  bool bound = true;  // false once closing: nothing is delivered any more
  bool started = false;
  std::chrono::steady_clock::time_point startTime{};
  std::vector<MIDIHDR*> queue;
  // The transport: closed before the port goes, after `bound` went false.
  std::unique_ptr<jackmidi::Input> jack;
  ErrorSink rtErrors;
  std::unique_ptr<RtMidiIn> rt;
};

// The port whose user callback this thread is running, if any: a stop or
// reset made from inside that callback already holds the gate.
thread_local InPort* tl_callbackPort = nullptr;

class GateLock {
 public:
  explicit GateLock(InPort& port) : m_lock(port.gate, std::defer_lock) {
    if (tl_callbackPort != &port) m_lock.lock();
  }

 private:
  std::unique_lock<std::mutex> m_lock;
};

DWORD_PTR Elapsed(const InPort& port) {
  if (!port.started) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - port.startTime);
  return static_cast<DWORD_PTR>(static_cast<DWORD>(ms.count()));
}

// A complete message from the driver, on its thread.
void Deliver(void* user, const unsigned char* bytes, std::size_t size) {
  auto* port = static_cast<InPort*>(user);
  std::lock_guard<std::mutex> lock(port->gate);
  if (!port->bound || !port->started || size == 0) return;
  const DWORD_PTR time = Elapsed(*port);
  tl_callbackPort = port;
  if (bytes[0] == 0xF0) {
    // System exclusive: into the first queued buffer, which is then handed
    // back and not queued again; dropped when none is queued.
    if (!port->queue.empty()) {
      MIDIHDR* hdr = port->queue.front();
      port->queue.erase(port->queue.begin());
      const std::size_t n = std::min<std::size_t>(size, hdr->dwBufferLength);
      std::memcpy(hdr->lpData, bytes, n);
      hdr->dwBytesRecorded = static_cast<DWORD>(n);
      hdr->dwFlags = (hdr->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
      if (port->proc)
        port->proc(port->handle, MIM_LONGDATA, port->instance, reinterpret_cast<DWORD_PTR>(hdr),
                   time);
    }
  } else if (port->proc) {
    DWORD packed = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 3); ++i)
      packed |= static_cast<DWORD>(bytes[i]) << (8 * i);
    port->proc(port->handle, MIM_DATA, port->instance, packed, time);
  }
  tl_callbackPort = nullptr;
}

void OnRtMidiInput(double /*deltaTime*/, std::vector<unsigned char>* message, void* user) {
  if (message && !message->empty()) Deliver(user, message->data(), message->size());
}

// Idle JACK clients, kept from one port to the next (JackMidi.h says why).
struct JackPool {
  std::mutex mutex;
  std::vector<std::unique_ptr<jackmidi::Output>> outputs;
  std::vector<std::unique_ptr<jackmidi::Input>> inputs;

  template <class T>
  static std::unique_ptr<T> Take(std::mutex& m, std::vector<std::unique_ptr<T>>& idle) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    return T::Create();
  }
  template <class T>
  static void Give(std::mutex& m, std::vector<std::unique_ptr<T>>& idle, std::unique_ptr<T> t) {
    if (!t) return;
    t->Close();
    std::lock_guard<std::mutex> lock(m);
    idle.push_back(std::move(t));
  }
};

// Connects `port` to its device; on failure nothing of it is left running.
MMRESULT OpenInLink(InPort& port, RtMidi::Api api, const std::string& name, JackPool& pool) {
  MMRESULT result = MMSYSERR_NODRIVER;
  if (api == RtMidi::UNIX_JACK) {
    port.jack = JackPool::Take(pool.mutex, pool.inputs);
    if (!port.jack) return MMSYSERR_NODRIVER;
    result = port.jack->Open(name, &Deliver, &port);
    if (result != MMSYSERR_NOERROR) JackPool::Give(pool.mutex, pool.inputs, std::move(port.jack));
    return result;
  }
  port.rt = MakeRtMidi<RtMidiIn>(api, port.rtErrors);
  if (!port.rt) return MMSYSERR_NODRIVER;
  port.rt->setCallback(&OnRtMidiInput, &port);
  // RtMidi drops system exclusive by default; the queued buffer takes it.
  port.rt->ignoreTypes(false, true, true);
  result = OpenRtMidiPort(*port.rt, port.rtErrors, name, kInPortName);
  if (result != MMSYSERR_NOERROR) port.rt.reset();
  return result;
}

// Stops delivery for good and ends the transport; returns when the driver
// can no longer reach the port.
void CloseInLink(InPort& port, JackPool& pool) {
  {
    std::lock_guard<std::mutex> lock(port.gate);
    port.bound = false;
    port.started = false;
  }
  JackPool::Give(pool.mutex, pool.inputs, std::move(port.jack));
  if (port.rt) {
    port.rt->closePort();  // RtMidi's ALSA input joins its thread here
    port.rt.reset();
  }
}

template <class Caps>
MMRESULT FillCaps(const std::vector<std::pair<RtMidi::Api, std::string>>& devices, UINT id,
                  Caps* caps, UINT size, UINT expected) {
  if (!caps || size != expected) return MMSYSERR_INVALPARAM;
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  caps->wMid = 0xFFFF;  // unmapped maker and product
  caps->wPid = 0xFFFF;
  caps->vDriverVersion = DriverVersion();
  caps->szPname = devices[id].second;
  return MMSYSERR_NOERROR;
}

bool ValidHeader(const MIDIHDR* hdr, UINT size) { return hdr && size == kMidiHdrSize; }

}  // namespace

// ---------------------------------------------------------------------------

struct RtMidiServices::Impl {
  using Device = std::pair<RtMidi::Api, std::string>;

  // Fixed at construction.
  std::vector<Device> outDevices;
  std::vector<Device> inDevices;

  // Guards the tables. Held only for table changes and look-ups: never while
  // a call waits for the driver or for an input gate, so that an input
  // callback sending on an output port is never kept waiting behind it.
  std::mutex mutex;
  std::map<HMIDIOUT, std::shared_ptr<OutPort>> outPorts;
  std::map<HMIDIIN, std::unique_ptr<InPort>> inPorts;
  std::set<UINT> outBusy;
  std::set<UINT> inBusy;
  JackPool jackPool;

  void Add(RtMidi::Api api, const std::vector<std::string>& names, std::vector<Device>& devices) {
    for (const auto& name : names)
      if (!name.empty() && !IsOwnPort(name)) devices.emplace_back(api, name);
  }

  Impl() {
    SilenceLibraries();
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::UNIX_JACK) {
        if (!jackmidi::ServerAnswers()) continue;
        Add(api, jackmidi::PortNames(true), outDevices);
        Add(api, jackmidi::PortNames(false), inDevices);
        continue;
      }
      ErrorSink errors;
      if (auto out = MakeRtMidi<RtMidiOut>(api, errors)) Add(api, RtMidiPortNames(*out), outDevices);
      if (auto in = MakeRtMidi<RtMidiIn>(api, errors)) Add(api, RtMidiPortNames(*in), inDevices);
    }
  }

  ~Impl() {
    // Inputs first: their callbacks may be sending on an output.
    for (auto& [handle, port] : inPorts) CloseInLink(*port, jackPool);
    inPorts.clear();
    for (auto& [handle, port] : outPorts) {
      {
        std::lock_guard<std::mutex> lock(port->send);
        port->open = false;
      }
      port->jack.reset();
      port->rt.reset();
    }
    outPorts.clear();
    // The idle JACK clients close with the pool.
  }

  std::shared_ptr<OutPort> FindOut(HMIDIOUT h) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = outPorts.find(h);
    return it == outPorts.end() ? nullptr : it->second;
  }

  // Input ports change only on the owning thread, so the pointer stays good
  // for the rest of the call that asked for it.
  InPort* FindIn(HMIDIIN h) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = inPorts.find(h);
    return it == inPorts.end() ? nullptr : it->second.get();
  }
};

RtMidiServices::RtMidiServices() : m_impl(std::make_unique<Impl>()) {}

RtMidiServices::~RtMidiServices() = default;

// --- output ----------------------------------------------------------------

UINT RtMidiServices::midiOutGetNumDevs() { return static_cast<UINT>(m_impl->outDevices.size()); }

MMRESULT RtMidiServices::midiOutGetDevCaps(UINT uDeviceID, MIDIOUTCAPS* pmoc, UINT cbmoc) {
  return FillCaps(m_impl->outDevices, uDeviceID, pmoc, cbmoc, kMidiOutCapsSize);
}

MMRESULT RtMidiServices::midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR /*dwCallback*/,
                                     DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
  Impl& d = *m_impl;
  if (!phmo) return MMSYSERR_INVALPARAM;
  if ((fdwOpen & kCallbackTypeMask) != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (uDeviceID >= d.outDevices.size()) return MMSYSERR_BADDEVICEID;
  const auto& [api, name] = d.outDevices[uDeviceID];
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.outBusy.insert(uDeviceID).second) return MMSYSERR_ALLOCATED;
  }

  auto port = std::make_shared<OutPort>();
  port->device = uDeviceID;
  MMRESULT result = MMSYSERR_NODRIVER;
  if (api == RtMidi::UNIX_JACK) {
    port->jack = JackPool::Take(d.jackPool.mutex, d.jackPool.outputs);
    if (port->jack) result = port->jack->Open(name);
    if (result != MMSYSERR_NOERROR)
      JackPool::Give(d.jackPool.mutex, d.jackPool.outputs, std::move(port->jack));
  } else {
    port->rt = RtMidiOutLink::Open(api, name, &result);
  }

  std::lock_guard<std::mutex> lock(d.mutex);
  if (result != MMSYSERR_NOERROR) {
    d.outBusy.erase(uDeviceID);
    return result;
  }
  const auto handle = reinterpret_cast<HMIDIOUT>(port.get());
  d.outPorts.emplace(handle, std::move(port));
  *phmo = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiOutClose(HMIDIOUT hmo) {
  Impl& d = *m_impl;
  std::shared_ptr<OutPort> port;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.outPorts.find(hmo);
    if (it == d.outPorts.end()) return MMSYSERR_INVALHANDLE;
    port = std::move(it->second);
    d.outPorts.erase(it);
  }
  {
    // A send running on another thread finishes first; later ones find the
    // port closed.
    std::lock_guard<std::mutex> lock(port->send);
    port->open = false;
  }
  // What was sent still leaves before the port goes (JackMidi's Output).
  JackPool::Give(d.jackPool.mutex, d.jackPool.outputs, std::move(port->jack));
  port->rt.reset();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.outBusy.erase(port->device);
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
  std::shared_ptr<OutPort> port = m_impl->FindOut(hmo);
  if (!port) return MMSYSERR_INVALHANDLE;
  const unsigned char bytes[3] = {static_cast<unsigned char>(dwMsg & 0xFF),
                                  static_cast<unsigned char>((dwMsg >> 8) & 0xFF),
                                  static_cast<unsigned char>((dwMsg >> 16) & 0xFF)};
  const std::size_t length = ShortMessageLength(bytes[0]);
  if (length == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(port->send);
  if (!port->open) return MMSYSERR_INVALHANDLE;
  return port->Send(bytes, length);
}

// --- input -----------------------------------------------------------------

UINT RtMidiServices::midiInGetNumDevs() { return static_cast<UINT>(m_impl->inDevices.size()); }

MMRESULT RtMidiServices::midiInGetDevCaps(UINT uDeviceID, MIDIINCAPS* pmic, UINT cbmic) {
  return FillCaps(m_impl->inDevices, uDeviceID, pmic, cbmic, kMidiInCapsSize);
}

MMRESULT RtMidiServices::midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                    DWORD_PTR dwInstance, DWORD fdwOpen) {
  Impl& d = *m_impl;
  if (!phmi) return MMSYSERR_INVALPARAM;
  MidiInProc proc = nullptr;
  switch (fdwOpen & kCallbackTypeMask) {
    case CALLBACK_NULL:
      break;
    case CALLBACK_FUNCTION:
      proc = reinterpret_cast<MidiInProc>(dwCallback);
      if (!proc) return MMSYSERR_INVALPARAM;
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (uDeviceID >= d.inDevices.size()) return MMSYSERR_BADDEVICEID;
  const auto& [api, name] = d.inDevices[uDeviceID];
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.inBusy.insert(uDeviceID).second) return MMSYSERR_ALLOCATED;
  }

  // Not started: Deliver drops what arrives until midiInStart.
  auto port = std::make_unique<InPort>();
  InPort* raw = port.get();
  raw->device = uDeviceID;
  raw->handle = reinterpret_cast<HMIDIIN>(raw);
  raw->proc = proc;
  raw->instance = dwInstance;
  const MMRESULT result = OpenInLink(*raw, api, name, d.jackPool);

  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (result != MMSYSERR_NOERROR) {
      d.inBusy.erase(uDeviceID);
      return result;
    }
    d.inPorts.emplace(raw->handle, std::move(port));
  }
  *phmi = raw->handle;
  if (proc) proc(raw->handle, MIM_OPEN, dwInstance, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiInClose(HMIDIIN hmi) {
  Impl& d = *m_impl;
  InPort* port = d.FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  // Closing from the port's own callback would have to wait for itself.
  if (tl_callbackPort == port) return MMSYSERR_ERROR;
  {
    std::lock_guard<std::mutex> lock(port->gate);
    if (!port->queue.empty()) return MIDIERR_STILLPLAYING;
  }
  // From its return no callback for this port runs or can start.
  CloseInLink(*port, d.jackPool);
  std::unique_ptr<InPort> owned;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.inPorts.find(hmi);
    owned = std::move(it->second);
    d.inPorts.erase(it);
    d.inBusy.erase(owned->device);
  }
  if (owned->proc) owned->proc(hmi, MIM_CLOSE, owned->instance, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(pmh, cbmh) || !pmh->lpData || pmh->dwBufferLength == 0 ||
      pmh->dwBufferLength > kMaxBufferLength)
    return MMSYSERR_INVALPARAM;
  GateLock gate(*port);
  pmh->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(pmh, cbmh)) return MMSYSERR_INVALPARAM;
  GateLock gate(*port);
  if (pmh->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  pmh->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(pmh, cbmh)) return MMSYSERR_INVALPARAM;
  GateLock gate(*port);
  if (!(pmh->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (pmh->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  pmh->dwFlags = (pmh->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  pmh->dwBytesRecorded = 0;
  port->queue.push_back(pmh);
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiInStart(HMIDIIN hmi) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  GateLock gate(*port);
  if (!port->started) {
    port->started = true;
    port->startTime = std::chrono::steady_clock::now();
  }
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiInStop(HMIDIIN hmi) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  // Taking the gate waits for a callback in flight; none starts after.
  GateLock gate(*port);
  port->started = false;
  return MMSYSERR_NOERROR;
}

MMRESULT RtMidiServices::midiInReset(HMIDIIN hmi) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  std::vector<MIDIHDR*> returned;
  DWORD_PTR time = 0;
  {
    GateLock gate(*port);
    time = Elapsed(*port);
    port->started = false;
    returned.swap(port->queue);
    for (MIDIHDR* hdr : returned) hdr->dwFlags = (hdr->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
  }
  // Each buffer comes back through the callback, as a filled one would; on
  // this thread, before the call returns.
  if (port->proc)
    for (MIDIHDR* hdr : returned)
      port->proc(hmi, MIM_LONGDATA, port->instance, reinterpret_cast<DWORD_PTR>(hdr), time);
  return MMSYSERR_NOERROR;
}

}  // namespace midi
