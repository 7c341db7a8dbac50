// The faces' conformance table (support/FaceTable.h) on the Qt dialog, on the
// offscreen platform: each step done as a user would (a click on an entry or
// a button, Esc or Enter with the focus in a list, a click on Yes or No, a
// drop), and what the dialog shows read back from its widgets.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "core/MainWindow.h"
#include "support/FaceTable.h"
#include "support/HeldScanRunner.h"

namespace brenlow::test {
namespace {

namespace ft = face_table;

// The dialog, noting each status text as it paints it and counting the
// messages posted to it that it has not handled yet.
class ObservedDlg : public gui::CBrenlowDlg {
 public:
  ObservedDlg(midi::IMidiServices& mm, IScanRunner* scans) : CBrenlowDlg(mm, scans) {}
  std::vector<std::string> shown;
  std::atomic<int> queued{0};

  void StatusShown(const std::string& text) override {
    CBrenlowDlg::StatusShown(text);
    shown.push_back("status: " + findChild<QLabel*>(QStringLiteral("IDC_STATUS"))->text().toStdString());
  }
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    ++queued;
    CBrenlowDlg::PostWindowMessage(msg, wParam, lParam);
  }

 protected:
  bool event(QEvent* e) override {
    const auto type = static_cast<unsigned int>(e->type());
    const bool posted = type >= 1024 && type < 1100;
    const bool handled = CBrenlowDlg::event(e);
    if (posted) --queued;
    return handled;
  }
};

class QtDriver : public ft::IFaceDriver {
 public:
  explicit QtDriver(const ft::UnitPlay& play) : m_unit(m_mm, play) {
    m_mm.outDevices = {{"Zed Synth"}, {ft::kUnit}};
    m_mm.inDevices = {{"Keyboard"}, {ft::kUnit}};
    m_dlg = std::make_unique<ObservedDlg>(m_mm, &m_scans);
    m_dlg->SetDeviceRefreshInterval(0);
    SetMainWindow(m_dlg.get());
    m_dlg->show();
    m_dlg->activateWindow();
    m_active = WaitFor([&] { return m_dlg->isActiveWindow() && QApplication::focusWidget(); });
  }
  ~QtDriver() override {
    m_dlg.reset();
    SetMainWindow(nullptr);
  }
  bool Active() const { return m_active; }

  void Do(const ft::Step& step) override {
    using K = ft::Step::Kind;
    if (ft::DoWorldStep(step, m_unit, m_scans)) {
      Drain();
      return;
    }
    switch (step.kind) {
      case K::Pick: Pick(step.list, step.text); break;
      case K::Press: QTest::mouseClick(Find<QPushButton>("IDC_UPDATE_FIRMWARE"), Qt::LeftButton); break;
      case K::Escape: QTest::keyClick(Focused(), Qt::Key_Escape); break;
      case K::EnterInList: {
        QListWidget* list = FocusList(step.list);
        ASSERT_NE(list, nullptr) << "no list can take the focus";
        QTest::keyClick(list, Qt::Key_Return);
        break;
      }
      case K::Answer: {
        QMessageBox* box = OpenBox();
        ASSERT_NE(box, nullptr) << "no box to answer";
        QAbstractButton* button = box->button(step.yes ? QMessageBox::Yes : QMessageBox::No);
        ASSERT_NE(button, nullptr) << "the box has no " << (step.yes ? "Yes" : "No");
        QTest::mouseClick(button, Qt::LeftButton);
        break;
      }
      case K::Drop: Drop(step.text); break;
      case K::UnitBack:
        m_dlg->RefreshDeviceLists();
        break;
      case K::Settle:
        Drain();
        m_dlg->RefreshDeviceLists();
        break;
      default: break;  // the world's steps: DoWorldStep
    }
    Drain();
  }

  std::vector<std::string> Shown() override { return m_dlg->shown; }
  std::string Status() override { return Find<QLabel>("IDC_STATUS")->text().toStdString(); }
  // The entries the file list shows (none hidden), and which can be chosen.
  std::vector<std::string> FileRows() override {
    std::vector<std::string> out;
    for (const QListWidgetItem* item : ShownFiles()) out.push_back(item->text().toStdString());
    return out;
  }
  std::vector<bool> FileOffered() override {
    std::vector<bool> out;
    const Qt::ItemFlags on = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    for (const QListWidgetItem* item : ShownFiles()) out.push_back((item->flags() & on) == on);
    return out;
  }
  DialogEnd Ended() override {
    if (m_dlg->isVisible()) return DialogEnd::Running;
    return m_dlg->result() == QDialog::Accepted ? DialogEnd::Ok : DialogEnd::Cancel;
  }
  bool BoxOpen() override { return OpenBox() != nullptr; }
  std::string Wire() override { return m_unit.Wire(); }

 private:
  template <typename W>
  W* Find(const char* name) const {
    return m_dlg->findChild<W*>(QString::fromLatin1(name));
  }
  QListWidget* List(DialogList list) const {
    switch (list) {
      case DialogList::Out: return Find<QListWidget>("IDC_MIDI_OUT_LIST");
      case DialogList::In: return Find<QListWidget>("IDC_MIDI_IN_LIST");
      case DialogList::File: break;
    }
    return Find<QListWidget>("IDC_FILE_LIST");
  }
  std::vector<const QListWidgetItem*> ShownFiles() const {
    std::vector<const QListWidgetItem*> out;
    QListWidget* list = List(DialogList::File);
    for (int i = 0; i < list->count(); ++i)
      if (!list->item(i)->isHidden()) out.push_back(list->item(i));
    return out;
  }
  QWidget* Focused() const {
    QWidget* w = QApplication::focusWidget();
    return w ? w : m_dlg.get();
  }

  // A click on the entry (a Ctrl+click on the chosen one clears the choice).
  void Pick(DialogList which, const std::string& text) {
    QListWidget* list = List(which);
    if (text.empty()) {
      const QList<QListWidgetItem*> chosen = list->selectedItems();
      if (chosen.isEmpty()) return;
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                        list->visualItemRect(chosen.first()).center());
      return;
    }
    const QList<QListWidgetItem*> items = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << "no entry " << text;
    list->scrollToItem(items.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(items.first()).center());
  }

  // The focus in `which`, or, when that list is disabled (it cannot take the
  // focus then), in the first list that can: the dialog's Enter in a list
  // is the same in each.
  QListWidget* FocusList(DialogList which) {
    for (DialogList l : {which, DialogList::Out, DialogList::In, DialogList::File}) {
      QListWidget* list = List(l);
      if (!list->isEnabled()) continue;
      list->setFocus();
      if (WaitFor([&] { return QApplication::focusWidget() == list; }, 2000)) return list;
    }
    return nullptr;
  }

  void Drop(const std::string& relative) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(
        QString::fromStdString((std::filesystem::current_path() / relative).string()))});
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.get(), &enter);
    if (!enter.isAccepted()) return;  // the window refuses it: no drop
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.get(), &drop);
  }

  QMessageBox* OpenBox() const {
    for (QMessageBox* box : m_dlg->findChildren<QMessageBox*>())
      if (box->isVisible()) return box;
    return nullptr;
  }

  // Everything posted is handled; a box with OK is read and dismissed with
  // a click, a question is read once and left open.
  void Drain() {
    for (;;) {
      ASSERT_TRUE(WaitFor([&] { return m_dlg->queued == 0; }, 5000)) << "posted messages left unhandled";
      QCoreApplication::processEvents();
      if (!m_dlg->isVisible()) return;
      QMessageBox* box = OpenBox();
      if (!box) return;
      if (box->button(QMessageBox::Yes)) {
        if (box != m_question) m_dlg->shown.push_back("question: " + box->text().toStdString());
        m_question = box;
        if (m_dlg->queued == 0) return;
        continue;
      }
      m_dlg->shown.push_back("box: " + box->text().toStdString());
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
  }

  FakeMidiServices m_mm;
  ft::TableUnit m_unit;
  HeldScanRunner m_scans;
  std::unique_ptr<ObservedDlg> m_dlg;
  QPointer<QMessageBox> m_question;
  bool m_active = false;
};

class FaceTableOnQt : public ::testing::TestWithParam<ft::Scenario> {};

TEST_P(FaceTableOnQt, AsTheTableSays) {
  WorkDir work;
  ft::WriteFiles();
  std::string diff;
  {
    QtDriver driver(GetParam().unit);
    ASSERT_TRUE(driver.Active());
    diff = ft::Run(GetParam(), driver);
  }
  EXPECT_EQ(diff, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaceTableOnQt, ::testing::ValuesIn(ft::Scenarios()),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

}  // namespace
}  // namespace brenlow::test
