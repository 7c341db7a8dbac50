// midi/winmm/WinMmApi.h over winmm.dll. The one file that sees <mmsystem.h>.
#include "midi/winmm/WinMmApi.h"

#include <windows.h>

#include <mmsystem.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/Utf16.h"

namespace midi::winmm {

namespace {

Outcome Classify(MMRESULT r) {
  switch (r) {
    case MMSYSERR_NOERROR: return Outcome::Ok;
    case MMSYSERR_ALLOCATED: return Outcome::Busy;
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_NODRIVER:
    case MMSYSERR_INVALHANDLE:
    case MIDIERR_NODEVICE: return Outcome::Gone;
    default: return Outcome::Failed;
  }
}

// A capability record's name: at most 31 characters, maybe not ended.
template <std::size_t N>
std::string NameOf(const WCHAR (&name)[N]) {
  std::size_t n = 0;
  while (n < N && name[n] != 0) ++n;
  return brenlow::platform::win32::Narrow(name, static_cast<int>(n));
}

// Buffers queued for system exclusive: a few, each taken back and queued
// again as it fills; longer messages arrive in parts and are joined.
constexpr std::size_t kSysExBuffers = 4;
constexpr std::size_t kSysExBufferSize = 1024;
// A system-exclusive message longer than this is dropped, not kept growing.
constexpr std::size_t kMaxSysEx = 65536;

}  // namespace

struct Output {
  HMIDIOUT handle = nullptr;
};

struct Input {
  HMIDIIN handle = nullptr;
  InputEvents* events = nullptr;
  // Held while an event is handed on; `closing` set under it means no event
  // runs or will run.
  std::mutex mutex;
  bool closing = false;
  std::array<MIDIHDR, kSysExBuffers> headers{};
  std::array<std::array<char, kSysExBufferSize>, kSysExBuffers> data{};
  std::vector<unsigned char> sysex;  // a message arriving in parts
  bool dropping = false;             // the current one grew past kMaxSysEx
};

unsigned OutputCount() { return midiOutGetNumDevs(); }
unsigned InputCount() { return midiInGetNumDevs(); }

bool OutputName(unsigned id, std::string& utf8) {
  MIDIOUTCAPSW caps{};
  if (midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
  utf8 = NameOf(caps.szPname);
  return true;
}

bool InputName(unsigned id, std::string& utf8) {
  MIDIINCAPSW caps{};
  if (midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
  utf8 = NameOf(caps.szPname);
  return true;
}

std::uint32_t DriverVersion() {
  const unsigned n = midiOutGetNumDevs();
  for (unsigned id = 0; id < n; ++id) {
    MIDIOUTCAPSW caps{};
    if (midiOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR) return caps.vDriverVersion;
  }
  return 0;
}

Outcome OpenOutput(unsigned id, Output*& out) {
  auto port = std::make_unique<Output>();
  const Outcome outcome = Classify(midiOutOpen(&port->handle, id, 0, 0, CALLBACK_NULL));
  if (outcome == Outcome::Ok) out = port.release();
  return outcome;
}

Outcome SendShort(Output* out, std::uint32_t packed) {
  return Classify(midiOutShortMsg(out->handle, packed));
}

void CloseOutput(Output* out) {
  if (!out) return;
  midiOutClose(out->handle);
  delete out;
}

namespace {

void CALLBACK OnInput(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* in = reinterpret_cast<Input*>(instance);
  std::lock_guard<std::mutex> lock(in->mutex);
  if (in->closing || !in->events) return;
  switch (message) {
    case MIM_DATA: in->events->Short(static_cast<std::uint32_t>(p1)); break;
    case MIM_LONGDATA: {
      auto* hdr = reinterpret_cast<MIDIHDR*>(p1);
      const auto* bytes = reinterpret_cast<const unsigned char*>(hdr->lpData);
      for (DWORD i = 0; i < hdr->dwBytesRecorded; ++i) {
        const unsigned char b = bytes[i];
        if (b == 0xF0) {
          in->sysex.clear();
          in->dropping = false;
        }
        if (!in->dropping) in->sysex.push_back(b);
        if (in->sysex.size() > kMaxSysEx) in->dropping = true;
        if (b == 0xF7) {
          if (!in->dropping && !in->sysex.empty() && in->sysex.front() == 0xF0)
            in->events->Long(in->sysex.data(), in->sysex.size());
          in->sysex.clear();
          in->dropping = false;
        }
      }
      // Queued again for the next one, as long as the port is not closing.
      midiInAddBuffer(handle, hdr, sizeof *hdr);
      break;
    }
    case MIM_CLOSE: in->events->Closed(); break;
    default: break;
  }
}

}  // namespace

Outcome OpenInput(unsigned id, InputEvents& events, Input*& in) {
  auto port = std::make_unique<Input>();
  Input* raw = port.get();
  // The driver calls back from inside midiInOpen (MIM_OPEN), so no lock is
  // held here; events are passed on only once `events` is set.
  const Outcome outcome = Classify(midiInOpen(&raw->handle, id, reinterpret_cast<DWORD_PTR>(&OnInput),
                                              reinterpret_cast<DWORD_PTR>(raw), CALLBACK_FUNCTION));
  if (outcome != Outcome::Ok) return outcome;
  for (std::size_t i = 0; i < kSysExBuffers; ++i) {
    MIDIHDR& hdr = raw->headers[i];
    hdr.lpData = raw->data[i].data();
    hdr.dwBufferLength = static_cast<DWORD>(kSysExBufferSize);
    if (midiInPrepareHeader(raw->handle, &hdr, sizeof hdr) == MMSYSERR_NOERROR)
      midiInAddBuffer(raw->handle, &hdr, sizeof hdr);
  }
  {
    std::lock_guard<std::mutex> lock(raw->mutex);
    raw->events = &events;
  }
  const MMRESULT started = midiInStart(raw->handle);
  if (started != MMSYSERR_NOERROR) {
    CloseInput(port.release());
    return Classify(started);
  }
  in = port.release();
  return Outcome::Ok;
}

void CloseInput(Input* in) {
  if (!in) return;
  {
    std::lock_guard<std::mutex> lock(in->mutex);
    in->closing = true;
  }
  // Without our lock: the driver may call back while these run.
  midiInStop(in->handle);
  midiInReset(in->handle);  // hands the queued buffers back; sends nothing
  for (MIDIHDR& hdr : in->headers)
    if (hdr.dwFlags & MHDR_PREPARED) midiInUnprepareHeader(in->handle, &hdr, sizeof hdr);
  midiInClose(in->handle);
  delete in;
}

}  // namespace midi::winmm
