// The MIDI service layer: a small interface in the shape of the classic
// multimedia MIDI API (device counts, capability records, open/close, short
// messages, one queued input buffer, an input callback that receives MIM_DATA
// with the packed message). The order of calls, the record sizes passed and the
// result codes tested are part of the tool's behaviour, so the layer speaks
// those terms. It is written here from what the tool needs; it is no copy of a
// platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace midi {

using UINT = unsigned int;
using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using MMRESULT = std::uint32_t;

// Opaque port handles; a null handle is never a valid port.
struct MidiOutPort;
struct MidiInPort;
using HMIDIOUT = MidiOutPort*;
using HMIDIIN = MidiInPort*;

// Result codes (values as the classic API numbers them; callers test them).
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;

// Callback kinds for the open calls.
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

// Messages an input callback receives.
inline constexpr UINT MIM_OPEN = 0x3C1;
inline constexpr UINT MIM_CLOSE = 0x3C2;
inline constexpr UINT MIM_DATA = 0x3C3;
inline constexpr UINT MIM_LONGDATA = 0x3C4;
inline constexpr UINT MIM_ERROR = 0x3C5;
inline constexpr UINT MIM_LONGERROR = 0x3C6;

// Header flags.
inline constexpr DWORD MHDR_DONE = 0x1;
inline constexpr DWORD MHDR_PREPARED = 0x2;
inline constexpr DWORD MHDR_INQUEUE = 0x4;

// Record sizes the callers pass, as the classic API's records measure them
// (ANSI capability records, 64-bit header). Implementations refuse any other
// size with MMSYSERR_INVALPARAM, so a caller passing a wrong size is caught.
inline constexpr UINT kMidiOutCapsSize = 52;
inline constexpr UINT kMidiInCapsSize = 44;
inline constexpr UINT kMidiHdrSize = 64;

// Device capability records. The classic record holds at most 31 characters of
// name; that limit is the platform's own, and cutting longer names here would
// merge different ports into one, so the name is kept whole.
struct MIDIOUTCAPS {
  std::uint16_t wMid = 0;
  std::uint16_t wPid = 0;
  std::uint32_t vDriverVersion = 0;
  std::string szPname;
};

struct MIDIINCAPS {
  std::uint16_t wMid = 0;
  std::uint16_t wPid = 0;
  std::uint32_t vDriverVersion = 0;
  std::string szPname;
};

// Input buffer header: system-exclusive data lands in lpData once queued.
struct MIDIHDR {
  char* lpData = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBytesRecorded = 0;
  DWORD_PTR dwUser = 0;
  DWORD dwFlags = 0;
};

// The input callback, called on the driver's thread. For MIM_DATA, dwParam1 is
// the packed short message: status byte lowest, then the first data byte, then
// the second, 0 in the top byte; dwParam2 is a time stamp in milliseconds.
using MidiInProc = void (*)(HMIDIIN hMidiIn, UINT wMsg, DWORD_PTR dwInstance,
                            DWORD_PTR dwParam1, DWORD_PTR dwParam2);

// Packs a three-byte short message the way midiOutShortMsg and MIM_DATA carry it.
constexpr DWORD PackShortMsg(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return static_cast<DWORD>(status) | (static_cast<DWORD>(data1) << 8) |
         (static_cast<DWORD>(data2) << 16);
}

// The services. Every call is made from the owning (user-interface) thread,
// except that the input callback arrives on the driver's thread. midiInReset
// and midiInClose return only when no callback for that port is running or can
// start any more.
class IMidiServices {
 public:
  virtual ~IMidiServices() = default;

  virtual UINT midiOutGetNumDevs() = 0;
  virtual MMRESULT midiOutGetDevCaps(UINT uDeviceID, MIDIOUTCAPS* pmoc, UINT cbmoc) = 0;
  virtual MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                               DWORD_PTR dwInstance, DWORD fdwOpen) = 0;
  virtual MMRESULT midiOutClose(HMIDIOUT hmo) = 0;
  virtual MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) = 0;

  virtual UINT midiInGetNumDevs() = 0;
  virtual MMRESULT midiInGetDevCaps(UINT uDeviceID, MIDIINCAPS* pmic, UINT cbmic) = 0;
  // dwCallback is a MidiInProc cast to DWORD_PTR when fdwOpen is CALLBACK_FUNCTION.
  virtual MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                              DWORD_PTR dwInstance, DWORD fdwOpen) = 0;
  // Refused with MIDIERR_STILLPLAYING while a buffer is still queued.
  virtual MMRESULT midiInClose(HMIDIIN hmi) = 0;
  virtual MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) = 0;
  // Refused with MIDIERR_STILLPLAYING while the buffer is still queued.
  virtual MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) = 0;
  virtual MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) = 0;
  virtual MMRESULT midiInStart(HMIDIIN hmi) = 0;
  virtual MMRESULT midiInStop(HMIDIIN hmi) = 0;
  // Stops input and hands every queued buffer back (marked done).
  virtual MMRESULT midiInReset(HMIDIIN hmi) = 0;
};

}  // namespace midi
