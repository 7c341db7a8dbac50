// The dialog without a toolkit: everything the main dialog decides, for every
// face (the Qt dialog, the Windows dialog, a page). A face turns its events
// into the inputs below and draws the state below after each one; it shows
// the box the model asks for and hands its answer back as another input, so
// the model never waits inside a call for the user.
//
// The rules that hold in every face, in one place:
// - The unit's messages are handled the moment they arrive, whatever the
//   dialog shows (a check, a box, a question): the unit leads the transfer and
//   never waits on the user. A confirmation, or the end of the transfer, while
//   a repeated press's check runs ends that check unseen: the transfer it
//   would have restarted is under way (or over, and its outcome is news).
// - While a check runs, the lists and folder stay as they are (the file being
//   checked stays the chosen one), a second press is ignored, and the device
//   lists are not read again.
// - From the start request on, every way out (Esc, Cancel, the close box,
//   Enter in a list) and every change of port asks first; the question says
//   what is true in the phase the transfer is in, and goes away when the
//   transfer ends before it is answered.
// - A file that passes its check but holds no data records is asked about
//   before its start request (a unit may erase its flash on it).
// - While a box is open the dialog takes no input but the box's answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BrenlowCore.h"
#include "core/DeviceChoice.h"
#include "core/Display.h"
#include "core/DialogFiles.h"
#include "core/Progress.h"
#include "core/ScanRunner.h"

namespace brenlow {

enum class DialogList { Out = 0, In = 1, File = 2 };

// One entry of a list as the face shows it.
struct DialogRow {
  std::string text;
  std::string tooltip;
  bool offered = true;  // false: shown greyed, cannot be chosen
};

// A box the face shows over the dialog: a message with OK, or a question
// with Yes and No (No is the default and Esc's answer). `id` changes whenever
// the box does, so a face can tell that the box it shows is no longer asked.
struct DialogBox {
  enum class Kind { Ok, YesNo };
  unsigned id = 0;
  Kind kind = Kind::Ok;
  std::string text;
};

// How the dialog ended: through the close sequence (Esc, Cancel, the close
// box, a Yes to leaving), or as OK (Enter in a list, before any start
// request: the ports close with the dialog, without the close sequence).
enum class DialogEnd { Running, Ok, Cancel };

// Told as things happen, from inside the model's inputs; draws nothing else
// and calls no input back.
class IDialogView {
 public:
  virtual ~IDialogView() = default;
  // The status line's new text, to paint now: the check's texts, and
  // "Closing MIDI Ports.." just before the window goes, would otherwise never
  // reach the screen.
  virtual void StatusShown(const std::string& text) = 0;
  // A box was asked for (the face shows it once the input returns).
  virtual void BoxAsked(const DialogBox& /*box*/) {}
};

class DialogModel : private IDisplay {
 public:
  using Clock = CBrenlowCore::Clock;

  // `mm`, `scans` and `view` must outlive the model.
  DialogModel(midi::IMidiServices& mm, IScanRunner& scans, IDialogView& view);
  ~DialogModel() override;
  DialogModel(const DialogModel&) = delete;
  DialogModel& operator=(const DialogModel&) = delete;

  // The engine underneath (the ports, the check, the protocol), for settings
  // (stall delays, the clock, the unit claims) and for tests.
  CBrenlowCore& Core() { return m_core; }
  const CBrenlowCore& Core() const { return m_core; }

  // ---- Inputs

  // The dialog opens: the device lists and the working folder's files.
  void Open();
  // Works in `folder`, with `file` chosen if given ("Choose Folder…", the
  // command line). False when not taken now (see CanChangeFolder).
  bool WorkIn(const std::string& folder, const std::string& file = {});
  // A path dropped on the dialog, or named on its command line: a folder, or
  // a file's folder with the file chosen. False when not taken now.
  bool WorkAt(const std::string& path);
  // The user picked `row` of a list (-1: cleared its selection).
  void Pick(DialogList list, int row);
  // "Update Firmware".
  void PressUpdate();
  // Esc, Cancel and the close box.
  void Escape();
  // Enter with the focus in a list.
  void EnterInList();
  // The answer to box `id` (Yes true; OK, No, Esc and its close box false).
  void AnswerBox(unsigned id, bool yes);
  // The system asks the program to end (a signal, the session ending): it
  // leaves through the close sequence without asking.
  void Terminate();
  // The device lists may have changed (a timer, a device notice).
  void DevicesMayHaveChanged();
  // A message posted to the main window: a device event (1026 to 1033) or the
  // check's (WM_CHECK_FINISHED, WM_CHECK_READING). False for others.
  bool OnWindowMessage(unsigned int msg, std::uintptr_t wParam);
  // The time NextWake gave has come.
  void Tick(Clock::time_point now);

  // ---- State to draw

  const std::vector<DialogRow>& Rows(DialogList list) const { return m_rows[Index(list)]; }
  // The device lists' rows as devices, and their choice (for tests).
  const DeviceChoice& Choice() const { return m_choice; }
  int SelectedRow(DialogList list) const;
  // What an empty list says in its middle.
  std::string EmptyText(DialogList list) const;
  // The file list's tooltip: the folder it shows.
  const std::string& Folder() const { return m_files.Folder(); }

  bool UpdateEnabled() const;
  bool ListEnabled(DialogList list) const;
  // Whether the folder may change now ("Choose Folder…", a drop).
  bool CanChangeFolder() const;

  const std::string& Status() const { return m_status; }
  // The second sentence for the status line (a tooltip), empty for none.
  const std::string& StatusDetail() const { return m_core.StatusDetail(); }
  // How much of the bar is full, 0 to 1: the transfer's or the check's
  // position, or, while the check reads the file, how much was read.
  double BarFraction() const;
  // The bar's own state (range, step and position in bytes).
  const ProgressModel& Bar() const { return m_bar; }

  // Whether a way out (Esc, Cancel, the close box, Enter in a list) would ask
  // first now: a face whose window the system may close unasked (a browser's
  // tab) has the system ask meanwhile.
  bool LeavingAsks() const { return m_end == DialogEnd::Running && m_core.TransferUnderWay(); }

  // The box to show, if any.
  const DialogBox* Box() const { return m_boxes.empty() ? nullptr : &m_boxes.front().box; }
  DialogEnd Ended() const { return m_end; }
  bool Checking() const { return m_check.has_value(); }

  // When Tick is due next (at least 1 ms away), nullopt for never.
  std::optional<std::chrono::milliseconds> NextWake(Clock::time_point now) const;

 private:
  enum class Asks { Nothing, Leave, Pick, SendEmpty };
  struct PendingBox {
    DialogBox box;
    Asks asks = Asks::Nothing;
    DeviceChoice::Side side = DeviceChoice::Out;  // for Pick
    std::optional<DeviceKey> key;                 // for Pick
  };
  // The check under way: the serial its scan carries, and the transfer it
  // was started beside, so a change to that transfer can end the check.
  struct Check {
    unsigned serial = 0;
    unsigned transferSerial = 0;
    unsigned endings = 0;
    TransferPhase phase = TransferPhase::Idle;
  };

  static int Index(DialogList list) { return static_cast<int>(list); }
  bool Taking() const { return m_end == DialogEnd::Running && m_boxes.empty(); }
  // The rows of the device lists and the file list from their models.
  void Rebuild();
  void RebuildFiles();
  void Say(const std::string& text);
  void ChooseFile(const std::string& name);
  void PickDevice(DeviceChoice::Side side, int row);
  void PickFile(int row);
  void Ask(Asks asks, DeviceChoice::Side side = DeviceChoice::Out,
           std::optional<DeviceKey> key = std::nullopt);
  std::string QuestionText() const;
  // After anything that can move the transfer: questions follow its phase,
  // and a check beside a transfer that moved ends.
  void Follow();
  void EndCheck();
  void CheckFinished(unsigned serial);
  void StartWaiting();
  // The check passed: the start request, unless the file holds no data
  // records, which is asked about first.
  void Proceed();
  void Leave(DialogEnd how);
  void PushBox(PendingBox box);

  // IDisplay, for the core.
  void SetStatusText(const std::string& text) override;
  // The record walk's texts at every record: only the last pair's last text
  // is there to be seen.
  void SetStatusTextPairRepeated(const std::string&, const std::string& second,
                                 std::uint64_t times) override {
    if (times > 0) SetStatusText(second);
  }
  void ProgressSetPos(std::int64_t pos) override { m_bar.SetPos(pos); }
  void ProgressSetRange(std::int64_t lower, std::int64_t upper) override {
    m_bar.SetRange(lower, upper);
  }
  void ProgressSetStep(int step) override { m_bar.SetStep(step); }
  void ProgressStepIt(std::uint64_t times) override { m_bar.StepIt(times); }
  void ShowMessageBox(const std::string& text) override;

  midi::IMidiServices& m_mm;
  IScanRunner& m_scans;
  IDialogView& m_view;
  CBrenlowCore m_core;
  DeviceChoice m_choice;
  DialogFiles m_files;
  ProgressModel m_bar;
  std::string m_status;
  std::vector<DialogRow> m_rows[3];
  std::deque<PendingBox> m_boxes;
  unsigned m_nextBoxId = 0;
  std::optional<Check> m_check;
  // A check that passed while the user was being asked whether to stop: its
  // start request waits for the answer (the transfer it was beside, as Check).
  std::optional<Check> m_startWaits;
  unsigned m_nextCheck = 0;
  // While the check reads the file: how much of it, 0 to 1.
  std::optional<double> m_reading;
  DialogEnd m_end = DialogEnd::Running;
  // Where the transfer stood after the last input, to see it move.
  TransferPhase m_lastPhase = TransferPhase::Idle;
  unsigned m_lastSerial = 0;
};

}  // namespace brenlow
