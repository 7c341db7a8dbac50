// The Windows face: the main dialog (template 102) and the About box
// (template 100) from the program's resources, drawn by Windows, on the same
// core as the Qt dialog. The MIDI driver's callback posts window messages to
// the dialog, and the dialog procedure runs every handler on the UI thread in
// the order they arrived. The file check runs on a worker thread so the
// window keeps answering; what it shows reaches the window through sent
// messages, so the controls are only ever touched on the UI thread.
#pragma once

// The core's headers come before <windows.h>: its macros (IDOK, WM_USER...)
// would otherwise rewrite the same names in them.
#include "core/BrenlowCore.h"
#include "core/DeviceChoice.h"
#include "core/DialogTemplates.h"
#include "core/DialogTexts.h"
#include "core/Display.h"
#include "core/MainWindow.h"
#include "core/Progress.h"
#include "core/Protocol.h"
#include "midi/MidiServices.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brenlow::win32 {

// The title of every message box: the executable's base name, as on Linux.
std::wstring ProgramName();

class CWinBrenlowDlg : public IDisplay, public IMainWindow {
 public:
  // The dialog uses `mm` for every MIDI call; it must outlive the dialog.
  explicit CWinBrenlowDlg(midi::IMidiServices& mm);
  ~CWinBrenlowDlg() override;
  CWinBrenlowDlg(const CWinBrenlowDlg&) = delete;
  CWinBrenlowDlg& operator=(const CWinBrenlowDlg&) = delete;

  // Where the dialog starts working: a folder (UTF-8), and a file in it to
  // choose; a path that names nothing is said on the status line.
  void StartIn(const std::string& path) { m_startPath = path; }

  // Runs the dialog modally; returns IDOK or IDCANCEL when it has ended.
  INT_PTR Run(HINSTANCE instance);

  HWND Window() const { return m_hwnd; }
  CBrenlowCore& Core() { return *m_core; }

  // IDisplay: any thread (the check's calls come from its worker).
  void SetStatusText(const std::string& text) override;
  void SetStatusTextPairRepeated(const std::string& first, const std::string& second,
                                 std::uint64_t times) override;
  void ProgressSetPos(std::int64_t pos) override;
  void ProgressSetRange(std::int64_t lower, std::int64_t upper) override;
  void ProgressSetStep(int step) override;
  void ProgressStepIt(std::uint64_t times = 1) override;
  void ShowMessageBox(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void WithdrawQuestion() override;
  void CheckReading(std::uint64_t read, std::uint64_t size) override;

  // IMainWindow: any thread.
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t lParam) override;

  // Works in `folder` (UTF-8) and lists its files; with `file`, chooses it.
  void WorkIn(const std::string& folder, const std::string& file = {});
  // Works where `path` says: a folder, or a file's folder with the file chosen.
  void WorkAt(const std::string& path);
  // Reads the device lists again, keeping the chosen entries while their
  // devices are there. Not while a transfer or a check runs.
  void RefreshDeviceLists();

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnCommand(int id, int code);
  void OnSysCommand(UINT id);
  void ShowAbout();
  void ChooseFolder();
  // `port` tells which input port posted it (messages of a closed one are dropped).
  void OnDeviceMessage(UINT msg, WPARAM port);

  // Shows the list of `side` as the device choice has it: its entries (each
  // carries its row in the choice as data) and the chosen one selected.
  void SyncDeviceList(DeviceChoice::Side side);
  void FillFileList();
  // The words an empty list shows in its middle (why it is empty).
  void SetEmptyListText(int listId, std::wstring& slot, const std::string& text);
  void ShowWhyListsAreEmpty();
  void ChooseFile(const std::string& name);
  void OnSelchangeDevice(DeviceChoice::Side side);
  void OnSelchangeFile();
  void OnUpdateFirmware();
  void OnCheckFinished(bool ready);
  void OnCancel();
  void OnOk();
  void CloseAndLeave();
  void UpdateControls();
  // The bar as the model has it: at once, or within kBarPaintMs.
  void ShowProgress(bool now);
  void DrawProgress();
  void Say(const std::string& text);
  // The file list's selected row (-1: none) and its text.
  std::string FileSelection(int* sel);

  // Runs `fn` on the UI thread: at once there, through a sent message from
  // the check's worker.
  template <typename Fn>
  void OnUiThread(Fn&& fn);
  bool OnUiThreadNow() const { return GetCurrentThreadId() == m_uiThread; }

  midi::IMidiServices& m_mm;
  std::unique_ptr<CBrenlowCore> m_core;
  // Which device each list offers and which one is chosen: the same rules as
  // the Qt dialog's (a choice is a device, never a row).
  std::unique_ptr<DeviceChoice> m_choice;
  HWND m_hwnd = nullptr;
  HWND m_tip = nullptr;    // the status line's tooltip
  std::wstring m_tipText;  // what it says
  DWORD m_uiThread = 0;
  std::string m_startPath;
  std::vector<DeviceKey> m_shownRows[2];  // what each device list box holds
  std::wstring m_outEmpty, m_inEmpty, m_fileEmpty;
  ProgressModel m_bar;
  bool m_leaving = false;
  HWND* m_question = nullptr;  // the question box open now, once it shows

  // The check's worker; while it runs, the core is its alone: the unit's
  // messages wait in m_deferred and are handled after it, in order.
  std::thread m_checker;
  bool m_checking = false;
  enum class AfterCheck { Stay, Close, End } m_afterCheck = AfterCheck::Stay;
  std::deque<std::pair<UINT, WPARAM>> m_deferred;
  DWORD m_lastReadingTick = 0;
  DWORD m_lastBarTick = 0;
  bool m_barPending = false;  // kBarTimer runs
};

}  // namespace brenlow::win32
