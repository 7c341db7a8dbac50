// The page's dialog: the dialog model over the MIDI services and the check
// a module hands it, for a page with one thread and no nested event loop.
// The page's script (face.js) draws state() and feeds the page's events to
// the inputs below; it decides nothing of its own.
//
// The API, as bound for JavaScript (embind class `WebDialog`):
//
//   Construction is the module's: the page's module binds
//   `Module.makePageDialog()` (Web MIDI, the unit claims across tabs); a test
//   module builds `brenlow::web::WebDialog(services, scans)` over its fake
//   layer and hands the pointer out through a function of its own. Call
//   `delete()` on a dialog the script no longer draws.
//
//   inputs (each returns nothing; draw state() after it):
//     open()                     the lists and the working folder's files
//     workIn(folder, file)       work in `folder` ("" for no file); true if taken
//     workAt(path)               a dropped path: a folder, or a file in one; true if taken
//     pick(list, row)            list 0 out, 1 in, 2 file; row -1 clears
//     pressUpdate()              "Update Firmware"
//     escape()                   Esc, Cancel, the page's close
//     enterInList()              Enter with the focus in a list
//     answerBox(id, yes)         the box's answer (OK, No, Esc: false)
//     devicesMayHaveChanged()    a device came or went (Web MIDI's statechange)
//     terminate()                the page is going (pagehide): the close
//                                sequence, without asking
//     pump()                     handles the window messages posted since; true
//                                if any was (the unit's, the check's end)
//     tick()                     the time nextWakeMs gave has come
//
//   what to draw:
//     state()   JSON: {"lists":[{"rows":[{"text","tooltip","offered"}],
//               "selected":n,"empty":text,"enabled":bool} x3 (out, in, file)],
//               "folder","updateEnabled","canChangeFolder","status",
//               "statusDetail","bar" (0 to 1),"box":{"id","kind":"ok"|"yesno",
//               "text"} or null,"ended":"running"|"ok"|"cancel",
//               "nextWakeMs": n or null,"posted": messages waiting for pump(),
//               "leavingAsks": whether a way out asks first now (the page
//               then has the browser ask before the tab closes)}
//     takeShown()  JSON array of the status texts the model painted since the
//               last call (a check's texts come and go inside one input)
//     layout()  JSON of what the page is built from: the main dialog's and the
//               About box's templates (controls in tab order, dialog units),
//               the labels' lists and mnemonics, the About item's text, the
//               About box's version line, how often to read the device lists
//
//   from the page's script to the module: when a message is posted while no
//   other waits, the dialog calls `Module.brenlowPosted()` if the page set it
//   (the page answers with a pump() from a setTimeout of 0).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DialogModel.h"
#include "core/MainWindow.h"
#include "core/ScanRunner.h"
#include "midi/MidiServices.h"

namespace brenlow::web {

// The check for a page: the page has no threads, and a file in the page's
// memory reads in a few milliseconds per megabyte, so the reading runs at
// once, inside the press; its end is posted to the window like the unit's
// messages, so the model takes it in order with them, after the press has
// returned and been drawn.
class InlineScanRunner : public IScanRunner {
 public:
  explicit InlineScanRunner(IMainWindow& window) : m_window(window) {}
  void Start(const ScanRequest& request) override;
  std::optional<ScanOutcome> Take(unsigned serial) override;
  void Cancel() override { m_done.reset(); }

 private:
  IMainWindow& m_window;
  std::optional<ScanOutcome> m_done;
};

class WebDialog : private IMainWindow, private IDialogView {
 public:
  // With the page's own check (InlineScanRunner).
  explicit WebDialog(midi::IMidiServices& mm);
  // With a check of the caller's, which posts through the main window.
  WebDialog(midi::IMidiServices& mm, IScanRunner& scans);
  ~WebDialog() override;
  WebDialog(const WebDialog&) = delete;
  WebDialog& operator=(const WebDialog&) = delete;

  DialogModel& Model() { return m_model; }

  void Open() { m_model.Open(); }
  bool WorkIn(const std::string& folder, const std::string& file);
  bool WorkAt(const std::string& path) { return m_model.WorkAt(path); }
  void Pick(int list, int row);
  void PressUpdate() { m_model.PressUpdate(); }
  void Escape() { m_model.Escape(); }
  void EnterInList() { m_model.EnterInList(); }
  void AnswerBox(unsigned id, bool yes) { m_model.AnswerBox(id, yes); }
  void DevicesMayHaveChanged() { m_model.DevicesMayHaveChanged(); }
  void Terminate();
  bool Pump();
  void Tick();

  std::string State() const;
  std::string TakeShown();
  static std::string Layout();

 private:
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  void StatusShown(const std::string& text) override { m_shown.push_back(text); }
  void Leave();

  std::unique_ptr<InlineScanRunner> m_ownScans;
  DialogModel m_model;
  std::deque<std::pair<unsigned int, std::uintptr_t>> m_posted;
  std::vector<std::string> m_shown;
  bool m_left = false;
};

}  // namespace brenlow::web
