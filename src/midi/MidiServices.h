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
#include <vector>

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
using MidiInProc = void (*)(HMIDIIN hMidiIn, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                            DWORD_PTR dwParam2);

// Packs a three-byte short message the way midiOutShortMsg and MIM_DATA carry it.
constexpr DWORD PackShortMsg(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return static_cast<DWORD>(status) | (static_cast<DWORD>(data1) << 8) |
         (static_cast<DWORD>(data2) << 16);
}

// Length of the short message that `status` begins: 0 for what is no short
// message (a data byte where the status belongs, or the system-exclusive
// framing bytes F0 and F7). midiOutShortMsg refuses those with
// MMSYSERR_INVALPARAM.
constexpr std::size_t ShortMessageLength(std::uint8_t status) {
  if (status < 0x80) return 0;
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 2;
    case 0xF0: break;
    default: return 3;
  }
  switch (status) {
    case 0xF0:
    case 0xF7: return 0;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
  }
}

// Which MIDI systems (JACK, ALSA...) answered when the devices were last
// listed, so that an empty list can say why it is empty, and an open that
// failed because its system stopped answering since says so too. No part of
// the classic API.
struct MidiSystems {
  std::vector<std::string> answered;
  // Present but silent: not running, or no answer within the bound (a
  // stopped server is left alone after a few seconds).
  std::vector<std::string> silent;
  // Of those, the ones known to be there that did not answer in time (a busy
  // or stopped JACK server): they may answer again by themselves.
  std::vector<std::string> late{};
};

// The services. Every call is made from the owning (user-interface) thread,
// except that the input callback arrives on the driver's thread. midiInReset
// and midiInClose return only when no callback for that port is running or can
// start any more.
//
// What callers may rely on, beyond the classic API's own rules:
// - Device lists are read anew by each midiOutGetNumDevs / midiInGetNumDevs
//   (devices come and go while the program runs). The numbers that one count
//   gives stay valid for the GetDevCaps and Open calls that follow it, until
//   the next count of that side; a device number names a port, and an open
//   finds that port by its name at the moment of opening (MMSYSERR_NODRIVER
//   when it has gone). Before the first count, the list read when the
//   services were made is used.
// - MIM_OPEN reaches the callback on the caller's thread before midiInOpen
//   returns; MIM_CLOSE reaches it exactly once per handle: on the caller's
//   thread from midiInClose, or earlier, on the driver's thread, when the
//   device vanished.
// - A vanished device (the unit unplugged, its program killed, its port
//   removed or disconnected, the MIDI server gone): an open input stops, its
//   callback gets MIM_CLOSE once, and midiInStart answers MMSYSERR_NODRIVER;
//   a queued buffer stays queued until midiInReset hands it back, so the
//   usual close sequence (reset, unprepare, close) still succeeds. An open
//   output answers every later midiOutShortMsg with MMSYSERR_NODRIVER. The
//   handles stay valid until closed.
// - The input callback may call midiInStop and midiInReset for its own port
//   and midiOutShortMsg on any output; midiInClose for its own port returns
//   MMSYSERR_ERROR (the close would have to wait for the callback itself).
// - No call waits for a MIDI system without a bound: a server that does not
//   answer within a few seconds is left out of the lists (MidiSystemStatus
//   says so) rather than freezing the caller.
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
  // Stops input and hands every queued buffer back (marked done) through the
  // callback as MIM_LONGDATA, on the caller's thread, before it returns.
  virtual MMRESULT midiInReset(HMIDIIN hmi) = 0;

  // Which MIDI systems answered the latest listing, or stopped answering in
  // an open since (see MidiSystems).
  virtual MidiSystems MidiSystemStatus() = 0;

  // The other programs' ports that also send to the device the open output
  // `hmo` sends to, where the MIDI system tells (JACK); empty where it cannot
  // tell, or for a handle that is not open. Their messages reach the unit
  // mixed with ours.
  virtual std::vector<std::string> midiOutOtherSenders(HMIDIOUT) { return {}; }
};

}  // namespace midi
