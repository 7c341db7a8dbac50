// A MIDI layer that writes down every short message going out and coming in,
// then hands each call to the layer it wraps unchanged. One line per message,
// seconds since the trace began, direction, bytes in hex:
//      0.012345 out B0 08 01
//      0.014001 in  B0 0B 5A
// A send the layer refuses is followed by a line "out (not sent: error N)". Any face can put
// it around its layer (the command line's --trace does).
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "midi/MidiServices.h"

namespace midi {

class TracingMidiServices : public IMidiServices {
 public:
  // `trace` receives the lines; it must outlive this object. Input lines are
  // written from the driver's thread, under a lock of this object's.
  TracingMidiServices(IMidiServices& inner, std::ostream& trace);
  ~TracingMidiServices() override;

  UINT midiOutGetNumDevs() override { return m_inner.midiOutGetNumDevs(); }
  MMRESULT midiOutGetDevCaps(UINT id, MIDIOUTCAPS* caps, UINT size) override {
    return m_inner.midiOutGetDevCaps(id, caps, size);
  }
  MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                       DWORD flags) override {
    return m_inner.midiOutOpen(phmo, id, cb, inst, flags);
  }
  MMRESULT midiOutClose(HMIDIOUT hmo) override { return m_inner.midiOutClose(hmo); }
  MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD msg) override;

  UINT midiInGetNumDevs() override { return m_inner.midiInGetNumDevs(); }
  MMRESULT midiInGetDevCaps(UINT id, MIDIINCAPS* caps, UINT size) override {
    return m_inner.midiInGetDevCaps(id, caps, size);
  }
  MMRESULT midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD flags) override;
  MMRESULT midiInClose(HMIDIIN hmi) override { return m_inner.midiInClose(hmi); }
  MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* h, UINT size) override {
    return m_inner.midiInPrepareHeader(hmi, h, size);
  }
  MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* h, UINT size) override {
    return m_inner.midiInUnprepareHeader(hmi, h, size);
  }
  MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* h, UINT size) override {
    return m_inner.midiInAddBuffer(hmi, h, size);
  }
  MMRESULT midiInStart(HMIDIIN hmi) override { return m_inner.midiInStart(hmi); }
  MMRESULT midiInStop(HMIDIIN hmi) override { return m_inner.midiInStop(hmi); }
  MMRESULT midiInReset(HMIDIIN hmi) override { return m_inner.midiInReset(hmi); }
  MidiSystems MidiSystemStatus() override { return m_inner.MidiSystemStatus(); }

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

  IMidiServices& m_inner;
  std::ostream& m_trace;
  const std::chrono::steady_clock::time_point m_start;
  std::mutex m_lock;  // the trace stream and m_inputs
  std::vector<std::unique_ptr<Input>> m_inputs;
};

}  // namespace midi
