// The main dialog and the About box on the offscreen platform, with the fake
// MIDI layer: the lists, the file filter, the start state, the ways the dialog
// ends, the About box, the message boxes and the layout at two font sizes.
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStyle>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "GuiTestSupport.h"
#include "core/Version.h"
#include "gui/DialogTemplate.h"
#include "gui/DialogUnits.h"
#include "gui/Resource.h"

namespace brenlow::test {
namespace {

using gui::CAboutDlg;

const Strings kCloseSequence = {"midiInReset(in1)", "midiInUnprepareHeader(in1,hdr,64)",
                                "midiInClose(in1)", "midiOutClose(out1)"};

void AddDevices(FakeMidiServices& mm) {
  // Device numbers differ from the sorted order on purpose.
  mm.outDevices = {{"Zed Synth"}, {"alpha"}, {"Broken", midi::MMSYSERR_NODRIVER}, {"Unit Port"}};
  mm.inDevices = {{"Keyboard"}, {"Zed In"}, {"Unit Port"}};
}

TEST(DialogLists, SortedNotInDeviceOrderAndOpenedByName) {
  DialogRig rig;
  AddDevices(rig.mm);
  rig.Open();

  // Without regard to case; the device whose query fails is left out.
  EXPECT_EQ(DialogRig::Entries(rig.OutList()), (Strings{"alpha", "Unit Port", "Zed Synth"}));
  EXPECT_EQ(DialogRig::Entries(rig.InList()), (Strings{"Keyboard", "Unit Port", "Zed In"}));
  EXPECT_TRUE(rig.OutList()->selectedItems().isEmpty());
  EXPECT_TRUE(rig.InList()->selectedItems().isEmpty());
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").empty());
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiInOpen").empty());

  // Row 1 of each sorted list is device 3 (output) and device 2 (input).
  DialogRig::Choose(rig.OutList(), "Unit Port");
  EXPECT_EQ(rig.mm.LastOutDevice(), 3);
  EXPECT_EQ(rig.Status(), "Midi Output Port Opened");
  EXPECT_EQ(rig.dlg->Core().m_strOutDevice, "Unit Port");
  DialogRig::Choose(rig.InList(), "Unit Port");
  EXPECT_EQ(rig.mm.LastInDevice(), 2);
  EXPECT_EQ(rig.Status(), "Started Midi Input");
  EXPECT_EQ(rig.dlg->Core().m_strInDevice, "Unit Port");
}

TEST(DialogLists, NoMidiDevices) {
  DialogRig rig;
  rig.Open();
  EXPECT_EQ(rig.OutList()->count(), 0);
  EXPECT_EQ(rig.InList()->count(), 0);

  ModalHandler modal;
  rig.Update()->click();
  ASSERT_TRUE(WaitFor([&] { return !modal.boxes.empty(); }));
  ASSERT_EQ(modal.boxes.size(), 1u);
  EXPECT_EQ(modal.boxes[0].text, "There is no Midi Output Device selected");
}

TEST(DialogLists, FileListOffersOrdinaryReadWriteHexFilesOnly) {
  DialogRig rig;
  const auto& dir = rig.work.path();
  for (const char* name :
       {"c.Hex", "B.HEX", "a.hex", "notes.txt", "d.hex.bak", "hex", ".hidden.hex"})
    rig.work.Write(name, kSmallHex);
  std::filesystem::create_directory(dir / "dir.hex");
  rig.work.Write("ro.hex", kSmallHex);
  ASSERT_EQ(chmod((dir / "ro.hex").c_str(), 0444), 0);
  // Readable, and writable by its group only: read-write by its mode.
  rig.work.Write("group.hex", kSmallHex);
  ASSERT_EQ(chmod((dir / "group.hex").c_str(), 0460), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.hex").c_str(), 0644), 0);
  std::filesystem::create_symlink("a.hex", dir / "link.hex");
  std::filesystem::create_symlink("missing", dir / "dangling.hex");
  rig.Open();

  // Names without path, sorted without regard to case; a link to an ordinary
  // file counts as that file. A read-only file is shown, greyed, with why.
  EXPECT_EQ(DialogRig::Entries(rig.FileList()),
            (Strings{"a.hex", "B.HEX", "c.Hex", "group.hex", "link.hex", "ro.hex (read-only)"}));
  QListWidgetItem* readOnly = rig.FileList()->item(5);
  EXPECT_FALSE(readOnly->flags() & Qt::ItemIsEnabled);
  EXPECT_FALSE(readOnly->flags() & Qt::ItemIsSelectable);
  EXPECT_TRUE(readOnly->toolTip().endsWith("Not offered: it is read-only; only read-write files are."))
      << readOnly->toolTip().toStdString();
  // Not chosen by name either.
  rig.dlg->WorkIn(QDir::currentPath(), "ro.hex");
  EXPECT_TRUE(rig.FileList()->selectedItems().isEmpty());
  EXPECT_EQ(rig.dlg->Core().m_strFile, "");

  // Filled only at start.
  rig.work.Write("later.hex", kSmallHex);
  EXPECT_EQ(rig.FileList()->count(), 6);

  DialogRig::Choose(rig.FileList(), "B.HEX");
  EXPECT_EQ(rig.dlg->Core().m_strFile, "B.HEX");
  rig.FileList()->clearSelection();
  EXPECT_EQ(rig.dlg->Core().m_strFile, "");
}

// Names a terminal would mangle: each shows whole on one line (".hex" in
// sight), and choosing it hands the core the exact bytes to open.
TEST(DialogLists, FileNamesShowWholeAndOpenByTheirBytes) {
  struct Case {
    std::string name;  // bytes on disk
    std::string shown;
  } cases[] = {
      {"two\nlines.hex", "two\\nlines.hex"},
      {"caf\xC3\xA9.hex", "caf\xC3\xA9.hex"},                  // UTF-8 stays as it is
      {"latin1-caf\xE9.hex", "latin1-caf\\xE9.hex"},            // no UTF-8: escaped
      {"cut-\xE2\x82.hex", "cut-\\xE2\\x82.hex"},             // a character cut short
      {"tab\there\x7F.hex", "tab\\there\\x7F.hex"},
  };
  DialogRig rig;
  for (const Case& c : cases) rig.work.Write(c.name, kSmallHex);
  rig.Open();
  ASSERT_EQ(rig.FileList()->count(), static_cast<int>(std::size(cases)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    DialogRig::Choose(rig.FileList(), QString::fromStdString(c.shown));
    EXPECT_EQ(rig.dlg->Core().m_strFile, c.name);
    // The check opens it by those bytes.
    ModalHandler modal;
    EXPECT_EQ(rig.dlg->Core().CheckProgrammingFile(), 0);
    EXPECT_TRUE(modal.boxes.empty());
  }
}

TEST(DialogStart, StartStateFocusAndTabOrder) {
  DialogRig rig;
  AddDevices(rig.mm);
  rig.work.Write("fw.hex", kSmallHex);
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());

  EXPECT_EQ(rig.dlg->windowTitle(), "Tovrel Brenlow");
  EXPECT_FALSE(rig.dlg->windowIcon().isNull());
  const Qt::WindowFlags flags = rig.dlg->windowFlags();
  // A window of its own (on the task bar), not a dialog transient for another.
  EXPECT_EQ(rig.dlg->windowType(), Qt::Window);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_EQ(rig.dlg->minimumSize(), rig.dlg->maximumSize());

  auto* status = rig.Find<QLabel>("IDC_STATUS");
  EXPECT_EQ(status->text(), "Select Interface");
  EXPECT_TRUE(status->alignment() & Qt::AlignHCenter);
  auto* bar = rig.Find<QProgressBar>("IDC_PROGRESS");
  EXPECT_EQ(bar->value(), bar->minimum());
  EXPECT_FALSE(bar->isTextVisible());
  EXPECT_TRUE(rig.Update()->isEnabled());

  // Focus on Cancel, then Tab walks the template's order. The focused button
  // looks like the default one (Enter presses it); in a list none does.
  EXPECT_EQ(QApplication::focusWidget(), rig.Cancel());
  Strings order;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    std::string step = QApplication::focusWidget()->objectName().toStdString();
    if (rig.Cancel()->isDefault()) step += " cancel-default";
    if (rig.Update()->isDefault()) step += " update-default";
    order.push_back(step);
  }
  EXPECT_EQ(order,
            (Strings{"IDC_MIDI_OUT_LIST", "IDC_MIDI_IN_LIST", "IDC_UPDATE_FIRMWARE update-default",
                     "IDC_FILE_LIST", "IDCANCEL cancel-default"}));
}

// The ways the dialog ends. Esc, Cancel, the close box and Enter on the
// focused Cancel run the close sequence after "Closing MIDI Ports.."; Enter in
// a list ends it as OK, without either, and the ports close with the dialog.
struct EndCase {
  const char* name;
  void (*act)(DialogRig&);
  int result;
  bool closeSequence;
};

void FocusAndEnter(QWidget* w) {
  w->setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == w; }));
  QTest::keyClick(w, Qt::Key_Return);
}

const EndCase kEndCases[] = {
    {"Esc", [](DialogRig&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
     QDialog::Rejected, true},
    {"CancelButton", [](DialogRig& r) { QTest::mouseClick(r.Cancel(), Qt::LeftButton); },
     QDialog::Rejected, true},
    {"CloseBox", [](DialogRig& r) { r.dlg->close(); }, QDialog::Rejected, true},
    {"EnterAtStart",
     [](DialogRig&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); },
     QDialog::Rejected, true},
    {"EscInInputList",
     [](DialogRig& r) {
       r.InList()->setFocus();
       ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == r.InList(); }));
       QTest::keyClick(r.InList(), Qt::Key_Escape);
     },
     QDialog::Rejected, true},
    {"EnterInOutputList", [](DialogRig& r) { FocusAndEnter(r.OutList()); }, QDialog::Accepted,
     false},
    {"EnterInFileList", [](DialogRig& r) { FocusAndEnter(r.FileList()); }, QDialog::Accepted,
     false},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DialogEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(DialogEnd, EndsWithOrWithoutTheCloseSequence) {
  const EndCase& c = GetParam();
  DialogRig rig;
  AddDevices(rig.mm);
  rig.work.Write("fw.hex", kSmallHex);
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());
  ASSERT_EQ(QApplication::focusWidget(), rig.Cancel());
  DialogRig::Choose(rig.OutList(), "Unit Port");
  DialogRig::Choose(rig.InList(), "Unit Port");
  ASSERT_EQ(rig.Status(), "Started Midi Input");
  rig.mm.ClearCalls();

  c.act(rig);

  EXPECT_FALSE(rig.dlg->isVisible());
  EXPECT_EQ(rig.dlg->result(), c.result);
  if (c.closeSequence) {
    EXPECT_EQ(rig.Status(), "Closing MIDI Ports..");
    EXPECT_EQ(rig.mm.Calls(), kCloseSequence);
  } else {
    EXPECT_EQ(rig.Status(), "Started Midi Input");
    EXPECT_TRUE(rig.mm.Calls().empty());
  }

  // Destruction closes what is still open, with no text, and nothing twice.
  rig.dlg.reset();
  EXPECT_EQ(rig.mm.Calls(), kCloseSequence);
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
}

INSTANTIATE_TEST_SUITE_P(Paths, DialogEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialogKeys, EnterPressesTheFocusedButton) {
  DialogRig rig;
  AddDevices(rig.mm);
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());
  DialogRig::Choose(rig.OutList(), "Unit Port");
  DialogRig::Choose(rig.InList(), "Unit Port");

  ModalHandler modal;
  FocusAndEnter(rig.Update());
  ASSERT_TRUE(WaitFor([&] { return !modal.boxes.empty(); }));
  ASSERT_EQ(modal.boxes.size(), 1u);
  EXPECT_EQ(modal.boxes[0].text, "There is no File selected");
  EXPECT_TRUE(rig.dlg->isVisible());
}

// The keyboard alone can choose, also in a list of one entry.
TEST(DialogKeys, ArrowKeyChoosesInAListOfOne) {
  DialogRig rig;
  rig.mm.outDevices = {{"Unit Port"}};
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), rig.OutList());
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").empty());
  QTest::keyClick(rig.OutList(), Qt::Key_Down);
  EXPECT_EQ(rig.dlg->Core().m_strOutDevice, "Unit Port");
  EXPECT_EQ(rig.Status(), "Midi Output Port Opened");
  EXPECT_EQ(rig.mm.CallsStartingWith("midiOutOpen").size(), 1u);
}

// The three missing selections, tested in this order whatever else is missing.
struct BoxCase {
  bool out, in, file;
  const char* text;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.text; }

class DialogMessageBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(DialogMessageBox, MissingSelectionGivesOneBoxAndSendsNothing) {
  const BoxCase& c = GetParam();
  DialogRig rig;
  AddDevices(rig.mm);
  rig.work.Write("fw.hex", kSmallHex);
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());
  if (c.out) DialogRig::Choose(rig.OutList(), "Unit Port");
  if (c.in) DialogRig::Choose(rig.InList(), "Unit Port");
  if (c.file) DialogRig::Choose(rig.FileList(), "fw.hex");
  const QString statusBefore = rig.Status();

  ModalHandler modal;
  QTest::mouseClick(rig.Update(), Qt::LeftButton);

  ASSERT_TRUE(WaitFor([&] { return !modal.boxes.empty(); }));
  ASSERT_EQ(modal.boxes.size(), 1u);
  const ModalHandler::Box& box = modal.boxes[0];
  EXPECT_EQ(box.text, c.text);
  EXPECT_EQ(box.title, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(rig.Status(), statusBefore);
  EXPECT_TRUE(rig.mm.Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Order, DialogMessageBox,
    ::testing::Values(BoxCase{false, false, false, "There is no Midi Output Device selected"},
                      BoxCase{false, true, true, "There is no Midi Output Device selected"},
                      BoxCase{true, false, true, "There is no Midi Input Device selected"},
                      BoxCase{true, true, false, "There is no File selected"}));

// The About item in the dialog's context menu, and the four ways its box ends.
struct AboutCase {
  const char* name;
  void (*end)(CAboutDlg*);
};

const AboutCase kAboutCases[] = {
    {"OkButton", [](CAboutDlg* d) { d->findChild<QPushButton*>("IDOK")->click(); }},
    {"Enter", [](CAboutDlg* d) { QTest::keyClick(d, Qt::Key_Return); }},
    {"Esc", [](CAboutDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }},
    {"CloseBox", [](CAboutDlg* d) { d->close(); }},
};

void PrintTo(const AboutCase& c, std::ostream* os) { *os << c.name; }

class AboutBox : public ::testing::TestWithParam<AboutCase> {};

TEST_P(AboutBox, OpensFromContextMenuAndEnds) {
  DialogRig rig;
  AddDevices(rig.mm);
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());

  // "Choose Folder…", then the About item at the bottom after a separator.
  const QList<QAction*> actions = rig.dlg->SystemMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Choose Folder…");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "&About Brenlow...");
  rig.mm.ClearCalls();

  int menus = 0, boxes = 0;
  QString title, version, notice, humour;
  bool hasIcon = false, okIsDefault = false, stillVisible = true;
  ModalHandler modal;
  modal.onWindow = [&](QWidget* w) {
    if (auto* menu = qobject_cast<QMenu*>(w)) {
      ++menus;
      QTest::keyClick(menu, Qt::Key_Up);  // the last item
      QTest::keyClick(menu, Qt::Key_Return);
      return true;
    }
    if (auto* about = qobject_cast<CAboutDlg*>(w)) {
      ++boxes;
      title = about->windowTitle();
      version = about->findChild<QLabel*>("IDC_ABOUT_VERSION")->text();
      notice = about->findChild<QLabel*>("IDC_ABOUT_NOTICE")->text();
      humour = about->findChild<QLabel*>("IDC_ABOUT_HUMOUR")->text();
      hasIcon = !about->findChild<QLabel*>("IDC_ABOUT_ICON")->pixmap().isNull();
      okIsDefault = about->findChild<QPushButton*>("IDOK")->isDefault();
      GetParam().end(about);
      stillVisible = about->isVisible();
      return true;
    }
    return false;
  };

  // A right click on the background, between the status line and the buttons.
  const gui::DialogUnits du(rig.dlg->font());
  const QPoint pos(du.X(400), du.Y(57));
  ASSERT_EQ(rig.dlg->childAt(pos), nullptr);
  QContextMenuEvent event(QContextMenuEvent::Mouse, pos, rig.dlg->mapToGlobal(pos));
  QApplication::sendEvent(rig.dlg.get(), &event);  // returns when the menu and the box are done

  EXPECT_EQ(menus, 1);
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(stillVisible);
  EXPECT_EQ(title, "About Brenlow");
  EXPECT_EQ(version, "Brenlow Version 1.0");
  EXPECT_TRUE(QString::fromLatin1(BRENLOW_VERSION_STRING).startsWith("1.0."));
  EXPECT_FALSE(notice.isEmpty());
  EXPECT_EQ(humour, "For those with a sense of humour");
  EXPECT_TRUE(hasIcon);
  EXPECT_TRUE(okIsDefault);
  EXPECT_TRUE(rig.dlg->isVisible());
  EXPECT_TRUE(rig.mm.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Endings, AboutBox, ::testing::ValuesIn(kAboutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Layout sanity at a small and a large font: the size follows the font's dialog
// units, the controls lie inside the dialog without overlapping, the labels sit
// under their lists, and every text fits its control.
void CheckLayout(QDialog* dlg, const gui::DialogTemplate& tmpl) {
  const gui::DialogUnits du(dlg->font());
  EXPECT_EQ(dlg->size(), QSize(du.X(tmpl.cx), du.Y(tmpl.cy)));
  const QFontMetrics fm(dlg->font());
  std::vector<std::pair<std::string, QRect>> rects;
  for (const gui::ControlTemplate& c : tmpl.controls) {
    QWidget* w = dlg->findChild<QWidget*>(c.objectName);
    ASSERT_NE(w, nullptr) << c.objectName;
    SCOPED_TRACE(c.objectName);
    const QRect r = w->geometry();
    EXPECT_TRUE(dlg->rect().contains(r));
    for (const auto& [other, o] : rects) EXPECT_FALSE(r.intersects(o)) << "overlaps " << other;
    rects.emplace_back(c.objectName, r);
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      EXPECT_LE(fm.horizontalAdvance(label->text()), r.width()) << label->text().toStdString();
      EXPECT_GE(r.height(), fm.height());
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
      EXPECT_LE(fm.horizontalAdvance(button->text()) + margin, r.width());
      EXPECT_GE(r.height(), fm.height());
    }
  }
}

QRect Geometry(QDialog* dlg, const char* name) {
  return dlg->findChild<QWidget*>(name)->geometry();
}

TEST(DialogLayout, ScalesWithTheFontAndKeepsItsShape) {
  DialogRig rig;
  AddDevices(rig.mm);
  rig.Open();
  CAboutDlg about;
  QSize previous;
  for (int points : {9, 16}) {
    SCOPED_TRACE(points);
    const QFont font(QStringLiteral("DejaVu Sans"), points);
    rig.dlg->setFont(font);
    about.setFont(font);
    CheckLayout(rig.dlg.get(), gui::MainDialogTemplate());
    CheckLayout(&about, gui::AboutDialogTemplate());

    QDialog* d = rig.dlg.get();
    const std::pair<const char*, const char*> labelUnderList[] = {
        {"IDC_STATIC_MIDI_OUT", "IDC_MIDI_OUT_LIST"},
        {"IDC_STATIC_MIDI_IN", "IDC_MIDI_IN_LIST"},
        {"IDC_STATIC_FILE", "IDC_FILE_LIST"},
    };
    int listsBottom = 0;
    for (const auto& [labelName, listName] : labelUnderList) {
      const QRect label = Geometry(d, labelName), list = Geometry(d, listName);
      EXPECT_GT(label.top(), list.bottom()) << labelName;
      EXPECT_GE(label.center().x(), list.left()) << labelName;
      EXPECT_LE(label.center().x(), list.right()) << labelName;
      listsBottom = std::max(listsBottom, list.bottom());
    }
    const QRect status = Geometry(d, "IDC_STATUS"), bar = Geometry(d, "IDC_PROGRESS");
    EXPECT_GT(status.top(), listsBottom);
    EXPECT_LT(status.right(), Geometry(d, "IDCANCEL").left());
    EXPECT_LT(status.right(), Geometry(d, "IDC_UPDATE_FIRMWARE").left());
    EXPECT_GT(bar.top(), status.bottom());
    EXPECT_GT(bar.width(), d->width() * 9 / 10);
    EXPECT_LT(bar.height(), status.height());

    if (previous.isValid()) {
      EXPECT_GT(d->width(), previous.width());
      EXPECT_GT(d->height(), previous.height());
    }
    previous = d->size();
  }
}

// The layout shrinks as a whole to the room it is given: the wanted font when
// it fits, else a smaller one that fits, down to the smallest readable size.
TEST(DialogLayout, FittingFontFitsTheRoomOrKeepsTheWantedFont) {
  const gui::DialogTemplate& tmpl = gui::MainDialogTemplate();
  const auto size = [&](const QFont& f) {
    const gui::DialogUnits du(f);
    return QSize(du.X(tmpl.cx), du.Y(tmpl.cy));
  };
  QFont pixels(QStringLiteral("DejaVu Sans"));
  pixels.setPixelSize(30);
  for (const QFont& wanted : {QFont(QStringLiteral("DejaVu Sans"), 9),
                              QFont(QStringLiteral("DejaVu Sans"), 20), pixels}) {
    for (const QSize room : {QSize(1920, 1080), QSize(1024 - 16, 600 - 48), QSize(512, 300)}) {
      SCOPED_TRACE(wanted.toString().toStdString() + " in " + std::to_string(room.width()));
      const QFont got = gui::FittingFont(wanted, tmpl, room);
      if (size(wanted).width() <= room.width() && size(wanted).height() <= room.height()) {
        EXPECT_EQ(got, wanted);
        continue;
      }
      EXPECT_LE(size(got).width(), room.width());
      EXPECT_LE(size(got).height(), room.height());
      // No smaller than it has to be: a little larger would not fit.
      QFont larger = got;
      if (got.pointSizeF() > 0) larger.setPointSizeF(got.pointSizeF() + 0.5);
      else larger.setPixelSize(got.pixelSize() + 1);
      const QSize l = size(larger);
      EXPECT_TRUE(l.width() > room.width() || l.height() > room.height());
    }
  }
  // Nothing fits a postage stamp: the smallest readable font, not zero.
  EXPECT_EQ(
      gui::FittingFont(QFont(QStringLiteral("DejaVu Sans"), 9), tmpl, QSize(40, 10)).pointSizeF(),
      4.0);
}

// A large desktop font on a small screen (the offscreen screen is 800x600):
// the whole window, buttons included, lies inside the screen's available area,
// and every text still fits its control.
TEST(DialogLayout, LargeFontWindowStaysOnTheScreen) {
  const QFont before = QApplication::font();
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
  {
    DialogRig rig;
    AddDevices(rig.mm);
    rig.Open();
    ASSERT_TRUE(rig.ShowActive());
    const QRect screen = rig.dlg->screen()->availableGeometry();
    const gui::DialogUnits wanted(QApplication::font());
    ASSERT_GT(wanted.X(gui::MainDialogTemplate().cx), screen.width());  // the case to show
    EXPECT_TRUE(screen.contains(rig.dlg->frameGeometry()))
        << rig.dlg->frameGeometry().width() << "x" << rig.dlg->frameGeometry().height();
    for (const char* name : {"IDCANCEL", "IDC_UPDATE_FIRMWARE"}) {
      QWidget* w = rig.Find(name);
      EXPECT_TRUE(screen.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << name;
    }
    CheckLayout(rig.dlg.get(), gui::MainDialogTemplate());
  }
  QApplication::setFont(before);
}

// Each label names its list for a screen reader and moves the focus into it
// with Alt and its underlined letter; the words shown stay the same.
TEST(DialogLabels, BuddiesNamesAndAltKeys) {
  DialogRig rig;
  AddDevices(rig.mm);
  rig.work.Write("fw.hex", kSmallHex);
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());
  struct Case {
    const char* label;
    const char* list;
    const char* text;
    Qt::Key key;
  };
  const Case cases[] = {
      {"IDC_STATIC_MIDI_OUT", "IDC_MIDI_OUT_LIST", "Midi Output Device", Qt::Key_O},
      {"IDC_STATIC_MIDI_IN", "IDC_MIDI_IN_LIST", "Midi Input Device", Qt::Key_I},
      {"IDC_STATIC_FILE", "IDC_FILE_LIST", "Select Firmware file", Qt::Key_F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto* label = rig.Find<QLabel>(c.label);
    auto* list = rig.Find<QListWidget>(c.list);
    EXPECT_EQ(label->buddy(), list);
    EXPECT_EQ(QString(label->text()).remove(QLatin1Char('&')), c.text);
    EXPECT_EQ(label->text().count(QLatin1Char('&')), 1);
    EXPECT_EQ(list->accessibleName(), c.text);
    rig.Cancel()->setFocus();
    QTest::keyClick(rig.dlg.get(), c.key, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), list);
  }
  // Moving the focus chooses nothing: no port was opened.
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").empty());
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiInOpen").empty());
}

// Shift+F10 is the context menu's key where a keyboard has no Menu key: the
// menu opens by the control that has the focus, as a right click's would.
TEST(DialogKeys, ShiftF10OpensTheContextMenu) {
  DialogRig rig;
  rig.work.Write("fw.hex", kSmallHex);
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());
  for (QWidget* focus : {static_cast<QWidget*>(rig.Cancel()), static_cast<QWidget*>(rig.FileList())}) {
    SCOPED_TRACE(focus->objectName().toStdString());
    focus->setFocus();
    ASSERT_TRUE(WaitFor([&] { return focus->hasFocus(); }));
    QStringList items;
    bool nearFocus = false;
    ModalHandler modal;
    modal.onWindow = [&](QWidget* w) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (!menu) return false;
      for (QAction* a : menu->actions()) items << a->text();
      nearFocus = menu->geometry().contains(focus->mapToGlobal(focus->rect().center()));
      menu->close();
      return true;
    };
    QTest::keyClick(focus, Qt::Key_F10, Qt::ShiftModifier);  // returns when the menu is done
    EXPECT_EQ(items, (QStringList{"Choose Folder…", "", "&About Brenlow..."}));
    EXPECT_TRUE(nearFocus);
    EXPECT_TRUE(rig.dlg->isVisible());
  }
}

TEST(DialogLabels, F1OpensTheAboutBox) {
  DialogRig rig;
  rig.Open();
  ASSERT_TRUE(rig.ShowActive());
  int boxes = 0;
  ModalHandler modal;
  modal.onWindow = [&](QWidget* w) {
    auto* about = qobject_cast<CAboutDlg*>(w);
    if (!about) return false;
    ++boxes;
    about->accept();
    return true;
  };
  QTest::keyClick(rig.Cancel(), Qt::Key_F1);  // returns when the box is done
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(rig.dlg->isVisible());
}

// The bar draws the model's fraction (its byte counts and their clamping are
// the progress model's, tests/core/progress_test.cpp): an empty bar at the
// start, never the widget's busy bar, and full once a file was sent.
TEST(DialogProgress, TheBarShowsTheModelsFraction) {
  DialogRig rig;
  rig.Open();
  auto* bar = rig.Find<QProgressBar>("IDC_PROGRESS");
  EXPECT_LT(bar->minimum(), bar->maximum());
  EXPECT_EQ(bar->value(), bar->minimum());
  EXPECT_EQ(rig.dlg->Model().BarFraction(), 0.0);
}

}  // namespace
}  // namespace brenlow::test
