// The main dialog and the About box. The main dialog shows the device and file
// lists, the buttons, the status line and the progress bar; everything it does
// is the core's (CBrenlowCore): its handlers hand the event over, then refresh
// the controls from the core's state in one place.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/BrenlowCore.h"
#include "core/DeviceChoice.h"
#include "core/Display.h"
#include "core/MainWindow.h"
#include "core/Progress.h"
#include "midi/MidiServices.h"

class QLabel;
class QListWidget;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenlow::gui {

// Icon 128: the window icon of the dialogs and of the application.
QIcon LoadAppIcon();

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  CAboutDlg();

 protected:
  void changeEvent(QEvent* e) override;
};

class CBrenlowDlg : public QDialog, public IDisplay, public IMainWindow {
  Q_OBJECT
 public:
  // The dialog uses `mm` for every MIDI call; it must outlive the dialog.
  explicit CBrenlowDlg(midi::IMidiServices& mm, QWidget* parent = nullptr);
  // Closes ports still open (no status text) before the dialog stops being the
  // main window, so no input callback can post to a dialog that is going away.
  ~CBrenlowDlg() override;

  CBrenlowCore& Core() { return *m_core; }
  // The window-menu items (the About item), shown as the dialog's context menu.
  QMenu* SystemMenu() const { return m_sysMenu; }

  // Esc, Cancel and the close box. During a transfer the user is asked first.
  void reject() override;
  // A termination request: leaves through the close sequence without asking,
  // whatever box or question is open.
  void Leave();

  // Works in `folder` (which becomes the working directory) and fills the
  // file list from it; with `file`, chooses that entry. What did not work is
  // said on the status line.
  void WorkIn(const QString& folder, const QString& file = {});
  // Chooses the file list's entry `name`, as a click would; the status line
  // says so when the list does not offer it.
  void ChooseFile(const QString& name);
  // "Choose Folder…": asks for a folder and works in it.
  void ChooseFolder();
  // Asks the user for a folder, starting at `current`; empty when cancelled.
  // A file dialog unless a test puts another chooser here.
  std::function<QString(QWidget* parent, const QString& current)> folderChooser;

  // Reads the device lists again and brings the lists in line, keeping the
  // chosen entries and their open ports while their devices are there. Not
  // while a transfer runs: the unit's answers come first.
  void RefreshDeviceLists();
  // How often the device lists are read again; 0 stops it.
  void SetDeviceRefreshInterval(int ms);
  int DeviceRefreshInterval() const;

  // Makes the dialog's font small enough for the whole window to fit the
  // screen's available area.
  void FitToScreen();

  // IDisplay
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

  void OnSysCommand(unsigned int nID, std::intptr_t lParam);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void OnInitDialog();
  void FillFileList();
  // Brings `list` in line with DeviceChoice's rows for `side` (entries whose
  // device is still there stay as they are) and shows its choice.
  void SyncDeviceList(QListWidget* list, DeviceChoice::Side side);
  void ShowChoice(QListWidget* list, DeviceChoice::Side side);
  void ShowWhyListsAreEmpty();
  // The label above `list` names it for a screen reader, and Alt with the
  // label's `mnemonic` letter puts the focus in it.
  void TieLabel(const char* label, QListWidget* list, QChar mnemonic);
  void OnSelchangeMidiOut();
  void OnSelchangeMidiIn();
  void OnSelchangeFile();
  void OnUpdateFirmware();
  // A port entry selected: DeviceChoice decides, the lists show the outcome.
  void OnPortPicked(QListWidget* list, DeviceChoice::Side side);
  // Ends the dialog through the close sequence, without asking.
  void CloseAndLeave();
  void OnStallTimer();
  // Derives the controls' state from the core's.
  void UpdateControls();
  void ShowProgress();

  void Say(const QString& text);

  midi::IMidiServices& m_mm;
  std::unique_ptr<CBrenlowCore> m_core;
  // The device lists' choices, kept by device across re-lists.
  std::unique_ptr<DeviceChoice> m_choice;

  QPushButton* m_cancel = nullptr;
  QPushButton* m_update = nullptr;
  QLabel* m_status = nullptr;
  QProgressBar* m_progress = nullptr;
  QListWidget* m_outList = nullptr;
  QListWidget* m_inList = nullptr;
  QListWidget* m_fileList = nullptr;
  QMenu* m_sysMenu = nullptr;
  QTimer* m_stallTimer = nullptr;
  bool m_leaving = false;
  // The stop question while it is open.
  QMessageBox* m_question = nullptr;
  QElapsedTimer m_sinceEvents;
  QTimer* m_deviceTimer = nullptr;

  // The bar's state in byte counts; the widget holds ints, so ShowProgress
  // shifts positions down when the range needs more than 31 bits.
  ProgressModel m_bar;
};

}  // namespace brenlow::gui
