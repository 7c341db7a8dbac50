// The engine under every face: the Update command, the programming-file
// check, the download protocol's handlers and the close sequence, over the
// two ports the user chose (MidiPorts), with the watch on a silent unit
// (StallWatch) and the hold on the unit (UnitGuard). The dialog model and the
// command-line tool drive one of these; all of its functions run on one
// owning thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/CoreTexts.h"
#include "core/Display.h"
#include "core/FileScan.h"
#include "core/MidiPorts.h"
#include "core/ProgrammingFile.h"
#include "core/StallWatch.h"
#include "core/StopToken.h"
#include "core/UnitGuard.h"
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

class CBrenlowCore {
 public:
  // Why a file is checked: a transfer keeps the bytes that passed, a check
  // alone keeps none (see CheckProgrammingFile).
  enum class CheckFor { Transfer, CheckOnly };
  using Clock = StallWatch::Clock;

  CBrenlowCore(midi::IMidiServices& mm, IDisplay& display);
  // Closes ports still open, without a status text.
  ~CBrenlowCore();
  CBrenlowCore(const CBrenlowCore&) = delete;
  CBrenlowCore& operator=(const CBrenlowCore&) = delete;

  // ---- Ports (MidiPorts)

  // Device names for the dialog's lists, in device-number order.
  std::vector<std::string> ListOutputDevices() { return m_ports.ListOutputDevices(); }
  std::vector<std::string> ListInputDevices() { return m_ports.ListInputDevices(); }
  // List selections: `sel` is the entry's position in its (sorted) list, -1 for
  // no selection; `text` is the entry's text. Among devices of one name the
  // last is opened, unless `occurrence` (0 for the first) says which one in
  // device-number order, so two devices of one name can both be chosen.
  // A port chosen again during a transfer ends it.
  void OnSelchangeMidiOut(int sel, const std::string& text, int occurrence = -1);
  void OnSelchangeMidiIn(int sel, const std::string& text, int occurrence = -1);
  // The chosen device went away: its port closes (a transfer on it is over)
  // and the choice is forgotten, so the Update command asks for a new one.
  void DropMidiOut();
  void DropMidiIn();
  // A device chosen before, gone since, is there again under the name chosen:
  // chosen again without opening its port (the next Update opens it by name).
  void RestoreChoice(bool output, const std::string& name, int occurrence);
  void OnSelchangeFile(int sel, const std::string& text);
  // The two ports, as the dialog names their state.
  MidiPorts& Ports() { return m_ports; }
  // The tag the open input port's messages carry (0: none open).
  std::uintptr_t InputTag() const { return m_ports.InputTag(); }
  // Esc, Cancel and the close box: "Closing MIDI Ports..", then the close
  // sequence. The caller ends the dialog afterwards.
  void OnCancel();
  void CloseMidiPorts();

  // ---- The Update command

  // "Update Firmware", in steps that every face takes in this order:
  //   CheckSelections: the selections (one message box for the first missing);
  //   the check of the chosen file (CheckSelectedFile, or its halves
  //     BeginSelectedCheck ... FinishCheck, CheckDone for a face that reads
  //     the file elsewhere);
  //   StartDownload: the start request, only after the check said yes.
  // OnUpdateFirmware takes them all at once; ReadyToUpdate all but the last.
  void OnUpdateFirmware();
  bool ReadyToUpdate();
  // True when every selection is made and no transfer is being sent.
  bool CheckSelections();
  // "Opening Programming File", the check, and "The selected File has errors"
  // when it fails. True when the file passed.
  bool CheckSelectedFile(CheckFor purpose = CheckFor::Transfer);
  // The Update command's own "Opening Programming File", then BeginCheck.
  void BeginSelectedCheck();
  // What follows a check of the chosen file (`result` from FinishCheck): a
  // start request still waiting for its confirmation is given up when the
  // file now fails, and "The selected File has errors". True when the start
  // request may follow.
  bool CheckDone(int result);
  int StartDownload();

  // After a check for a transfer that passed: true when the file holds a data
  // record with data. An empty file, or one of end and address records only,
  // passes, yet its start request may have a unit erase its flash for nothing
  // to write: a face asks before StartDownload, or refuses.
  bool CheckedFileHoldsData() const { return m_checked.image && m_checked.holdsData; }
  // True while a press of "Update Firmware" would be ignored: while the file is
  // being sent (after the unit's confirmation) and while a check runs.
  bool UpdateLocked() const { return Transferring() || m_checked.running; }
  // Whether the Update button is enabled: not while the file is being sent.
  bool UpdateEnabled() const { return !Transferring(); }
  // True from the start request to the transfer's end.
  bool TransferUnderWay() const { return InTransfer(); }
  // True from the unit's confirmation to the transfer's end: leaving or
  // choosing a port now leaves the unit with incomplete firmware.
  bool Transferring() const { return m_transfer.phase == TransferPhase::Sending; }
  // True while CheckSelectedFile reads a file.
  bool Checking() const { return m_checked.running; }

  // Any thread: the user is leaving. A check under way ends early, and no
  // start request goes out from now on.
  void RequestStop() { m_stop.RequestStop(); }
  bool StopRequested() const { return m_stop.StopRequested(); }

  // ---- The check (ProgrammingFileCheck.cpp)

  // 0 when the file passed, 1 when it failed. For a transfer, the bytes that
  // passed are kept for it to send; a check alone keeps none and reads the
  // file through one small buffer, whatever its size.
  int CheckProgrammingFile(CheckFor purpose = CheckFor::Transfer);
  // The check in its two halves, for a face that reads the file elsewhere
  // (another thread, later): BeginCheck shows the opening; the file is then
  // read with ScanFile(m_strFile, KeepFor(purpose), ...); FinishCheck shows
  // what the reading found (`read`: it could be read; else `reason` says why)
  // and returns as CheckProgrammingFile does. The transfer under way, if any,
  // is not touched.
  void BeginCheck();
  int FinishCheck(bool read, FileScan& scan, const std::string& reason, CheckFor purpose);
  static KeepBytes KeepFor(CheckFor purpose);
  int ReadHexByte();

  // ---- The protocol's messages

  int SendControl(std::uint8_t value);
  int SendGo();
  void SendFileByte(char c);
  // Routes a posted device message to its handler, as the message map does.
  // `wParam` is the tag of the input port that posted it (its instance
  // value): a message counts only when it comes from the input open now and
  // in a phase that expects it; anything else is dropped. Returns false for
  // messages without an entry (WM_DEVICE_NOTICE, others).
  bool DispatchDeviceMessage(unsigned int msg, std::uintptr_t wParam);
  long OnDeviceConfirmed(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceNextByte(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceWriting(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceDone(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceFailed(std::uintptr_t wParam, std::intptr_t lParam);
  long OnDeviceOther(std::uintptr_t wParam, std::intptr_t lParam);
  // The input port's device went away (or the tool closed it itself).
  long OnDeviceGone(std::uintptr_t wParam, std::intptr_t lParam);

  TransferPhase Phase() const { return m_transfer.phase; }
  // Counts start requests that went out: a question or a check can tell the
  // transfer it was about from a later one.
  unsigned TransferSerial() const { return m_transfer.serial; }
  // How many transfers have ended (done, failed, stalled, link lost...).
  unsigned Endings() const { return m_outcome.endings; }
  // True when the latest send of a character or of the go code failed.
  bool SendFailed() const { return m_transfer.sendFailed; }

  // ---- A silent unit (StallWatch)

  // The moment the user is told the unit has not answered, unless it speaks
  // first; nullopt while nothing is awaited or the user has been told
  // already. CheckStall, called at or after that moment, says so on the
  // status line (kWaitConfirmation or kWaitRequest, with its detail) and
  // returns true; the ports stay open and the transfer goes on, and when the
  // unit speaks again the warning goes.
  void SetStallDelays(StallDelays delays) { m_stall.SetDelays(delays); }
  // The clock the stall watch reads (the steady clock unless a test gives its own).
  void SetClock(std::function<Clock::time_point()> now) { m_stall.SetClock(std::move(now)); }
  std::optional<Clock::time_point> StallDeadline() const;
  bool CheckStall(Clock::time_point now);
  // When the unit was last heard (or the start request went out).
  Clock::time_point LastHeard() const { return m_stall.LastHeard(); }
  // For a face whose process did not run for a while (stopped and resumed):
  // the silence so far says nothing about the unit, so it is measured anew.
  void RestartSilence() { m_stall.MeasureAnew(); }
  // For a face with a bound of its own (the command line's --stall): the
  // transfer ends as stalled, said, with the ports closed.
  void EndStalled();

  // ---- One driver per unit (UnitGuard)

  // With `locks` set (the programs give the system's), the start request goes
  // out only once the unit behind the output port is claimed (UnitLock.h);
  // the claim is given up when the ports close. A unit claimed by another
  // process gets kUnitBusy and nothing is sent. `locks` must outlive the core.
  void SetUnitLocks(IUnitLocks* locks) { m_unit.SetLocks(locks); }
  // True when the latest start request was held back: another process
  // drives the unit.
  bool UnitHeldElsewhere() const { return m_unitHeldElsewhere; }
  // When the latest start request went out while other programs' ports also
  // sent to the unit (where the MIDI system tells), the warning that says so,
  // also given as the status detail; empty otherwise. Not a refusal: a
  // connected program may well stay silent.
  const std::string& OtherSendersWarning() const { return m_otherSendersWarning; }

  // ---- What the status line says

  // The second sentence for the latest status text, when it has one (the
  // likely causes and what to do); empty otherwise.
  const std::string& StatusDetail() const { return m_statusDetail; }
  // The device lists were read again and a chosen device is gone (or back):
  // `text` says so, beside the outcome of the last transfer if it shows.
  void SayDevicesGone(const std::string& text);
  // A text of the dialog's own (a folder that would not open...).
  void Say(const std::string& text) { SetStatus(text); }

  // State, named as the dialog's members are.
  midi::MMRESULT m_mmResult = midi::MMSYSERR_NOERROR;
  std::string m_strMsg;
  CProgrammingFile m_file;
  std::string m_strFile;
  std::string m_strOutDevice;
  std::string m_strInDevice;

 private:
  void SetStatus(const std::string& text) {
    m_status = text;
    m_display.SetStatusText(text);
  }
  bool InTransfer() const {
    return m_transfer.phase == TransferPhase::Requested ||
           m_transfer.phase == TransferPhase::Sending;
  }
  // Reopens, by their chosen names, the ports a transfer's end closed.
  bool ReopenPorts();
  // Every change of phase goes here.
  void SetPhase(TransferPhase phase);
  // The user chose another port (or none) during a transfer: it is over, and
  // the status line says so rather than still showing it run.
  void StopForNewChoice();
  // A send of the go code or of a character failed during a transfer.
  void SendFailedEnds(const std::string& shown);
  // Ends the transfer: the status text and its detail, the ports closed.
  void EndTransfer(TransferPhase phase, const std::string& status, const std::string& detail);
  // Claims the unit behind the chosen output; false, with the status line
  // saying so, when another process holds it.
  bool ClaimUnit();
  // Sets OtherSendersWarning for the output as it is now.
  void WarnOfOtherSenders();
  // The unit spoke: the stall watch starts over.
  void Heard();
  StallWatch::Awaits Awaited() const;

  // The transfer: where it stands, and how many start requests went out.
  struct Transfer {
    TransferPhase phase = TransferPhase::Idle;
    unsigned serial = 0;
    bool sendFailed = false;
  };
  // How the latest transfer ended. `shown`: the status line shows it and the
  // user has not acted since.
  struct Outcome {
    std::string status;
    unsigned endings = 0;
    bool shown = false;
  };
  // The bytes of the latest check that passed, for the transfer that follows
  // it; `running` while CheckSelectedFile reads.
  struct Checked {
    FileImage image;
    std::string name;
    bool holdsData = false;
    bool running = false;
  };
  // Which of the devices of the chosen name (-1: the last).
  struct Occurrences {
    int out = -1;
    int in = -1;
  };

  IDisplay& m_display;
  MidiPorts m_ports;
  StallWatch m_stall;
  UnitGuard m_unit;
  StopToken m_stop;
  Transfer m_transfer;
  Outcome m_outcome;
  Checked m_checked;
  Occurrences m_occurrence;
  std::string m_status;
  std::string m_statusDetail;
  bool m_unitHeldElsewhere = false;
  std::string m_otherSendersWarning;
};

}  // namespace brenlow
