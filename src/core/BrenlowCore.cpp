#include "core/BrenlowCore.h"

#include <cstdio>
#include <utility>

#include "core/Protocol.h"

namespace brenlow {

using namespace midi;

namespace {
std::string Format(const char* fmt, int value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}
}  // namespace

CBrenlowCore::CBrenlowCore(IMidiServices& mm, IDisplay& display) : m_mm(mm), m_display(display) {}

CBrenlowCore::~CBrenlowCore() { CloseMidiPorts(); }

std::vector<std::string> CBrenlowCore::ListOutputDevices() {
  std::vector<std::string> names;
  m_nNumDevs = static_cast<int>(m_mm.midiOutGetNumDevs());
  for (int i = 0; i < m_nNumDevs; ++i)
    if (m_mm.midiOutGetDevCaps(static_cast<UINT>(i), &m_outCaps, kMidiOutCapsSize) ==
        MMSYSERR_NOERROR)
      names.push_back(m_outCaps.szPname);
  return names;
}

std::vector<std::string> CBrenlowCore::ListInputDevices() {
  std::vector<std::string> names;
  m_nNumDevs = static_cast<int>(m_mm.midiInGetNumDevs());
  for (int i = 0; i < m_nNumDevs; ++i)
    if (m_mm.midiInGetDevCaps(static_cast<UINT>(i), &m_inCaps, kMidiInCapsSize) == MMSYSERR_NOERROR)
      names.push_back(m_inCaps.szPname);
  return names;
}

int CBrenlowCore::FindDevice(bool output, const std::string& name, int occurrence) {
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

void CBrenlowCore::OnSelchangeMidiOut(int sel, const std::string& text, int occurrence) {
  m_bOutcomeShown = false;
  if (m_bOutOpen) {
    m_mm.midiOutClose(m_hMidiOut);
    m_bOutOpen = false;
    m_unitLock.reset();
    // The transfer's link was closed by the user: it is over, and "Update
    // Firmware" may start a new one.
    StopForNewChoice();
  }
  // No selection: the port stays closed (no device the user did not choose
  // is opened).
  if (sel == -1) {
    m_strOutDevice.clear();
    m_nOutOccurrence = -1;
    return;
  }
  m_strOutDevice = text;
  m_nOutOccurrence = occurrence;
  const int device = FindDevice(true, text, occurrence);
  if (device < 0) {
    m_mmResult = MMSYSERR_BADDEVICEID;
    SetStatus(texts::kOutGone);
    return;
  }
  m_nOutDevice = device;
  SetStatus("Opening Midi Output Port");
  m_mmResult = m_mm.midiOutOpen(&m_hMidiOut, static_cast<UINT>(m_nOutDevice), 0, 0, CALLBACK_NULL);
  if (m_mmResult != MMSYSERR_NOERROR) {
    SetStatus("Error Opening Midi Output Port");
  } else {
    m_bOutOpen = true;
    SetStatus("Midi Output Port Opened");
  }
}

void CBrenlowCore::CloseInputPort() {
  if (!m_bInOpen) return;
  // Reset first and release the buffer: an input port with a buffer still
  // queued refuses to close, and would go on calling back.
  m_mm.midiInReset(m_hMidiIn);
  m_mm.midiInUnprepareHeader(m_hMidiIn, &m_midiHdr, kMidiHdrSize);
  m_mm.midiInClose(m_hMidiIn);
  m_bInOpen = false;
}

void CBrenlowCore::OnSelchangeMidiIn(int sel, const std::string& text, int occurrence) {
  m_bOutcomeShown = false;
  if (m_bInOpen) {
    CloseInputPort();
    StopForNewChoice();
  }
  if (sel == -1) {
    m_strInDevice.clear();
    m_nInOccurrence = -1;
    return;
  }
  m_strInDevice = text;
  m_nInDevice = sel;
  m_nInOccurrence = occurrence;
  // Found by name, as the output side does.
  const int device = FindDevice(false, text, occurrence);
  if (device < 0) {
    m_mmResult = MMSYSERR_BADDEVICEID;
    SetStatus(texts::kInGone);
    return;
  }
  m_mmResult = m_mm.midiInOpen(&m_hMidiIn, static_cast<UINT>(device),
                               reinterpret_cast<DWORD_PTR>(&MidiInCallback), ++m_inTag,
                               CALLBACK_FUNCTION);
  if (m_mmResult != MMSYSERR_NOERROR) {
    SetStatus("Could not Open Midi Input Port");
    return;
  }
  m_bInOpen = true;
  SetStatus("Got to Line1");

  m_midiHdr = MIDIHDR{};
  m_midiHdr.lpData = m_inBuffer;
  m_midiHdr.dwBufferLength = sizeof m_inBuffer;
  m_midiHdr.dwFlags = 0;
  m_mmResult = m_mm.midiInPrepareHeader(m_hMidiIn, &m_midiHdr, kMidiHdrSize);
  if (m_mmResult != MMSYSERR_NOERROR) {
    if (m_mmResult == MMSYSERR_INVALHANDLE) SetStatus("Invalid Handle");
    if (m_mmResult == MMSYSERR_NOMEM) SetStatus("Bad Malloc");
    if (m_mmResult == MMSYSERR_INVALPARAM) SetStatus("Invalid Address");
    return;
  }
  m_mmResult = m_mm.midiInAddBuffer(m_hMidiIn, &m_midiHdr, kMidiHdrSize);
  if (m_mmResult != MMSYSERR_NOERROR) return;
  m_mmResult = m_mm.midiInStart(m_hMidiIn);
  if (m_mmResult != MMSYSERR_NOERROR) return;
  SetStatus("Started Midi Input");
}

void CBrenlowCore::StopForNewChoice() {
  if (!InTransfer()) return;
  SetPhase(TransferPhase::Idle);
  SetStatus(texts::kStoppedByChoice);
}

void CBrenlowCore::DropMidiOut() {
  // A start request is out on it: that transfer is over.
  if (InTransfer()) EndTransfer(TransferPhase::LinkLost, texts::kLinkLost, texts::kLinkLostDetail);
  if (m_bOutOpen) {
    m_mm.midiOutClose(m_hMidiOut);
    m_bOutOpen = false;
  }
  m_strOutDevice.clear();
}

void CBrenlowCore::DropMidiIn() {
  if (InTransfer()) EndTransfer(TransferPhase::LinkLost, texts::kLinkLost, texts::kLinkLostDetail);
  CloseInputPort();
  m_strInDevice.clear();
}

void CBrenlowCore::OnSelchangeFile(int sel, const std::string& text) {
  m_bOutcomeShown = false;
  if (sel == -1) m_strFile.clear();
  else m_strFile = text;
}

bool CBrenlowCore::UpdateLocked() const { return Transferring() || m_bChecking; }

void CBrenlowCore::SetPhase(TransferPhase phase) {
  if (phase == TransferPhase::Requested) ++m_transferSerial;
  m_bStallWarned = false;
  if (phase != TransferPhase::Idle && phase != TransferPhase::Requested &&
      phase != TransferPhase::Sending)
    m_bOutcomeShown = true;
  m_phase = phase;
}

void CBrenlowCore::OnUpdateFirmware() {
  if (ReadyToUpdate()) StartDownload();
}

bool CBrenlowCore::ReadyToUpdate() {
  // A press while the file is being sent is ignored: a new start request would
  // reach a unit that waits for a character. Before the unit's confirmation a
  // press checks again and repeats the start request: the natural retry when
  // the unit was not yet in its loader mode. Esc, or choosing a port again,
  // ends a transfer.
  return CheckSelections() && CheckSelectedFile();
}

bool CBrenlowCore::CheckSelections() {
  if (UpdateLocked() || StopRequested()) return false;
  m_statusDetail.clear();
  m_bOutcomeShown = false;

  if (m_strOutDevice.empty()) {
    m_display.ShowMessageBox("There is no Midi Output Device selected");
    return false;
  }
  if (m_strInDevice.empty()) {
    m_display.ShowMessageBox("There is no Midi Input Device selected");
    return false;
  }
  if (m_strFile.empty()) {
    m_display.ShowMessageBox("There is no File selected");
    return false;
  }
  return true;
}

bool CBrenlowCore::CheckSelectedFile(CheckFor purpose) {
  SetStatus("Opening Programming File");
  m_bChecking = true;
  const unsigned endingsBefore = m_endings;
  const int result = CheckProgrammingFile(purpose);
  m_bChecking = false;
  // The earlier transfer ended while the check ran (a port went, a send
  // failed): how it ended is news the check's own texts must not bury.
  if (m_endings != endingsBefore) {
    const std::string detail = m_statusDetail;
    SetStatus(m_outcomeStatus);
    m_statusDetail = detail;
  }
  return CheckDone(result);
}

void CBrenlowCore::BeginSelectedCheck() {
  SetStatus("Opening Programming File");
  BeginCheck();
}

bool CBrenlowCore::CheckDone(int result) {
  // A stop asked for during the check: the user is leaving, nothing follows.
  if (StopRequested()) return false;
  if (result == 1) {
    // A press before the unit confirmed, and the file now fails: the earlier
    // start request is given up (its confirmation, if it comes, is dropped).
    if (m_phase == TransferPhase::Requested) SetPhase(TransferPhase::Idle);
    m_display.ShowMessageBox("The selected File has errors");
    return false;
  }
  return true;
}

bool CBrenlowCore::ReopenPorts() {
  // The chosen devices, found again by name among the devices there are now;
  // one that is gone says so and nothing is sent.
  if (!m_bOutOpen) {
    OnSelchangeMidiOut(0, m_strOutDevice, m_nOutOccurrence);
    if (!m_bOutOpen) return false;
  }
  if (!m_bInOpen) {
    OnSelchangeMidiIn(m_nInDevice, m_strInDevice, m_nInOccurrence);
    if (!m_bInOpen || m_mmResult != MMSYSERR_NOERROR) return false;
  }
  return true;
}

int CBrenlowCore::StartDownload() {
  // The last look before the unit is told to start: once the user asked to
  // stop, nothing goes out.
  if (StopRequested()) return 0;
  // The unit confirmed while the check ran (its window handles events): that
  // transfer is under way, and a new start request would cut into it.
  if (Transferring()) return 0;
  // The transfer sends the very bytes that passed the check just made, never a
  // fresh read of the file, which may have changed on disk since.
  if (!m_checkedImage || m_checkedName != m_strFile) {
    m_strMsg = "Could not open " + m_strFile;
    SetStatus(m_strMsg);
    return 0;
  }
  // After a transfer ended (done, failed, stalled...) its ports are closed:
  // the next unit on a production line gets the same ports, opened again by
  // name. A port that will not open says so and nothing is sent.
  if (!m_strOutDevice.empty() && !m_strInDevice.empty() && !ReopenPorts()) return 0;
  if (!ClaimUnit()) return 0;
  WarnOfOtherSenders();
  m_file.OpenImage(m_checkedImage);
  m_bSendFailed = false;
  if (SendControl(CODE_START) == 1) {
    SetStatus("ERROR Initiating Download");
    // A repeated request that did not go: the port failed under the earlier
    // one too, and that transfer is over.
    SendFailedEnds("ERROR Initiating Download");
  } else {
    SetPhase(TransferPhase::Requested);
    m_lastHeard = m_now();
  }
  return 0;
}

bool CBrenlowCore::ClaimUnit() {
  m_bUnitHeldElsewhere = false;
  if (!m_locks || m_strOutDevice.empty()) return true;
  // A repeated press before the unit confirmed keeps the claim it made.
  if (m_unitLock && m_lockedOutDevice == m_strOutDevice) return true;
  m_unitLock.reset();
  UnitClaim claim = m_locks->Claim(m_strOutDevice);
  switch (claim.outcome) {
    case UnitClaim::Outcome::Taken:
      m_unitLock = std::move(claim.lock);
      m_lockedOutDevice = m_strOutDevice;
      return true;
    case UnitClaim::Outcome::HeldElsewhere:
      m_bUnitHeldElsewhere = true;
      SetStatus(texts::kUnitBusy);
      m_statusDetail = texts::kUnitBusyDetail;
      return false;
    case UnitClaim::Outcome::Unavailable:
      // The claim is a guard against a second Brenlow, not a condition of
      // the update: a system that cannot keep claims (no private folder to
      // keep them in) must not stop the user from updating.
      return true;
  }
  return true;
}

void CBrenlowCore::WarnOfOtherSenders() {
  m_otherSendersWarning.clear();
  const std::vector<std::string> others = m_mm.midiOutOtherSenders(m_hMidiOut);
  if (others.empty()) return;
  m_otherSendersWarning = "Another program also sends to this unit (";
  for (std::size_t i = 0; i < others.size(); ++i)
    m_otherSendersWarning += (i ? ", " : "") + others[i];
  m_otherSendersWarning += "); its messages may disturb the update.";
  m_statusDetail = m_otherSendersWarning;
}

int CBrenlowCore::SendControl(std::uint8_t value) {
  if (!m_bOutOpen) {
    m_mmResult = MMSYSERR_INVALHANDLE;
    return 1;
  }
  m_mmResult =
      m_mm.midiOutShortMsg(m_hMidiOut, PackShortMsg(kControlChangeCh1, CC_HOST_DATA, value));
  return m_mmResult != MMSYSERR_NOERROR ? 1 : 0;
}

int CBrenlowCore::SendGo() {
  if (SendControl(CODE_GO) == 1) {
    m_bSendFailed = true;
    SetStatus("ERROR Sending Next Byte");
    SendFailedEnds("ERROR Sending Next Byte");
  }
  return 0;
}

void CBrenlowCore::SendFileByte(char c) {
  // A checked file holds only bytes below 0x80, so the value fits the message.
  if (SendControl(static_cast<std::uint8_t>(c)) == 1) {
    m_bSendFailed = true;
    m_strMsg = Format("ERROR Sending Byte,%d", static_cast<signed char>(c));
    SetStatus(m_strMsg);
    SendFailedEnds(m_strMsg);
  }
}

void CBrenlowCore::SendFailedEnds(const std::string& shown) {
  // A character the unit asked for did not go: any later one would land in
  // the wrong place of its flash, so nothing more is sent. A port that
  // vanished is said as such; another error keeps the send's own text.
  if (!InTransfer()) return;
  if (m_mmResult == MMSYSERR_NODRIVER)
    EndTransfer(TransferPhase::LinkLost, texts::kLinkLost, texts::kLinkLostDetail);
  else
    EndTransfer(TransferPhase::LinkLost, shown, texts::kLinkLostDetail);
}

long CBrenlowCore::OnDeviceConfirmed(std::uintptr_t, std::intptr_t) {
  SetStatus("Request Confirmed.......!");
  SendGo();
  // The go code did not reach the unit: the transfer ended there.
  if (!InTransfer()) return 0;
  if (m_file.IsOpen()) {
    m_file.SeekToBegin();
    SetPhase(TransferPhase::Sending);
  }
  m_display.ProgressSetPos(0);
  SetStatus("Programming");
  return 0;
}

long CBrenlowCore::OnDeviceNextByte(std::uintptr_t, std::intptr_t) {
  // With no file open, or past the file's end, nothing is sent and the bar
  // stays: a character the file does not hold is never made up. Past the end
  // of a transfer's file the unit waits for something that will never come,
  // so the transfer ends and the user is told.
  char c;
  if (m_file.Read(&c, 1) != 1) {
    if (m_phase == TransferPhase::Sending)
      EndTransfer(TransferPhase::PastEnd, texts::kPastEnd, texts::kPastEndDetail);
    return 0;
  }
  SendFileByte(c);
  m_display.ProgressStepIt(1);
  return 0;
}

long CBrenlowCore::OnDeviceWriting(std::uintptr_t, std::intptr_t) {
  SetStatus("Writing Record");
  return 0;
}

long CBrenlowCore::OnDeviceDone(std::uintptr_t, std::intptr_t) {
  SetStatus("Download Completed Successfully...Press Escape to quit");
  CloseMidiPorts();
  SetPhase(TransferPhase::Done);
  return 0;
}

long CBrenlowCore::OnDeviceFailed(std::uintptr_t, std::intptr_t) {
  // A failure ends the transfer: nothing is sent after it and "Download
  // FAILED!" stays on the status line. (Answering it with a confirmation would
  // restart on a closed port and hide the failure.)
  if (m_bInOpen) m_mm.midiInReset(m_hMidiIn);
  SetStatus("Download FAILED!");
  CloseMidiPorts();
  SetPhase(TransferPhase::Failed);
  return 0;
}

long CBrenlowCore::OnDeviceOther(std::uintptr_t, std::intptr_t) { return 0; }

long CBrenlowCore::OnDeviceGone(std::uintptr_t, std::intptr_t) {
  // Only the open input's own notice comes here (the tool's closing of a
  // port tags its notice with that port's old tag). Its device is gone: a
  // transfer on it is over; otherwise the port closes, and the next Update
  // opens the chosen device again by name, if it is there.
  if (InTransfer()) EndTransfer(TransferPhase::LinkLost, texts::kLinkLost, texts::kLinkLostDetail);
  else CloseInputPort();
  return 0;
}

void CBrenlowCore::EndTransfer(TransferPhase phase, const std::string& status,
                               const std::string& detail) {
  SetStatus(status);
  m_statusDetail = detail;
  m_outcomeStatus = status;
  ++m_endings;
  CloseMidiPorts();
  SetPhase(phase);
}

std::optional<CBrenlowCore::Clock::time_point> CBrenlowCore::StallDeadline() const {
  const auto delay = m_phase == TransferPhase::Requested ? m_stall.confirm
                     : m_phase == TransferPhase::Sending ? m_stall.request
                                                         : std::chrono::milliseconds(0);
  if (delay.count() <= 0 || m_bStallWarned) return std::nullopt;
  return m_lastHeard + delay;
}

bool CBrenlowCore::CheckStall(Clock::time_point now) {
  const auto deadline = StallDeadline();
  if (!deadline || now < *deadline) return false;
  m_bStallWarned = true;
  m_statusBeforeWarning = m_status;
  const bool confirmed = m_phase != TransferPhase::Requested;
  SetStatus(confirmed ? texts::kWaitRequest : texts::kWaitConfirmation);
  m_statusDetail = confirmed ? texts::kWaitRequestDetail : texts::kWaitDetail;
  return true;
}

void CBrenlowCore::Heard() {
  m_lastHeard = m_now();
  if (!m_bStallWarned) return;
  // The unit speaks again: the warning goes, the transfer goes on.
  m_bStallWarned = false;
  SetStatus(m_statusBeforeWarning);
  m_statusDetail.clear();
}

void CBrenlowCore::EndStalled() {
  if (!InTransfer()) return;
  const bool confirmed = m_phase != TransferPhase::Requested;
  EndTransfer(TransferPhase::Stalled, confirmed ? texts::kNoRequest : texts::kNoConfirmation,
              confirmed ? texts::kStallRequestDetail : texts::kStallDetail);
}

bool CBrenlowCore::DispatchDeviceMessage(unsigned int msg, std::uintptr_t wParam) {
  if (msg == WM_DEVICE_NOTICE || !IsDeviceMessage(msg)) return false;
  // Posted by a port closed since (an earlier transfer's, one the user
  // replaced, one a device took away): nobody is listening to it any more.
  if (!m_bInOpen || wParam != m_inTag) return true;
  // The unit's messages count only in the phase that expects them: a request
  // only while the file is being sent, a confirmation only once a start
  // request is out, the end codes only while a transfer is under way.
  const bool expected = msg == WM_DEVICE_NEXT_BYTE   ? m_phase == TransferPhase::Sending
                        : msg == WM_DEVICE_CONFIRMED || msg == WM_DEVICE_WRITING ||
                                msg == WM_DEVICE_DONE || msg == WM_DEVICE_FAILED
                            ? InTransfer()
                            : true;
  if (!expected) return true;
  // The unit's own messages show it is alive; anything else on the port
  // (another device's controllers, notes) does not.
  if (InTransfer() && msg >= WM_DEVICE_CONFIRMED && msg <= WM_DEVICE_FAILED) Heard();
  switch (msg) {
    case WM_DEVICE_CONFIRMED: OnDeviceConfirmed(0, 0); return true;
    case WM_DEVICE_NEXT_BYTE: OnDeviceNextByte(0, 0); return true;
    case WM_DEVICE_WRITING: OnDeviceWriting(0, 0); return true;
    case WM_DEVICE_DONE: OnDeviceDone(0, 0); return true;
    case WM_DEVICE_FAILED: OnDeviceFailed(0, 0); return true;
    case WM_DEVICE_OTHER: OnDeviceOther(0, 0); return true;
    case WM_DEVICE_GONE: OnDeviceGone(0, 0); return true;
    default: return false;  // WM_DEVICE_NOTICE has no handler
  }
}

void CBrenlowCore::SayDevicesGone(const std::string& text) {
  // The outcome of the last transfer stays until the user acts (a unit
  // commonly leaves its loader, and its ports, once done): the devices' going
  // is said beside it.
  if (!m_bOutcomeShown) {
    SetStatus(text);
    return;
  }
  m_statusDetail = m_statusDetail.empty() ? text + "." : m_statusDetail + " " + text + ".";
}

void CBrenlowCore::RestoreChoice(bool output, const std::string& name, int occurrence) {
  if (output) {
    m_strOutDevice = name;
    m_nOutOccurrence = occurrence;
  } else {
    m_strInDevice = name;
    m_nInOccurrence = occurrence;
  }
}

void CBrenlowCore::OnCancel() {
  m_bOutcomeShown = false;
  SetStatus("Closing MIDI Ports..");
  CloseMidiPorts();
}

void CBrenlowCore::CloseMidiPorts() {
  CloseInputPort();
  if (m_bOutOpen) {
    m_mm.midiOutClose(m_hMidiOut);
    m_bOutOpen = false;
  }
  m_unitLock.reset();
  // With its ports closed no transfer can go on.
  if (InTransfer()) SetPhase(TransferPhase::Idle);
}

}  // namespace brenlow
