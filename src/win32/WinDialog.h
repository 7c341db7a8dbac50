// The Windows face: the main dialog (template 102) and the About box
// (template 100) from the program's resources, drawn by Windows, over the
// dialog model (core/DialogModel.h), which decides everything. The dialog
// procedure turns Windows' messages into the model's inputs and, after each,
// draws the model's state: the lists (ListBoxes), the status line and the bar
// (StatusDisplay), the button and menu items, and the box the model asks
// for (ModalBox). The MIDI driver's callback and the check's reading post
// window messages to the dialog, so the model runs on the UI thread only.
#pragma once

// The core's headers come before <windows.h>: its macros (IDOK, WM_USER...)
// would otherwise rewrite the same names in them.
#include "core/DialogModel.h"
#include "core/DialogTemplates.h"
#include "core/MainWindow.h"
#include "core/ScanRunner.h"
#include "midi/MidiServices.h"
#include "win32/WinBox.h"
#include "win32/WinDisplay.h"
#include "win32/WinLists.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

namespace brenlow::win32 {

class CWinBrenlowDlg : public IDialogView, public IMainWindow {
 public:
  // The dialog uses `mm` for every MIDI call, and reads the check's file
  // through `scans` (its own thread's runner when none is given); both must
  // outlive the dialog.
  explicit CWinBrenlowDlg(midi::IMidiServices& mm, IScanRunner* scans = nullptr);
  ~CWinBrenlowDlg() override;
  CWinBrenlowDlg(const CWinBrenlowDlg&) = delete;
  CWinBrenlowDlg& operator=(const CWinBrenlowDlg&) = delete;

  // Where the dialog starts working: a folder (UTF-8), or a file in it to
  // choose; a path that names nothing is said on the status line.
  void StartIn(const std::string& path) { m_startPath = path; }

  // Runs the dialog modally; returns IDOK or IDCANCEL when it has ended.
  INT_PTR Run(HINSTANCE instance);

  HWND Window() const { return m_hwnd; }
  CBrenlowCore& Core() { return m_model.Core(); }

  // IDialogView (the UI thread, from inside the model's inputs).
  void StatusShown(const std::string& text) override { m_display.Paint(text); }

  // IMainWindow: any thread.
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t lParam) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnCommand(int id, int code);
  void OnSysCommand(UINT id);
  void OnContextMenu(LPARAM at);
  void OnDrop(WPARAM drop);  // an HDROP
  void ShowAbout();
  void ChooseFolder();

  // After every input: the model's state drawn, the box it asks for shown
  // (once no other is open), and the dialog ended when the model says.
  void Refresh();
  void Draw();

  // First, so it is still there while the runner's thread ends.
  std::atomic<HWND> m_hwnd{nullptr};
  // The model cancels its scan as it goes; the runner then waits for its thread.
  std::unique_ptr<IScanRunner> m_ownScans;
  IScanRunner& m_scans;
  DialogModel m_model;
  ListBoxes m_lists;
  StatusDisplay m_display;
  ModalBox m_box;
  std::string m_startPath;
  bool m_ended = false;  // EndDialog was called
};

}  // namespace brenlow::win32
