// A MIDI layer that hands every call to another one unchanged: the base of the
// layers that watch the traffic (the exchange trace, the turnaround benchmark),
// which override only the calls they look at.
#pragma once

#include "midi/MidiServices.h"

namespace midi {

// Each override passes its arguments to the one wrapped layer and returns that layer's answer, so
// handles, result codes and record-size checks are all the inner layer's. The object keeps no
// state beyond the reference: a handle opened through it is the inner layer's own handle.
class ForwardingMidiServices : public IMidiServices {
 public:
  // Borrowed, not owned: `inner` must outlive this object.
  explicit ForwardingMidiServices(IMidiServices& inner) : m_inner(inner) {}

  UINT midiOutGetNumDevs() override { return m_inner.midiOutGetNumDevs(); }
  MMRESULT midiOutGetDevCaps(UINT id, MIDIOUTCAPS* caps, UINT size) override {
    return m_inner.midiOutGetDevCaps(id, caps, size);
  }
  MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                       DWORD flags) override {
    return m_inner.midiOutOpen(phmo, id, cb, inst, flags);
  }
  MMRESULT midiOutClose(HMIDIOUT hmo) override { return m_inner.midiOutClose(hmo); }
  MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD msg) override {
    return m_inner.midiOutShortMsg(hmo, msg);
  }

  UINT midiInGetNumDevs() override { return m_inner.midiInGetNumDevs(); }
  MMRESULT midiInGetDevCaps(UINT id, MIDIINCAPS* caps, UINT size) override {
    return m_inner.midiInGetDevCaps(id, caps, size);
  }
  // The callback and its instance value go to the inner layer as they are, so input messages reach
  // the caller without passing through here. A subclass that wants to see them has to substitute
  // its own `cb` and `inst` in an override.
  MMRESULT midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD flags) override {
    return m_inner.midiInOpen(phmi, id, cb, inst, flags);
  }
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
  // The interface gives this call a default body that returns an empty list, so without this
  // override the inner layer's answer would be lost with no compile error.
  std::vector<std::string> midiOutOtherSenders(HMIDIOUT hmo) override {
    return m_inner.midiOutOtherSenders(hmo);
  }

 protected:
  IMidiServices& m_inner;
};

}  // namespace midi
