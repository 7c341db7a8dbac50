// The MIDI service layer over the system's MIDI: every MIDI system that
// answers on this machine (JACK through our own clients; the ALSA sequencer,
// CoreMIDI or WinMM through RtMidi; WinMM itself on Windows; Web MIDI in the
// page), each behind a small transport (Transport.h). The classic API's rules
// live here, once: handle checks, record sizes, header states, callback
// gating, MIM_OPEN / MIM_CLOSE, a reset handing the buffers back, a vanished
// device told once.
//
// Device numbering and what callers may rely on: see MidiServices.h. The
// lists are read when the services are made and again on each count; an
// open looks its port up by name at that moment.
//
// In the page there is one thread, the owner's and the driver's at once:
// what arrives comes from the browser's events between the owner's calls,
// the mutexes guard nothing there, and no call here ever waits.
//
// A system that does not answer (no /dev/snd/seq, no JACK server, a server
// that is stopped) is left out quietly: no exception leaves this class, the
// libraries' messages are kept off the terminal, and MidiSystemStatus says
// which systems answered.
#pragma once

#include <memory>

#include "midi/MidiServices.h"

namespace midi {

class SystemMidiServices : public IMidiServices {
 public:
  SystemMidiServices();
  ~SystemMidiServices() override;

  SystemMidiServices(const SystemMidiServices&) = delete;
  SystemMidiServices& operator=(const SystemMidiServices&) = delete;

  UINT midiOutGetNumDevs() override;
  MMRESULT midiOutGetDevCaps(UINT uDeviceID, MIDIOUTCAPS* pmoc, UINT cbmoc) override;
  // Only CALLBACK_NULL is offered for output ports.
  MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                       DWORD fdwOpen) override;
  MMRESULT midiOutClose(HMIDIOUT hmo) override;
  // May also be called from an input callback (the driver's thread).
  MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) override;

  UINT midiInGetNumDevs() override;
  MMRESULT midiInGetDevCaps(UINT uDeviceID, MIDIINCAPS* pmic, UINT cbmic) override;
  MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                      DWORD fdwOpen) override;
  MMRESULT midiInClose(HMIDIIN hmi) override;
  MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) override;
  MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) override;
  MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) override;
  MMRESULT midiInStart(HMIDIIN hmi) override;
  MMRESULT midiInStop(HMIDIIN hmi) override;
  MMRESULT midiInReset(HMIDIIN hmi) override;

  MidiSystems MidiSystemStatus() override;
  std::vector<std::string> midiOutOtherSenders(HMIDIOUT hmo) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace midi
