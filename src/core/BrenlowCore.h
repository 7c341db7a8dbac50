// The dialog's state and behaviour without any window: the programming-file
// check, the MIDI ports, the download protocol's handlers and the close
// sequence. The dialog and the command-line tool both drive one of these; all
// of its functions run on one owning thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/ProgrammingFile.h"
#include "core/StopToken.h"
#include "core/UnitLock.h"
#include "midi/MidiServices.h"

namespace brenlow {

// Where a transfer stands; the status line tells the user, this tells callers.
enum class TransferPhase {
  Idle,       // no start request sent yet
  Requested,  // file open, start request sent, no confirmation yet
  Sending,    // confirmed: characters go out on request
  Done,       // the unit reported success; ports closed
  Failed,     // the unit reported failure; ports closed
  Stalled,    // a face gave up on a silent unit (EndStalled); ports closed
  PastEnd,    // the unit asked for more than the file holds; ports closed
  LinkLost,   // a port vanished or a send failed; ports closed
};

// How long the unit may stay silent before the user is told that it has not
// answered. The transfer then goes on waiting: a unit may pause to erase its
// flash, and the user decides (Esc). Zero turns that watch off.
//
// - After the start request: a loader may erase its flash before it confirms,
//   which takes a few seconds on the slowest parts; 10 s covers that with
//   room to spare, yet a user who chose the wrong port learns it soon.
// - Between requests: a request and its answer take about 2 ms over a DIN
//   cable, and writing one record to flash tens of milliseconds; 5 s of
//   silence mid-transfer is far beyond any of that.
struct StallDelays {
  std::chrono::milliseconds confirm{10000};
  std::chrono::milliseconds request{5000};
};

// The texts the core adds for the ways a transfer can end badly, besides the
// unit's own failure. Each status text fits the one-line status line; the
// detail goes where a face has room for a second sentence (a tooltip, a line
// on the terminal).
namespace texts {
inline constexpr const char* kWaitConfirmation =
    "The unit has not answered the start request; still waiting. Esc stops";
inline constexpr const char* kWaitRequest =
    "The unit has not asked for data for a while; still waiting. Esc stops";
inline constexpr const char* kWaitDetail =
    "The unit may be busy, erasing its flash for example, and go on by itself. If it does "
    "not, it may not be in its loader mode, the input or output entry may not be the unit's, "
    "or another program may hold the port. Esc stops the transfer; before the unit answers, "
    "Update Firmware asks again.";
// Once the unit has confirmed, the ports are proven to be the unit's: a
// silence then means the unit itself went quiet.
inline constexpr const char* kWaitRequestDetail =
    "The unit answered on these ports and has since fallen silent. It may be busy, erasing "
    "its flash for example, and go on by itself. If it does not, it may have been switched "
    "off, unplugged or restarted, or its program may have ended. Esc stops the transfer.";
inline constexpr const char* kNoConfirmation =
    "The unit did not answer the start request. Press Update Firmware to try again";
inline constexpr const char* kNoRequest =
    "The unit stopped asking for data. Press Update Firmware to try again";
inline constexpr const char* kStallDetail =
    "The unit may not be in its loader mode, the input or output entry may not be the "
    "unit's, or another program may hold the port. Press Update Firmware to try again, "
    "or Esc to leave.";
inline constexpr const char* kStallRequestDetail =
    "The unit answered on these ports, then fell silent: it may have been switched off, "
    "unplugged or restarted, or its program may have ended. Check the unit, then press "
    "Update Firmware to try again, or Esc to leave.";
inline constexpr const char* kPastEnd =
    "The unit asked for more than the file holds; nothing more was sent";
inline constexpr const char* kPastEndDetail =
    "The file may lack its end record or the line end after it. Check the file, then press "
    "Update Firmware to try again, or Esc to leave.";
inline constexpr const char* kLinkLost =
    "A MIDI port went away; nothing more was sent. Reconnect and press Update Firmware";
inline constexpr const char* kLinkLostDetail =
    "The unit was unplugged, its program ended or the MIDI server stopped. Connect it again "
    "and press Update Firmware to try again, or Esc to leave.";
inline constexpr const char* kUnitBusy = "Another Brenlow is updating this unit; nothing was sent";
inline constexpr const char* kUnitBusyDetail =
    "Wait until that update has ended, then press Update Firmware to try again, or Esc to "
    "leave.";
inline constexpr const char* kOutGone = "The chosen Midi Output Device is gone; choose another";
inline constexpr const char* kInGone = "The chosen Midi Input Device is gone; choose another";
inline constexpr const char* kBothGone = "The chosen Midi devices are gone; choose others";
inline constexpr const char* kStoppedByChoice =
    "The transfer was stopped; the unit's firmware is incomplete. Press Update Firmware to "
    "start again";
inline constexpr const char* kAbandonQuestion =
    "The transfer is not finished: stopping it now leaves the unit with incomplete firmware. "
    "Stop the transfer?";
}  // namespace texts

class CBrenlowCore {
 public:
  // Why a file is checked: a transfer keeps the bytes that passed, a check
  // alone keeps none (see CheckProgrammingFile).
  enum class CheckFor { Transfer, CheckOnly };

  CBrenlowCore(midi::IMidiServices& mm, IDisplay& display);
  // Closes ports still open, without a status text.
  ~CBrenlowCore();
  CBrenlowCore(const CBrenlowCore&) = delete;
  CBrenlowCore& operator=(const CBrenlowCore&) = delete;

  // Device names for the dialog's lists, in device-number order; a device whose
  // capability query fails is left out.
  std::vector<std::string> ListOutputDevices();
  std::vector<std::string> ListInputDevices();

  // List selections: `sel` is the entry's position in its (sorted) list, -1 for
  // no selection; `text` is the entry's text. Among devices of one name the
  // last is opened, unless `occurrence` (0 for the first) says which one in
  // device-number order, so two devices of one name can both be chosen.
  void OnSelchangeMidiOut(int sel, const std::string& text, int occurrence = -1);
  void OnSelchangeMidiIn(int sel, const std::string& text, int occurrence = -1);
  // The chosen device went away while no transfer ran: its port closes and the
  // choice is forgotten, so the Update command asks for a new one. Nothing
  // else is opened.
  void DropMidiOut();
  void DropMidiIn();
  void OnSelchangeFile(int sel, const std::string& text);

  // The Update command ("Update Firmware"), in three steps that every face
  // takes in this order:
  //   ReadyToUpdate: the selections (one message box for the first missing),
  //     then the check of the chosen file (CheckSelectedFile);
  //   StartDownload: the start request, only after ReadyToUpdate said yes.
  // A face that has something to do between the two (show the check's
  // outcome, honour a stop asked for meanwhile) calls them itself; the dialog
  // takes both at once through OnUpdateFirmware.
  void OnUpdateFirmware();
  // True when the start request may follow: no transfer under way, every
  // selection made, and the file passed its check.
  bool ReadyToUpdate();
  // "Opening Programming File", the check, and "The selected File has errors"
  // when it fails. True when the file passed.
  bool CheckSelectedFile(CheckFor purpose = CheckFor::Transfer);
  // True while a press of "Update Firmware" would be ignored: while the file is
  // being sent (after the unit's confirmation) and while a check runs.
  bool UpdateLocked() const;
  // Whether the dialog's Update button is enabled: not while the file is
  // being sent. During the check it stays enabled, so the focus stays on it
  // (a disabled button would pass the focus to Cancel, where a second Enter
  // would leave); a press then is ignored.
  bool UpdateEnabled() const { return !Transferring(); }
  // True from the start request to the transfer's end.
  bool TransferUnderWay() const { return InTransfer(); }
  // True from the unit's confirmation to the transfer's end: leaving or
  // choosing a port now leaves the unit with incomplete firmware.
  bool Transferring() const { return m_phase == TransferPhase::Sending; }
  // True while the check reads a file (the display's CheckReading runs).
  bool Checking() const { return m_bChecking; }
  // Before an action that would end a transfer under way (from the moment
  // the start request is out: the unit may be erasing its flash): true when
  // there is none, or the user agreed (kAbandonQuestion) to leave the unit
  // unfinished.
  bool ConfirmAbandon();

  // Any thread: the user is leaving. A check under way ends early, and no
  // start request goes out from now on.
  void RequestStop() { m_stop.RequestStop(); }
  bool StopRequested() const { return m_stop.StopRequested(); }

  // The stall watch (see StallDelays): the moment the user is told the unit
  // has not answered, unless it speaks first; nullopt while nothing is
  // awaited or the user has been told already. CheckStall, called at or
  // after that moment, says so on the status line (kWaitConfirmation or
  // kWaitRequest, kWaitDetail) and returns true; the ports stay open and the
  // transfer goes on, and when the unit speaks again the warning goes.
  using Clock = std::chrono::steady_clock;
  void SetStallDelays(StallDelays delays) { m_stall = delays; }
  // The clock the stall watch reads (the steady clock unless a test gives its own).
  void SetClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }
  std::optional<Clock::time_point> StallDeadline() const;
  bool CheckStall(Clock::time_point now);
  // When the unit was last heard (or the start request went out).
  Clock::time_point LastHeard() const { return m_lastHeard; }
  // For a face whose process did not run for a while (stopped and resumed):
  // the silence so far says nothing about the unit, so it is measured anew.
  void RestartSilence() { m_lastHeard = m_now(); }
  // For a face with a bound of its own (the command line's --stall): the
  // transfer ends as stalled, said, with the ports closed.
  void EndStalled();
  // The second sentence for the latest status text, when it has one (the
  // likely causes and what to do); empty otherwise.
  const std::string& StatusDetail() const { return m_statusDetail; }

  // One driver per unit: with `locks` set (the programs give the system's),
  // the start request goes out only once the unit behind the output port is
  // claimed (UnitLock.h); the claim is given up when the ports close. A unit
  // claimed by another process gets kUnitBusy and nothing is sent. Without
  // `locks` (tests, by default) no claim is made. `locks` must outlive the core.
  void SetUnitLocks(IUnitLocks* locks) { m_locks = locks; }
  // True when the latest start request was held back: another process
  // drives the unit.
  bool UnitHeldElsewhere() const { return m_bUnitHeldElsewhere; }
  // When the latest start request went out while other programs' ports also
  // sent to the unit (where the MIDI system tells), the warning that says so,
  // also given as the status detail; empty otherwise. Not a refusal: a
  // connected program may well stay silent.
  const std::string& OtherSendersWarning() const { return m_otherSendersWarning; }
  // The device lists were read again and a chosen device is gone: `text` says so.
  void SayDevicesGone(const std::string& text);

  // Esc, Cancel and the close box: "Closing MIDI Ports..", then the close
  // sequence. The caller ends the dialog afterwards.
  void OnCancel();
  void CloseMidiPorts();

  // Routes a posted device message to its handler, as the message map does.
  // `wParam` is the tag of the input port that posted it (its instance
  // value): a message counts only when it comes from the input open now and
  // in a phase that expects it; anything else is dropped. Returns false for
  // messages without an entry (WM_DEVICE_NOTICE, others).
  bool DispatchDeviceMessage(unsigned int msg, std::uintptr_t wParam);
  // The tag the open input port's messages carry (0: none open).
  std::uintptr_t InputTag() const { return m_bInOpen ? m_inTag : 0; }

  // The check: 0 when the file passed, 1 when it failed. For a transfer, the
  // bytes that passed are kept for it to send; a check alone keeps none and
  // reads the file through one small buffer, whatever its size.
  int CheckProgrammingFile(CheckFor purpose = CheckFor::Transfer);
  int ReadHexByte();

  int StartDownload();
  int SendControl(std::uint8_t value);
  int SendGo();
  void SendFileByte(char c);

  long OnDeviceConfirmed(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceNextByte(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceWriting(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceDone(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceFailed(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceOther(std::uintptr_t wParam, std::intptr_t lParam);
  // The input port's device went away (or the tool closed it itself).
  long OnDeviceGone(std::uintptr_t wParam, std::intptr_t lParam);

  TransferPhase Phase() const { return m_phase; }
  // True when the latest send of a character or of the go code failed.
  bool SendFailed() const { return m_bSendFailed; }

  // State, named as the dialog's members are.
  midi::HMIDIOUT m_hMidiOut = nullptr;
  midi::HMIDIIN m_hMidiIn = nullptr;
  midi::MIDIOUTCAPS m_outCaps;
  midi::MIDIINCAPS m_inCaps;
  midi::MIDIHDR m_midiHdr;
  char m_inBuffer[256] = {};
  int m_nNumDevs = 0;
  midi::MMRESULT m_mmResult = midi::MMSYSERR_NOERROR;
  std::string m_strMsg;
  int m_nInDevice = 0;
  // Device 0 until an output entry is chosen, so an open never uses an
  // undefined number.
  int m_nOutDevice = 0;
  CProgrammingFile m_file;
  std::string m_strFile;
  std::string m_strOutDevice;
  std::string m_strInDevice;

 private:
  void SetStatus(const std::string& text) {
    m_status = text;
    m_display.SetStatusText(text);
  }
  void CloseInputPort();
  bool InTransfer() const {
    return m_phase == TransferPhase::Requested || m_phase == TransferPhase::Sending;
  }
  // The device number of the chosen name now, -1 when there is none.
  int FindDevice(bool output, const std::string& name, int occurrence);
  // Reopens, by their chosen names, the ports a transfer's end closed.
  bool ReopenPorts();
  // Every change of phase goes here: a transfer that ends withdraws the stop
  // question if it is open.
  void SetPhase(TransferPhase phase);
  // The user chose another port (or none) during a transfer: it is over, and
  // the status line says so rather than still showing it run.
  void StopForNewChoice();
  // A send of the go code or of a character failed during a transfer.
  void SendFailedEnds(const std::string& shown);
  // Ends the transfer: the status text and its detail, the ports closed.
  void EndTransfer(TransferPhase phase, const std::string& status, const std::string& detail);
  // Claims the unit behind the chosen output (see SetUnitLocks); false, with
  // the status line saying so, when another process holds it.
  bool ClaimUnit();
  // Sets OtherSendersWarning for the output as it is now.
  void WarnOfOtherSenders();
  // The unit spoke: the stall watch starts over.
  void Heard();

  midi::IMidiServices& m_mm;
  IDisplay& m_display;
  bool m_bOutOpen = false;
  bool m_bInOpen = false;
  // The bytes of the latest check that passed, for the transfer that follows it.
  FileImage m_checkedImage;
  std::string m_checkedName;
  TransferPhase m_phase = TransferPhase::Idle;
  bool m_bSendFailed = false;
  bool m_bChecking = false;
  // Which of the devices of the chosen name (-1: the last).
  int m_nOutOccurrence = -1;
  int m_nInOccurrence = -1;
  // The status line shows how the last transfer ended, and the user has not
  // acted since.
  bool m_bOutcomeShown = false;
  // Each input open gets a new tag, handed to the driver as the port's
  // instance value; messages posted by a port closed since carry an old one.
  std::uintptr_t m_inTag = 0;
  // Counts start requests, so a question can tell its transfer from a later one.
  unsigned m_transferSerial = 0;
  bool m_bAsking = false;
  // How the latest transfer ended, and how many have ended.
  std::string m_outcomeStatus;
  unsigned m_endings = 0;
  StopToken m_stop;
  StallDelays m_stall;
  std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
  Clock::time_point m_lastHeard{};
  // The user has been told the unit is silent; the status text before that.
  bool m_bStallWarned = false;
  std::string m_statusBeforeWarning;
  std::string m_status;
  std::string m_statusDetail;
  IUnitLocks* m_locks = nullptr;
  std::unique_ptr<IUnitLock> m_unitLock;
  std::string m_lockedOutDevice;
  bool m_bUnitHeldElsewhere = false;
  std::string m_otherSendersWarning;
};

}  // namespace brenlow
