// A MIDI layer that writes down every short message going out and coming in,
// then hands each call to the layer it wraps unchanged. One line per message,
// seconds since the trace began, direction, bytes in hex:
//      0.012345 out B0 08 01
//      0.014001 in  B0 0B 5A
// A send the layer refuses is followed by a line "out (not sent: error N)".
// System exclusive data coming in is a line of its first bytes and its
// length. Timing clock, time code and active sensing never reach this layer:
// the transports below drop them (they come many times a second, and no
// unit's loader speaks with them). Any face can put it around its layer (the
// command line's --trace does).
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "midi/ForwardingMidiServices.h"

namespace midi {

class TracingMidiServices : public ForwardingMidiServices {
 public:
  // `trace` receives the lines; it must outlive this object. Input lines are
  // written from the driver's thread, under a lock of this object's.
  TracingMidiServices(IMidiServices& inner, std::ostream& trace);
  ~TracingMidiServices() override;

  MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD msg) override;
  MMRESULT midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD flags) override;

 private:
  // The caller's callback behind one open input; lives as long as this object,
  // so a callback the driver is still delivering never finds it gone.
  struct Input {
    TracingMidiServices* owner;
    MidiInProc proc;
    DWORD_PTR instance;
  };
  static void Trampoline(HMIDIIN h, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2);
  void Write(const char* direction, DWORD packed, MMRESULT result);
  void WriteSysEx(const char* direction, const char* data, std::size_t size);
  void WriteLine(const char* direction, const char* bytes);

  std::ostream& m_trace;
  const std::chrono::steady_clock::time_point m_start;
  std::mutex m_lock;  // the trace stream and m_inputs
  std::vector<std::unique_ptr<Input>> m_inputs;
};

}  // namespace midi
