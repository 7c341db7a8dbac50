// Whole transfers driven from the dialog: the selections and the button, a unit
// played from another thread through the fake MIDI layer, the unit's messages
// arriving as posted events, including while the About box's modal loop runs.
#include <QPointer>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>

#include <filesystem>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "core/FileScan.h"
#include "core/MainWindow.h"
#include "core/UnitLock.h"
#include "gui/Resource.h"
#include "support/FakeUnit.h"

namespace brenlow::test {
namespace {

const QString kDone = QStringLiteral("Download Completed Successfully...Press Escape to quit");
const QString kFailed = QStringLiteral("Download FAILED!");

// The unit's port is device 2 on both sides, row 1 of the sorted lists.
struct TransferRig : DialogRig {
  explicit TransferRig(const std::string& hex = kSmallHex) {
    mm.outDevices = {{"Zed Synth"}, {"Alpha"}, {"Unit Port"}};
    mm.inDevices = {{"Keyboard"}, {"Zed In"}, {"Unit Port"}};
    work.Write("fw.hex", hex);
    Open();
    SetMainWindow(dlg.get());
  }
  void ChooseAll() {
    Choose(OutList(), "Unit Port");
    Choose(InList(), "Unit Port");
    Choose(FileList(), "fw.hex");
  }
  QProgressBar* Bar() const { return Find<QProgressBar>("IDC_PROGRESS"); }
};

TEST(DialogTransfer, WholeUpdateFromTheSelectionsToDone) {
  TransferRig rig;
  FakeUnit unit(rig.mm, {});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  ASSERT_EQ(rig.Status(), "Started Midi Input");

  QTest::mouseClick(rig.Update(), Qt::LeftButton);
  // From the unit's confirmation until it ends the transfer a second press is
  // refused, and the button shows it.
  ASSERT_TRUE(WaitFor([&] { return !rig.Update()->isEnabled() || rig.Status() == kDone; }));

  ASSERT_TRUE(WaitFor([&] { return rig.Status() == kDone; })) << rig.Status().toStdString();
  EXPECT_EQ(rig.mm.SentHostData(), std::string("\x01\x5A") + kSmallHex);
  EXPECT_EQ(unit.Received(), kSmallHex);
  EXPECT_EQ(rig.Bar()->value(), rig.Bar()->maximum());
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  EXPECT_TRUE(rig.Update()->isEnabled());

  // Esc then finds the ports closed: the text, no calls, the dialog ends.
  rig.mm.ClearCalls();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(rig.Status(), "Closing MIDI Ports..");
  EXPECT_TRUE(rig.mm.Calls().empty());
  EXPECT_EQ(rig.dlg->result(), QDialog::Rejected);
}

TEST(DialogTransfer, FailureEndsTheTransferAndStaysShown) {
  TransferRig rig;
  FakeUnit unit(rig.mm, {.failAfterRecords = 1});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  QTest::mouseClick(rig.Update(), Qt::LeftButton);

  ASSERT_TRUE(WaitFor([&] { return rig.Status() == kFailed; })) << rig.Status().toStdString();
  ASSERT_TRUE(WaitFor([&] { return !rig.mm.OutputOpen() && !rig.mm.InputOpen(); }));
  QCoreApplication::sendPostedEvents();
  // Nothing after the failure: the first record went out, and the text stays.
  const std::string firstRecord = kSmallHex.substr(0, kSmallHex.find('\n') + 1);
  EXPECT_EQ(rig.mm.SentHostData(), std::string("\x01\x5A") + firstRecord);
  EXPECT_EQ(rig.Status(), kFailed);
  EXPECT_TRUE(rig.Update()->isEnabled());
}

TEST(DialogTransfer, AUnitAnotherBrenlowUpdatesIsSaidAndSentNothing) {
  TransferRig rig;
  // The system's claims, in a scope of the test's own.
  const auto locks = MakeSystemUnitLocks("gui-test-" + rig.work.path().filename().string());
  rig.dlg->Core().SetUnitLocks(locks.get());
  FakeUnit unit(rig.mm, {});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  {
    const UnitClaim other = locks->Claim("Unit Port");
    ASSERT_EQ(other.outcome, UnitClaim::Outcome::Taken) << other.reason;
    QTest::mouseClick(rig.Update(), Qt::LeftButton);
    // After the check, read away from the dialog's thread.
    ASSERT_TRUE(WaitFor([&] { return rig.Status() == "Another Brenlow is updating this unit; nothing was sent"; }))
        << rig.Status().toStdString();
    EXPECT_TRUE(rig.mm.SentHostData().empty());
    EXPECT_TRUE(rig.Update()->isEnabled());
  }
  // Once the other has finished, the next press updates the unit.
  QTest::mouseClick(rig.Update(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return rig.Status() == kDone; })) << rig.Status().toStdString();
  EXPECT_EQ(unit.Received(), kSmallHex);
  rig.dlg->Core().SetUnitLocks(nullptr);
}

TEST(DialogTransfer, GoesOnWhileTheAboutBoxIsOpen) {
  const std::string hex = HexImage(64);
  TransferRig rig(hex);
  FakeUnit unit(rig.mm, {});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  QTest::mouseClick(rig.Update(), Qt::LeftButton);

  bool doneWhileOpen = false;
  QElapsedTimer clock;
  clock.start();
  ModalHandler modal;
  modal.onWindow = [&](QWidget* w) {
    auto* about = qobject_cast<gui::CAboutDlg*>(w);
    if (!about) return false;
    doneWhileOpen = rig.Status() == kDone;
    if (!doneWhileOpen && clock.elapsed() < 20000) return false;  // look again later
    about->accept();
    return true;
  };
  rig.dlg->OnSysCommand(gui::IDM_ABOUTBOX, 0);  // modal until the handler ends it

  EXPECT_TRUE(doneWhileOpen);
  EXPECT_EQ(rig.mm.SentHostData(), std::string("\x01\x5A") + hex);
}

// The dialog destroyed while the unit keeps asking, from its own thread: the
// ports close (callbacks stopped) before it stops being the main window, and
// no message reaches the dialog after that.
TEST(DialogTransfer, DestroyedMidTransferClosesPortsFirst) {
  const std::string hex = HexImage(2000);
  TransferRig rig(hex);
  FakeUnit unit(rig.mm, {});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  QTest::mouseClick(rig.Update(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return rig.mm.SentHostData().size() > 200; }));
  ASSERT_EQ(GetMainWindow(), rig.dlg.get());
  rig.mm.ClearCalls();

  rig.dlg.reset();

  EXPECT_EQ(GetMainWindow(), nullptr);
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  EXPECT_EQ(rig.mm.Calls(),
            (std::vector<std::string>{"midiInReset(in1)", "midiInUnprepareHeader(in1,hdr,64)",
                                      "midiInClose(in1)", "midiOutClose(out1)"}));
  const std::size_t sent = rig.mm.Sent().size();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.mm.Sent().size(), sent);
  EXPECT_LT(sent, hex.size());
}

// A unit that confirms, takes a few characters and then waits: the transfer
// stays under way for as long as the test needs.
TEST(DialogTransfer, DuringATransferEveryWayOutAsksFirstAndNoKeepsItGoing) {
  TransferRig rig;
  FakeUnit unit(rig.mm, {.silentAfterChars = 3});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  rig.dlg->Core().SetStallDelays({std::chrono::minutes(5), std::chrono::minutes(5)});
  QTest::mouseClick(rig.Update(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return unit.Received().size() == 3; }));
  ASSERT_TRUE(rig.dlg->Core().Transferring());
  EXPECT_FALSE(rig.Update()->isEnabled());

  std::vector<QString> asked;
  bool yes = false;
  ModalHandler modal;
  modal.onWindow = [&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !box->button(QMessageBox::Yes)) return false;
    asked.push_back(box->text());
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    return true;
  };
  auto askedNow = [&](std::size_t n) { return WaitFor([&] { return asked.size() == n; }, 5000); };

  // Each way out, answered No: the transfer goes on, nothing is sent. Each
  // question is answered before the next way out is tried (while a box is
  // open the dialog takes only its answer).
  const std::string sent = rig.mm.SentHostData();
  QTest::keyClick(rig.dlg.get(), Qt::Key_Escape);
  ASSERT_TRUE(askedNow(1));
  QTest::mouseClick(rig.Cancel(), Qt::LeftButton);
  ASSERT_TRUE(askedNow(2));
  rig.dlg->close();
  ASSERT_TRUE(askedNow(3));
  rig.OutList()->setFocus();
  QTest::keyClick(rig.OutList(), Qt::Key_Return);
  ASSERT_TRUE(askedNow(4));
  // Ctrl+click deselects the output entry; choosing another input entry.
  QListWidgetItem* out = rig.OutList()->findItems("Unit Port", Qt::MatchExactly).first();
  QTest::mouseClick(rig.OutList()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    rig.OutList()->visualItemRect(out).center());
  ASSERT_TRUE(askedNow(5));
  DialogRig::Choose(rig.InList(), "Keyboard");
  ASSERT_TRUE(askedNow(6));
  ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
  for (const QString& q : asked) EXPECT_EQ(q.toStdString(), texts::kAbandonQuestion);
  EXPECT_TRUE(rig.dlg->isVisible());
  EXPECT_TRUE(rig.dlg->Core().Transferring());
  EXPECT_TRUE(out->isSelected());
  EXPECT_EQ(rig.InList()->selectedItems().first()->text(), "Unit Port");
  EXPECT_TRUE(rig.mm.OutputOpen());
  EXPECT_TRUE(rig.mm.InputOpen());
  EXPECT_FALSE(rig.Update()->isEnabled());
  EXPECT_EQ(rig.mm.SentHostData(), sent);

  // Yes: the close sequence, and nothing more goes out.
  yes = true;
  QTest::keyClick(rig.dlg.get(), Qt::Key_Escape);
  ASSERT_TRUE(askedNow(7));
  ASSERT_TRUE(WaitFor([&] { return !rig.dlg->isVisible(); }));
  EXPECT_EQ(rig.dlg->result(), QDialog::Rejected);
  EXPECT_EQ(rig.Status(), "Closing MIDI Ports..");
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  EXPECT_EQ(rig.mm.SentHostData(), sent);
}

TEST(DialogTransfer, ASilentUnitIsToldTheDialogKeepsWaitingAndAPressAsksAgain) {
  TransferRig rig;
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  rig.dlg->Core().SetStallDelays({std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
  QTest::mouseClick(rig.Update(), Qt::LeftButton);  // nobody answers
  ASSERT_TRUE(WaitFor([&] { return rig.Status().toStdString() == texts::kWaitConfirmation; }));
  EXPECT_EQ(rig.Find<QLabel>("IDC_STATUS")->toolTip().toStdString(), texts::kWaitDetail);
  EXPECT_EQ(rig.dlg->Core().Phase(), TransferPhase::Requested);
  EXPECT_TRUE(rig.mm.OutputOpen());
  EXPECT_TRUE(rig.mm.InputStarted());
  ASSERT_TRUE(rig.Update()->isEnabled());

  FakeUnit unit(rig.mm, {});
  QTest::mouseClick(rig.Update(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return rig.Status() == kDone; })) << rig.Status().toStdString();
  EXPECT_EQ(unit.Received(), kSmallHex);
  EXPECT_TRUE(rig.Find<QLabel>("IDC_STATUS")->toolTip().isEmpty());
}

// The transfer ends while "Stop the transfer?" is open: the question goes,
// the outcome stays, and the dialog stays open for the user to read it.
TEST(DialogTransfer, TheStopQuestionGoesWhenTheTransferEndsMeanwhile) {
  TransferRig rig;
  FakeUnit unit(rig.mm, {.silentAfterChars = 3});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  QTest::mouseClick(rig.Update(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return unit.Received().size() == 3; }));
  QPointer<QMessageBox> question;
  ModalHandler modal;
  modal.onWindow = [&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !box->button(QMessageBox::Yes)) return false;
    question = box;
    rig.mm.Deliver(FakeUnit::kDone);  // the unit ends while the user reads
    return true;
  };
  QTest::keyClick(rig.dlg.get(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return rig.Status() == kDone; }));
  EXPECT_TRUE(question.isNull() || !question->isVisible());
  EXPECT_TRUE(rig.dlg->isVisible());
  EXPECT_FALSE(rig.mm.OutputOpen());
}

// Hot-plug re-listing waits while a transfer runs: its ports are open and in
// use. A unit that confirms, takes one character and falls silent keeps the
// transfer under way through several re-list periods, and after the stall
// warning too; once the transfer ends, the lists follow the devices again.
TEST(DialogTransfer, DeviceListsAreNotReadWhileATransferRuns) {
  TransferRig rig;
  FakeUnit unit(rig.mm, {.silentAfterChars = 1});
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  rig.dlg->Core().SetStallDelays({std::chrono::seconds(10), std::chrono::seconds(3)});
  constexpr int kTickMs = 20;
  rig.dlg->SetDeviceRefreshInterval(kTickMs);
  // The re-list timer: the repeating one of that interval.
  QTimer* relist = nullptr;
  for (QTimer* t : rig.dlg->findChildren<QTimer*>())
    if (t->isActive() && !t->isSingleShot() && t->interval() == kTickMs) relist = t;
  ASSERT_NE(relist, nullptr);
  QSignalSpy ticks(relist, &QTimer::timeout);

  QTest::mouseClick(rig.Update(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return unit.Received().size() == 1; }));
  ASSERT_TRUE(rig.dlg->Core().Transferring());
  rig.mm.ClearCalls();
  rig.mm.outDevices.push_back({"New Synth"});
  rig.mm.inDevices.erase(rig.mm.inDevices.begin());  // "Keyboard" unplugged
  const auto before = ticks.count();
  ASSERT_TRUE(WaitFor([&] { return ticks.count() >= before + 3; }));

  ASSERT_TRUE(rig.dlg->Core().Transferring()) << "the transfer ended too early to tell";
  for (const char* call : {"midiOutGetNumDevs", "midiInGetNumDevs", "midiOutGetDevCaps",
                           "midiInGetDevCaps", "midiOutClose", "midiInClose"})
    EXPECT_TRUE(rig.mm.CallsStartingWith(call).empty()) << call;
  EXPECT_EQ(DialogRig::Entries(rig.OutList()), (Strings{"Alpha", "Unit Port", "Zed Synth"}));
  EXPECT_EQ(DialogRig::Entries(rig.InList()), (Strings{"Keyboard", "Unit Port", "Zed In"}));
  EXPECT_EQ(rig.OutList()->selectedItems().value(0)->text(), "Unit Port");

  ASSERT_TRUE(WaitFor([&] { return rig.Status().toStdString() == texts::kWaitRequest; }));
  ASSERT_TRUE(rig.dlg->Core().Transferring());
  EXPECT_EQ(rig.OutList()->count(), 3);
  rig.dlg->Core().EndStalled();  // as a bound of a face's own would
  ASSERT_TRUE(WaitFor([&] { return rig.OutList()->count() == 4 && rig.InList()->count() == 2; }));
  EXPECT_EQ(DialogRig::Entries(rig.OutList()),
            (Strings{"Alpha", "New Synth", "Unit Port", "Zed Synth"}));
  EXPECT_EQ(DialogRig::Entries(rig.InList()), (Strings{"Unit Port", "Zed In"}));
  EXPECT_EQ(rig.OutList()->selectedItems().value(0)->text(), "Unit Port");
}

TEST(DialogTransfer, EscDuringALargeCheckMeansNoStartRequest) {
  std::string hex;
  const std::string record = ":0100000041BE\r\n";
  while (hex.size() < 4 * kScanBlock) hex += record;
  hex += ":00000001FF\r\n";
  TransferRig rig(hex);
  ASSERT_TRUE(rig.ShowActive());
  rig.ChooseAll();
  // The Esc waits in the queue: it is handled while the check reads the file.
  QCoreApplication::postEvent(rig.dlg.get(),
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  rig.Update()->click();
  ASSERT_TRUE(WaitFor([&] { return !rig.dlg->isVisible(); }));
  EXPECT_EQ(rig.dlg->result(), QDialog::Rejected);
  EXPECT_TRUE(rig.mm.Sent().empty());
  EXPECT_FALSE(rig.mm.OutputOpen());
}

TEST(DialogTransfer, ATerminationRequestEndsTheDialogWhateverBoxIsOpen) {
  TransferRig rig;
  ASSERT_TRUE(rig.ShowActive());
  // The ports, no file: the press opens a box.
  DialogRig::Choose(rig.OutList(), "Unit Port");
  DialogRig::Choose(rig.InList(), "Unit Port");
  rig.Update()->click();
  QPointer<QWidget> box = QApplication::activeModalWidget();
  ASSERT_TRUE(box && qobject_cast<QMessageBox*>(box.data()));
  rig.dlg->Leave();
  ASSERT_TRUE(WaitFor([&] { return !rig.dlg->isVisible(); }, 2000));
  EXPECT_TRUE(box.isNull() || !box->isVisible());
  EXPECT_EQ(rig.dlg->result(), QDialog::Rejected);
  EXPECT_EQ(rig.Status(), "Closing MIDI Ports..");
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
}

}  // namespace
}  // namespace brenlow::test
