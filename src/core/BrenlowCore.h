// The dialog's state and behaviour without any window: the programming-file
// check, the MIDI ports, the download protocol's handlers and the close
// sequence. The dialog and the command-line tool both drive one of these; all
// of its functions run on one owning thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/ProgrammingFile.h"
#include "midi/MidiServices.h"

namespace brenlow {

// Where a transfer stands; the status line tells the user, this tells callers.
enum class TransferPhase {
  Idle,       // no start request sent yet
  Requested,  // file open, start request sent, no confirmation yet
  Sending,    // confirmed: characters go out on request
  Done,       // the unit reported success; ports closed
  Failed,     // the unit reported failure; ports closed
};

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
  // no selection; `text` is the entry's text.
  void OnSelchangeMidiOut(int sel, const std::string& text);
  void OnSelchangeMidiIn(int sel, const std::string& text);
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
  // True while a press of "Update Firmware" would be ignored (see OnUpdateFirmware).
  bool UpdateLocked() const;

  // Esc, Cancel and the close box: "Closing MIDI Ports..", then the close
  // sequence. The caller ends the dialog afterwards.
  void OnCancel();
  void CloseMidiPorts();

  // Routes a posted device message to its handler, as the message map does.
  // Returns false for messages without an entry (WM_DEVICE_NOTICE, others).
  bool DispatchDeviceMessage(unsigned int msg);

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
  void SetStatus(const std::string& text) { m_display.SetStatusText(text); }
  void CloseInputPort();

  midi::IMidiServices& m_mm;
  IDisplay& m_display;
  bool m_bOutOpen = false;
  bool m_bInOpen = false;
  // The bytes of the latest check that passed, for the transfer that follows it.
  FileImage m_checkedImage;
  std::string m_checkedName;
  TransferPhase m_phase = TransferPhase::Idle;
  bool m_bSendFailed = false;
};

}  // namespace brenlow
