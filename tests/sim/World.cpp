#include "sim/World.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/DialogModel.h"
#include "core/EventQueue.h"
#include "core/Protocol.h"
#include "sim/SimParts.h"
#include "support/HexText.h"
#include "support/TempDir.h"

namespace brenlow::sim {

namespace {

using test::FakeMidiServices;

constexpr const char* kUnit = "Unit Port";
// The name the unit's ports may come back under (another USB socket, another
// driver): never the one the user chose.
constexpr const char* kUnitElsewhere = "Unit Port B";
constexpr const char* kDoneText = "Download Completed Successfully...Press Escape to quit";
constexpr const char* kClosing = "Closing MIDI Ports..";

// An invariant broken: unwinds the run to RunSchedule.
struct Violation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes a key as "Unit Port#0". OnHostMessage compares this text with the destination the fake
// reports, so the two forms have to agree; with no output chosen, "(none)" makes a send fail rule
// (a).
std::string KeyText(const std::optional<DeviceKey>& key) {
  return key ? key->name + "#" + std::to_string(key->occurrence) : std::string("(none)");
}

bool UnderWay(TransferPhase p) { return p == TransferPhase::Requested || p == TransferPhase::Sending; }
bool Ended(TransferPhase p) {
  return p == TransferPhase::Done || p == TransferPhase::Failed || p == TransferPhase::Stalled ||
         p == TransferPhase::PastEnd || p == TransferPhase::LinkLost;
}
// Texts that say a transfer runs: never the last word of one that is over.
bool SaysRunning(const std::string& s) {
  return s == "Programming" || s == "Request Confirmed.......!" || s == "Writing Record";
}
std::string QuestionFor(TransferPhase p) {
  return p == TransferPhase::Sending ? texts::kAbandonQuestion : texts::kAbandonRequestQuestion;
}

// The files the user may choose: two that pass the check (one in each
// folder), one that does not, and one shown greyed (read-only).
const std::string& GoodHex() {
  static const std::string text = test::Record(0, 0, {1, 2, 3, 4}) +
                                  test::Record(0, 4, {5, 6, 7, 8}) + test::Record(1, 0, {});
  return text;
}
const std::string& OtherHex() {
  static const std::string text = test::Record(0, 0x10, {9, 10}) + test::Record(1, 0, {});
  return text;
}
const std::string kBadHex = ":0400000001020304F1\r\n";  // a wrong checksum

// The model unit: a loader on the unit's ports that acts only at its next
// moment on the virtual clock. Its behaviour is drawn from the seed.
struct UnitModel {
  enum State { WaitStart, Confirming, WaitGo, Asking, Over, Away } state = WaitStart;
  int confirmMs = 5;  // -1: never confirms
  int answerMs = 2;   // between a character and the next request
  int silentAfter = -1;
  int pauseAt = -1, pauseMs = 0;
  int failAfterRecords = -1;
  int extraRequests = 0;  // requests past the end record
  int reconfirmAt = -1;
  int noisePercent = 0;
  int rebootAfterEndMs = -1;  // its ports go and come back after the end
  std::string received;       // characters of the current pass
  int outstanding = 0;        // requests not yet answered
  int records = 0;
  bool reconfirmed = false, paused = false;
  std::optional<Clock::time_point> due;
  // Goes with due: one pending action at a time, and scheduling another replaces it.
  enum Action { None, Confirm, Request, Done, Failed, PastEnd, Return } next = None;
};

enum class Ctx { None, User, Answer, Dispatch, Tick, Relist };
enum class Focus { Cancel, Update, List };
enum class Asked { None, Leave, Pick };

class World : public IDialogView {
 public:
  World(std::uint64_t seed, bool trace)
      : m_rng(seed), m_sideRng(seed ^ 0xD80FD80FD80FD80Full), m_trace(trace) {
    m_dir.Write("good.hex", GoodHex());
    m_dir.Write("bad.hex", kBadHex);
    const std::string ro = m_dir.Write("ro.hex", GoodHex());
    std::filesystem::permissions(ro, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
    std::filesystem::create_directory(m_dir.path() / "other");
    m_dir.Write("other/next.hex", OtherHex());
    m_dir.Write("other/bad.hex", kBadHex);
    m_mm.outDevices = {{"Zed Synth"}, {"Alpha"}, {kUnit}};
    m_mm.inDevices = {{"Keyboard"}, {kUnit}, {"Zed In"}};
    m_mm.onShortMsgTo = [this](const std::string& to, midi::DWORD msg) { OnHostMessage(to, msg); };
    m_model = std::make_unique<DialogModel>(m_mm, m_scans, *this);
    m_model->Core().SetClock([this] { return m_now; });
    DrawUnit();
    m_answerYes = m_rng.Chance(50);
    // The dialog opens in the folder it was started in.
    m_model->WorkIn(m_dir.path().string());
    m_model->Open();
    m_relistDue = m_now + Ms(1500);
    Rearm();
  }

  int Run() {
    const int budget = m_rng.Between(60, 700);
    for (m_steps = 0; m_steps < budget && !Over(); ++m_steps) Step(true);
    if (!Over()) Quiesce();
    // The user leaves: boxes dismissed, Esc, Yes to the question.
    for (int round = 0; round < 6 && !Over(); ++round) {
      if (const DialogBox* box = M().Box()) Answer(box->id, box->kind == DialogBox::Kind::YesNo);
      else Escape("Esc at the end");
    }
    if (!Over()) Fail("the dialog cannot be left: Esc and Yes do not end it");
    m_model.reset();
    // (g) the dialog has ended: no port stays open.
    if (m_mm.OutputOpen() || m_mm.InputOpen()) Fail("(g) a MIDI port is still open after the dialog ended");
    return m_steps;
  }

  // IDialogView
  void StatusShown(const std::string& text) override {
    Trace("status: " + text);
    m_listsTouched = false;
  }
  void BoxAsked(const DialogBox& box) override {
    if (box.kind == DialogBox::Kind::YesNo) ++m_reached.questions;
    Trace(std::string(box.kind == DialogBox::Kind::YesNo ? "question " : "box ") +
          std::to_string(box.id) + ": " + box.text);
  }

  [[noreturn]] void Fail(const std::string& what) {
    std::ostringstream s;
    s << what << " (step " << m_steps << ", " << Elapsed() << " ms, status \""
      << (m_model ? M().Status() : std::string()) << "\")";
    throw Violation(s.str());
  }

 private:
  DialogModel& M() { return *m_model; }
  CBrenlowCore& Core() { return m_model->Core(); }
  bool Over() const { return m_model->Ended() != DialogEnd::Running; }
  long long Elapsed() const { return std::chrono::duration_cast<Ms>(m_now - kEpoch).count(); }
  void Trace(const std::string& s) {
    if (m_trace) std::fprintf(stderr, "  [%lld ms] %s\n", static_cast<long long>(Elapsed()), s.c_str());
  }

  void DrawUnit() {
    UnitModel& u = m_unit;
    u.confirmMs = m_rng.Chance(10) ? -1 : m_rng.Chance(20) ? m_rng.Between(3000, 14000) : m_rng.Between(1, 40);
    u.answerMs = m_rng.Between(1, 5);
    if (m_rng.Chance(10)) u.silentAfter = m_rng.Between(0, 60);
    if (m_rng.Chance(20)) {
      u.pauseAt = m_rng.Between(0, 60);
      u.pauseMs = m_rng.Between(500, 9000);
    }
    if (m_rng.Chance(10)) u.failAfterRecords = m_rng.Between(1, 2);
    if (m_rng.Chance(10)) u.extraRequests = m_rng.Between(1, 3);
    if (m_rng.Chance(10)) u.reconfirmAt = m_rng.Between(0, 50);
    if (m_rng.Chance(20)) u.noisePercent = m_rng.Between(5, 40);
    if (m_rng.Chance(40)) u.rebootAfterEndMs = m_rng.Between(0, 3000);
  }

  // --- the scheduler -------------------------------------------------------

  void Step(bool userMayAct) {
    const int r = m_rng.Below(100);
    if (!m_queue.queue.empty() && r < 45) Dispatch();
    // While the file flows the user mostly watches.
    else if (userMayAct && r < 65 && (Core().Phase() != TransferPhase::Sending || m_rng.Chance(25)))
      UserAction();
    else if (r < 72 && (Core().Phase() != TransferPhase::Sending || m_rng.Chance(30))) DeviceEvent();
    else {
      const int t = m_rng.Below(100);
      Advance(t < 70 ? Ms(m_rng.Between(1, 30)) : t < 95 ? Ms(m_rng.Between(100, 3000))
                                                       : Ms(m_rng.Between(5000, 20000)));
    }
  }

  // The face arms its timer after every input, where NextWake says.
  void Rearm() {
    const auto wake = Over() ? std::nullopt : M().NextWake(m_now);
    m_wakeAt = wake ? std::optional(m_now + *wake) : std::nullopt;
  }

  // Lets virtual time pass, firing what falls due on the way, in time order.
  void Advance(Ms dt) {
    const Clock::time_point target = m_now + dt;
    while (!Over()) {
      Clock::time_point next = m_relistDue;
      int which = 0;
      auto earlier = [&](const std::optional<Clock::time_point>& t, int w) {
        if (t && *t < next) next = *t, which = w;
      };
      earlier(m_unit.due, 1);
      earlier(m_wakeAt, 2);
      earlier(m_scans.Due(), 3);
      earlier(m_unitRebootAt, 4);
      if (next > target) break;
      m_now = std::max(m_now, next);
      if (which == 0) {
        m_relistDue = m_now + Ms(1500);
        Input("the lists' refresh", [&] { M().DevicesMayHaveChanged(); }, Ctx::Relist);
      } else if (which == 1) {
        UnitAct();
        AfterStep();
      } else if (which == 2) {
        m_wakeAt.reset();
        Input("tick", [&] { M().Tick(m_now); }, Ctx::Tick);
      } else if (which == 3) {
        Trace("the check's reading ends");
        m_scans.Act();
        AfterStep();
      } else {
        m_unitRebootAt.reset();
        UnitGoesAndComesBack(m_rng.Between(300, 4000));
        AfterStep();
      }
    }
    m_now = std::max(m_now, target);
  }

  // One input to the model, and the invariants after it.
  template <typename F>
  void Input(const std::string& what, F&& input, Ctx ctx = Ctx::User) {
    Trace(what);
    const Before before = Snapshot();
    // The user acts: the outcome shown may go.
    if (ctx == Ctx::User || ctx == Ctx::Answer) m_outcome.reset();
    m_ctx = ctx;
    m_charsSent = 0;
    input();
    m_ctx = Ctx::None;
    CheckEnd(before, ctx);
    AfterStep();
  }

  void Dispatch() {
    const Posted p = m_queue.queue.front();
    m_queue.queue.pop_front();
    const TransferPhase before = Core().Phase();
    const std::size_t starts = p.msg == WM_DEVICE_GONE ? m_mm.CallsStartingWith("midiInStart").size() : 0;
    // (A) a request of the unit that confirmed, on the transfer's input.
    const bool confirmedRequest = p.msg == WM_DEVICE_NEXT_BYTE && m_transfer.active &&
                                  m_transfer.goSent && p.port == m_transfer.inPort;
    m_ctxMsg = p;
    Input("dispatch " + std::to_string(p.msg) + " (" + std::to_string(p.wParam) + ") from port " +
              std::to_string(p.port),
          [&] { M().OnWindowMessage(p.msg, p.wParam); }, Ctx::Dispatch);
    const TransferPhase after = Core().Phase();
    const std::string& status = M().Status();
    if (p.msg == WM_DEVICE_GONE && m_mm.CallsStartingWith("midiInStart").size() != starts)
      Fail("(c) a port-gone notice started an input port");
    if (confirmedRequest && m_sentInDispatch != 1 &&
        (m_sentInDispatch > 1 || UnderWay(after) || SaysRunning(status) || status.empty()))
      Fail("(A) a request of the confirmed unit got " + std::to_string(m_sentInDispatch) +
           " characters, and the transfer goes on or ends unsaid");
    // A message its phase expects shows the unit alive.
    const bool expected =
        p.msg == WM_DEVICE_NEXT_BYTE ? before == TransferPhase::Sending : UnderWay(before);
    if (expected && p.msg >= WM_DEVICE_CONFIRMED && p.msg <= WM_DEVICE_FAILED && m_transfer.active &&
        p.port == m_transfer.inPort && UnderWay(after) &&
        (status == texts::kWaitConfirmation || status == texts::kWaitRequest))
      Fail("(e) the unit spoke again and the warning that it is silent stays");
    if (p.msg == WM_DEVICE_DONE && UnderWay(before) && m_transfer.active &&
        p.port == m_transfer.inPort && status != kDoneText)
      Fail("(d) the unit said done on the transfer's input, and success is not shown");
  }

  // --- the user --------------------------------------------------------------

  void Answer(unsigned id, bool yes) {
    const DialogBox* box = M().Box();
    const bool question = box && box->id == id && box->kind == DialogBox::Kind::YesNo;
    m_answeredYesToLeave = question && yes && m_asked == Asked::Leave;
    if (question && yes && m_asked == Asked::Pick && m_pickIntent)
      m_picking = {m_pickIntent->first, m_pickIntent->second, Chosen(m_pickIntent->first)};
    Input(std::string("answer ") + std::to_string(id) + (yes ? " Yes" : " No/OK"),
          [&] { M().AnswerBox(id, yes); }, Ctx::Answer);
    m_picking.reset();
    m_answeredYesToLeave = false;
  }

  void Pick(DeviceChoice::Side side) {
    const DialogList list = side == DeviceChoice::Out ? DialogList::Out : DialogList::In;
    const auto& rows = M().Rows(list);
    int row = -1;
    int unitRow = -1;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (M().Choice().Rows(side)[i] == DeviceKey{m_unitName, 0}) unitRow = static_cast<int>(i);
    if (unitRow >= 0 && m_rng.Chance(60)) row = unitRow;
    else if (!rows.empty() && !m_rng.Chance(8)) row = m_rng.Below(static_cast<int>(rows.size()));
    const std::vector<DeviceKey>& keys = M().Choice().Rows(side);
    const std::optional<DeviceKey> key =
        row >= 0 ? std::optional(keys[static_cast<std::size_t>(row)]) : std::nullopt;
    const bool boxBefore = M().Box() != nullptr;
    m_picking = {side, key, Chosen(side)};
    m_listsTouched = true;
    Input(std::string("pick ") + (side == DeviceChoice::Out ? "out" : "in") + " row " +
              std::to_string(row) + " " + KeyText(key),
          [&] { M().Pick(list, row); });
    m_picking.reset();
    if (!boxBefore && !Over() && M().Box() && M().Box()->kind == DialogBox::Kind::YesNo) {
      m_asked = Asked::Pick;
      m_pickIntent = std::pair(side, key);
    }
    m_focus = Focus::List;
  }

  // The device the list shows chosen.
  std::optional<DeviceKey> Chosen(DeviceChoice::Side side) {
    const DeviceChoice& c = M().Choice();
    const int row = c.SelectedRow(side);
    if (row < 0) return std::nullopt;
    return c.Rows(side)[static_cast<std::size_t>(row)];
  }

  void PickFile() {
    const auto& rows = M().Rows(DialogList::File);
    int row = rows.empty() || m_rng.Chance(10) ? -1 : m_rng.Below(static_cast<int>(rows.size()));
    // Mostly a file that passes.
    for (std::size_t i = 0; i < rows.size() && row >= 0; ++i)
      if ((rows[i].text == "good.hex" || rows[i].text == "next.hex") && m_rng.Chance(50))
        row = static_cast<int>(i);
    Input("pick file row " + std::to_string(row) +
              (row >= 0 ? " " + rows[static_cast<std::size_t>(row)].text : std::string()),
          [&] { M().Pick(DialogList::File, row); });
    m_focus = Focus::List;
  }

  void Press() {
    // (I) the lists show both devices chosen: the press does not say one is
    // missing; nor after "Press Update Firmware to start again" with the
    // lists untouched since.
    const bool shown = Chosen(DeviceChoice::Out) && Chosen(DeviceChoice::In);
    const bool promised = M().Status() == texts::kStoppedByChoice && !m_listsTouched;
    const unsigned boxBefore = M().Box() ? M().Box()->id : 0;
    const std::string status = M().Status();
    Input("press Update", [&] { M().PressUpdate(); });
    if ((shown || promised) && !Over() && M().Box() && M().Box()->id != boxBefore &&
        M().Box()->text.find("Device selected") != std::string::npos)
      Fail("(I) the press says \"" + M().Box()->text + "\" with the lists showing " +
           KeyText(Chosen(DeviceChoice::Out)) + " and " + KeyText(Chosen(DeviceChoice::In)) +
           " and the status line \"" + status + "\"");
    FocusFollows();
  }
  // A button that is disabled loses the focus to Cancel.
  void FocusFollows() {
    if (!Over() && !M().UpdateEnabled() && m_focus == Focus::Update) m_focus = Focus::Cancel;
  }

  void Escape(const char* how) {
    const bool boxBefore = M().Box() != nullptr;
    Input(how, [&] { M().Escape(); });
    if (!boxBefore && !Over() && M().Box() && M().Box()->kind == DialogBox::Kind::YesNo)
      m_asked = Asked::Leave;
  }
  void EnterInList() {
    const bool boxBefore = M().Box() != nullptr;
    Input("Enter in a list", [&] { M().EnterInList(); });
    if (!boxBefore && !Over() && M().Box() && M().Box()->kind == DialogBox::Kind::YesNo)
      m_asked = Asked::Leave;
  }

  void Drop(Rng& rng) {
    const std::string root = m_dir.path().string();
    static const char* const kPaths[] = {"", "/other", "/other/next.hex", "/good.hex",
                                         "/ro.hex", "/bad.hex", "/nothing.hex"};
    const std::string path = root + kPaths[rng.Below(7)];
    // (h) the folder changes only with no box open, no check running and no
    // transfer under way (from the start request on, the file the unit was
    // asked to take stays the one shown); the dialog says so through
    // CanChangeFolder.
    const bool may = !M().Box() && !M().Checking() && !UnderWay(Core().Phase());
    const bool could = M().CanChangeFolder();
    bool taken = false;
    Input("drop " + path, [&] { taken = M().WorkAt(path); });
    if (taken != may || could != may)
      Fail("(h) a drop was " + std::string(taken ? "taken" : "refused") + " and the dialog offered " +
           (could ? "" : "no ") + "change of folder, with a box " + (M().Box() ? "open" : "closed") +
           ", a check " + (M().Checking() ? "running" : "not running") + " and the phase " +
           std::to_string(static_cast<int>(Core().Phase())));
  }

  void UserAction() {
    m_outcome.reset();  // the user acts: the outcome shown may go
    if (const DialogBox* box = M().Box(); box && m_rng.Chance(80)) {
      // A late answer: a box replaced meanwhile gets it, and it counts for nothing.
      const unsigned id = m_rng.Chance(8) && m_seenBox ? m_seenBox : box->id;
      Answer(id, box->kind == DialogBox::Kind::YesNo && m_answerYes);
      m_answerYes = m_rng.Chance(50);
      return;
    }
    int r = m_rng.Below(1000);
    // Leaving before anything is under way ends the schedule early: mostly
    // the user does something else.
    const bool leaving = (r >= 620 && r < 720 && m_focus != Focus::Update) || (r >= 720 && r < 770) ||
                         (r >= 890 && r < 893);
    if (leaving && !Core().TransferUnderWay() && !m_rng.Chance(15)) r = m_rng.Below(620);
    if (r < 150) Pick(DeviceChoice::Out);
    else if (r < 300) Pick(DeviceChoice::In);
    else if (r < 400) PickFile();
    else if (r < 560) {
      m_focus = Focus::Update;
      Press();
    } else if (r < 620) {
      // A double click: the second press follows at once, or after what
      // was already queued.
      m_focus = Focus::Update;
      Press();
      for (int n = m_rng.Below(3); n > 0 && !m_queue.queue.empty() && !Over(); --n) Dispatch();
      if (!Over()) Press();
    } else if (r < 720) {
      // Enter presses the focused button; in a list it is the OK path.
      if (m_focus == Focus::Update) Press();
      else if (m_focus == Focus::Cancel) Escape("Enter on Cancel");
      else EnterInList();
    } else if (r < 770) {
      Escape(m_rng.Chance(50) ? "Esc" : "the close box");
    } else if (r < 810) {
      // While a start request is out the drop is drawn from a stream of its
      // own, so the schedules of the named seeds stay as they were found.
      if (Core().Phase() == TransferPhase::Requested) Drop(m_sideRng);
      else Drop(m_rng);
    } else if (r < 890) {
      const int f = m_rng.Below(3);
      m_focus = f == 0 ? Focus::Cancel : f == 1 ? Focus::Update : Focus::List;
      FocusFollows();
    } else if (r < 893) {
      m_terminating = true;
      Input("the session ends", [&] { M().Terminate(); });
    } else {
      Trace("the user leaves for a while");
      Advance(Ms(m_rng.Between(5000, 40000)));
    }
  }

  // --- the devices and the link ----------------------------------------------

  void AddDevice(const std::string& name, bool out, bool in) {
    auto put = [&](std::vector<FakeMidiServices::Device>& list) {
      // Below(size + 1) can also give the end of the list. Each side draws its own place, so a
      // device added to both may have a different index on each.
      list.insert(list.begin() + m_rng.Below(static_cast<int>(list.size()) + 1), {name});
    };
    if (out) put(m_mm.outDevices);
    if (in) put(m_mm.inDevices);
  }

  void DeviceEvent() {
    static const char* const kPool[] = {"AAA Early", "Alpha", "Keyboard", "Mixer", "unit port",
                                        "Zed Synth"};
    const int r = m_rng.Below(100);
    if (r < 25) {
      const std::string name = kPool[m_rng.Below(6)];
      Trace("device added: " + name);
      AddDevice(name, m_rng.Chance(70), m_rng.Chance(70));
    } else if (r < 45) {
      std::vector<std::string> names;
      for (const auto& d : m_mm.outDevices) if (d.name != m_unitName) names.push_back(d.name);
      for (const auto& d : m_mm.inDevices) if (d.name != m_unitName) names.push_back(d.name);
      if (names.empty()) return;
      const std::string name = names[static_cast<std::size_t>(m_rng.Below(static_cast<int>(names.size())))];
      const bool rename = m_rng.Chance(40);
      Trace("device " + std::string(rename ? "renamed: " : "removed: ") + name);
      m_mm.Vanish(name);
      if (rename) AddDevice(name + " 2", true, true);
    } else if (r < 55) {
      Trace("devices re-ordered");
      Reorder(m_mm.outDevices);
      Reorder(m_mm.inDevices);
    } else if (r < 65) {
      UnitGoesAndComesBack(m_rng.Between(200, 6000));
    } else if (r < 75) {
      Trace("the next output open is refused: another program holds the port");
      m_mm.FailNext("midiOutOpen", midi::MMSYSERR_ALLOCATED);
    } else if (r < 85) {
      Trace("the next input open is refused: another program holds the port");
      m_mm.FailNext("midiInOpen", midi::MMSYSERR_ALLOCATED);
    } else if (r < 92) {
      Trace("the next send fails");
      m_mm.FailNext("midiOutShortMsg", midi::MMSYSERR_ERROR);
    } else {
      Trace("the keyboard plays");
      m_mm.DeliverFrom("Keyboard", midi::PackShortMsg(0xB0, 11, m_rng.Chance(50) ? 127 : 90));
    }
    AfterStep();
    // The system's device notice (WM_DEVICECHANGE, a udev event) at once.
    if (r < 65 && m_rng.Chance(30)) Input("device notice", [&] { M().DevicesMayHaveChanged(); }, Ctx::Relist);
  }

  // A new order, in which devices of one name keep theirs (the fake's and the
  // lists' "which of that name" would otherwise swap under an open port).
  void Reorder(std::vector<FakeMidiServices::Device>& list) {
    std::vector<FakeMidiServices::Device> shuffled = list;
    for (std::size_t i = shuffled.size(); i > 1; --i)
      std::swap(shuffled[i - 1], shuffled[static_cast<std::size_t>(m_rng.Below(static_cast<int>(i)))]);
    std::map<std::string, std::size_t> taken;
    std::vector<FakeMidiServices::Device> out;
    for (const auto& slot : shuffled) {
      std::size_t seen = 0;
      for (const auto& d : list) {
        if (d.name != slot.name) continue;
        if (seen++ == taken[slot.name]) {
          out.push_back(d);
          break;
        }
      }
      ++taken[slot.name];
    }
    list = out;
  }

  void UnitGoesAndComesBack(int awayMs) {
    if (m_unit.state == UnitModel::Away) return;
    Trace("the unit's ports go, back in " + std::to_string(awayMs) + " ms");
    m_mm.Vanish(m_unitName);
    m_unit.state = UnitModel::Away;
    m_unit.next = UnitModel::Return;
    m_unit.due = m_now + Ms(awayMs);
  }

  // --- the unit ----------------------------------------------------------------

  void UnitSend(midi::DWORD msg) { m_mm.DeliverFrom(m_unitName, msg); }

  void Schedule(UnitModel::Action a, int ms) {
    m_unit.next = a;
    m_unit.due = m_now + Ms(ms);
  }

  void UnitAct() {
    UnitModel& u = m_unit;
    const auto action = u.next;
    u.next = UnitModel::None;
    u.due.reset();
    auto cc = [](int v) { return midi::PackShortMsg(0xB0, 11, static_cast<std::uint8_t>(v)); };
    switch (action) {
      case UnitModel::Confirm:
        Trace("unit confirms");
        u.state = UnitModel::WaitGo;
        UnitSend(cc(CODE_CONFIRMED));
        break;
      case UnitModel::Request:
        if (u.noisePercent && m_rng.Below(100) < u.noisePercent) {
          UnitSend(midi::PackShortMsg(0xB0, 14, 9));
          UnitSend(midi::PackShortMsg(0xB1, 11, 127));
          UnitSend(midi::PackShortMsg(0x90, 60, 100));
        }
        Trace("unit asks");
        ++u.outstanding;
        UnitSend(cc(CODE_NEXT_BYTE));
        break;
      case UnitModel::PastEnd:
        Trace("unit asks past the end");
        for (int i = 0; i < u.extraRequests; ++i) UnitSend(cc(CODE_NEXT_BYTE));
        UnitSend(cc(CODE_DONE));
        m_doneAfterWhole = u.received == m_transfer.content;
        UnitEnds();
        break;
      case UnitModel::Done:
        Trace("unit done");
        UnitSend(cc(CODE_DONE));
        m_doneAfterWhole = u.received == m_transfer.content;
        UnitEnds();
        break;
      case UnitModel::Failed:
        Trace("unit failed");
        UnitSend(cc(CODE_FAILED));
        UnitEnds();
        break;
      case UnitModel::Return: {
        // Back under the name it had, or under another one (a name the user
        // did not choose).
        if (m_rng.Chance(25)) m_unitName = m_unitName == kUnit ? kUnitElsewhere : kUnit;
        Trace("the unit's ports are back as " + m_unitName);
        AddDevice(m_unitName, true, true);
        u = UnitModel{};
        DrawUnit();
        break;
      }
      case UnitModel::None: break;
    }
  }
  void UnitEnds() {
    m_unit.state = UnitModel::Over;
    if (m_unit.rebootAfterEndMs >= 0) {
      // Its loader ends: the ports go, and come back as the application's.
      m_unitRebootAt = m_now + Ms(m_unit.rebootAfterEndMs);
      m_unit.rebootAfterEndMs = -1;
    }
  }

  // The unit receives what the host sent to its port.
  void UnitReceives(std::uint8_t v) {
    UnitModel& u = m_unit;
    if (u.state == UnitModel::Away) return;
    // A start request repeated before the file flows (the user pressed
    // Update again) finds the loader already answering it.
    if (v == CODE_START && (u.state == UnitModel::Confirming || u.state == UnitModel::WaitGo)) return;
    if (v == CODE_START) {
      Trace("unit gets the start request");
      u.state = UnitModel::Confirming;
      u.received.clear();
      u.outstanding = 0;
      u.records = 0;
      if (u.confirmMs >= 0) Schedule(UnitModel::Confirm, u.confirmMs);
      else u.due.reset(), u.next = UnitModel::None;
      return;
    }
    if (u.state == UnitModel::WaitGo && v == CODE_GO) {
      u.state = UnitModel::Asking;
      u.received.clear();
      u.outstanding = 0;
      u.records = 0;
      Schedule(UnitModel::Request, u.answerMs);
      return;
    }
    if (u.state != UnitModel::Asking || u.outstanding == 0) {
      // With another device's input chosen, the requests the host answers
      // are that device's (a pedal sends controller 11 too): the host cannot
      // tell, and the unit's count says nothing about the host.
      if (m_transfer.inDevice != m_unitName) return;
      Fail("(c) the unit got " + std::to_string(v) + " without having asked for it");
    }
    --u.outstanding;
    u.received.push_back(static_cast<char>(v));
    const int n = static_cast<int>(u.received.size());
    if (n == u.silentAfter) {
      u.state = UnitModel::Over;
      return;
    }
    if (!u.reconfirmed && n == u.reconfirmAt) {
      u.reconfirmed = true;
      u.state = UnitModel::WaitGo;
      Schedule(UnitModel::Confirm, u.answerMs);
      return;
    }
    int wait = u.answerMs;
    if (!u.paused && n == u.pauseAt) {
      u.paused = true;
      wait = u.pauseMs;
    }
    if (v == '\n') {
      const std::size_t start = u.received.rfind(':');
      const bool end = start != std::string::npos && u.received.compare(start, 9, ":00000001") == 0;
      if (end) {
        Schedule(u.extraRequests ? UnitModel::PastEnd : UnitModel::Done, wait);
        return;
      }
      ++u.records;
      UnitSend(midi::PackShortMsg(0xB0, 11, CODE_WRITING));
      if (u.records == u.failAfterRecords) {
        Schedule(UnitModel::Failed, wait);
        return;
      }
    }
    Schedule(UnitModel::Request, wait);
  }

  // --- the invariants ----------------------------------------------------------

  // Every message the host sends, as it leaves.
  void OnHostMessage(const std::string& to, midi::DWORD msg) {
    if ((msg & 0xFFFF) != 0x08B0) Fail("a host message that is not controller 8");
    const auto v = static_cast<std::uint8_t>(msg >> 16);
    ++m_hostSent;
    if (m_trace) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", v);
      Trace(std::string("host sends ") + hex + " to " + to);
    }
    const std::string shown = KeyText(Chosen(DeviceChoice::Out));
    if (to != shown) Fail("(a) " + std::to_string(v) + " went to " + to + " while the list shows " + shown);
    if (to != KeyText(m_user[DeviceChoice::Out]))
      Fail("(F) " + std::to_string(v) + " went to " + to + ", and the user chose " +
           KeyText(m_user[DeviceChoice::Out]));
    if (Core().StopRequested()) Fail("(c) " + std::to_string(v) + " sent after the user asked to stop");
    const bool toUnit = to == m_unitName + "#0";
    if (v == CODE_START) {
      // From the check a press started, as it ends, or from the answer
      // that lets a check that passed meanwhile go on.
      const bool fromCheck = m_ctx == Ctx::Dispatch && m_ctxMsg.msg == WM_CHECK_FINISHED;
      if (!fromCheck && m_ctx != Ctx::Answer) Fail("(b) a start request outside the end of a check");
      if (m_asked == Asked::Leave && M().Box() && M().Box()->kind == DialogBox::Kind::YesNo)
        Fail("(b) a start request while the user is asked whether to stop");
      if (m_transfer.active && m_transfer.goSent)
        Fail("(B) a start request while the transfer is past its confirmation");
      const std::string& content = m_scans.LastContent();
      if (!Chosen(DeviceChoice::In) || (content != GoodHex() && content != OtherHex()) ||
          m_scans.LastPath() != Core().m_strFile)
        Fail("(b) a start request without every choice made and the chosen file passing");
      ++m_reached.starts;
      m_scansPathAtStart = m_scans.LastPath();
      m_folderAtStart = M().Folder();
      m_doneAfterWhole = false;
      const auto in = Chosen(DeviceChoice::In);
      m_transfer = {true, to, reinterpret_cast<std::uintptr_t>(Core().Ports().m_hMidiIn), in->name, content,
                    0, false};
      if (toUnit) UnitReceives(v);
      return;
    }
    if (!m_transfer.active) Fail("(c) " + std::to_string(v) + " sent after the transfer ended");
    if (m_ctx != Ctx::Dispatch || m_ctxMsg.port != m_transfer.inPort)
      Fail("(c) an answer to a message that is not from the transfer's input");
    if (to != m_transfer.out) Fail("(a) the transfer's answer went to another device");
    if (m_ctxMsg.msg == WM_DEVICE_CONFIRMED && v == CODE_GO) {
      m_transfer.pos = 0;
      m_transfer.goSent = true;
      ++m_reached.confirmed;
      if (M().Checking()) ++m_reached.confirmInCheck;
    } else if (m_ctxMsg.msg == WM_DEVICE_NEXT_BYTE) {
      if (m_transfer.pos >= m_transfer.content.size()) Fail("(c) a character past the file's end");
      if (m_transfer.content[m_transfer.pos] != static_cast<char>(v)) Fail("(c) a character out of file order");
      ++m_transfer.pos;
      ++m_charsSent;
    } else {
      Fail("(c) " + std::to_string(v) + " in answer to message " + std::to_string(m_ctxMsg.msg));
    }
    if (toUnit) UnitReceives(v);
  }

  struct Before {
    TransferPhase phase;
    bool underWay;
    unsigned boxId;
    bool box;
    std::size_t sent;
    std::optional<DeviceKey> out, in;
    std::string file, folder;
  };
  Before Snapshot() {
    const DialogBox* b = M().Box();
    return {Core().Phase(), m_transfer.active && UnderWay(Core().Phase()), b ? b->id : 0, b != nullptr,
            m_hostSent, Chosen(DeviceChoice::Out), Chosen(DeviceChoice::In), Core().m_strFile,
            M().Folder()};
  }

  // How the dialog may end, and what a user's input may do while a box is open.
  void CheckEnd(const Before& b, Ctx ctx) {
    m_sentInDispatch = m_charsSent;
    if (Over()) {
      const bool terminated = m_terminating && M().Ended() == DialogEnd::Cancel;
      if (b.underWay && m_answeredYesToLeave) ++m_reached.leftAsked;
      if (b.underWay && !(m_answeredYesToLeave || terminated))
        Fail("(D) the dialog ended with a transfer under way, without Yes to the question or the close sequence");
      if (ctx != Ctx::User && ctx != Ctx::Answer) Fail("(D) the dialog ended without the user");
      if (M().Ended() == DialogEnd::Cancel &&
          (M().Status() != kClosing || m_mm.OutputOpen() || m_mm.InputOpen()))
        Fail("(D) the dialog ended as cancelled without the close sequence");
      if (M().Ended() == DialogEnd::Ok && UnderWay(b.phase)) Fail("(D) the dialog ended as OK from the start request on");
      return;
    }
    // (H) while a box is open the dialog takes no input but its answer.
    if (b.box && ctx == Ctx::User) {
      const DialogBox* box = M().Box();
      if (!box || box->id != b.boxId || Core().Phase() != b.phase || m_hostSent != b.sent ||
          Chosen(DeviceChoice::Out) != b.out || Chosen(DeviceChoice::In) != b.in ||
          Core().m_strFile != b.file || M().Folder() != b.folder)
        Fail("(H) an input other than the box's answer was taken while the box was open");
    }
  }

  void AfterStep() {
    if (Over()) return;
    const TransferPhase phase = Core().Phase();
    if (!UnderWay(phase)) m_transfer.active = false;
    // (C) the unit was told to go, and the transfer still waits for its
    // confirmation: every request it makes is dropped, and nothing says so.
    if (m_transfer.active && m_transfer.goSent && phase == TransferPhase::Requested)
      Fail("(C) the go code went out and the transfer still waits for the confirmation");
    if (phase == TransferPhase::Sending && m_transfer.active &&
        (Core().m_strFile != m_scansPathAtStart || M().Folder() != m_folderAtStart))
      Fail("(J) the file list shows " + Core().m_strFile + " in " + M().Folder() + " while " +
           m_scansPathAtStart + " is sent");
    if (UnderWay(phase) && !(m_mm.OutputOpen() && m_mm.InputOpen()))
      Fail("(e) a transfer counts as under way with its ports closed");
    const std::string& status = M().Status();
    if (status == kDoneText && !(m_doneAfterWhole && m_transfer.pos == m_transfer.content.size()))
      Fail("(d) success shown, and the unit did not say done after the whole file");
    if (m_outcome && status != *m_outcome)
      Fail("(d) the outcome \"" + *m_outcome + "\" was replaced before the user acted");
    if (Ended(phase) && phase != m_lastPhase) m_outcome = status;
    if (phase == TransferPhase::Done && m_lastPhase != phase) ++m_reached.done;
    m_lastPhase = phase;
    // (E) a question only while a transfer is under way, saying what is true
    // (but the one before sending a file without data records, which no file
    // of this world is).
    const DialogBox* box = M().Box();
    if (box && box->kind == DialogBox::Kind::YesNo && box->text != texts::kSendEmptyQuestion) {
      if (!UnderWay(phase)) Fail("(E) a Yes/No box is shown with no transfer under way");
      if (box->text != QuestionFor(phase)) Fail("(E) the question says \"" + box->text + "\" in another phase");
    } else {
      m_asked = Asked::None;
      m_pickIntent.reset();
    }
    if (box) m_seenBox = box->id;
    // (F) the lists choose for the user only the devices the user chose.
    for (const DeviceChoice::Side side : {DeviceChoice::Out, DeviceChoice::In}) {
      const auto chosen = Chosen(side);
      // The user's pick, taken: the device picked is the user's choice now.
      if (m_picking && m_picking->side == side && chosen == m_picking->key && chosen != m_picking->was)
        m_user[side] = chosen;
      if (chosen && chosen != m_user[side])
        Fail("(F) the list shows " + KeyText(chosen) + " chosen, and the user chose " + KeyText(m_user[side]));
    }
    Rearm();
  }

  // (e) With the user and the devices still, the world settles within bounded
  // virtual time into a state the user is told about.
  void Quiesce() {
    Trace("quiesce");
    const long long limit = Elapsed() + 120000;
    for (int i = 0; i < 4000 && !Over(); ++i) {
      if (!m_queue.queue.empty()) Dispatch();
      else Advance(Ms(250));
      if (Elapsed() > limit) break;
    }
    Advance(Ms(30000));
    while (!m_queue.queue.empty() && !Over()) Dispatch();
    if (Over()) return;
    const std::string& s = M().Status();
    const DialogBox* box = M().Box();
    // A question open is what the user reads, and answers.
    if (box && box->kind == DialogBox::Kind::YesNo) return;
    if (UnderWay(Core().Phase())) {
      if (s != texts::kWaitConfirmation && s != texts::kWaitRequest)
        Fail("(e) a silent transfer, and the user is not told it waits");
      // (A) every request of the confirmed unit was answered.
      if (Core().Phase() == TransferPhase::Sending && m_transfer.active && m_transfer.goSent &&
          m_transfer.inDevice == m_unitName && m_unit.state == UnitModel::Asking && m_unit.outstanding > 0)
        Fail("(A) the unit's request went unanswered and the transfer goes on");
    } else if (SaysRunning(s)) {
      Fail("(e) the transfer is over and the status line still says it runs");
    }
    if (M().Checking()) Fail("(e) the check never ends");
  }

  // An hour past the clock's zero, so a default-constructed time point is not mistaken for the
  // present.
  static constexpr Clock::time_point kEpoch{std::chrono::hours(1)};

  // The folder the process worked in, given back before the run's folder goes.
  struct WorkingFolderKept {
    std::filesystem::path was = std::filesystem::current_path();
    ~WorkingFolderKept() {
      std::error_code ec;
      std::filesystem::current_path(was, ec);
    }
  };

  Rng m_rng;
  Rng m_sideRng;
  bool m_trace;
  // Also the checks that find faults still open (see World.h).
  test::TempDir m_dir;
  WorkingFolderKept m_kept;
  FakeMidiServices m_mm;
  SimQueue m_queue;
  MainWindowScope m_registered{m_queue};
  Clock::time_point m_now = kEpoch;
  SimScanRunner m_scans{m_queue, m_rng, m_now};
  std::unique_ptr<DialogModel> m_model;
  Clock::time_point m_relistDue;
  std::optional<Clock::time_point> m_wakeAt;
  UnitModel m_unit;
  std::string m_unitName = kUnit;
  std::optional<Clock::time_point> m_unitRebootAt;
  struct {
    bool active = false;
    std::string out;
    std::uintptr_t inPort = 0;
    std::string inDevice;
    std::string content;
    std::size_t pos = 0;
    bool goSent = false;
  } m_transfer;
  Ctx m_ctx = Ctx::None;
  Posted m_ctxMsg{};
  int m_charsSent = 0, m_sentInDispatch = 0;
  std::size_t m_hostSent = 0;
  // The user picked in a device list since the status line last changed.
  bool m_listsTouched = false;
  std::string m_scansPathAtStart, m_folderAtStart;
  bool m_doneAfterWhole = false;  // the unit said done after the whole file, since the last start
  bool m_answerYes = false;
  bool m_answeredYesToLeave = false;
  bool m_terminating = false;  // the system asks the program to end
  Asked m_asked = Asked::None;
  std::optional<std::pair<DeviceChoice::Side, std::optional<DeviceKey>>> m_pickIntent;
  std::optional<DeviceKey> m_user[2];
  // A pick being taken now (a pick, or Yes to the question it asked).
  struct Picking {
    DeviceChoice::Side side;
    std::optional<DeviceKey> key, was;
  };
  std::optional<Picking> m_picking;  // what the user chose in each device list
  unsigned m_seenBox = 0;
  Focus m_focus = Focus::Cancel;
  std::optional<std::string> m_outcome;
  TransferPhase m_lastPhase = TransferPhase::Idle;
  int m_steps = 0;

 public:
  RunResult::Reached m_reached;
};

}  // namespace

RunResult RunSchedule(std::uint64_t seed, bool trace) {
  RunResult result;
  try {
    World world(seed, trace);
    try {
      result.steps = world.Run();
    } catch (...) {
      result.reached = world.m_reached;
      throw;
    }
    result.reached = world.m_reached;
  } catch (const Violation& v) {
    result.ok = false;
    result.violation = v.what();
  } catch (const std::exception& e) {
    result.ok = false;
    result.violation = std::string("(f) the program would crash: ") + e.what();
  }
  return result;
}

}  // namespace brenlow::sim
