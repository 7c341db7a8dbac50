// The few WinMM calls the transport makes, wrapped in words of our own. Only
// WinMmApi.cpp includes <mmsystem.h>, whose macros (MMSYSERR_NOERROR,
// MIM_DATA, CALLBACK_FUNCTION...) would otherwise rewrite the names of
// midi/MidiServices.h; this header uses neither set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace midi::winmm {

// How a call ended, as far as the transport cares.
enum class Outcome {
  Ok,
  Busy,     // another program holds the device (MMSYSERR_ALLOCATED)
  Gone,     // the device is not there (any more)
  Failed,   // anything else
};

// winmm.dll is loaded by the first Load and freed by the Unload that
// balances the last one; the calls below are made only in between. False
// when it cannot be loaded: then there is no device.
bool Load();
void Unload();

// The devices now. A number whose capabilities cannot be read (drivers leave
// gaps) gives false and is skipped by the caller.
unsigned OutputCount();
unsigned InputCount();
bool OutputName(unsigned id, std::string& utf8);
bool InputName(unsigned id, std::string& utf8);
// The system's MIDI driver version, as the capability records give it.
std::uint32_t DriverVersion();

struct Output;
Outcome OpenOutput(unsigned id, Output*& out);
// `packed`: status byte lowest, as midiOutShortMsg takes it.
Outcome SendShort(Output* out, std::uint32_t packed);
// midiOutClose alone: midiOutReset would put 32 Control Change messages on
// the wire, which a unit takes as messages nobody asked for.
void CloseOutput(Output* out);

// Where an open input's driver thread hands what arrives.
class InputEvents {
 public:
  // A short message packed as MIM_DATA carries it.
  virtual void Short(std::uint32_t packed) = 0;
  // A whole or partial system-exclusive message.
  virtual void Long(const unsigned char* bytes, std::size_t size) = 0;
  // The device closed without our asking (unplugged, its driver gone).
  virtual void Closed() = 0;

 protected:
  ~InputEvents() = default;
};

struct Input;
// Opens and starts the device; `events` is called until CloseInput returns.
Outcome OpenInput(unsigned id, InputEvents& events, Input*& in);
// Stops, takes the system-exclusive buffers back and closes; when it
// returns, no event is in flight or will come.
void CloseInput(Input* in);

}  // namespace midi::winmm
