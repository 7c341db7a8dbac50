#include "core/MidiPorts.h"

#include "core/CoreTexts.h"
#include "core/Protocol.h"
#include "core/SystemWords.h"

namespace brenlow {

using namespace midi;

std::vector<std::string> MidiPorts::ListOutputDevices() {
  std::vector<std::string> names;
  m_nNumDevs = static_cast<int>(m_mm.midiOutGetNumDevs());
  for (int i = 0; i < m_nNumDevs; ++i)
    if (m_mm.midiOutGetDevCaps(static_cast<UINT>(i), &m_outCaps, kMidiOutCapsSize) ==
        MMSYSERR_NOERROR)
      names.push_back(m_outCaps.szPname);
  return names;
}

std::vector<std::string> MidiPorts::ListInputDevices() {
  std::vector<std::string> names;
  m_nNumDevs = static_cast<int>(m_mm.midiInGetNumDevs());
  for (int i = 0; i < m_nNumDevs; ++i)
    if (m_mm.midiInGetDevCaps(static_cast<UINT>(i), &m_inCaps, kMidiInCapsSize) == MMSYSERR_NOERROR)
      names.push_back(m_inCaps.szPname);
  return names;
}

int MidiPorts::FindDevice(bool output, const std::string& name, int occurrence) {
  // Device numbers are not list positions (the list is sorted) and move when
  // devices come and go: the device is found by name just before the open.
  // Among devices of one name the last, or exactly the given occurrence.
  // A name that is not there opens nothing: never a number instead.
  m_nNumDevs = static_cast<int>(output ? m_mm.midiOutGetNumDevs() : m_mm.midiInGetNumDevs());
  int device = -1;
  for (int i = 0, seen = 0; i < m_nNumDevs; ++i) {
    const auto id = static_cast<UINT>(i);
    const bool named =
        output ? m_mm.midiOutGetDevCaps(id, &m_outCaps, kMidiOutCapsSize) == MMSYSERR_NOERROR &&
                     m_outCaps.szPname == name
               : m_mm.midiInGetDevCaps(id, &m_inCaps, kMidiInCapsSize) == MMSYSERR_NOERROR &&
                     m_inCaps.szPname == name;
    if (named && (occurrence < 0 || seen++ == occurrence)) device = i;
  }
  return device;
}

bool MidiPorts::OpenOutput(const std::string& name, int occurrence) {
  CloseOutput();
  const int device = FindDevice(true, name, occurrence);
  if (device < 0) {
    m_mmResult = MMSYSERR_BADDEVICEID;
    m_say(texts::kOutGone);
    return false;
  }
  m_nOutDevice = device;
  m_say("Opening Midi Output Port");
  m_mmResult = m_mm.midiOutOpen(&m_hMidiOut, static_cast<UINT>(m_nOutDevice), 0, 0, CALLBACK_NULL);
  if (m_mmResult != MMSYSERR_NOERROR) {
    m_say("Error Opening Midi Output Port");
    return false;
  }
  m_bOutOpen = true;
  m_say("Midi Output Port Opened");
  return true;
}

bool MidiPorts::OpenInput(int sel, const std::string& name, int occurrence) {
  CloseInput();
  m_nInDevice = sel;
  // Found by name, as the output side does.
  const int device = FindDevice(false, name, occurrence);
  if (device < 0) {
    m_mmResult = MMSYSERR_BADDEVICEID;
    m_say(texts::kInGone);
    return false;
  }
  m_mmResult = m_mm.midiInOpen(&m_hMidiIn, static_cast<UINT>(device),
                               reinterpret_cast<DWORD_PTR>(&MidiInCallback), ++m_inTag,
                               CALLBACK_FUNCTION);
  if (m_mmResult != MMSYSERR_NOERROR) {
    m_say("Could not Open Midi Input Port");
    return false;
  }
  m_bInOpen = true;
  m_say("Got to Line1");

  m_midiHdr = MIDIHDR{};
  m_midiHdr.lpData = m_inBuffer;
  m_midiHdr.dwBufferLength = sizeof m_inBuffer;
  m_midiHdr.dwFlags = 0;
  m_mmResult = m_mm.midiInPrepareHeader(m_hMidiIn, &m_midiHdr, kMidiHdrSize);
  if (m_mmResult != MMSYSERR_NOERROR) {
    if (m_mmResult == MMSYSERR_INVALHANDLE) m_say("Invalid Handle");
    if (m_mmResult == MMSYSERR_NOMEM) m_say("Bad Malloc");
    if (m_mmResult == MMSYSERR_INVALPARAM) m_say("Invalid Address");
    return true;
  }
  m_mmResult = m_mm.midiInAddBuffer(m_hMidiIn, &m_midiHdr, kMidiHdrSize);
  if (m_mmResult != MMSYSERR_NOERROR) return true;
  m_mmResult = m_mm.midiInStart(m_hMidiIn);
  if (m_mmResult != MMSYSERR_NOERROR) return true;
  m_say("Started Midi Input");
  return true;
}

void MidiPorts::CloseOutput() {
  if (!m_bOutOpen) return;
  m_mm.midiOutClose(m_hMidiOut);
  m_bOutOpen = false;
}

void MidiPorts::CloseInput() {
  if (!m_bInOpen) return;
  m_mm.midiInReset(m_hMidiIn);
  m_mm.midiInUnprepareHeader(m_hMidiIn, &m_midiHdr, kMidiHdrSize);
  m_mm.midiInClose(m_hMidiIn);
  m_bInOpen = false;
}

void MidiPorts::CloseMidiPorts() {
  CloseInput();
  CloseOutput();
}

void MidiPorts::ResetInput() {
  if (m_bInOpen) m_mm.midiInReset(m_hMidiIn);
}

bool MidiPorts::SendControl(std::uint8_t value) {
  if (!m_bOutOpen) {
    m_mmResult = MMSYSERR_INVALHANDLE;
    return false;
  }
  m_mmResult =
      m_mm.midiOutShortMsg(m_hMidiOut, PackShortMsg(kControlChangeCh1, CC_HOST_DATA, value));
  return m_mmResult == MMSYSERR_NOERROR;
}

std::string MidiPorts::WhyNotOpen() {
  if (m_mmResult == MMSYSERR_BADDEVICEID) return {};
  if (std::string late = LateSystems(m_mm.MidiSystemStatus()); !late.empty()) return late + ".";
  return m_mmResult == MMSYSERR_ALLOCATED ? texts::kPortTakenDetail : texts::PortWontOpenDetail();
}

std::string MidiPorts::OtherSendersWarning() {
  // Not a refusal: a connected program may well stay silent.
  const std::vector<std::string> others = m_mm.midiOutOtherSenders(m_hMidiOut);
  if (others.empty()) return {};
  std::string warning = "Another program also sends to this unit (";
  for (std::size_t i = 0; i < others.size(); ++i) warning += (i ? ", " : "") + others[i];
  return warning + "); its messages may disturb the update.";
}

}  // namespace brenlow
