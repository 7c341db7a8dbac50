#include "midi/SystemMidiServices.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "midi/QuietLibraries.h"
#include "midi/Ports.h"
#include "midi/Transport.h"

namespace midi {
namespace {

using ports::Device;
using ports::GateLock;
using ports::InPort;
using ports::OutPort;

constexpr DWORD kCallbackTypeMask = 0x00070000;
constexpr DWORD kMaxBufferLength = 65536;

bool ValidHeader(const MIDIHDR* hdr, UINT size) { return hdr && size == kMidiHdrSize; }

}  // namespace

// ---------------------------------------------------------------------------

struct SystemMidiServices::Impl {
  // Declared first, so they outlive every port.
  std::vector<std::unique_ptr<transport::Transport>> systems;

  // The lists of the latest count of each side; the owning thread only.
  std::vector<Device> outList;
  std::vector<Device> inList;
  MidiSystems status;

  // Guards the tables. Held only for table changes and look-ups: never while
  // a call waits for the driver or for an input gate, so that an input
  // callback sending on an output port is never kept waiting behind it.
  std::mutex mutex;
  std::map<HMIDIOUT, std::shared_ptr<OutPort>> outPorts;
  std::map<HMIDIIN, std::unique_ptr<InPort>> inPorts;
  // Open devices by identity, not by number: numbers move between counts.
  std::set<Device> outBusy;
  std::set<Device> inBusy;

  // Reads every system's ports now, into the side that was counted.
  void Refresh(std::vector<Device>* outs, std::vector<Device>* ins) {
    MidiSystems now;
    if (outs) outs->clear();
    if (ins) ins->clear();
    for (auto& system : systems) {
      std::vector<std::string> destinations, sources;
      if (!system->List(destinations, sources)) {
        now.silent.push_back(system->Name());
        if (system->Silent()) now.late.push_back(system->Name());
        continue;
      }
      now.answered.push_back(system->Name());
      if (outs)
        for (auto& name : destinations) outs->push_back({system.get(), std::move(name)});
      if (ins)
        for (auto& name : sources) ins->push_back({system.get(), std::move(name)});
    }
    status = std::move(now);
  }

  // An open on `system` failed: if that is because the system stopped
  // answering, the status says so from now on, as a listing would.
  void OpenFailed(const transport::Transport& system) {
    if (!system.Silent()) return;
    const std::string name = system.Name();
    auto& answered = status.answered;
    answered.erase(std::remove(answered.begin(), answered.end(), name), answered.end());
    for (auto* list : {&status.silent, &status.late})
      if (std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
  }

  Impl() {
    SilenceLibraries();
    systems = transport::MakeTransports();
    Refresh(&outList, &inList);
  }

  ~Impl() {
    // Inputs first: their callbacks may be sending on an output.
    for (auto& [handle, port] : inPorts) ports::Unbind(*port);
    inPorts.clear();
    for (auto& [handle, port] : outPorts) {
      {
        std::lock_guard<std::mutex> lock(port->send);
        port->open = false;
      }
      port->link.reset();
    }
    outPorts.clear();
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

  template <class Caps>
  MMRESULT FillCaps(const std::vector<Device>& list, UINT id, Caps* caps, UINT size,
                    UINT expected) {
    if (!caps || size != expected) return MMSYSERR_INVALPARAM;
    if (id >= list.size()) return MMSYSERR_BADDEVICEID;
    caps->wMid = 0xFFFF;  // unmapped maker and product
    caps->wPid = 0xFFFF;
    caps->vDriverVersion = list[id].system->DriverVersion();
    caps->szPname = list[id].name;
    return MMSYSERR_NOERROR;
  }
};

SystemMidiServices::SystemMidiServices() : m_impl(std::make_unique<Impl>()) {}

SystemMidiServices::~SystemMidiServices() = default;

MidiSystems SystemMidiServices::MidiSystemStatus() { return m_impl->status; }

// --- output ----------------------------------------------------------------

UINT SystemMidiServices::midiOutGetNumDevs() {
  m_impl->Refresh(&m_impl->outList, nullptr);
  return static_cast<UINT>(m_impl->outList.size());
}

MMRESULT SystemMidiServices::midiOutGetDevCaps(UINT uDeviceID, MIDIOUTCAPS* pmoc, UINT cbmoc) {
  return m_impl->FillCaps(m_impl->outList, uDeviceID, pmoc, cbmoc, kMidiOutCapsSize);
}

MMRESULT SystemMidiServices::midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR /*dwCallback*/,
                                         DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
  Impl& d = *m_impl;
  if (!phmo) return MMSYSERR_INVALPARAM;
  if ((fdwOpen & kCallbackTypeMask) != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (uDeviceID >= d.outList.size()) return MMSYSERR_BADDEVICEID;
  const Device device = d.outList[uDeviceID];
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.outBusy.insert(device).second) return MMSYSERR_ALLOCATED;
  }

  auto port = std::make_shared<OutPort>();
  port->device = device;
  MMRESULT result = MMSYSERR_NODRIVER;
  port->link = device.system->OpenOutput(device.name, result);

  if (result != MMSYSERR_NOERROR) {
    d.OpenFailed(*device.system);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.outBusy.erase(device);
    return result;
  }
  std::lock_guard<std::mutex> lock(d.mutex);
  const auto handle = reinterpret_cast<HMIDIOUT>(port.get());
  d.outPorts.emplace(handle, std::move(port));
  *phmo = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiOutClose(HMIDIOUT hmo) {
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
  port->link.reset();  // what was sent still leaves before the port goes
  std::lock_guard<std::mutex> lock(d.mutex);
  d.outBusy.erase(port->device);
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
  std::shared_ptr<OutPort> port = m_impl->FindOut(hmo);
  if (!port) return MMSYSERR_INVALHANDLE;
  const unsigned char bytes[3] = {static_cast<unsigned char>(dwMsg & 0xFF),
                                  static_cast<unsigned char>((dwMsg >> 8) & 0xFF),
                                  static_cast<unsigned char>((dwMsg >> 16) & 0xFF)};
  const std::size_t length = ShortMessageLength(bytes[0]);
  if (length == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(port->send);
  if (!port->open) return MMSYSERR_INVALHANDLE;
  return port->link->Send(bytes, length);
}

std::vector<std::string> SystemMidiServices::midiOutOtherSenders(HMIDIOUT hmo) {
  std::shared_ptr<OutPort> port = m_impl->FindOut(hmo);
  if (!port) return {};
  std::lock_guard<std::mutex> lock(port->send);
  if (!port->open) return {};
  return port->link->OtherSenders();
}

// --- input -----------------------------------------------------------------

UINT SystemMidiServices::midiInGetNumDevs() {
  m_impl->Refresh(nullptr, &m_impl->inList);
  return static_cast<UINT>(m_impl->inList.size());
}

MMRESULT SystemMidiServices::midiInGetDevCaps(UINT uDeviceID, MIDIINCAPS* pmic, UINT cbmic) {
  return m_impl->FillCaps(m_impl->inList, uDeviceID, pmic, cbmic, kMidiInCapsSize);
}

MMRESULT SystemMidiServices::midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                        DWORD_PTR dwInstance, DWORD fdwOpen) {
  Impl& d = *m_impl;
  if (!phmi) return MMSYSERR_INVALPARAM;
  MidiInProc proc = nullptr;
  switch (fdwOpen & kCallbackTypeMask) {
    case CALLBACK_NULL: break;
    case CALLBACK_FUNCTION:
      proc = reinterpret_cast<MidiInProc>(dwCallback);
      if (!proc) return MMSYSERR_INVALPARAM;
      break;
    default: return MMSYSERR_INVALFLAG;
  }
  if (uDeviceID >= d.inList.size()) return MMSYSERR_BADDEVICEID;
  const Device device = d.inList[uDeviceID];
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.inBusy.insert(device).second) return MMSYSERR_ALLOCATED;
  }

  // Not started: nothing is delivered until midiInStart.
  auto port = std::make_unique<InPort>();
  InPort* raw = port.get();
  raw->device = device;
  raw->handle = reinterpret_cast<HMIDIIN>(raw);
  raw->proc = proc;
  raw->instance = dwInstance;
  MMRESULT result = MMSYSERR_NODRIVER;
  raw->link = device.system->OpenInput(device.name, *raw, result);
  if (result == MMSYSERR_NOERROR) {
    std::lock_guard<std::mutex> lock(raw->gate);
    if (raw->vanished) result = MMSYSERR_NODRIVER;  // gone while opening
  }
  if (result != MMSYSERR_NOERROR) {
    d.OpenFailed(*device.system);
    ports::Unbind(*raw);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.inBusy.erase(device);
    return result;
  }
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.inPorts.emplace(raw->handle, std::move(port));
  }
  *phmi = raw->handle;
  // Under the gate: a vanish on the driver's thread comes after it.
  std::lock_guard<std::mutex> lock(raw->gate);
  raw->opened = true;
  raw->Call(MIM_OPEN, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiInClose(HMIDIIN hmi) {
  Impl& d = *m_impl;
  InPort* port = d.FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  // Closing from the port's own callback would have to wait for itself.
  if (ports::InsideCallbackOf(*port)) return MMSYSERR_ERROR;
  {
    std::lock_guard<std::mutex> lock(port->gate);
    if (!port->queue.empty()) return MIDIERR_STILLPLAYING;
  }
  // From its return no callback for this port runs or can start.
  ports::Unbind(*port);
  std::unique_ptr<InPort> owned;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.inPorts.find(hmi);
    owned = std::move(it->second);
    d.inPorts.erase(it);
    d.inBusy.erase(owned->device);
  }
  if (!owned->closeSent) owned->Call(MIM_CLOSE, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(pmh, cbmh) || !pmh->lpData || pmh->dwBufferLength == 0 ||
      pmh->dwBufferLength > kMaxBufferLength)
    return MMSYSERR_INVALPARAM;
  GateLock gate(*port);
  pmh->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(pmh, cbmh)) return MMSYSERR_INVALPARAM;
  GateLock gate(*port);
  if (pmh->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  pmh->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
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

MMRESULT SystemMidiServices::midiInStart(HMIDIIN hmi) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  GateLock gate(*port);
  if (port->vanished) return MMSYSERR_NODRIVER;
  if (!port->started) {
    port->started = true;
    port->startTime = std::chrono::steady_clock::now();
  }
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiInStop(HMIDIIN hmi) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  // Taking the gate waits for a callback in flight; none starts after.
  GateLock gate(*port);
  port->started = false;
  return MMSYSERR_NOERROR;
}

MMRESULT SystemMidiServices::midiInReset(HMIDIIN hmi) {
  InPort* port = m_impl->FindIn(hmi);
  if (!port) return MMSYSERR_INVALHANDLE;
  GateLock gate(*port);
  const DWORD_PTR time = ports::Elapsed(*port);
  port->started = false;
  std::vector<MIDIHDR*> returned;
  returned.swap(port->queue);
  // Each buffer comes back through the callback, as a filled one would; on
  // this thread, before the call returns.
  for (MIDIHDR* hdr : returned) {
    hdr->dwFlags = (hdr->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
    port->Call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(hdr), time);
  }
  return MMSYSERR_NOERROR;
}

}  // namespace midi
