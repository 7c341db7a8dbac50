// The main dialog and the About box. The main dialog is a face of the dialog
// model (core/DialogModel.h): each handler turns its event into the model's
// input, then Draw() shows the model's state (the lists, the buttons, the
// status line, the bar, the box the model asks for, the end). It decides
// nothing of its own.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/DialogModel.h"
#include "core/MainWindow.h"
#include "core/ScanRunner.h"
#include "midi/MidiServices.h"

class QAction;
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

class CBrenlowDlg : public QDialog, public IDialogView, public IMainWindow {
  Q_OBJECT
 public:
  // The dialog uses `mm` for every MIDI call; it must outlive the dialog.
  // `scans` reads the check's file (it must outlive the dialog); without one
  // the dialog reads it on a thread of its own and is told here when done.
  explicit CBrenlowDlg(midi::IMidiServices& mm, IScanRunner* scans = nullptr,
                       QWidget* parent = nullptr);
  // Closes ports still open (no status text) before the dialog stops being the
  // main window, so no input callback can post to a dialog that is going away.
  ~CBrenlowDlg() override;

  DialogModel& Model() { return *m_model; }
  CBrenlowCore& Core() { return m_model->Core(); }
  // The window-menu items (the About item), shown as the dialog's context menu.
  QMenu* SystemMenu() const { return m_sysMenu; }

  // Esc, Cancel and the close box.
  void reject() override;
  // A termination request: leaves through the close sequence without asking,
  // whatever box or question is open.
  void Leave();

  // Works in `folder`, with `file` chosen if given (the command line).
  void WorkIn(const QString& folder, const QString& file = {});
  // A path dropped or given: a folder, or a file's folder with the file
  // chosen. False when the dialog does not take it now.
  bool WorkAt(const QString& path);
  // "Choose Folder…": asks for a folder and works in it.
  void ChooseFolder();
  // Asks the user for a folder, starting at `current`; empty when cancelled.
  // A file dialog unless a test puts another chooser here.
  std::function<QString(QWidget* parent, const QString& current)> folderChooser;

  // The device lists may have changed (the refresh timer's tick).
  void RefreshDeviceLists();
  // How often the device lists are read again; 0 stops it.
  void SetDeviceRefreshInterval(int ms);
  int DeviceRefreshInterval() const;

  // Makes the dialog's font small enough for the whole window to fit the
  // screen's available area.
  void FitToScreen();

  // IDialogView
  void StatusShown(const std::string& text) override;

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
  void BuildMenu();
  // The label above `list` names it for a screen reader, and Alt with the
  // label's `mnemonic` letter puts the focus in it.
  void TieLabel(const char* label, QListWidget* list, QChar mnemonic);
  QListWidget* ListOf(DialogList list) const;
  void OnPicked(DialogList list);
  void OnStallTimer();
  void OnBoxAnswered(QMessageBox* box, unsigned id);

  // Shows the model's state: everything below, after every input.
  void Draw();
  void DrawList(DialogList list);
  void DrawBox();
  void CloseShownBox();

  std::unique_ptr<ThreadScanRunner> m_ownScans;
  std::unique_ptr<DialogModel> m_model;

  QPushButton* m_cancel = nullptr;
  QPushButton* m_update = nullptr;
  QLabel* m_status = nullptr;
  QProgressBar* m_progress = nullptr;
  QListWidget* m_outList = nullptr;
  QListWidget* m_inList = nullptr;
  QListWidget* m_fileList = nullptr;
  QMenu* m_sysMenu = nullptr;
  QAction* m_chooseFolder = nullptr;
  QTimer* m_stallTimer = nullptr;
  QTimer* m_deviceTimer = nullptr;
  // The box shown for the model's Box(), and its id.
  QPointer<QMessageBox> m_box;
  unsigned m_boxId = 0;
  bool m_ended = false;
};

}  // namespace brenlow::gui
