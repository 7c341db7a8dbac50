// The real dialog (Qt's offscreen platform) over a USB MIDI unit, inside the
// VM of scripts/alsa-vm.sh --usb (usb_scenarios.sh runs it): the unit is
// plugged in after the dialog opened and pulled out while it works, with
// scripts/usb-unit.sh; the unit emulator plays the unit on the gadget's raw
// port. Driven through the dialog's lists and its button, as a user would.
// The time from a pull to the dialog's text is printed as a figure.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "GuiTestSupport.h"
#include "core/MainWindow.h"
#include "gui/BrenlowDlg.h"
#include "midi/SystemMidiServices.h"
#include "support/HexText.h"

namespace brenlow::test {
namespace {

const QString kDone = QStringLiteral("Download Completed Successfully...Press Escape to quit");

// usb-unit.sh COMMAND ARGS...: what it printed (the raw device for a plug).
QString Usb(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(BRENLOW_USB_UNIT), args);
  p.waitForFinished(60000);
  EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": "
                             << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The dialog over the system's MIDI, a unit named `product` plugged in after
// it opened, the emulator on the unit's side.
struct UsbDialogRig {
  WorkDir work;
  std::unique_ptr<midi::SystemMidiServices> mm;
  std::unique_ptr<gui::CBrenlowDlg> dlg;
  QProcess emu;
  QString product;
  std::string file;

  // `hex` is the folder's one file, there before the dialog reads the folder.
  UsbDialogRig(const QString& name, const std::string& hex) : product(name) {
    file = work.Write("fw.hex", hex);
    mm = std::make_unique<midi::SystemMidiServices>();
    dlg = std::make_unique<gui::CBrenlowDlg>(*mm);
    SetMainWindow(dlg.get());
    dlg->show();
  }
  ~UsbDialogRig() {
    dlg.reset();
    if (emu.state() != QProcess::NotRunning) {
      emu.kill();
      emu.waitForFinished(5000);
    }
  }
  template <typename W>
  W* Find(const char* name) const {
    return dlg->findChild<W*>(QString::fromLatin1(name));
  }
  QString Status() const { return Find<QLabel>("IDC_STATUS")->text(); }
  // The list's entry for the unit's port (ALSA adds numbers after the name).
  QListWidgetItem* UnitEntry(const char* list) const {
    auto* w = Find<QListWidget>(list);
    for (int i = 0; i < w->count(); ++i)
      if (w->item(i)->text().startsWith(product + ":" + product + " MIDI 1 ")) return w->item(i);
    return nullptr;
  }
  // Plugs the unit in and starts the emulator on its side (ARGS after --raw).
  bool PlugAndStart(const QStringList& emuArgs) {
    const QString raw = Usb({"plug", "unit0", product});
    emu.start(QStringLiteral(BRENLOW_UNIT_EMULATOR),
              QStringList{"--raw", raw, "--timeout", "60"} + emuArgs);
    return emu.waitForStarted(10000) &&
           WaitFor([&] { return emu.canReadLine() || emu.state() == QProcess::NotRunning; }, 20000) &&
           emu.readLine().startsWith("ready:");
  }
  void ChooseAll() {
    Find<QListWidget>("IDC_MIDI_OUT_LIST")->setCurrentItem(UnitEntry("IDC_MIDI_OUT_LIST"));
    Find<QListWidget>("IDC_MIDI_IN_LIST")->setCurrentItem(UnitEntry("IDC_MIDI_IN_LIST"));
    auto* files = Find<QListWidget>("IDC_FILE_LIST");
    const auto items = files->findItems(QStringLiteral("fw.hex"), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    files->setCurrentItem(items.first());
    ASSERT_EQ(Status(), "Started Midi Input");
  }
};

// Plugged in after the dialog opened: its lists follow. Pulled out
// mid-transfer: the dialog says the link broke (not the stall watch's
// words, 5 s on), and nothing more goes out.
TEST(DialogOverUsb, ListsFollowAPlugAndAPullMidTransferIsSaidAsABrokenLink) {
  UsbDialogRig rig(QStringLiteral("Unit Loader"), HexImage(512));
  ASSERT_EQ(rig.UnitEntry("IDC_MIDI_OUT_LIST"), nullptr);
  ASSERT_TRUE(rig.PlugAndStart({}));
  QElapsedTimer listed;
  listed.start();
  ASSERT_TRUE(WaitFor([&] { return rig.UnitEntry("IDC_MIDI_OUT_LIST") && rig.UnitEntry("IDC_MIDI_IN_LIST"); },
                      20000))
      << "the lists did not follow the plug";
  std::printf("[ figures  ] the unit listed %lld ms after its plug ended\n",
              static_cast<long long>(listed.elapsed()));
  ASSERT_NO_FATAL_FAILURE(rig.ChooseAll());
  QTest::mouseClick(rig.Find<QPushButton>("IDC_UPDATE_FIRMWARE"), Qt::LeftButton);
  // Well into the transfer.
  ASSERT_TRUE(WaitFor([&] { return rig.Find<QProgressBar>("IDC_PROGRESS")->value() > 500; }, 30000))
      << rig.Status().toStdString();
  ASSERT_EQ(rig.dlg->Core().Phase(), TransferPhase::Sending);

  QProcess pull;
  QElapsedTimer clock;
  clock.start();
  pull.start(QStringLiteral(BRENLOW_USB_UNIT), {"unplug", "unit0"});
  ASSERT_TRUE(WaitFor([&] { return rig.dlg->Core().Phase() != TransferPhase::Sending; }, 30000));
  const qint64 ms = clock.elapsed();
  EXPECT_EQ(rig.dlg->Core().Phase(), TransferPhase::LinkLost);
  EXPECT_EQ(rig.Status().toStdString(), texts::kLinkLost);
  std::printf("[ figures  ] dialog: \"%s\" %lld ms after the pull began\n",
              rig.Status().toUtf8().constData(), static_cast<long long>(ms));
  pull.waitForFinished(30000);
  EXPECT_TRUE(WaitFor([&] { return !rig.UnitEntry("IDC_MIDI_OUT_LIST"); }, 20000));
}

// Pulled out after "done": the outcome stays on the status line.
TEST(DialogOverUsb, AnOutcomeStaysWhenTheUnitIsPulledOutAfterDone) {
  UsbDialogRig rig(QStringLiteral("Unit Boot"), HexImage(20));
  ASSERT_TRUE(rig.PlugAndStart({"--expect", QString::fromStdString(rig.file)}));
  ASSERT_TRUE(WaitFor([&] { return rig.UnitEntry("IDC_MIDI_OUT_LIST") && rig.UnitEntry("IDC_MIDI_IN_LIST"); },
                      20000));
  ASSERT_NO_FATAL_FAILURE(rig.ChooseAll());
  QTest::mouseClick(rig.Find<QPushButton>("IDC_UPDATE_FIRMWARE"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return rig.Status() == kDone; }, 60000)) << rig.Status().toStdString();
  ASSERT_TRUE(rig.emu.waitForFinished(30000));
  EXPECT_EQ(rig.emu.exitCode(), 0) << rig.emu.readAllStandardError().toStdString();
  Usb({"unplug", "unit0"});
  EXPECT_TRUE(WaitFor([&] { return !rig.UnitEntry("IDC_MIDI_OUT_LIST"); }, 20000));
  EXPECT_EQ(rig.Status(), kDone);
}

}  // namespace
}  // namespace brenlow::test

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
