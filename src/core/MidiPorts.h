// The two MIDI ports the user chose: found by name just before they open,
// opened with the status texts the dialog shows, and released by the close
// sequence. The dialog's names for their state are kept (m_hMidiOut,
// m_midiHdr...). All of it runs on the owning thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "midi/MidiServices.h"

namespace brenlow {

class MidiPorts {
 public:
  // `say` puts a text on the status line; `result` is the last multimedia
  // result, which every open, prepare, queue, start and send sets.
  MidiPorts(midi::IMidiServices& mm, std::function<void(const std::string&)> say,
            midi::MMRESULT& result)
      : m_mm(mm), m_say(std::move(say)), m_mmResult(result) {}

  // Device names in device-number order; a device whose query fails is left out.
  std::vector<std::string> ListOutputDevices();
  std::vector<std::string> ListInputDevices();

  // Opens the output named `name` (the `occurrence`th of that name, -1: the
  // last), closing the one open before. True when it opened.
  bool OpenOutput(const std::string& name, int occurrence);
  // Opens and starts the input named `name` at list position `sel`, with
  // its buffer queued. True when it opened (started or not: m_mmResult says).
  bool OpenInput(int sel, const std::string& name, int occurrence);
  void CloseOutput();
  // Reset first and the buffer released: an input port with a buffer still
  // queued refuses to close, and would go on calling back.
  void CloseInput();
  // The close sequence: the input (reset, buffer, close), then the output.
  void CloseMidiPorts();
  // midiInReset on the open input (the failed code's first step).
  void ResetInput();

  bool OutOpen() const { return m_bOutOpen; }
  bool InOpen() const { return m_bInOpen; }
  // Sends controller 8 with `value`; false (m_mmResult says why) when it did
  // not go, or no output is open.
  bool SendControl(std::uint8_t value);
  // After an open that failed: why the port may not have opened (a system
  // that did not answer in time, another program holding it, a unit pulled
  // out), empty for a device that is gone (its text says so).
  std::string WhyNotOpen();
  // When other programs' ports also send to the open output's device (where
  // the MIDI system tells), the warning that says so; empty otherwise.
  std::string OtherSendersWarning();
  // The tag the open input port's messages carry (0: none open).
  std::uintptr_t InputTag() const { return m_bInOpen ? m_inTag : 0; }

  midi::HMIDIOUT m_hMidiOut = nullptr;
  midi::HMIDIIN m_hMidiIn = nullptr;
  midi::MIDIOUTCAPS m_outCaps;
  midi::MIDIINCAPS m_inCaps;
  midi::MIDIHDR m_midiHdr;
  char m_inBuffer[256] = {};
  int m_nNumDevs = 0;
  int m_nInDevice = 0;
  // Device 0 until an output entry is chosen, so an open never uses an
  // undefined number.
  int m_nOutDevice = 0;

 private:
  // The device number of the name now, -1 when there is none.
  int FindDevice(bool output, const std::string& name, int occurrence);

  midi::IMidiServices& m_mm;
  std::function<void(const std::string&)> m_say;
  midi::MMRESULT& m_mmResult;
  bool m_bOutOpen = false;
  bool m_bInOpen = false;
  // Each input open gets a new tag, handed to the driver as the port's
  // instance value; messages posted by a port closed since carry an old one.
  std::uintptr_t m_inTag = 0;
};

}  // namespace brenlow
