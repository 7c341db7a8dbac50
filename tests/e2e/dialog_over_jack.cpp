// The real dialog over real MIDI ports: the dialog on the offscreen platform,
// driven through its lists and its button, with the system MIDI service layer,
// against the unit emulator on the JACK server this test is run under
// (scripts/jack-dummy.sh run sets JACK_DEFAULT_SERVER). The emulator checks
// what it receives; the dialog must show the ending the unit chose.
// Every wait is on a condition with a deadline.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "GuiTestSupport.h"
#include "core/MainWindow.h"
#include "gui/BrenlowDlg.h"
#include "midi/SystemMidiServices.h"

namespace brenlow::test {
namespace {

const QString kDone = QStringLiteral("Download Completed Successfully...Press Escape to quit");
const QString kFailed = QStringLiteral("Download FAILED!");

// The unit emulator as a child process on JACK ports of its own. Its
// destructor stops it with SIGTERM (it closes its ports then: a client that
// vanishes without closing stalls a synchronous server for seconds).
class Emulator {
 public:
  ~Emulator() {
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(10000)) {
      m_proc.kill();
      m_proc.waitForFinished(5000);
    }
  }

  // Starts it and waits for its "ready:" line, which names the ports to pick.
  bool Start(const QString& name, const QStringList& extra) {
    QStringList args = {"--api",      "jack",        "--in-name", name + "-in",
                        "--out-name", name + "-out", "--timeout", "20"};
    args += extra;
    m_proc.start(QStringLiteral(BRENLOW_UNIT_EMULATOR), args);
    if (!m_proc.waitForStarted(10000)) {
      ADD_FAILURE() << "emulator did not start: " << m_proc.errorString().toStdString();
      return false;
    }
    static const QRegularExpression ready(
        QStringLiteral("^ready: choose output '(.+)' and input '(.+)'$"),
        QRegularExpression::MultilineOption);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
      m_out += m_proc.readAllStandardOutput();
      const auto m = ready.match(QString::fromUtf8(m_out));
      if (m.hasMatch()) {
        output = m.captured(1);
        input = m.captured(2);
        return true;
      }
      if (m_proc.state() == QProcess::NotRunning) break;
      m_proc.waitForReadyRead(static_cast<int>(std::max<qint64>(1, 20000 - clock.elapsed())));
    }
    ADD_FAILURE() << "emulator not ready; " << Diagnostics();
    return false;
  }

  // Its exit code once it has ended, or -1 when it has not within the deadline.
  int Finish(int timeoutMs = 30000) {
    if (!m_proc.waitForFinished(timeoutMs) || m_proc.exitStatus() != QProcess::NormalExit)
      return -1;
    m_out += m_proc.readAllStandardOutput();
    m_err += m_proc.readAllStandardError();
    return m_proc.exitCode();
  }

  // The "summary:" line it prints at the end of a transfer.
  std::string Summary() const {
    const auto m =
        QRegularExpression(QStringLiteral("^summary: .*$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(m_out));
    return m.hasMatch() ? m.captured(0).toStdString() : std::string();
  }

  std::string Diagnostics() {
    m_out += m_proc.readAllStandardOutput();
    m_err += m_proc.readAllStandardError();
    return "emulator stdout: [" + m_out.toStdString() + "] stderr: [" + m_err.toStdString() + "]";
  }

  QString output;  // the entry to choose in the output list
  QString input;   // and in the input list

 private:
  QProcess m_proc;
  QByteArray m_out;
  QByteArray m_err;
};

// Port names unique to this process and case, so a leftover emulator of an
// earlier run can never be the one the dialog talks to.
QString PortBase(const char* what) {
  return QStringLiteral("dlg-%1-%2").arg(QString::fromLatin1(what)).arg(::getpid());
}

// The emulator first, then the service layer (it lists the ports once, when
// built), then the dialog as the main window. Torn down in reverse: the dialog
// closes its ports before the layer and the emulator go.
struct JackDialogRig {
  WorkDir work;
  Emulator emu;
  std::unique_ptr<midi::SystemMidiServices> mm;
  std::unique_ptr<gui::CBrenlowDlg> dlg;

  bool Open(const char* what, const std::string& hex, QStringList emuArgs) {
    if (qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER")) {
      ADD_FAILURE() << "no private JACK server: run under scripts/jack-dummy.sh run";
      return false;
    }
    const std::string path = work.Write("fw.hex", hex);
    for (QString& a : emuArgs) a.replace(QStringLiteral("@FILE@"), QString::fromStdString(path));
    if (!emu.Start(PortBase(what), emuArgs)) return false;
    mm = std::make_unique<midi::SystemMidiServices>();
    dlg = std::make_unique<gui::CBrenlowDlg>(*mm);
    SetMainWindow(dlg.get());
    dlg->show();
    dlg->activateWindow();
    return WaitFor([&] { return dlg->isActiveWindow(); });
  }

  template <typename W>
  W* Find(const char* name) const {
    W* w = dlg->findChild<W*>(QString::fromLatin1(name));
    if (!w) ADD_FAILURE() << "no control named " << name;
    return w;
  }
  QString Status() const { return Find<QLabel>("IDC_STATUS")->text(); }
  QProgressBar* Bar() const { return Find<QProgressBar>("IDC_PROGRESS"); }
  QPushButton* Update() const { return Find<QPushButton>("IDC_UPDATE_FIRMWARE"); }

  // Selects the entry with this text, as a click on it would.
  static void Choose(QListWidget* list, const QString& text) {
    const auto items = list->findItems(text, Qt::MatchExactly);
    std::string entries;
    for (const std::string& e : DialogRig::Entries(list)) entries += " '" + e + "'";
    ASSERT_EQ(items.size(), 1) << text.toStdString() << " among" << entries;
    list->setCurrentItem(items.first());
  }

  // The emulator's ports and the file, chosen by their text in the sorted lists.
  void ChooseAll() {
    ASSERT_NO_FATAL_FAILURE(Choose(Find<QListWidget>("IDC_MIDI_OUT_LIST"), emu.output));
    ASSERT_NO_FATAL_FAILURE(Choose(Find<QListWidget>("IDC_MIDI_IN_LIST"), emu.input));
    ASSERT_NO_FATAL_FAILURE(Choose(Find<QListWidget>("IDC_FILE_LIST"), "fw.hex"));
    ASSERT_EQ(Status(), "Started Midi Input");
  }

  // Presses the button and waits for the transfer to end: the status line
  // reads `want`, or the core left the phases in which it waits for the unit
  // (the button alone says nothing: it stays enabled until the unit confirms,
  // for a retry). True when it ended with `want`, and no message box came up.
  bool Run(const QString& want, int timeoutMs = 60000) {
    ModalHandler modal;
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(Update(), Qt::LeftButton);
    WaitFor(
        [&] {
          const TransferPhase phase = dlg->Core().Phase();
          return Status() == want ||
                 (phase != TransferPhase::Idle && phase != TransferPhase::Requested &&
                  phase != TransferPhase::Sending);
        },
        timeoutMs);
    m_runMs = clock.elapsed();
    for (const auto& box : modal.boxes) ADD_FAILURE() << "message box: " << box.text.toStdString();
    return Status() == want && modal.boxes.empty();
  }

  // Waits for the emulator to end; its exit code (-1: it did not), with the
  // transfer's figures in the test's output.
  int Finish() {
    const int rc = emu.Finish();
    std::printf("[ figures  ] dialog: \"%s\" after %lld ms; emulator exit %d, %s\n",
                Status().toUtf8().constData(), static_cast<long long>(m_runMs), rc,
                emu.Summary().c_str());
    return rc;
  }

 private:
  qint64 m_runMs = 0;
};

TEST(DialogOverJack, WholeUpdateReceivedByteForByte) {
  const std::string hex = HexImage(30);
  JackDialogRig rig;
  ASSERT_TRUE(rig.Open("whole", hex, {"--expect", "@FILE@"}));
  ASSERT_NO_FATAL_FAILURE(rig.ChooseAll());

  ASSERT_TRUE(rig.Run(kDone)) << rig.Status().toStdString() << "; " << rig.emu.Diagnostics();
  // The unit's own verdict: the text matched the file byte for byte.
  EXPECT_EQ(rig.Finish(), 0) << rig.emu.Diagnostics();
  EXPECT_NE(rig.emu.Summary().find(" chars=" + std::to_string(hex.size()) + " "), std::string::npos)
      << rig.emu.Summary();
  EXPECT_EQ(rig.Bar()->value(), rig.Bar()->maximum());
  EXPECT_TRUE(rig.Update()->isEnabled());

  // The unit leaves its loader once done, and its ports go with it (the
  // emulator has ended): the dialog says so beside the outcome, which stays.
  EXPECT_TRUE(WaitFor([&] { return !rig.Find<QLabel>("IDC_STATUS")->toolTip().isEmpty(); }, 20000))
      << "the ports' going was never noticed";
  EXPECT_EQ(rig.Status().toStdString(), kDone.toStdString());
  EXPECT_TRUE(rig.Find<QLabel>("IDC_STATUS")->toolTip().contains(QString::fromLatin1(texts::kBothGone)))
      << rig.Find<QLabel>("IDC_STATUS")->toolTip().toStdString();
}

// A unit that pauses 8 s mid-transfer (past the 5 s stall delay): the
// dialog says it waits, keeps its ports open, and when the unit asks again
// the warning goes and the transfer completes byte for byte.
TEST(DialogOverJack, APauseMidTransferIsWaitedOutAndTheTransferCompletes) {
  const std::string hex = HexImage(30);
  JackDialogRig rig;
  ASSERT_TRUE(rig.Open("paused", hex, {"--expect", "@FILE@", "--pause-after", "200", "--pause", "8"}));
  ASSERT_NO_FATAL_FAILURE(rig.ChooseAll());
  bool warned = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    warned = warned || rig.Status().toStdString() == texts::kWaitRequest;
  });
  watch.start(50);
  ASSERT_TRUE(rig.Run(kDone, 90000)) << rig.Status().toStdString() << "; " << rig.emu.Diagnostics();
  EXPECT_TRUE(warned);
  EXPECT_EQ(rig.Finish(), 0) << rig.emu.Diagnostics();
  const std::string summary = rig.emu.Summary();
  EXPECT_NE(summary.find(" unexpected=0 "), std::string::npos) << summary;
  // The warning's hint went with it (the tooltip may by now say that the
  // unit's ports went, once it ended).
  const QString tip = rig.Find<QLabel>("IDC_STATUS")->toolTip();
  EXPECT_FALSE(tip.contains(QString::fromUtf8(texts::kWaitDetail))) << tip.toStdString();
}

TEST(DialogOverJack, FailureFromTheUnitEndsTheTransfer) {
  const std::string hex = HexImage(30);
  JackDialogRig rig;
  ASSERT_TRUE(rig.Open("failed", hex, {"--fail-after", "3"}));
  ASSERT_NO_FATAL_FAILURE(rig.ChooseAll());

  ASSERT_TRUE(rig.Run(kFailed)) << rig.Status().toStdString() << "; " << rig.emu.Diagnostics();
  EXPECT_EQ(rig.Finish(), 2) << rig.emu.Diagnostics();
  const std::string summary = rig.emu.Summary();
  EXPECT_NE(summary.find("result=failed"), std::string::npos) << summary;
  // The address record and two data records were written; nothing came that
  // the unit had not asked for.
  EXPECT_NE(summary.find(" records=3 "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" unexpected=0 "), std::string::npos) << summary;
  EXPECT_LT(rig.Bar()->value(), rig.Bar()->maximum());
  // The unit is gone and whatever it sent has been handled: the text stays.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(rig.Status(), kFailed);
  EXPECT_TRUE(rig.Update()->isEnabled());
}

}  // namespace
}  // namespace brenlow::test

int main(int argc, char** argv) {
  // No display needed: the offscreen platform unless the caller chose another.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
