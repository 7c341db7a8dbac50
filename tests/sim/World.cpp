/*
 * Plays one random schedule, drawn from a seed, against CBrenlowCore and DeviceChoice on fake MIDI
 * services and a virtual clock, and stops at the first broken invariant. World picks each step: a
 * queued message, a user action, a device change or the passing of time. What the core sends comes
 * back through OnHostMessage, which checks it and hands the unit's share to UnitModel; the unit's
 * replies wait in SimQueue until a Dispatch step takes them to the core. Boxes and questions in
 * SimDisplay run further steps inside the core's own call, so steps nest. A broken rule throws
 * Violation, which RunSchedule turns into the result.
 */
#include "sim/World.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/BrenlowCore.h"
#include "core/DeviceChoice.h"
#include "core/EventQueue.h"
#include "core/Protocol.h"
#include "fake/FakeMidiServices.h"
#include "support/HexText.h"
#include "support/TempDir.h"

namespace brenlow::sim {

namespace {

using namespace std::chrono_literals;
using Clock = CBrenlowCore::Clock;
using Ms = std::chrono::milliseconds;
using test::FakeMidiServices;

constexpr const char* kUnit = "Unit Port";
// Compared with the status line as a whole, so it has to match the core's success text to the
// letter.
constexpr const char* kDoneText = "Download Completed Successfully...Press Escape to quit";

// An invariant broken: unwinds the run to RunSchedule.
struct Violation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// splitmix64: the same numbers from a seed on every machine and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : m_s(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (m_s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An empty range gives 0 without taking a number from the generator; Below(1) also gives 0 but
  // does take one. Adding or dropping a draw shifts the ones after it, so a known seed then plays
  // another schedule.
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: Between(1, 5) is 1 + Below(5), which gives 1 to 5.
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  std::uint64_t m_s;
};

// Writes a key as "Unit Port#0". OnHostMessage compares this text with the destination the fake
// reports, so the two forms have to agree; with no output chosen, "(none)" makes a send fail rule
// (a).
std::string KeyText(const std::optional<DeviceKey>& key) {
  return key ? key->name + "#" + std::to_string(key->occurrence) : std::string("(none)");
}

bool UnderWay(TransferPhase p) { return p == TransferPhase::Requested || p == TransferPhase::Sending; }
// The phases whose status line is an outcome the user must get to see. Idle belongs neither here
// nor to UnderWay, so entering it records no outcome.
bool Ended(TransferPhase p) {
  return p == TransferPhase::Done || p == TransferPhase::Failed || p == TransferPhase::Stalled ||
         p == TransferPhase::PastEnd || p == TransferPhase::LinkLost;
}

// The files the user may choose: one that passes the check, one that does not.
const std::string& GoodHex() {
  // Two data records of four bytes and an end record. Characters sent are checked by their
  // position in this text, and the drawn failure after record 1 or 2 fits its two data records.
  static const std::string text = test::Record(0, 0, {1, 2, 3, 4}) +
                                  test::Record(0, 4, {5, 6, 7, 8}) + test::Record(1, 0, {});
  return text;
}
// The bytes 04 00 00 00 01 02 03 04 add up to 0x0E, whose two's complement is F2; the record says
// F1.
const std::string kBadHex = ":0400000001020304F1\r\n";  // a wrong checksum

// SimDisplay calls into World and World holds a SimDisplay by value, so the three methods that run
// steps are defined after World.
class World;

// The status line, the bar and the modal boxes, as a face would show them; a
// modal box runs the world's other steps while it is open, as a modal loop does.
class SimDisplay : public IDisplay {
 public:
  explicit SimDisplay(World& w) : m_world(w) {}
  std::string status = "Select Interface";
  bool questionOpen = false;
  // Set by the core through WithdrawQuestion while AskYesNo is still running; ModalSteps then
  // stops early.
  bool questionWithdrawn = false;
  void SetStatusText(const std::string& text) override { status = text; }
  void ProgressSetPos(std::int64_t) override {}
  void ProgressSetRange(std::int64_t, std::int64_t) override {}
  void ProgressSetStep(int) override {}
  void ProgressStepIt(std::uint64_t) override {}
  void ShowMessageBox(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void CheckReading(std::uint64_t, std::uint64_t) override;
  void WithdrawQuestion() override { questionWithdrawn = true; }

 private:
  World& m_world;
};

// The main window's queue: each posted message remembers the input port whose
// callback posted it.
struct Posted {
  unsigned int msg;
  std::uintptr_t wParam;
  std::uintptr_t port;
};
class SimQueue : public IMainWindow {
 public:
  std::deque<Posted> queue;
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t) override {
    // The port is noted at posting time, because by the time the message is dispatched that port
    // may have been closed or replaced. OnHostMessage uses it to tell the transfer's input from an
    // older one.
    queue.push_back({msg, wParam, FakeMidiServices::CallbackPort()});
  }
};

// The model unit: a loader on "Unit Port" that acts only at its next moment
// on the virtual clock. Its behaviour is drawn from the seed.
struct UnitModel {
  // The usual path is WaitStart, Confirming, WaitGo, Asking, Over. A second confirmation leads
  // from Asking back to WaitGo, a new start request from Asking or Over to Confirming, and Away
  // holds while the ports are gone.
  enum State { WaitStart, Confirming, WaitGo, Asking, Over, Away } state = WaitStart;
  // Behaviour.
  int confirmMs = 5;         // -1: never confirms
  int answerMs = 2;          // between a character and the next request
  // This count, pauseAt and reconfirmAt are compared after a character has been added, when the
  // count is at least 1, so a drawn 0 has the same effect as -1.
  int silentAfter = -1;      // falls silent for good after this many characters
  int pauseAt = -1, pauseMs = 0;  // pauses once, then goes on
  int failAfterRecords = -1;
  int extraRequests = 0;     // requests past the end record
  int reconfirmAt = -1;
  int noisePercent = 0;
  int rebootAfterEndMs = -1;  // its ports go and come back after the end
  // Progress.
  std::string received;       // characters of the current pass
  // Goes up with each request sent and down with each character received. A character that arrives
  // while it is 0 was not asked for.
  int outstanding = 0;        // requests not yet answered
  int records = 0;
  bool saidDone = false;
  bool reconfirmed = false, paused = false;
  std::optional<Clock::time_point> due;
  // Goes with due: one pending action at a time, and scheduling another replaces it.
  enum Action { None, Confirm, Request, Done, Failed, PastEnd, Return } next = None;
};

class World {
 public:
  // Whether events run during a file check comes from a second generator with its own seed. It
  // takes nothing from m_rng, so the Plain and Full variants of one seed start from the same
  // draws.
  World(std::uint64_t seed, bool trace, Variant variant)
      : m_rng(seed),
        m_trace(trace),
        m_eventsDuringCheck(variant == Variant::Full && Rng(seed ^ 0xC4EC4EC4EC4EC4ECull).Chance(50)),
        m_display(*this) {
    m_good = m_dir.Write("good.hex", GoodHex());
    m_bad = m_dir.Write("bad.hex", kBadHex);
    // The unit stands at index 2 among the outputs and 1 among the inputs, so an index carried
    // from one side to the other reaches a different device.
    m_mm.outDevices = {{"Zed Synth"}, {"Alpha"}, {kUnit}};
    m_mm.inDevices = {{"Keyboard"}, {kUnit}, {"Zed In"}};
    m_core = std::make_unique<CBrenlowCore>(m_mm, m_display);
    // Set before the first step, so that the core's time and the world's schedule run on the same
    // virtual clock.
    m_core->SetClock([this] { return m_now; });
    m_choice = std::make_unique<DeviceChoice>(*m_core);
    m_mm.onShortMsgTo = [this](const std::string& to, midi::DWORD msg) { OnHostMessage(to, msg); };
    DrawUnit();
    m_choice->Relist();  // the lists as the dialog opens
    m_relistDue = m_now + Ms(1500);
  }

  int Run() {
    const int budget = m_rng.Between(60, 700);
    // m_steps counts these outer steps only; those run inside a box or question are not added.
    for (m_steps = 0; m_steps < budget && !m_ended; ++m_steps) Step(true);
    if (!m_ended) Quiesce();
    if (!m_ended) {
      // The last attempt to leave answers Yes if it is asked about a transfer.
      m_answer = true;
      TryLeave("Esc at the end", true);
    }
    // If that attempt did not end the dialog, it ends here without a new question. Leave still
    // fails when a transfer is under way and TryLeave saw no question.
    if (!m_ended) Leave("Esc at the end", true);
    // The choice refers to the core, so it goes first. Both are destroyed before the ports are
    // looked at, which makes the core's own clean-up part of what rule (g) tests.
    m_choice.reset();
    m_core.reset();
    // (g) the dialog has ended: no port stays open.
    if (m_mm.OutputOpen() || m_mm.InputOpen()) Fail("(g) a MIDI port is still open after the dialog ended");
    return m_steps;
  }

  // A modal box or question runs the world's steps, but not the user's.
  void ModalSteps(int n, bool question) {
    for (int i = 0; i < n && !m_ended; ++i) {
      // A withdrawn question closes at once, without using up the steps drawn for it.
      if (question && m_display.questionWithdrawn) return;
      Step(false);
      // Treats any yes/no question as the stop question: the core has to withdraw it within the
      // very step that ends the transfer. A question asked with no transfer under way would fail
      // here after its first step.
      if (question && m_display.questionOpen && !m_display.questionWithdrawn &&
          !UnderWay(m_core->Phase()))
        Fail("(d) the stop question is still open after the transfer ended");
    }
  }
  void CheckReadingStep() {
    // The dialog refreshes its controls between the blocks of a check: a
    // button that is disabled loses the focus.
    if (!m_core->UpdateEnabled() && m_focus == Focus::Update) m_focus = Focus::Cancel;
    // ... and handles what is queued meanwhile: the unit, the devices, timers.
    if (m_eventsDuringCheck) ModalSteps(m_rng.Below(3), false);
  }
  bool NextAnswer() { return m_answer; }
  Rng& R() { return m_rng; }
  void Trace(const std::string& s) {
    if (m_trace) std::fprintf(stderr, "  [%lld ms] %s\n", static_cast<long long>(Elapsed()), s.c_str());
  }
  // Often called from inside the core, by way of OnHostMessage or a modal step. The exception then
  // unwinds through the core's frames too, and a catch-all on that path would hide the violation.
  [[noreturn]] void Fail(const std::string& what) {
    std::ostringstream s;
    s << what << " (step " << m_steps << ", " << Elapsed() << " ms, status \"" << m_display.status
      << "\")";
    throw Violation(s.str());
  }

 private:
  enum class Focus { Cancel, Update, List };
  // Says what the core is being called for. A start request is allowed only in Press and an answer
  // to the unit only in Dispatch; the timers fired in Advance set no context of their own.
  enum class Ctx { None, Press, Dispatch, User };

  long long Elapsed() const { return std::chrono::duration_cast<Ms>(m_now - kEpoch).count(); }

  // Writes the optional traits only when their chance comes up, so it needs a fresh UnitModel or
  // the old traits stay. It also draws the user's next answer.
  void DrawUnit() {
    UnitModel& u = m_unit;
    // One unit in ten does not confirm. Of the other 90%, a fifth (18% of all) takes 3 to 14 s and
    // the rest (72%) 1 to 40 ms.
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
    m_answer = m_rng.Chance(50);
  }

  // --- the scheduler -------------------------------------------------------

  void Step(bool userMayAct) {
    // With messages waiting, 45 in 100 steps dispatch, 20 are the user's, 7 change devices and 28
    // pass time. With an empty queue the user gets 65. Where the user may not act, that share
    // falls to the device changes: 27 with messages waiting, 72 without.
    const int r = m_rng.Below(100);
    if (!m_queue.queue.empty() && r < 45) {
      Dispatch();
    } else if (userMayAct && r < 65) {
      UserAction();
    } else if (r < 72) {
      DeviceEvent();
    } else {
      // Short waits of up to 30 ms make up 70%, waits of 0.1 to 3 s 25%, and waits of 5 to 20 s
      // the last 5%.
      const int t = m_rng.Below(100);
      Advance(t < 70 ? Ms(m_rng.Between(1, 30)) : t < 95 ? Ms(m_rng.Between(100, 3000))
                                                       : Ms(m_rng.Between(5000, 20000)));
    }
    CheckAfterStep();
  }

  // Lets virtual time pass, firing what falls due on the way, in time order.
  void Advance(Ms dt) {
    // Called with 4000 ms when a re-list is due in 1500, it fires re-lists at 1500 and 3000, finds
    // the next at 4500 beyond the target and stops there.
    const Clock::time_point target = m_now + dt;
    for (;;) {
      // The re-list is always due at some time, so next has a value. The comparisons below are
      // strict: at equal times the re-list goes before the unit, and the unit before the stall
      // timer.
      std::optional<Clock::time_point> next = m_relistDue;
      int which = 0;
      if (m_unit.due && *m_unit.due < *next) next = m_unit.due, which = 1;
      if (const auto stall = m_core->StallDeadline(); stall && *stall < *next) next = stall, which = 2;
      if (*next > target) break;
      // Something already overdue fires at the present moment; firing it does not turn the clock
      // back.
      m_now = std::max(m_now, *next);
      if (which == 0) {
        m_relistDue = m_now + Ms(1500);
        Trace("re-list");
        m_choice->Relist();
      } else if (which == 1) {
        UnitAct();
      } else {
        Trace("stall timer");
        m_core->CheckStall(m_now);
      }
      CheckAfterStep();
      if (m_ended) return;
    }
    m_now = target;
  }

  void Dispatch() {
    const Posted p = m_queue.queue.front();
    // Taken off the queue before the core sees it, since a box opened by the core may dispatch
    // again and must find the next message, not this one.
    m_queue.queue.pop_front();
    const TransferPhase before = m_core->Phase();
    const std::size_t starts = p.msg == WM_DEVICE_GONE ? m_mm.CallsStartingWith("midiInStart").size() : 0;
    Trace("dispatch " + std::to_string(p.msg) + " from port " + std::to_string(p.port));
    // A modal loop may dispatch in the middle of a user's action: what that
    // action was doing goes on afterwards.
    const Ctx outerCtx = m_ctx;
    // The message is saved along with the context, because OnHostMessage judges an answer by both.
    // Without this, an answer sent after a nested dispatch would be checked against the wrong
    // message.
    const Posted outerMsg = m_ctxMsg;
    m_ctx = Ctx::Dispatch;
    m_ctxMsg = p;
    m_core->DispatchDeviceMessage(p.msg, p.wParam);
    m_ctx = outerCtx;
    m_ctxMsg = outerMsg;
    // A rise in the number of midiInStart calls during the dispatch shows that the notice led to
    // one.
    if (p.msg == WM_DEVICE_GONE && m_mm.CallsStartingWith("midiInStart").size() != starts)
      Fail("(c) a port-gone notice started an input port");
    // A message its phase expects shows the unit alive.
    const bool expected =
        p.msg == WM_DEVICE_NEXT_BYTE ? before == TransferPhase::Sending : UnderWay(before);
    // The range test takes the unit's message ids to lie between WM_DEVICE_CONFIRMED and
    // WM_DEVICE_FAILED. The phase is tested again after the dispatch, since a message that ended
    // the transfer has its own text.
    if (expected && p.msg >= WM_DEVICE_CONFIRMED && p.msg <= WM_DEVICE_FAILED && m_transfer.active &&
        p.port == m_transfer.inPort && UnderWay(m_core->Phase()) &&
        (m_display.status == texts::kWaitConfirmation || m_display.status == texts::kWaitRequest))
      Fail("(e) the unit spoke again and the warning that it is silent stays");
    // m_transfer.active still tells of the transfer that this message may just have ended, because
    // it is cleared in CheckAfterStep and not by the core.
    if (p.msg == WM_DEVICE_DONE && UnderWay(before) && m_transfer.active &&
        p.port == m_transfer.inPort && m_display.status != kDoneText)
      Fail("(d) the unit said done on the transfer's input, and success is not shown");
  }

  // --- the user --------------------------------------------------------------

  void Pick(DeviceChoice::Side side) {
    const auto& rows = m_choice->Rows(side);
    int row = -1;
    // With the unit listed, 60% of picks take it. Of the other 40%, 8% (3.2% of all) choose
    // nothing, row -1, and the rest take a random row, which may again be the unit's. An empty
    // list gives -1.
    const auto unitRow = std::find(rows.begin(), rows.end(), DeviceKey{kUnit, 0});
    if (unitRow != rows.end() && m_rng.Chance(60)) row = static_cast<int>(unitRow - rows.begin());
    else if (!rows.empty() && !m_rng.Chance(8)) row = m_rng.Below(static_cast<int>(rows.size()));
    Trace(std::string("pick ") + (side == DeviceChoice::Out ? "out" : "in") + " row " +
          std::to_string(row) + (row >= 0 ? " " + KeyText(rows[static_cast<std::size_t>(row)]) : ""));
    m_choice->Pick(side, row);
    m_focus = Focus::List;
  }

  void PressUpdate() {
    Trace("press Update");
    // What the user sees before the press: both devices and a file chosen,
    // and the file one that passes.
    m_pressOk = m_choice->Chosen(DeviceChoice::Out) && m_choice->Chosen(DeviceChoice::In) &&
                m_file == m_good;
    // m_pressOk was settled before this call, as steps run during the check can alter the lists. A
    // nested dispatch switches the context and puts Press back, so a start request sent afterwards
    // still counts as part of the press.
    m_ctx = Ctx::Press;
    m_core->OnUpdateFirmware();
    m_ctx = Ctx::None;
    if (!m_core->UpdateEnabled() && m_focus == Focus::Update) m_focus = Focus::Cancel;
  }

  // Esc, Cancel, the close box, Enter in a list: the dialog ends when the
  // user agrees; `closeSequence` is false for Enter's OK path.
  void TryLeave(const char* how, bool closeSequence) {
    Trace(std::string("leave by ") + how);
    // Only a question asked during this attempt counts as the user's consent; one from an earlier
    // attempt must not excuse leaving now.
    m_asked = false;
    if (!m_core->ConfirmAbandon()) return;
    Leave(how, closeSequence);
  }
  void Leave(const char* how, bool closeSequence) {
    if (UnderWay(m_core->Phase()) && !m_asked)
      Fail(std::string("the dialog ended by ") + how + " with a transfer under way, unasked");
    // The stop is requested on both ways out, while OnCancel belongs to the closing ways only;
    // Enter in a list ends without it.
    m_core->RequestStop();
    if (closeSequence) m_core->OnCancel();
    m_ended = true;
  }

  void UserAction() {
    m_outcome.reset();  // the user acts: the outcome shown may go
    m_ctx = Ctx::User;
    const int r = m_rng.Below(100);
    if (r < 18) Pick(DeviceChoice::Out);
    else if (r < 36) Pick(DeviceChoice::In);
    else if (r < 46) {
      // Eight in ten choices are the good file, one the file with the wrong checksum and one no
      // file, passed as index -1 with an empty path.
      const int f = m_rng.Below(10);
      m_file = f < 8 ? m_good : f < 9 ? m_bad : std::string();
      Trace("choose file " + m_file);
      m_core->OnSelchangeFile(m_file.empty() ? -1 : 0, m_file);
      m_focus = Focus::List;
    } else if (r < 70) {
      m_focus = Focus::Update;
      PressUpdate();
    } else if (r < 80) {
      // Enter presses the focused button; in a list it is the OK path.
      Trace("Enter");
      if (m_focus == Focus::Update) PressUpdate();
      else if (m_focus == Focus::Cancel) TryLeave("Enter on Cancel", true);
      else TryLeave("Enter in a list", false);
    } else if (r < 84) {
      TryLeave(m_rng.Chance(50) ? "Esc" : "the close box", true);
    } else if (r < 92) {
      const int f = m_rng.Below(3);
      m_focus = f == 0 ? Focus::Cancel : f == 1 ? Focus::Update : Focus::List;
      if (m_focus == Focus::Update && !m_core->UpdateEnabled()) m_focus = Focus::Cancel;
    } else {
      Trace("the user leaves for a while");
      // Time that merely passes is not a user's action, so what the core sends during it must not
      // count as one.
      m_ctx = Ctx::None;
      Advance(Ms(m_rng.Between(5000, 40000)));
    }
    m_ctx = Ctx::None;
    // Drawn once the action is over, so the answer to a question is fixed before the question is
    // asked.
    m_answer = m_rng.Chance(50);
    // An outcome that came while the action waited in a modal loop, and the
    // action itself then changed the status line: the user acted after it.
    if (m_outcome && m_display.status != *m_outcome) m_outcome.reset();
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
    // "unit port" differs from the unit's name in case alone and must be kept apart from it. Names
    // already present can be added again, which gives several devices of one name.
    static const char* const kPool[] = {"AAA Early", "Alpha", "Keyboard", "Mixer", "unit port",
                                        "Zed Synth"};
    const int r = m_rng.Below(100);
    if (r < 25) {
      const std::string name = kPool[m_rng.Below(6)];
      Trace("device added: " + name);
      AddDevice(name, m_rng.Chance(70), m_rng.Chance(70));
    } else if (r < 45) {
      std::vector<std::string> names;
      // The unit is left out: its ports go through UnitGoesAndComesBack, which keeps the model's
      // state in step with the lists. A device on both sides is entered twice and so is twice as
      // likely to be drawn.
      for (const auto& d : m_mm.outDevices) if (d.name != kUnit) names.push_back(d.name);
      for (const auto& d : m_mm.inDevices) if (d.name != kUnit) names.push_back(d.name);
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
      // Same channel and controller as the unit's own codes, so only the port tells the two apart.
      m_mm.DeliverFrom("Keyboard", midi::PackShortMsg(0xB0, 11, m_rng.Chance(50) ? 127 : 90));
    }
  }

  // A new order, in which devices of one name keep theirs (the fake's and the
  // lists' "which of that name" would otherwise swap under an open port).
  void Reorder(std::vector<FakeMidiServices::Device>& list) {
    std::vector<FakeMidiServices::Device> shuffled = list;
    for (std::size_t i = shuffled.size(); i > 1; --i)
      std::swap(shuffled[i - 1], shuffled[static_cast<std::size_t>(m_rng.Below(static_cast<int>(i)))]);
    // Only the order of names is taken from the shuffle. If the list is first A, B, second A and
    // the shuffle gives second A, first A, B, the slots read A, A, B and are filled as first A,
    // second A, B.
    std::vector<std::string> slots;
    for (const auto& d : shuffled) slots.push_back(d.name);
    std::map<std::string, std::size_t> taken;
    std::vector<FakeMidiServices::Device> out;
    for (const std::string& name : slots) {
      std::size_t seen = 0;
      for (const auto& d : list) {
        if (d.name != name) continue;
        if (seen++ == taken[name]) {
          out.push_back(d);
          break;
        }
      }
      ++taken[name];
    }
    list = out;
  }

  void UnitGoesAndComesBack(int awayMs) {
    // A unit already away keeps its return time; going again would push it back.
    if (m_unit.state == UnitModel::Away) return;
    Trace("the unit's ports go, back in " + std::to_string(awayMs) + " ms");
    m_mm.Vanish(kUnit);
    m_unit.state = UnitModel::Away;
    // Replaces whatever the unit was about to do, so nothing of the old pass is sent once the
    // ports are back.
    m_unit.next = UnitModel::Return;
    m_unit.due = m_now + Ms(awayMs);
  }

  // --- the unit ----------------------------------------------------------------

  void UnitSend(midi::DWORD msg) { m_mm.DeliverFrom(kUnit, msg); }

  void Schedule(UnitModel::Action a, int ms) {
    m_unit.next = a;
    m_unit.due = m_now + Ms(ms);
  }

  void UnitAct() {
    UnitModel& u = m_unit;
    const auto action = u.next;
    // Cleared before the action runs, because ending the unit may schedule something new that must
    // not be wiped afterwards.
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
          // Another controller, another channel and a note: none of them is a code of the unit's.
          // They do not raise outstanding, so a character sent in answer to one is caught as not
          // asked for.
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
        // These requests are not counted in outstanding, as no answer is due: after the whole
        // file, OnHostMessage fails a further character as past the file's end.
        for (int i = 0; i < u.extraRequests; ++i) UnitSend(cc(CODE_NEXT_BYTE));
        UnitSend(cc(CODE_DONE));
        u.saidDone = true;
        // Compares all characters of the pass, not just their number; success may be shown only
        // when this held at the moment the unit said done.
        m_doneAfterWhole = u.received == GoodHex();
        UnitEnds();
        break;
      case UnitModel::Done:
        Trace("unit done");
        UnitSend(cc(CODE_DONE));
        u.saidDone = true;
        m_doneAfterWhole = u.received == GoodHex();
        UnitEnds();
        break;
      case UnitModel::Failed:
        Trace("unit failed");
        UnitSend(cc(CODE_FAILED));
        UnitEnds();
        break;
      case UnitModel::Return:
        Trace("the unit's ports are back");
        AddDevice(kUnit, true, true);
        // A unit that comes back has forgotten its pass: it waits for a start request and has
        // newly drawn behaviour.
        u = UnitModel{};
        DrawUnitKeepingChance();
        break;
      case UnitModel::None: break;
    }
  }
  void DrawUnitKeepingChance() {
    // DrawUnit draws an answer too. The draw is taken but its result dropped, so the unit's return
    // does not change what the user is going to say.
    const bool answer = m_answer;
    DrawUnit();
    m_answer = answer;
  }
  void UnitEnds() {
    m_unit.state = UnitModel::Over;
    if (m_unit.rebootAfterEndMs >= 0) {
      const int at = m_unit.rebootAfterEndMs;
      // Cleared so that a second end of the same unit does not plan another reboot.
      m_unit.rebootAfterEndMs = -1;
      m_unit.next = UnitModel::None;
      // Its loader ends: the ports go, and come back as the application's.
      Schedule(UnitModel::None, at);
      // CheckAfterStep acts on this moment. The empty action scheduled for the same time is there
      // to make Advance stop at it and not pass over it.
      m_unitRebootAt = m_now + Ms(at);
    }
  }

  // The unit receives what the host sent to its port.
  void UnitReceives(std::uint8_t v) {
    UnitModel& u = m_unit;
    if (u.state == UnitModel::Away) return;
    // A start request repeated before the file flows (the user pressed
    // Update again) finds the loader already answering it.
    if (v == CODE_START && (u.state == UnitModel::Confirming || u.state == UnitModel::WaitGo)) return;
    // Reached from waiting, asking or over: the unit drops its pass and starts again from the
    // first character.
    if (v == CODE_START) {
      Trace("unit gets the start request");
      u.state = UnitModel::Confirming;
      u.received.clear();
      u.outstanding = 0;
      u.records = 0;
      u.saidDone = false;
      // A unit that does not confirm also loses its pending action; otherwise a request planned in
      // the previous pass would still go out.
      if (u.confirmMs >= 0) Schedule(UnitModel::Confirm, u.confirmMs);
      else u.due.reset(), u.next = UnitModel::None;
      return;
    }
    if (u.state == UnitModel::WaitGo && v == CODE_GO) {
      u.state = UnitModel::Asking;
      // Each go starts the file from its beginning, in step with m_transfer.pos, which
      // OnHostMessage sets back to 0 on the same message.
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
      if (m_transfer.inDevice != kUnit) return;
      Fail("(c) the unit got " + std::to_string(v) + " without having asked for it");
    }
    --u.outstanding;
    u.received.push_back(static_cast<char>(v));
    const int n = static_cast<int>(u.received.size());
    // Returns before anything is scheduled, so no further request or code follows and only the
    // stall timer can tell.
    if (n == u.silentAfter) {
      u.state = UnitModel::Over;
      return;
    }
    if (!u.reconfirmed && n == u.reconfirmAt) {
      u.reconfirmed = true;
      // The unit behaves as if just started: it confirms again and takes no character until the
      // host has sent another go, after which the file starts over.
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
      // Finds the start of the record just completed. Its first nine characters ":00000001" mean
      // length 00, address 0000 and type 01, the end record, which is not counted in records.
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
    // The status is in the lowest byte, the controller in the next and the value above them: B0 08
    // 41 arrives as 0x4108B0, whose low 16 bits are 0x08B0, and shifting by 16 leaves 0x41.
    if ((msg & 0xFFFF) != 0x08B0) Fail("a host message that is not controller 8");
    const auto v = static_cast<std::uint8_t>(msg >> 16);
    // Read afresh for each message, so a send that follows a changed choice is held against what
    // the list shows now.
    const std::string shown = KeyText(m_choice->Chosen(DeviceChoice::Out));
    if (to != shown) Fail("(a) " + std::to_string(v) + " went to " + to + " while the list shows " + shown);
    if (v == CODE_START) {
      if (m_ctx != Ctx::Press) Fail("(b) a start request outside a press of Update");
      if (!m_pressOk) Fail("(b) a start request without every choice made and the file passing");
      m_doneAfterWhole = false;
      const auto in = m_choice->Chosen(DeviceChoice::In);
      // The input handle is read while the start request is leaving, so the transfer's input must
      // already be open by then. Later answers are matched against this port.
      m_transfer = {true, to, reinterpret_cast<std::uintptr_t>(m_core->m_hMidiIn), 0,
                    in ? in->name : std::string()};
      if (to == std::string(kUnit) + "#0") UnitReceives(v);
      return;
    }
    if (!m_transfer.active) Fail("(c) " + std::to_string(v) + " sent after the transfer ended");
    if (m_core->StopRequested()) Fail("(c) sent after the user asked to stop");
    // This ties each character to a single message from the transfer's own input: one sent by a
    // timer, a press or a replaced port fails.
    if (m_ctx != Ctx::Dispatch || m_ctxMsg.port != m_transfer.inPort)
      Fail("(c) an answer to a message that is not from the transfer's input");
    if (to != m_transfer.out) Fail("(a) the transfer's answer went to another device");
    if (m_ctxMsg.msg == WM_DEVICE_CONFIRMED && v == CODE_GO) {
      // A repeated confirmation is allowed and sends the file again from its first character.
      m_transfer.pos = 0;
    } else if (m_ctxMsg.msg == WM_DEVICE_NEXT_BYTE) {
      // The end is tested before the text is indexed with the position.
      if (m_transfer.pos >= GoodHex().size()) Fail("(c) a character past the file's end");
      if (GoodHex()[m_transfer.pos] != static_cast<char>(v)) Fail("(c) a character out of file order");
      ++m_transfer.pos;
    } else {
      Fail("(c) " + std::to_string(v) + " in answer to message " + std::to_string(m_ctxMsg.msg));
    }
    if (to == std::string(kUnit) + "#0") UnitReceives(v);
  }

  void CheckAfterStep() {
    if (m_unitRebootAt && m_now >= *m_unitRebootAt) {
      m_unitRebootAt.reset();
      UnitGoesAndComesBack(m_rng.Between(300, 4000));
    }
    const TransferPhase phase = m_core->Phase();
    // Cleared after the step and not by the core, so a character sent in a later step fails rule
    // (c).
    if (!UnderWay(phase)) m_transfer.active = false;
    if (UnderWay(phase) && !(m_mm.OutputOpen() && m_mm.InputOpen()))
      Fail("(e) a transfer counts as under way with its ports closed");
    if (m_display.status == kDoneText && !(m_doneAfterWhole && m_transfer.pos == GoodHex().size()))
      Fail("(d) success shown, and the unit did not say done after the whole file");
    // Compared before a new outcome is recorded, so an ending that overwrites an earlier, still
    // unseen one is reported too.
    if (m_outcome && m_display.status != *m_outcome)
      Fail("(d) the outcome \"" + *m_outcome + "\" was replaced before the user acted");
    // Recorded only when the phase changes to an ended one, with the text shown at that moment.
    if (Ended(phase) && phase != m_lastPhase) m_outcome = m_display.status;
    m_lastPhase = phase;
  }

  // (e) With the user and the devices still, the world settles within bounded
  // virtual time into a state the user is told about.
  void Quiesce() {
    Trace("quiesce");
    // At 250 ms a round, 480 rounds of waiting reach the 120 s limit and the next one passes it.
    // The cap of 4000 rounds bounds a world that keeps posting messages without time moving on.
    const long long limit = Elapsed() + 120000;
    for (int i = 0; i < 4000 && !m_ended; ++i) {
      if (!m_queue.queue.empty()) Dispatch();
      else Advance(Ms(250));
      CheckAfterStep();
      if (Elapsed() > limit) break;
    }
    Advance(Ms(30000));
    while (!m_queue.queue.empty()) {
      Dispatch();
      CheckAfterStep();
    }
    const std::string& s = m_display.status;
    if (UnderWay(m_core->Phase())) {
      // A transfer may still wait at the end, for a unit that does not confirm for instance, but
      // then one of the two waiting texts must be shown.
      if (s != texts::kWaitConfirmation && s != texts::kWaitRequest)
        Fail("(e) a silent transfer, and the user is not told it waits");
    } else if (s == "Programming" || s == "Request Confirmed.......!" || s == "Writing Record") {
      Fail("(e) the transfer is over and the status line still says it runs");
    }
  }

  // An hour past the clock's zero, so a default-constructed time point is not mistaken for the
  // present.
  static constexpr Clock::time_point kEpoch{std::chrono::hours(1)};

  Rng m_rng;
  bool m_trace;
  bool m_eventsDuringCheck;
  test::TempDir m_dir;
  std::string m_good, m_bad, m_file;
  FakeMidiServices m_mm;
  SimDisplay m_display;
  SimQueue m_queue;
  // Declared after the queue it refers to and before the core, so on unwinding the core goes
  // first, then this scope, then the queue.
  MainWindowScope m_registered{m_queue};
  std::unique_ptr<CBrenlowCore> m_core;
  std::unique_ptr<DeviceChoice> m_choice;
  Clock::time_point m_now = kEpoch;
  Clock::time_point m_relistDue;
  UnitModel m_unit;
  std::optional<Clock::time_point> m_unitRebootAt;
  struct {
    bool active = false;
    // Holds the KeyText form, name and occurrence, whereas inDevice holds the bare name.
    std::string out;
    std::uintptr_t inPort = 0;
    std::size_t pos = 0;
    std::string inDevice;
  } m_transfer;
  Ctx m_ctx = Ctx::None;
  Posted m_ctxMsg{};
  bool m_pressOk = false;
  bool m_doneAfterWhole = false;  // the unit said done after the whole file, since the last start
  bool m_asked = false;
  bool m_answer = false;
  bool m_ended = false;
  Focus m_focus = Focus::Cancel;
  std::optional<std::string> m_outcome;
  TransferPhase m_lastPhase = TransferPhase::Idle;
  int m_steps = 0;

  friend class SimDisplay;
 public:
  void MarkAsked() { m_asked = true; }
};

void SimDisplay::ShowMessageBox(const std::string& text) {
  m_world.Trace("box: " + text);
  // Between 0 and 3 steps: a box may close at once or stay while messages, devices and time go on.
  m_world.ModalSteps(m_world.R().Below(4), false);
}

bool SimDisplay::AskYesNo(const std::string& text) {
  m_world.Trace("asked: " + text);
  m_world.MarkAsked();
  const bool answer = m_world.NextAnswer();
  questionOpen = true;
  questionWithdrawn = false;
  m_world.ModalSteps(m_world.R().Below(12), true);
  questionOpen = false;
  m_world.Trace(std::string("answered ") + (answer ? "Yes" : "No"));
  // A withdrawn question still returns the drawn answer, Yes included, so it is for the caller to
  // see whether the transfer it asked about is still there.
  return answer;
}

void SimDisplay::CheckReading(std::uint64_t, std::uint64_t) { m_world.CheckReadingStep(); }

}  // namespace

RunResult RunSchedule(std::uint64_t seed, bool trace, Variant variant) {
  RunResult result;
  try {
    World world(seed, trace, variant);
    // Set only when the run reaches its end; after a violation the step number stands in the
    // message.
    result.steps = world.Run();
  } catch (const Violation& v) {
    // Violation derives from std::exception, so its handler has to come first or a broken
    // invariant would be reported as a crash.
    result.ok = false;
    result.violation = v.what();
  } catch (const std::exception& e) {
    result.ok = false;
    result.violation = std::string("(f) the program would crash: ") + e.what();
  }
  return result;
}

}  // namespace brenlow::sim
