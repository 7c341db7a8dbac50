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

CBrenlowCore::CBrenlowCore(IMidiServices& mm, IDisplay& display)
    : m_display(display),
      m_ports(mm, [this](const std::string& text) { SetStatus(text); }, m_mmResult) {}

CBrenlowCore::~CBrenlowCore() { CloseMidiPorts(); }

// ---------------------------------------------------------------------------
// Ports

void CBrenlowCore::OnSelchangeMidiOut(int sel, const std::string& text, int occurrence) {
  m_outcome.shown = false;
  m_statusDetail.clear();  // about what the status line said before
  if (m_ports.OutOpen()) {
    m_ports.CloseOutput();
    m_unit.Release();
    // The transfer's link was closed by the user: it is over, and "Update
    // Firmware" may start a new one.
    StopForNewChoice();
  }
  // No selection: the port stays closed (no device the user did not choose
  // is opened), and a transfer stopped by it cannot start again before
  // another is chosen.
  if (sel == -1) {
    m_strOutDevice.clear();
    m_occurrence.out = -1;
    if (m_status == texts::kStoppedByChoice) SetStatus(texts::kStoppedChooseOut);
    return;
  }
  m_strOutDevice = text;
  m_occurrence.out = occurrence;
  if (!m_ports.OpenOutput(text, occurrence)) m_statusDetail = m_ports.WhyNotOpen();
}

void CBrenlowCore::OnSelchangeMidiIn(int sel, const std::string& text, int occurrence) {
  m_outcome.shown = false;
  m_statusDetail.clear();
  if (m_ports.InOpen()) {
    m_ports.CloseInput();
    StopForNewChoice();
  }
  if (sel == -1) {
    m_strInDevice.clear();
    m_occurrence.in = -1;
    if (m_status == texts::kStoppedByChoice) SetStatus(texts::kStoppedChooseIn);
    return;
  }
  m_strInDevice = text;
  m_occurrence.in = occurrence;
  if (!m_ports.OpenInput(sel, text, occurrence)) m_statusDetail = m_ports.WhyNotOpen();
}

void CBrenlowCore::StopForNewChoice() {
  if (!InTransfer()) return;
  SetPhase(TransferPhase::Idle);
  SetStatus(texts::kStoppedByChoice);
}

void CBrenlowCore::DropMidiOut() {
  // A start request is out on it: that transfer is over.
  if (InTransfer()) EndTransfer(TransferPhase::LinkLost, texts::kLinkLost, texts::kLinkLostDetail);
  m_ports.CloseOutput();
  m_strOutDevice.clear();
}

void CBrenlowCore::DropMidiIn() {
  if (InTransfer()) EndTransfer(TransferPhase::LinkLost, texts::kLinkLost, texts::kLinkLostDetail);
  m_ports.CloseInput();
  m_strInDevice.clear();
}

void CBrenlowCore::RestoreChoice(bool output, const std::string& name, int occurrence) {
  (output ? m_strOutDevice : m_strInDevice) = name;
  (output ? m_occurrence.out : m_occurrence.in) = occurrence;
}

void CBrenlowCore::OnSelchangeFile(int sel, const std::string& text) {
  m_outcome.shown = false;
  if (sel == -1) m_strFile.clear();
  else m_strFile = text;
}

bool CBrenlowCore::ReopenPorts() {
  // The chosen devices, found again by name among the devices there are now;
  // one that is gone says so and nothing is sent.
  if (!m_ports.OutOpen()) {
    OnSelchangeMidiOut(0, m_strOutDevice, m_occurrence.out);
    if (!m_ports.OutOpen()) return false;
  }
  if (!m_ports.InOpen()) {
    OnSelchangeMidiIn(m_ports.m_nInDevice, m_strInDevice, m_occurrence.in);
    if (!m_ports.InOpen() || m_mmResult != MMSYSERR_NOERROR) return false;
  }
  return true;
}

void CBrenlowCore::OnCancel() {
  m_outcome.shown = false;
  SetStatus("Closing MIDI Ports..");
  CloseMidiPorts();
}

void CBrenlowCore::CloseMidiPorts() {
  m_ports.CloseMidiPorts();
  m_unit.Release();
  // With its ports closed no transfer can go on.
  if (InTransfer()) SetPhase(TransferPhase::Idle);
}

// ---------------------------------------------------------------------------
// The Update command

void CBrenlowCore::SetPhase(TransferPhase phase) {
  if (phase == TransferPhase::Requested) ++m_transfer.serial;
  m_stall.Forget();
  if (phase != TransferPhase::Idle && phase != TransferPhase::Requested &&
      phase != TransferPhase::Sending)
    m_outcome.shown = true;
  m_transfer.phase = phase;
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
  m_outcome.shown = false;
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
  m_checked.running = true;
  const unsigned endingsBefore = m_outcome.endings;
  const int result = CheckProgrammingFile(purpose);
  m_checked.running = false;
  // The earlier transfer ended while the check ran (a port went, a send
  // failed): how it ended is news the check's own texts must not bury.
  if (m_outcome.endings != endingsBefore) {
    const std::string detail = m_statusDetail;
    SetStatus(m_outcome.status);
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
    if (m_transfer.phase == TransferPhase::Requested) SetPhase(TransferPhase::Idle);
    m_display.ShowMessageBox("The selected File has errors");
    return false;
  }
  return true;
}

int CBrenlowCore::StartDownload() {
  // The last look before the unit is told to start: once the user asked to
  // stop, nothing goes out.
  if (StopRequested()) return 0;
  // The unit confirmed while the check ran: that transfer is under way, and
  // a new start request would cut into it.
  if (Transferring()) return 0;
  // The transfer sends the very bytes that passed the check just made, never a
  // fresh read of the file, which may have changed on disk since.
  if (!m_checked.image || m_checked.name != m_strFile) {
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
  m_file.OpenImage(m_checked.image);
  m_transfer.sendFailed = false;
  if (SendControl(CODE_START) == 1) {
    SetStatus("ERROR Initiating Download");
    // A repeated request that did not go: the port failed under the earlier
    // one too, and that transfer is over.
    SendFailedEnds("ERROR Initiating Download");
  } else {
    SetPhase(TransferPhase::Requested);
    m_stall.Restart();
  }
  return 0;
}

bool CBrenlowCore::ClaimUnit() {
  m_unitHeldElsewhere = false;
  if (m_unit.Claim(m_strOutDevice)) return true;
  m_unitHeldElsewhere = true;
  SetStatus(texts::kUnitBusy);
  m_statusDetail = texts::kUnitBusyDetail;
  return false;
}

void CBrenlowCore::WarnOfOtherSenders() {
  m_otherSendersWarning = m_ports.OtherSendersWarning();
  if (!m_otherSendersWarning.empty()) m_statusDetail = m_otherSendersWarning;
}

// ---------------------------------------------------------------------------
// The protocol's messages

int CBrenlowCore::SendControl(std::uint8_t value) { return m_ports.SendControl(value) ? 0 : 1; }

int CBrenlowCore::SendGo() {
  if (SendControl(CODE_GO) == 1) {
    m_transfer.sendFailed = true;
    SetStatus("ERROR Sending Next Byte");
    SendFailedEnds("ERROR Sending Next Byte");
  }
  return 0;
}

void CBrenlowCore::SendFileByte(char c) {
  // A checked file holds only bytes below 0x80, so the value fits the message.
  if (SendControl(static_cast<std::uint8_t>(c)) == 1) {
    m_transfer.sendFailed = true;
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
    if (m_transfer.phase == TransferPhase::Sending)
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
  m_ports.ResetInput();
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
  else m_ports.CloseInput();
  return 0;
}

void CBrenlowCore::EndTransfer(TransferPhase phase, const std::string& status,
                               const std::string& detail) {
  SetStatus(status);
  m_statusDetail = detail;
  m_outcome.status = status;
  ++m_outcome.endings;
  CloseMidiPorts();
  SetPhase(phase);
}

bool CBrenlowCore::DispatchDeviceMessage(unsigned int msg, std::uintptr_t wParam) {
  if (msg == WM_DEVICE_NOTICE || !IsDeviceMessage(msg)) return false;
  // Posted by a port closed since (an earlier transfer's, one the user
  // replaced, one a device took away): nobody is listening to it any more.
  if (!m_ports.InOpen() || wParam != m_ports.InputTag()) return true;
  // The unit's messages count only in the phase that expects them: a request
  // only while the file is being sent, a confirmation only once a start
  // request is out, the end codes only while a transfer is under way.
  const bool expected = msg == WM_DEVICE_NEXT_BYTE   ? Transferring()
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

// ---------------------------------------------------------------------------
// A silent unit

StallWatch::Awaits CBrenlowCore::Awaited() const {
  return m_transfer.phase == TransferPhase::Requested ? StallWatch::Awaits::Confirmation
         : m_transfer.phase == TransferPhase::Sending ? StallWatch::Awaits::Request
                                                      : StallWatch::Awaits::Nothing;
}

std::optional<CBrenlowCore::Clock::time_point> CBrenlowCore::StallDeadline() const {
  return m_stall.Deadline(Awaited());
}

bool CBrenlowCore::CheckStall(Clock::time_point now) {
  const auto deadline = StallDeadline();
  if (!deadline || now < *deadline) return false;
  m_stall.Warned(m_status);
  const bool confirmed = m_transfer.phase != TransferPhase::Requested;
  SetStatus(confirmed ? texts::kWaitRequest : texts::kWaitConfirmation);
  m_statusDetail = confirmed ? texts::kWaitRequestDetail : texts::kWaitDetail;
  return true;
}

void CBrenlowCore::Heard() {
  // The unit speaks again: the warning goes, the transfer goes on.
  if (const auto before = m_stall.Heard()) {
    SetStatus(*before);
    m_statusDetail.clear();
  }
}

void CBrenlowCore::EndStalled() {
  if (!InTransfer()) return;
  const bool confirmed = m_transfer.phase != TransferPhase::Requested;
  EndTransfer(TransferPhase::Stalled, confirmed ? texts::kNoRequest : texts::kNoConfirmation,
              confirmed ? texts::kStallRequestDetail : texts::kStallDetail);
}

void CBrenlowCore::SayDevicesGone(const std::string& text) {
  // The outcome of the last transfer stays until the user acts (a unit
  // commonly leaves its loader, and its ports, once done): the devices' going
  // is said beside it.
  if (!m_outcome.shown) {
    SetStatus(text);
    return;
  }
  m_statusDetail = m_statusDetail.empty() ? text + "." : m_statusDetail + " " + text + ".";
}

}  // namespace brenlow
