// A MIDI layer with no devices, for commands that never touch MIDI (the
// programming-file check): nothing to probe, nothing opened.
#pragma once

#include "midi/MidiServices.h"

namespace midi {

// Both device counts are 0, so no device number is valid and no open succeeds. Calls that take a
// device number therefore answer MMSYSERR_BADDEVICEID, and calls that take a handle answer
// MMSYSERR_INVALHANDLE, since none was ever given out. No state is kept.
class NoMidiServices : public IMidiServices {
 public:
  UINT midiOutGetNumDevs() override { return 0; }
  MMRESULT midiOutGetDevCaps(UINT, MIDIOUTCAPS*, UINT) override { return MMSYSERR_BADDEVICEID; }
  // `*phmo` is not written, so a caller must go by the result code and not by the handle variable.
  MMRESULT midiOutOpen(HMIDIOUT*, UINT, DWORD_PTR, DWORD_PTR, DWORD) override {
    return MMSYSERR_BADDEVICEID;
  }
  MMRESULT midiOutClose(HMIDIOUT) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT midiOutShortMsg(HMIDIOUT, DWORD) override { return MMSYSERR_INVALHANDLE; }
  UINT midiInGetNumDevs() override { return 0; }
  MMRESULT midiInGetDevCaps(UINT, MIDIINCAPS*, UINT) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT midiInOpen(HMIDIIN*, UINT, DWORD_PTR, DWORD_PTR, DWORD) override {
    return MMSYSERR_BADDEVICEID;
  }
  MMRESULT midiInClose(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
  // The header is left untouched: MHDR_PREPARED is not set in its flags.
  MMRESULT midiInPrepareHeader(HMIDIIN, MIDIHDR*, UINT) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT midiInUnprepareHeader(HMIDIIN, MIDIHDR*, UINT) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT midiInAddBuffer(HMIDIIN, MIDIHDR*, UINT) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT midiInStart(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT midiInStop(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT midiInReset(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
  // Both lists are empty, `silent` included, because no system was asked.
  MidiSystems MidiSystemStatus() override { return {}; }
};

}  // namespace midi
