// midi/winmm/WinMmApi.h over winmm.dll. The one file that sees <mmsystem.h>.
#include "midi/winmm/WinMmApi.h"

#include <windows.h>

#include <mmsystem.h>
#include <tlhelp32.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/Utf16.h"

namespace midi::winmm {

namespace {

// winmm.dll, loaded while a transport uses it and freed after.
struct Library {
  std::mutex mutex;
  int users = 0;
  HMODULE module = nullptr;
#define BRENLOW_WINMM_CALL(name) decltype(&::name) name = nullptr;
  BRENLOW_WINMM_CALL(midiOutGetNumDevs)
  BRENLOW_WINMM_CALL(midiInGetNumDevs)
  BRENLOW_WINMM_CALL(midiOutGetDevCapsW)
  BRENLOW_WINMM_CALL(midiInGetDevCapsW)
  BRENLOW_WINMM_CALL(midiOutOpen)
  BRENLOW_WINMM_CALL(midiOutShortMsg)
  BRENLOW_WINMM_CALL(midiOutClose)
  BRENLOW_WINMM_CALL(midiInOpen)
  BRENLOW_WINMM_CALL(midiInPrepareHeader)
  BRENLOW_WINMM_CALL(midiInUnprepareHeader)
  BRENLOW_WINMM_CALL(midiInAddBuffer)
  BRENLOW_WINMM_CALL(midiInStart)
  BRENLOW_WINMM_CALL(midiInStop)
  BRENLOW_WINMM_CALL(midiInReset)
  BRENLOW_WINMM_CALL(midiInClose)
#undef BRENLOW_WINMM_CALL
};
Library g_lib;

template <class F>
bool Find(HMODULE module, F& f, const char* name) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return f != nullptr;
}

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

// Wine's ALSA MIDI driver runs a thread of its own that waits inside Wine's
// Unix side. Killed there as the process ends, it crashes the process after
// all our work is done (exit 139 instead of ours, in most runs over a real
// sequencer). Releasing the driver first lets that thread end by itself, so
// this runs at exit, before the process kills its threads. winmm itself never
// releases it: the driver holds winmm loaded. Nothing of this exists on
// Windows, where no module of that name is loaded.
void ReleaseWineMidiDriverAtExit() {
  const HMODULE driver = GetModuleHandleW(L"winealsa.drv");
  if (!driver) return;
  using DriverProc = LRESULT(CALLBACK*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);
  DriverProc proc = nullptr;
  if (!Find(driver, proc, "DriverProc")) return;
  // The thread by the name the driver gives it.
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  GetDescription describe = nullptr;
  Find(GetModuleHandleW(L"kernel32.dll"), describe, "GetThreadDescription");
  HANDLE thread = nullptr;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (describe && snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !thread;
         more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
      const HANDLE h =
          OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
      if (!h) continue;
      PWSTR name = nullptr;
      if (SUCCEEDED(describe(h, &name)) && name && wcscmp(name, L"winealsa_midi_notify") == 0)
        thread = h;
      if (name) LocalFree(name);
      if (h != thread) CloseHandle(h);
    }
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
  proc(0, nullptr, DRV_FREE, 0, 0);
  if (thread) {
    // Bounded: the process ends either way.
    WaitForSingleObject(thread, 2000);
    CloseHandle(thread);
  }
}

}  // namespace

bool Load() {
  std::lock_guard<std::mutex> lock(g_lib.mutex);
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(ReleaseWineMidiDriverAtExit); });
  if (g_lib.users++ > 0) return g_lib.module != nullptr;
  // From the system's folder only: a winmm.dll beside the program (a
  // download folder) is never the one loaded.
  g_lib.module = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!g_lib.module) return false;
  bool all = true;
#define BRENLOW_WINMM_FIND(name) all = Find(g_lib.module, g_lib.name, #name) && all;
  BRENLOW_WINMM_FIND(midiOutGetNumDevs)
  BRENLOW_WINMM_FIND(midiInGetNumDevs)
  BRENLOW_WINMM_FIND(midiOutGetDevCapsW)
  BRENLOW_WINMM_FIND(midiInGetDevCapsW)
  BRENLOW_WINMM_FIND(midiOutOpen)
  BRENLOW_WINMM_FIND(midiOutShortMsg)
  BRENLOW_WINMM_FIND(midiOutClose)
  BRENLOW_WINMM_FIND(midiInOpen)
  BRENLOW_WINMM_FIND(midiInPrepareHeader)
  BRENLOW_WINMM_FIND(midiInUnprepareHeader)
  BRENLOW_WINMM_FIND(midiInAddBuffer)
  BRENLOW_WINMM_FIND(midiInStart)
  BRENLOW_WINMM_FIND(midiInStop)
  BRENLOW_WINMM_FIND(midiInReset)
  BRENLOW_WINMM_FIND(midiInClose)
#undef BRENLOW_WINMM_FIND
  if (!all) {
    FreeLibrary(g_lib.module);
    g_lib.module = nullptr;
  }
  return g_lib.module != nullptr;
}

void Unload() {
  std::lock_guard<std::mutex> lock(g_lib.mutex);
  if (--g_lib.users > 0 || !g_lib.module) return;
  FreeLibrary(g_lib.module);
  g_lib.module = nullptr;
}

struct Output {
  HMIDIOUT handle = nullptr;
};

struct Input {
  HMIDIIN handle = nullptr;
  DWORD_PTR number = 0;  // the driver's name for it (see g_inputs)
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

unsigned OutputCount() { return g_lib.midiOutGetNumDevs(); }
unsigned InputCount() { return g_lib.midiInGetNumDevs(); }

bool OutputName(unsigned id, std::string& utf8) {
  MIDIOUTCAPSW caps{};
  if (g_lib.midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
  utf8 = NameOf(caps.szPname);
  return true;
}

bool InputName(unsigned id, std::string& utf8) {
  MIDIINCAPSW caps{};
  if (g_lib.midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
  utf8 = NameOf(caps.szPname);
  return true;
}

std::uint32_t DriverVersion() {
  const unsigned n = g_lib.midiOutGetNumDevs();
  for (unsigned id = 0; id < n; ++id) {
    MIDIOUTCAPSW caps{};
    if (g_lib.midiOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR)
      return caps.vDriverVersion;
  }
  return 0;
}

Outcome OpenOutput(unsigned id, Output*& out) {
  auto port = std::make_unique<Output>();
  const Outcome outcome = Classify(g_lib.midiOutOpen(&port->handle, id, 0, 0, CALLBACK_NULL));
  if (outcome == Outcome::Ok) out = port.release();
  return outcome;
}

Outcome SendShort(Output* out, std::uint32_t packed) {
  return Classify(g_lib.midiOutShortMsg(out->handle, packed));
}

void CloseOutput(Output* out) {
  if (!out) return;
  g_lib.midiOutClose(out->handle);
  delete out;
}

namespace {

// The open inputs, by a number never given twice. The driver is handed the
// number, not the input: a message it queued before a close can still come
// after midiInClose has returned (Wine's driver calls back from a thread of
// its own, through a queue the close does not empty), and then finds nothing.
// A callback under way holds its input until it returns.
std::mutex g_inputsMutex;
std::map<DWORD_PTR, std::shared_ptr<Input>> g_inputs;
DWORD_PTR g_lastInput = 0;

std::shared_ptr<Input> FindInput(DWORD_PTR number) {
  std::lock_guard<std::mutex> inputs(g_inputsMutex);
  const auto found = g_inputs.find(number);
  return found == g_inputs.end() ? nullptr : found->second;
}

void CALLBACK OnInput(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  const std::shared_ptr<Input> in = FindInput(instance);
  if (!in) return;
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
      g_lib.midiInAddBuffer(handle, hdr, sizeof *hdr);
      break;
    }
    case MIM_CLOSE: in->events->Closed(); break;
    default: break;
  }
}

}  // namespace

Outcome OpenInput(unsigned id, InputEvents& events, Input*& in) {
  Input* raw = nullptr;
  {
    auto port = std::make_shared<Input>();
    raw = port.get();
    std::lock_guard<std::mutex> inputs(g_inputsMutex);
    raw->number = ++g_lastInput;
    g_inputs.emplace(raw->number, std::move(port));
  }
  // The driver calls back from inside midiInOpen (MIM_OPEN), so no lock is
  // held here; events are passed on only once `events` is set.
  const Outcome outcome = Classify(g_lib.midiInOpen(
      &raw->handle, id, reinterpret_cast<DWORD_PTR>(&OnInput), raw->number, CALLBACK_FUNCTION));
  if (outcome != Outcome::Ok) {
    std::lock_guard<std::mutex> inputs(g_inputsMutex);
    g_inputs.erase(raw->number);
    return outcome;
  }
  for (std::size_t i = 0; i < kSysExBuffers; ++i) {
    MIDIHDR& hdr = raw->headers[i];
    hdr.lpData = raw->data[i].data();
    hdr.dwBufferLength = static_cast<DWORD>(kSysExBufferSize);
    if (g_lib.midiInPrepareHeader(raw->handle, &hdr, sizeof hdr) == MMSYSERR_NOERROR)
      g_lib.midiInAddBuffer(raw->handle, &hdr, sizeof hdr);
  }
  {
    std::lock_guard<std::mutex> lock(raw->mutex);
    raw->events = &events;
  }
  const MMRESULT started = g_lib.midiInStart(raw->handle);
  if (started != MMSYSERR_NOERROR) {
    CloseInput(raw);
    return Classify(started);
  }
  in = raw;
  return Outcome::Ok;
}

void CloseInput(Input* in) {
  if (!in) return;
  {
    std::lock_guard<std::mutex> lock(in->mutex);
    in->closing = true;
  }
  // Without our lock: the driver may call back while these run.
  g_lib.midiInStop(in->handle);
  g_lib.midiInReset(in->handle);  // hands the queued buffers back; sends nothing
  for (MIDIHDR& hdr : in->headers)
    if (hdr.dwFlags & MHDR_PREPARED) g_lib.midiInUnprepareHeader(in->handle, &hdr, sizeof hdr);
  // A driver that refuses the close may still hold our buffers: the input is
  // then kept (closed to events) rather than freed under it.
  if (g_lib.midiInClose(in->handle) != MMSYSERR_NOERROR) return;
  // Freed once no callback holds it; none finds it after this.
  std::lock_guard<std::mutex> inputs(g_inputsMutex);
  g_inputs.erase(in->number);
}

}  // namespace midi::winmm
