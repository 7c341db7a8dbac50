// What the dialog model decides that no face's table row shows: the stall
// watch's wake-ups, and inputs refused while a box is open or a check runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/DialogModel.h"
#include "core/EventQueue.h"
#include "support/FaceTable.h"
#include "support/HeldScanRunner.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

namespace ft = face_table;
using namespace std::chrono_literals;

struct Viewless : IDialogView {
  std::vector<std::string> statuses;
  void StatusShown(const std::string& text) override { statuses.push_back(text); }
};

// The table's devices and files, a model on them, and a clock of the test's.
struct ModelRig {
  TempDir dir;
  std::filesystem::path old = std::filesystem::current_path();
  EventQueue queue;
  MainWindowScope registered{queue};
  FakeMidiServices mm;
  HeldScanRunner scans;
  Viewless view;
  std::unique_ptr<ft::TableUnit> unit;
  std::unique_ptr<DialogModel> model;
  DialogModel::Clock::time_point now{};

  explicit ModelRig(ft::UnitPlay play = {false, -1, -1, false}) {
    std::filesystem::current_path(dir.path());
    ft::WriteFiles();
    mm.outDevices = {{ft::kUnit}};
    mm.inDevices = {{ft::kUnit}};
    unit = std::make_unique<ft::TableUnit>(mm, play);
    model = std::make_unique<DialogModel>(mm, scans, view);
    model->Core().SetClock([this] { return now; });
    model->Open();
  }
  ~ModelRig() {
    model.reset();
    std::filesystem::current_path(old);
  }
  void Drain() {
    while (const auto m = queue.TryTake()) model->OnWindowMessage(m->msg, m->wParam);
  }
  int Row(DialogList list, const std::string& text) {
    const auto& rows = model->Rows(list);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].text == text) return static_cast<int>(i);
    return -1;
  }
  void ChooseAll() {
    model->Pick(DialogList::Out, Row(DialogList::Out, ft::kUnit));
    model->Pick(DialogList::In, Row(DialogList::In, ft::kUnit));
    model->Pick(DialogList::File, Row(DialogList::File, ft::kGoodName));
  }
};

TEST(DialogModelStall, WakesAtTheDeadlineAtLeastAMillisecondAwayAndNotDuringACheck) {
  ModelRig rig;
  rig.ChooseAll();
  EXPECT_FALSE(rig.model->NextWake(rig.now));  // nothing awaited yet
  rig.model->PressUpdate();
  rig.Drain();
  ASSERT_EQ(rig.model->Core().Phase(), TransferPhase::Requested);
  EXPECT_EQ(rig.model->NextWake(rig.now), 10000ms);
  // At or past the deadline the wake-up is still a millisecond away, never 0.
  EXPECT_EQ(rig.model->NextWake(rig.now + 10000ms), 1ms);
  EXPECT_EQ(rig.model->NextWake(rig.now + 20000ms), 1ms);
  // A repeated press's check has the status line: no wake-up, and a tick
  // then says nothing.
  rig.scans.Hold(true);
  rig.model->PressUpdate();
  EXPECT_FALSE(rig.model->NextWake(rig.now + 20000ms));
  rig.model->Tick(rig.now + 20000ms);
  EXPECT_EQ(rig.model->Status(), "Opening Programming File");
  rig.now += 20000ms;
  rig.scans.Hold(false);
  rig.scans.Release();
  rig.Drain();
  // The repeated request restarted the watch.
  rig.model->Tick(rig.now + 9999ms);
  EXPECT_EQ(rig.model->Status(), "Found End of File");
  rig.model->Tick(rig.now + 10000ms);
  EXPECT_EQ(rig.model->Status(), texts::kWaitConfirmation);
}

TEST(DialogModelInputs, NothingButTheAnswerIsTakenWhileABoxIsOpen) {
  ModelRig rig;
  rig.model->PressUpdate();
  ASSERT_NE(rig.model->Box(), nullptr);
  EXPECT_EQ(rig.model->Box()->text, "There is no Midi Output Device selected");
  const unsigned id = rig.model->Box()->id;
  rig.model->Pick(DialogList::Out, 0);
  rig.model->PressUpdate();
  rig.model->Escape();
  rig.model->EnterInList();
  EXPECT_FALSE(rig.model->WorkAt(ft::kOtherFolder));
  EXPECT_EQ(rig.model->SelectedRow(DialogList::Out), -1);
  EXPECT_EQ(rig.model->Ended(), DialogEnd::Running);
  rig.model->AnswerBox(id + 1, false);  // not the box shown: nothing
  ASSERT_NE(rig.model->Box(), nullptr);
  rig.model->AnswerBox(id, false);
  EXPECT_EQ(rig.model->Box(), nullptr);
  rig.model->Escape();
  EXPECT_EQ(rig.model->Ended(), DialogEnd::Cancel);
}

TEST(DialogModelInputs, DuringACheckTheListsAndTheFolderStayAndASecondPressIsIgnored) {
  ModelRig rig;
  rig.ChooseAll();
  rig.scans.Hold(true);
  rig.model->PressUpdate();
  ASSERT_TRUE(rig.model->Checking());
  for (const DialogList l : {DialogList::Out, DialogList::In, DialogList::File})
    EXPECT_FALSE(rig.model->ListEnabled(l));
  EXPECT_FALSE(rig.model->CanChangeFolder());
  EXPECT_TRUE(rig.model->UpdateEnabled());  // the focus stays on the button
  rig.model->Pick(DialogList::File, rig.Row(DialogList::File, ft::kBadName));
  rig.model->PressUpdate();
  EXPECT_EQ(rig.model->SelectedRow(DialogList::File), rig.Row(DialogList::File, ft::kGoodName));
  rig.scans.Hold(false);
  rig.scans.Release();
  rig.Drain();
  EXPECT_EQ(rig.unit->Wire(), "01");  // one check, one start request
  // From the start request on the file the unit was asked to take stays the
  // chosen one; the ports may change (after a question).
  EXPECT_FALSE(rig.model->ListEnabled(DialogList::File));
  EXPECT_FALSE(rig.model->CanChangeFolder());
  EXPECT_TRUE(rig.model->ListEnabled(DialogList::Out));
}

TEST(DialogModelInputs, TerminateLeavesThroughTheCloseSequenceWithoutAsking) {
  ModelRig rig;
  rig.ChooseAll();
  rig.model->PressUpdate();
  rig.Drain();
  rig.model->Escape();
  ASSERT_NE(rig.model->Box(), nullptr);  // asked
  rig.model->Terminate();
  EXPECT_EQ(rig.model->Ended(), DialogEnd::Cancel);
  EXPECT_EQ(rig.model->Box(), nullptr);
  EXPECT_EQ(rig.model->Status(), "Closing MIDI Ports..");
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
}

}  // namespace
}  // namespace brenlow::test
