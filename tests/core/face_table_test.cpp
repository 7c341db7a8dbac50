// The faces' conformance table against the dialog model itself: the rules
// every face draws, with the user's actions as model inputs.
#include <gtest/gtest.h>

#include <memory>

#include "core/DialogModel.h"
#include "core/EventQueue.h"
#include "support/FaceTable.h"
#include "support/HeldScanRunner.h"
#include "support/TempDir.h"

namespace brenlow::test {
namespace {

namespace ft = face_table;

// Plays a table scenario on a DialogModel and is also that model's view. Each step goes to the
// fake unit and scans or becomes a model call, and Drain() then handles what was posted. Statuses,
// boxes and questions go into m_shown in the order they appear, which the table run can read
// through Shown().
class ModelDriver : public ft::IFaceDriver, public IDialogView {
 public:
  explicit ModelDriver(const ft::UnitPlay& play) : m_unit(m_mm, play) {
    m_mm.outDevices = {{"Zed Synth"}, {ft::kUnit}};
    m_mm.inDevices = {{"Keyboard"}, {ft::kUnit}};
    m_model = std::make_unique<DialogModel>(m_mm, m_scans, *this);
    // Opened after the fake devices are set, so that the model finds them.
    m_model->Open();
  }
  // Members are destroyed in reverse order, so m_shown would go before m_model. Resetting the
  // model here keeps m_shown alive for a status reported while the model closes.
  ~ModelDriver() override { m_model.reset(); }

  void StatusShown(const std::string& text) override { m_shown.push_back("status: " + text); }

  void Do(const ft::Step& step) override {
    using K = ft::Step::Kind;
    DialogModel& m = *m_model;
    if (ft::DoWorldStep(step, m_unit, m_scans)) {
      Drain();
      return;
    }
    switch (step.kind) {
      case K::Pick: m.Pick(step.list, RowOf(step.list, step.text)); break;
      case K::Press: m.PressUpdate(); break;
      case K::Escape: m.Escape(); break;
      case K::EnterInList: m.EnterInList(); break;
      case K::Answer:
        // A failed ASSERT returns from Do(), so the null box is not dereferenced on the next line.
        ASSERT_NE(m.Box(), nullptr) << "no box to answer";
        m.AnswerBox(m.Box()->id, step.yes);
        break;
      case K::Drop: m.WorkAt(step.text); break;
      case K::UnitBack:
        m.DevicesMayHaveChanged();
        break;
      case K::Settle:
        // Messages already queued are handled before the model looks at the devices again; the
        // Drain() after the switch takes what that look posts.
        Drain();
        m.DevicesMayHaveChanged();
        break;
      default: break;  // the world's steps: DoWorldStep
    }
    Drain();
  }

  std::vector<std::string> Shown() override { return m_shown; }
  std::string Status() override { return m_model->Status(); }
  std::vector<std::string> FileRows() override {
    std::vector<std::string> out;
    for (const DialogRow& r : m_model->Rows(DialogList::File)) out.push_back(r.text);
    return out;
  }
  std::vector<bool> FileOffered() override {
    std::vector<bool> out;
    for (const DialogRow& r : m_model->Rows(DialogList::File)) out.push_back(r.offered);
    return out;
  }
  DialogEnd Ended() override { return m_model->Ended(); }
  bool BoxOpen() override { return m_model->Box() != nullptr; }
  std::string Wire() override { return m_unit.Wire(); }

 private:
  // Gives -1 for a text that is not in the list, and Do() hands that to Pick() as it is.
  int RowOf(DialogList list, const std::string& text) {
    const std::vector<DialogRow>& rows = m_model->Rows(list);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].text == text) return static_cast<int>(i);
    return -1;
  }
  // Everything posted is handled; a box with OK is read and dismissed, a
  // question is read once and left open.
  void Drain() {
    // Answering a box can post messages or open another box, so the loop goes round until no box
    // is left, the dialog has ended or a question waits.
    for (;;) {
      while (const auto msg = m_queue.TryTake()) m_model->OnWindowMessage(msg->msg, msg->wParam);
      const DialogBox* box = m_model->Box();
      if (!box || m_model->Ended() != DialogEnd::Running) return;
      if (box->kind == DialogBox::Kind::YesNo) {
        // A question stays open across steps and Drain() meets it again each time; comparing ids
        // records it once.
        if (box->id != m_questionShown) m_shown.push_back("question: " + box->text);
        m_questionShown = box->id;
        // Something may have been posted since the inner loop found the queue empty; then go round
        // again.
        if (m_queue.Pending().empty()) return;
        continue;
      }
      m_shown.push_back("box: " + box->text);
      m_model->AnswerBox(box->id, false);
    }
  }

  // The queue and its registration come before the devices, unit and model, so they are there
  // first and outlive them. m_unit takes m_mm, so m_mm must stay above it.
  EventQueue m_queue;
  MainWindowScope m_registered{m_queue};
  FakeMidiServices m_mm;
  ft::TableUnit m_unit;
  HeldScanRunner m_scans;
  std::unique_ptr<DialogModel> m_model;
  std::vector<std::string> m_shown;
  // Id of the last question recorded. Starting at 0 relies on no question having the id 0.
  unsigned m_questionShown = 0;
};

class FaceTableOnModel : public ::testing::TestWithParam<ft::Scenario> {};

TEST_P(FaceTableOnModel, AsTheTableSays) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ft::WriteFiles();
  std::string diff;
  {
    // The inner block destroys the driver while the scenario's folder is still the current one;
    // only then is the old folder restored and the temporary one removed.
    ModelDriver driver(GetParam().unit);
    diff = ft::Run(GetParam(), driver);
  }
  std::filesystem::current_path(old);
  EXPECT_EQ(diff, "") << GetParam().name;
}

// Test names may hold only letters, digits and underscores, so rows are named by index (row0,
// row1); the scenario's own name is in the failure message.
INSTANTIATE_TEST_SUITE_P(Rows, FaceTableOnModel, ::testing::ValuesIn(ft::Scenarios()),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

}  // namespace
}  // namespace brenlow::test
