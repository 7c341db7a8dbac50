// Helpers for tests on the real dialog (Qt's offscreen platform): a working
// directory of the test's own, waiting on a condition with a deadline, and a
// handler that deals with modal windows and popup menus as a person would.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake/FakeMidiServices.h"
#include "gui/BrenlowDlg.h"
#include "support/HexText.h"
#include "support/TempDir.h"

namespace brenlow::test {

// A list's entries, or names, as a test expects them.
using Strings = std::vector<std::string>;

// A fresh temporary directory as the working directory, for the test's life.
class WorkDir {
 public:
  WorkDir() : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(m_dir.path());
  }
  ~WorkDir() { std::filesystem::current_path(m_old); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    return m_dir.Write(name, bytes);
  }
  const std::filesystem::path& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  std::filesystem::path m_old;
};

// Runs the event loop until `done` holds; false when the deadline passed first.
// Events are handled as they come; `done` is looked at every millisecond.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > timeoutMs) loop.quit();
  });
  poll.start(1);
  loop.exec();
  return done();
}

// Polls for a popup menu or a modal window (the dialog's boxes are
// window-modal and open without a loop of their own: a test waits for them
// with WaitFor). Message boxes with OK are
// recorded and dismissed with it; anything else goes to `onWindow`, which returns true once
// it is done with that window (it is offered again until then). The work runs
// from the event loop, never inside the timer's own slot, so a handler may open
// a nested loop (a menu item that opens a dialog) and the polling goes on.
class ModalHandler {
 public:
  struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };
  std::vector<Box> boxes;
  std::function<bool(QWidget*)> onWindow;
  // Told of each box with OK as it is recorded.
  std::function<void(const Box&)> onOkBox;

  ModalHandler() {
    m_timer.setInterval(2);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start();
  }

 private:
  void Poll() {
    if (m_pending) return;
    QWidget* w = QApplication::activePopupWidget();
    if (!w) w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (std::any_of(m_done.begin(), m_done.end(),
                    [&](const QPointer<QWidget>& p) { return p == w; }))
      return;
    m_pending = true;
    QPointer<QWidget> guard(w);
    QMetaObject::invokeMethod(
        &m_timer,
        [this, guard] {
          m_pending = false;
          if (guard && guard->isVisible() && Handle(guard)) m_done.push_back(guard);
        },
        Qt::QueuedConnection);
  }

  bool Handle(QWidget* w) {
    // A question (no OK button) is the handler's to answer.
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->button(QMessageBox::Ok)) {
      boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
      if (onOkBox) onOkBox(boxes.back());
      box->button(QMessageBox::Ok)->click();
      return true;
    }
    return onWindow ? onWindow(w) : false;
  }

  QTimer m_timer;
  bool m_pending = false;
  std::vector<QPointer<QWidget>> m_done;
};

// The dialog on the fake MIDI layer, in a working directory of its own.
struct DialogRig {
  WorkDir work;
  FakeMidiServices mm;
  std::unique_ptr<gui::CBrenlowDlg> dlg;

  // The device lists are read again only when a test asks (RefreshDeviceLists,
  // or an interval of its own), so no listing slips between its calls.
  void Open() {
    dlg = std::make_unique<gui::CBrenlowDlg>(mm);
    dlg->SetDeviceRefreshInterval(0);
  }

  template <typename W = QWidget>
  W* Find(const char* name) const {
    W* w = dlg->findChild<W*>(QString::fromLatin1(name));
    if (!w) ADD_FAILURE() << "no control named " << name;
    return w;
  }
  QListWidget* OutList() const { return Find<QListWidget>("IDC_MIDI_OUT_LIST"); }
  QListWidget* InList() const { return Find<QListWidget>("IDC_MIDI_IN_LIST"); }
  QListWidget* FileList() const { return Find<QListWidget>("IDC_FILE_LIST"); }
  QPushButton* Cancel() const { return Find<QPushButton>("IDCANCEL"); }
  QPushButton* Update() const { return Find<QPushButton>("IDC_UPDATE_FIRMWARE"); }
  QString Status() const { return Find<QLabel>("IDC_STATUS")->text(); }

  static std::vector<std::string> Entries(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // Selects the entry with this text, as a click on it would.
  static void Choose(QListWidget* list, const QString& text) {
    const auto items = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << text.toStdString();
    list->setCurrentItem(items.first());
  }
  // Shows the dialog and waits until it has the keyboard focus.
  bool ShowActive() {
    dlg->show();
    dlg->activateWindow();
    return WaitFor([&] { return dlg->isActiveWindow() && QApplication::focusWidget(); });
  }
};

}  // namespace brenlow::test
