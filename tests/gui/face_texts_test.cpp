// The scenario both dialogs go through (support/FaceScenario.h): the Qt
// dialog shows the same status texts and boxes, in the same order, as the
// Windows dialog does under Wine (tests/win32/dialog_wine.sh); both are held
// to tests/support/face-texts.txt.
#include <QLabel>
#include <QPushButton>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "core/MainWindow.h"
#include "support/FaceScenario.h"
#include "support/FakeUnit.h"

namespace brenlow::test {
namespace {

namespace scenario = face_scenario;

// The status texts as the dialog paints them; the boxes as they show.
class RecordingDlg : public gui::CBrenlowDlg {
 public:
  using CBrenlowDlg::CBrenlowDlg;
  // Statuses and box texts go into this one log, so their order relative to each other is part of
  // what is compared.
  scenario::TextLog log;
  // The base class runs first, so the label is read back after its update: the log holds what the
  // label shows, not the argument passed in.
  void StatusShown(const std::string& text) override {
    CBrenlowDlg::StatusShown(text);
    log.Status(findChild<QLabel*>(QStringLiteral("IDC_STATUS"))->text().toStdString());
  }
};

TEST(FaceTexts, TheScenarioShowsTheTextsBothFacesShow) {
  WorkDir work;
  work.Write(scenario::kGoodName, scenario::kGoodHex);
  work.Write(scenario::kBadName, scenario::kBadHex);
  // Declared before the unit and the dialog, which are both built on it, so it outlives them.
  FakeMidiServices mm;
  mm.outDevices = scenario::kOutDevices;
  mm.inDevices = scenario::kInDevices;
  FakeUnit unit(mm, {});
  ModalHandler boxes;
  {
    RecordingDlg dlg(mm);
    boxes.onOkBox = [&](const ModalHandler::Box& box) { dlg.log.Box(box.text.toStdString()); };
    dlg.SetDeviceRefreshInterval(0);
    SetMainWindow(&dlg);
    dlg.show();
    auto* update = dlg.findChild<QPushButton*>(QStringLiteral("IDC_UPDATE_FIRMWARE"));
    auto* status = dlg.findChild<QLabel*>(QStringLiteral("IDC_STATUS"));
    const auto list = [&](const char* name) {
      return dlg.findChild<QListWidget*>(QString::fromLatin1(name));
    };
    // boxesAfter is the running total of boxes since the test began, not the number this press
    // adds.
    const auto press = [&](std::size_t boxesAfter) {
      update->click();
      ASSERT_TRUE(WaitFor([&] { return boxes.boxes.size() == boxesAfter; }));
    };
    // Each press has one more thing in place than the last: nothing chosen, an output, both ports,
    // then a bad file. Each adds one box, so the totals run 1 to 4.
    press(1);
    DialogRig::Choose(list("IDC_MIDI_OUT_LIST"), QStringLiteral("Unit Out A"));
    press(2);
    DialogRig::Choose(list("IDC_MIDI_IN_LIST"), QStringLiteral("Unit In A"));
    press(3);
    DialogRig::Choose(list("IDC_FILE_LIST"), QString::fromLatin1(scenario::kBadName));
    press(4);
    DialogRig::Choose(list("IDC_FILE_LIST"), QString::fromLatin1(scenario::kGoodName));
    // With the good file the end shows as a status and not as a box, so press() does not fit here.
    update->click();
    ASSERT_TRUE(WaitFor([&] {
      return status->text() == QStringLiteral("Download Completed Successfully...Press Escape to quit");
    })) << status->text().toStdString();
    dlg.reject();
    // The registered pointer is to a local, so it is cleared before the dialog goes out of scope.
    SetMainWindow(nullptr);
    EXPECT_EQ(unit.Received(), scenario::kGoodHex);

    // Binary mode keeps line ends as they are in the file, since the comparison is exact.
    std::ifstream in(BRENLOW_FACE_TEXTS, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    ASSERT_FALSE(want.str().empty()) << "cannot read " << BRENLOW_FACE_TEXTS;
    EXPECT_EQ(dlg.log.Text(), want.str());
  }
}

}  // namespace
}  // namespace brenlow::test
