// The MIDI service layer over RtMidi: every MIDI API that RtMidi has compiled
// in and that answers on this machine (ALSA sequencer and JACK on Linux,
// CoreMIDI or WinMM elsewhere). JACK ports are opened through our own JACK
// clients rather than RtMidi's JACK backend, which cannot close a port safely
// (JackMidi.h says why); their names are the same "client:port" names.
//
// Device numbering: the device lists are taken once, when the object is built,
// and stay fixed for its life, so a number read from a count or a capability
// query still names the same port when it is opened later in the run. A port
// that appears afterwards is not offered (the dialog lists devices only at
// start anyway); a port that has gone away fails to open. An open looks the
// port up by its name right before opening it, because RtMidi's own port
// numbers shift whenever any port comes or goes.
//
// An API that does not answer (no /dev/snd/seq, no JACK server) is left out
// quietly: no exception leaves this class, and the libraries' messages are
// kept off the terminal.
#pragma once

#include <memory>

#include "midi/MidiServices.h"

namespace midi {

class RtMidiServices : public IMidiServices {
 public:
  RtMidiServices();
  ~RtMidiServices() override;

  RtMidiServices(const RtMidiServices&) = delete;
  RtMidiServices& operator=(const RtMidiServices&) = delete;

  UINT midiOutGetNumDevs() override;
  MMRESULT midiOutGetDevCaps(UINT uDeviceID, MIDIOUTCAPS* pmoc, UINT cbmoc) override;
  // Only CALLBACK_NULL is offered for output ports.
  MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                       DWORD_PTR dwInstance, DWORD fdwOpen) override;
  MMRESULT midiOutClose(HMIDIOUT hmo) override;
  // May also be called from an input callback (the driver's thread).
  MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) override;

  UINT midiInGetNumDevs() override;
  MMRESULT midiInGetDevCaps(UINT uDeviceID, MIDIINCAPS* pmic, UINT cbmic) override;
  // The callback must not close the port it is called for; it may stop or
  // reset it, and send short messages on any output port.
  MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                      DWORD_PTR dwInstance, DWORD fdwOpen) override;
  MMRESULT midiInClose(HMIDIIN hmi) override;
  MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) override;
  MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) override;
  MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) override;
  MMRESULT midiInStart(HMIDIIN hmi) override;
  MMRESULT midiInStop(HMIDIIN hmi) override;
  MMRESULT midiInReset(HMIDIIN hmi) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace midi
