/*
 * Plays one run of the `update` command per seed against a simulated unit and checks that the exit
 * status fits what happened. CliWorld is the command's window, clock and wait as well as the unit
 * at the far end of the fake MIDI layer. Virtual time moves only inside Wait, which runs timed
 * events until a message is queued or the deadline comes. Sends by the command reach OnHostMessage
 * directly, and the unit's replies are scheduled as further events. DrawWorld has to come before
 * the command runs, and CheckOutcome after it. RunCliSchedule turns a broken rule into a failed
 * result.
 */
#include "sim/CliWorld.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/UpdateLoop.h"
#include "core/Protocol.h"
#include "fake/FakeMidiServices.h"
#include "support/HexText.h"
#include "support/TempDir.h"

namespace brenlow::sim {

namespace {

using Clock = cli::IUpdateWaits::Clock;
using Ms = std::chrono::milliseconds;
using test::FakeMidiServices;

constexpr const char* kUnit = "Unit Port";
// This text and the next are searched for in the command's error output by CheckOutcome, so a
// change of wording there has to be made here too.
constexpr const char* kStopText = "since this process was stopped";
constexpr const char* kBlameText = "the unit stopped answering";

// A type of its own, so that RunCliSchedule catches broken rules and lets other exceptions
// through.
struct Violation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Numbers from a seed, the same on every machine and library: the engine
// gives the same numbers in every standard library, and no library
// distribution is used.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : m_engine(seed ^ 0xC11C11C11C11C11Cull) {}
  // For n <= 0 the engine is not advanced, so such a call leaves the later numbers of the seed as
  // they were.
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(m_engine() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: Between(1, 3) is 1 + Below(3), which gives 1, 2 or 3.
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  std::mt19937_64 m_engine;
};

// Standard output that takes `room` bytes and then refuses every byte, as a
// full disk or a reader that left; unlimited when `room` is negative.
struct OutputBuf : std::streambuf {
  // Counts down to 0 and stays there. A negative value is never counted down, which keeps it
  // unlimited.
  long room = -1;
  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (room == 0) return traits_type::eof();
    if (room > 0) --room;
    return c;
  }
  // Takes what still fits. A count short of n makes the stream set its badbit, which is how the
  // command can notice the loss: with 5 bytes of room and 8 to write, 5 are taken and the stream
  // fails.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    if (room < 0) return n;
    const std::streamsize take = std::min<std::streamsize>(n, room);
    room -= static_cast<long>(take);
    return take;
  }
};

// What the user typed as a port, and which device it names by the rules the
// user reads in --help: a plain number is the device listed under it;
// otherwise the whole name, else a part of one name, any case.
struct PortOracle {
  enum Result { Found, NotFound, Ambiguous } result = NotFound;
  std::string name;
};
// Works out separately from the command which device an argument names, so that the two can be
// compared. The name is filled in only for Found; otherwise it stays empty and equals no device's
// name.
PortOracle Expect(const std::vector<FakeMidiServices::Device>& devices, const std::string& arg) {
  PortOracle o;
  // Digits alone are a device number and never fall back to names: "3" is the device at index 3 or
  // nothing, even though "Zed 3" contains it.
  if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
    const auto n = std::stoul(arg);
    if (n < devices.size()) o = {PortOracle::Found, devices[n].name};
    return o;
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> whole, part;
  for (const auto& d : devices) {
    if (d.name == arg) whole.push_back(d.name);
    if (lower(d.name).find(lower(arg)) != std::string::npos) part.push_back(d.name);
  }
  // A whole name, compared with its case, beats partial hits. "unit" is nobody's whole name and is
  // part of both "MIDIOUT2 (Unit)" and "Unit Port", so it is ambiguous while both are listed.
  const auto& hits = whole.empty() ? part : whole;
  if (hits.size() == 1) o = {PortOracle::Found, hits.front()};
  if (hits.size() > 1) o.result = PortOracle::Ambiguous;
  return o;
}

// Good for a single Run: the unit's state, the clock and the flags are not reset. The scheduled
// events hold `this`, so the object has to stay where it is while they are pending.
class CliWorld final : public cli::IUpdateWaits, public IMainWindow {
 public:
  CliWorld(std::uint64_t seed, bool trace) : m_draw(seed), m_trace(trace) {}

  // IMainWindow: what the fake layer's callback posts.
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t) override {
    m_queue.push_back({msg, wParam});
  }
  // cli::IUpdateWaits
  IMainWindow& Window() override { return *this; }
  Clock::time_point Now() override { return m_now; }
  int Interrupted() override { return 0; }
  // Reading clears the flag, so one stop is reported once.
  bool Resumed() override {
    const bool r = m_resumed;
    m_resumed = false;
    return r;
  }
  // Queued messages go first, even when the deadline has already passed. An event due exactly at
  // the deadline still runs before the wait times out, because only a later one lets the deadline
  // win.
  std::optional<WindowMessage> Wait(std::optional<Clock::time_point> deadline) override {
    for (;;) {
      if (!m_queue.empty()) {
        const WindowMessage msg = m_queue.front();
        m_queue.pop_front();
        Took(msg.msg);
        return msg;
      }
      const std::optional<Clock::time_point> next =
          m_events.empty() ? std::nullopt : std::optional(m_events.begin()->first);
      if (deadline && (!next || *next > *deadline)) {
        m_now = std::max(m_now, *deadline);
        return std::nullopt;
      }
      // With no event left and no deadline the real command would hang for good, so this is a
      // violation and not a timeout.
      if (!next) Fail("(w) the update waits with no deadline while nothing more can happen");
      if (*next - m_start > std::chrono::hours(2)) Fail("(w) the update still runs after two hours");
      RunNextEvent();
      // Woken by a stop that outlasted the deadline: the process runs again
      // before the MIDI system has handed over what it kept.
      if (m_stoppedUntil) {
        // The event just run was the start of a stop. The whole stop is played here, inside one
        // wait, as the command gets no turn during it.
        RunStop();
        if (deadline && m_now >= *deadline) return std::nullopt;
      }
    }
  }

  int Run();

 private:
  // The unit goes from WaitStart through Confirming and WaitGo to Asking, and ends in Over when it
  // has no more to ask. UnitGoes moves it to Away, which it does not leave even if its ports
  // return.
  enum class UnitState { WaitStart, Confirming, WaitGo, Asking, Over, Away };

  void Trace(const std::string& s) {
    if (m_trace)
      std::fprintf(stderr, "  [%lld ms] %s\n",
                   static_cast<long long>(std::chrono::duration_cast<Ms>(m_now - m_start).count()),
                   s.c_str());
  }
  // Throws from wherever the rule broke, often from a callback deep inside cli::Run, so the
  // exception has to pass through the command to reach RunCliSchedule.
  [[noreturn]] void Fail(const std::string& what) {
    std::ostringstream s;
    s << what << " (" << std::chrono::duration_cast<Ms>(m_now - m_start).count() << " ms, "
      << m_unitReceived.size() << " characters received, command: " << m_command << ")";
    throw Violation(s.str());
  }
  // The delay counts from the virtual now. Events due at the same time run in the order they were
  // added, which a multimap guarantees and the unit's replies depend on.
  void At(Ms delay, std::function<void()> what) { m_events.emplace(m_now + delay, std::move(what)); }
  void RunNextEvent() {
    auto it = m_events.begin();
    m_now = std::max(m_now, it->first);
    // The action is moved out and its entry erased before it runs, because it may add events
    // itself and must not be found again as the first one.
    auto what = std::move(it->second);
    m_events.erase(it);
    what();
  }
  // The process does not run until m_stoppedUntil: the unit does, and what
  // it sends is kept or dropped by the MIDI system.
  void RunStop() {
    // m_stoppedUntil stays set while these events run, since UnitSends looks at it to keep or
    // drop. Something the unit sends at exactly `until` is no longer held back and is delivered
    // directly.
    const Clock::time_point until = *m_stoppedUntil;
    while (!m_events.empty() && m_events.begin()->first <= until) RunNextEvent();
    m_now = until;
    m_stoppedUntil.reset();
    m_resumed = true;
    Trace("the process runs again");
    // What was kept arrives 0 to 3 ms after the process runs again, not at once, so the command
    // can meet an expired deadline before it sees the messages.
    for (const std::uint8_t v : m_kept) At(Ms(m_draw.Between(0, 3)), [this, v] { Deliver(v); });
    m_kept.clear();
  }
  // Notes what the command has really taken from the queue. A done code that was dropped, or is
  // still queued at the end, does not count as heard in CheckOutcome.
  void Took(unsigned int msg) {
    if (msg == WM_DEVICE_DONE) m_doneTaken = true;
    if (msg == WM_DEVICE_FAILED) m_failedTaken = true;
    if (msg >= WM_DEVICE_CONFIRMED && msg <= WM_DEVICE_FAILED) m_heardSinceStop = true;
  }

  // The unit sends `v`; through a stopped process's MIDI system, kept or lost.
  void UnitSends(std::uint8_t v) {
    if (m_unit == UnitState::Away) return;
    if (m_stoppedUntil && m_now < *m_stoppedUntil) {
      if (m_stopDrops) {
        m_dropped = true;
        Trace("dropped while stopped: " + std::to_string(v));
      } else {
        m_kept.push_back(v);
      }
      return;
    }
    Deliver(v);
  }
  void Deliver(std::uint8_t v) {
    Trace("unit sends " + std::to_string(v));
    // Set on delivery and not on sending: a request past the end that a stop dropped gives the
    // command no reason to exit with kExitPastEnd.
    if (v == CODE_NEXT_BYTE && m_pastEnd) m_askedPastEnd = true;
    m_mm.DeliverFrom(kUnit, midi::PackShortMsg(0xB0, 11, v));
  }
  // The state is looked at again when the event fires, so a unit that has meanwhile gone or fallen
  // silent asks nothing. A request dropped by a stop still counts as outstanding and is not
  // repeated, which leaves both sides waiting.
  void Ask(Ms delay) {
    At(delay, [this] {
      if (m_unit != UnitState::Asking) return;
      ++m_outstanding;
      UnitSends(CODE_NEXT_BYTE);
    });
  }

  // Called for a message the command sends, and plays the unit's side of the protocol. The checks
  // on form and port come before the state machine, so they also hold for devices that have no
  // unit behind them.
  void OnHostMessage(const std::string& to, midi::DWORD msg) {
    // The low byte is the status and the next one the controller: 0x3A08B0 is 0xB0, controller 8,
    // value 0x3A, the character ':'.
    if ((msg & 0xFFFF) != 0x08B0) Fail("a host message that is not controller 8");
    const auto v = static_cast<std::uint8_t>(msg >> 16);
    Trace("host sends " + std::to_string(v) + " to " + to);
    // Nothing goes to a port the user did not name.
    if (m_outOracle.result != PortOracle::Found || to != m_outOracle.name + "#0")
      Fail("(p) " + std::to_string(v) + " went to " + to + ", not the port '" + m_outArg + "' names");
    // m_unitGone stays set when the ports come back, so a transfer may not quietly go on through
    // the returned port.
    if (m_unitGone) Fail("(p) a message accepted for the unit's port after it went");
    if (to != std::string(kUnit) + "#0") return;  // a device with no loader behind it
    switch (m_unit) {
      case UnitState::WaitStart:
        if (v != CODE_START) Fail("(n) " + std::to_string(v) + " before the start request");
        m_unit = UnitState::Confirming;
        // A negative m_confirmMs schedules nothing: the unit stays in Confirming, where any
        // further message from the host is a violation.
        if (m_confirmMs >= 0)
          At(Ms(m_confirmMs), [this] {
            m_unit = UnitState::WaitGo;
            UnitSends(CODE_CONFIRMED);
          });
        return;
      case UnitState::WaitGo:
        if (v != CODE_GO) Fail("(n) " + std::to_string(v) + " instead of the go code");
        m_unit = UnitState::Asking;
        Ask(Ms(m_answerMs));
        return;
      case UnitState::Asking: break;
      default: Fail("(n) " + std::to_string(v) + " that the unit did not ask for");
    }
    // One character is allowed per request. Sending ahead fails here even when the character
    // itself would be the right one.
    if (m_outstanding == 0) Fail("(n) a character the unit did not ask for");
    --m_outstanding;
    if (m_unitReceived.size() >= m_hex.size() || m_hex[m_unitReceived.size()] != static_cast<char>(v))
      Fail("(n) a character out of the file's order");
    m_unitReceived += static_cast<char>(v);
    const int n = static_cast<int>(m_unitReceived.size());
    // The n-th character has already been accepted; the refusals begin with the next send. If n is
    // the last character, the transfer can still succeed.
    if (n == m_sendFailsAt) {
      Trace("the link refuses every send from now on");
      m_mm.FailAlways("midiOutShortMsg", midi::MMSYSERR_NOMEM);
      m_sendFailed = true;
    }
    // Put off by 1 ms so that the ports do not go while the command is still inside the send call
    // that led here.
    if (n == m_vanishAfter) At(Ms(1), [this] { UnitGoes(); });
    if (n == m_silentAfter) {
      Trace("the unit falls silent");
      m_unitSilent = true;
      m_unit = UnitState::Over;
      return;
    }
    // Within a record the next character is simply asked for. The test for the whole file comes
    // after this line, so the image has to end in a newline for the unit ever to finish.
    if (v != '\n') return Ask(Ms(m_answerMs));
    ++m_records;
    if (m_unitReceived.size() == m_hex.size()) {
      // The unit stays in Asking, so its surplus requests do go out, 1 ms apart: with m_answerMs
      // 10 and three of them, at 10, 11 and 12 ms. A character sent in answer fails the order
      // check above.
      if (m_extraRequests > 0) {
        m_pastEnd = true;
        for (int i = 0; i < m_extraRequests; ++i) Ask(Ms(m_answerMs + i));
        return;
      }
      m_unit = UnitState::Over;
      At(Ms(m_writeMs), [this] { UnitSends(CODE_DONE); });
      return;
    }
    // Tested after the end of the file, so a failure drawn for the last record or beyond it never
    // happens: with 4 drawn and three records in the file, the unit reports done.
    if (m_records == m_failAfterRecords) {
      m_unit = UnitState::Over;
      At(Ms(m_writeMs), [this] { UnitSends(CODE_FAILED); });
      return;
    }
    // Added before the next request, so with m_answerMs 0, when both fall due together, the
    // writing code still goes out first.
    At(Ms(m_writeMs), [this] {
      if (m_unit == UnitState::Asking) UnitSends(CODE_WRITING);
    });
    Ask(Ms(m_writeMs + m_answerMs));
  }

  void UnitGoes() {
    if (m_unit == UnitState::Away) return;
    Trace("the unit's ports go");
    m_unitWasUnderWay = m_unit != UnitState::WaitStart;
    m_unit = UnitState::Away;
    m_unitGone = true;
    m_mm.Vanish(kUnit);
    if (m_backAfterMs >= 0)
      At(Ms(m_backAfterMs), [this] {
        Trace("the unit's ports come back");
        m_mm.outDevices.push_back({kUnit});
        m_mm.inDevices.push_back({kUnit});
      });
  }

  void DrawWorld();
  void CheckOutcome(int rc, bool outputLost, const std::string& err);

  Draw m_draw;
  bool m_trace;
  test::TempDir m_dir;
  FakeMidiServices m_mm;
  std::deque<WindowMessage> m_queue;
  std::multimap<Clock::time_point, std::function<void()>> m_events;
  // m_now is initialised from m_start, which therefore has to be declared before it.
  Clock::time_point m_start{std::chrono::hours(1)}, m_now = m_start;
  std::string m_command, m_hex, m_outArg, m_inArg;
  PortOracle m_outOracle, m_inOracle;
  std::optional<double> m_timeout;
  bool m_stallZero = false;

  // The unit.
  UnitState m_unit = UnitState::WaitStart;
  int m_confirmMs = 5, m_answerMs = 1, m_writeMs = 5;
  // -1 turns a misbehaviour off: the counts these are compared with are at least 1, so they never
  // match. For m_backAfterMs it means the ports stay away.
  int m_silentAfter = -1, m_failAfterRecords = -1, m_vanishAfter = -1, m_backAfterMs = -1;
  int m_extraRequests = 0, m_sendFailsAt = -1;
  int m_outstanding = 0, m_records = 0;
  std::string m_unitReceived;
  bool m_unitSilent = false, m_unitGone = false, m_unitWasUnderWay = false;
  bool m_pastEnd = false, m_askedPastEnd = false, m_sendFailed = false;
  bool m_doneTaken = false, m_failedTaken = false;
  // The stop.
  std::optional<Clock::time_point> m_stoppedUntil;
  bool m_stopDrops = false, m_stopped = false, m_resumed = false, m_dropped = false;
  bool m_heardSinceStop = false;
  std::vector<std::uint8_t> m_kept;
};

// The order of the draws is part of what a seed means. A draw added, removed or moved changes
// everything drawn after it, here and in Run, and a known failing seed then plays a different run.
void CliWorld::DrawWorld() {
  // The ports, in an order of the seed's: names full of digits, one of them
  // holding a part of the unit's.
  std::vector<std::string> outs = {"GS Wavetable 0", "MIDIOUT2 (Unit)", kUnit, "Zed 3"};
  std::vector<std::string> ins = {"Keyboard 1", kUnit, "In 2"};
  // A shuffle by hand, from the back, swapping each place with one at or before it. std::shuffle
  // may use the engine differently from one library to another, which would break the replay of a
  // seed.
  for (auto* list : {&outs, &ins})
    for (std::size_t i = list->size(); i > 1; --i)
      std::swap((*list)[i - 1], (*list)[static_cast<std::size_t>(m_draw.Below(static_cast<int>(i)))]);
  // Now and then the unit is not plugged in yet, and comes a little later.
  const bool absent = m_draw.Chance(5);
  for (const auto& n : outs)
    if (!absent || n != kUnit) m_mm.outDevices.push_back({n});
  for (const auto& n : ins)
    if (!absent || n != kUnit) m_mm.inDevices.push_back({n});
  if (absent)
    At(Ms(m_draw.Between(0, 50)), [this] {
      m_mm.outDevices.push_back({kUnit});
      m_mm.inDevices.push_back({kUnit});
    });
  // Gives the position in the full list. When the unit is absent the devices after it move up by
  // one, so its number then names the next device, or none if it was last. The oracles below use
  // the real list and so expect just that.
  auto index = [](const std::vector<std::string>& l, const std::string& n) {
    return std::to_string(std::find(l.begin(), l.end(), n) - l.begin());
  };
  // Mostly the unit's port, by its name, number or a part; else a part that
  // is ambiguous, another device's number, a number no device has.
  const std::string outArgs[] = {kUnit, index(outs, kUnit), "port", "unit", index(outs, "Zed 3"), "9"};
  // The first three arguments are meant for the unit and are drawn 80 times in 100; otherwise
  // Below(3) gives 0 to 2 and picks one of entries 3 to 5.
  m_outArg = outArgs[m_draw.Chance(80) ? m_draw.Below(3) : 3 + m_draw.Below(3)];
  const std::string inArgs[] = {kUnit, index(ins, kUnit), "port", "keyboard"};
  m_inArg = inArgs[m_draw.Chance(85) ? m_draw.Below(3) : 3];
  // Resolved against the devices present at the start. A unit that is plugged in later does not
  // change what is expected.
  m_outOracle = Expect(m_mm.outDevices, m_outArg);
  m_inOracle = Expect(m_mm.inDevices, m_inArg);

  m_hex = test::HexImage(m_draw.Between(1, 6));
  // The unit: quick answers (well within any stall bound drawn below), and
  // one way or none to misbehave.
  m_confirmMs = m_draw.Chance(5) ? -1 : m_draw.Between(0, 800);
  // If these delays grew past the smallest --stall that Run draws, a unit that does answer would
  // be given up on, and the kExitTimeout case would report it.
  m_answerMs = m_draw.Between(0, 20);
  m_writeMs = m_draw.Between(0, 300);
  const int chars = static_cast<int>(m_hex.size());
  // The values 5 to 9 select nothing, so half the seeds have no misbehaviour from this switch. A
  // missing confirmation is drawn separately and can come on top.
  switch (m_draw.Below(10)) {
    case 0: m_silentAfter = m_draw.Between(1, chars); break;
    case 1: m_failAfterRecords = m_draw.Between(1, 4); break;
    case 2:
      m_vanishAfter = m_draw.Between(1, chars);
      m_backAfterMs = m_draw.Chance(50) ? m_draw.Between(0, 3000) : -1;
      break;
    case 3: m_extraRequests = m_draw.Between(1, 3); break;
    case 4: m_sendFailsAt = m_draw.Between(1, chars); break;
    default: break;
  }
  // The process is stopped for a while, at a moment of the seed's; what the
  // unit sends meanwhile is kept (ALSA) or dropped (JACK).
  if (m_draw.Chance(30)) {
    // The declarators are evaluated from left to right, so the moment is drawn before the length
    // with every compiler.
    const Ms at(m_draw.Between(0, 3000)), length(m_draw.Between(1, 15000));
    m_stopDrops = m_draw.Chance(30);
    At(at, [this, length] {
      Trace("the process is stopped for " + std::to_string(length.count()) + " ms" +
            (m_stopDrops ? ", messages dropped" : ""));
      m_stoppedUntil = m_now + length;
      m_stopped = true;
      // Forgets what was heard before the stop, so that CheckOutcome can tell a silence that began
      // with it.
      m_heardSinceStop = false;
    });
  }
}

int CliWorld::Run() {
  DrawWorld();
  m_mm.onShortMsgTo = [this](const std::string& to, midi::DWORD msg) { OnHostMessage(to, msg); };
  const std::string file = m_dir.Write("fw.hex", m_hex);
  std::vector<std::string> args = {"update", "--out", m_outArg, "--in", m_inArg, file};
  const int stall = m_draw.Below(10);
  if (stall < 4) args.push_back("--stall=" + std::to_string(m_draw.Between(1, 12)));
  if (stall == 4) m_stallZero = true, args.push_back("--stall=0");
  // A stall of 0 always comes with a --timeout. The || then skips the Chance draw, so such a seed
  // uses one number fewer from here on.
  if (m_stallZero || m_draw.Chance(30)) {
    m_timeout = m_draw.Between(5, 120);
    args.push_back("--timeout=" + std::to_string(static_cast<int>(*m_timeout)));
  }
  if (m_draw.Chance(10)) args.push_back(m_draw.Chance(50) ? "-q" : "-v");
  for (const auto& a : args) m_command += (m_command.empty() ? "" : " ") + a;
  Trace(m_command);

  OutputBuf outBuf;
  if (m_draw.Chance(15)) outBuf.room = m_draw.Between(0, 200);
  std::ostream out(&outBuf);
  std::ostringstream err;
  // The whole run happens in this call: the command gets its clock and messages from this object,
  // and time passes when it calls Wait.
  const int rc = cli::Run(args, &m_mm, cli::Streams{out, err, false}, nullptr, this);
  Trace("exit " + std::to_string(rc));
  if (m_trace) std::fprintf(stderr, "%s", err.str().c_str());
  // Both conditions are needed. Output that fits exactly leaves room at 0 with the stream still
  // good, and then nothing was lost.
  CheckOutcome(rc, outBuf.room == 0 && !out, err.str());
  // Reached only when CheckOutcome did not throw, so runs that broke a rule are not counted.
  ++CliExitStatusCounts()[rc];
  return static_cast<int>(m_unitReceived.size());
}

// Compares the status with what the world knows to have happened. Where two causes meet, either
// status passes: with one argument ambiguous and the other naming nothing, both kExitUsage and
// kExitNoPort are accepted.
void CliWorld::CheckOutcome(int rc, bool outputLost, const std::string& err) {
  const std::string was = "exit " + std::to_string(rc) + ": ";
  if (m_mm.OutputOpen() || m_mm.InputOpen()) Fail(was + "(g) a MIDI port is still open at the end");
  const bool portsFound = m_outOracle.result == PortOracle::Found && m_inOracle.result == PortOracle::Found;
  const bool ambiguous = m_outOracle.result == PortOracle::Ambiguous || m_inOracle.result == PortOracle::Ambiguous;
  if (!portsFound && !m_mm.Sent().empty()) Fail(was + "(p) something was sent through a port no argument names");
  // Success is claimed only for a transfer the unit confirmed as done.
  if ((rc == cli::kExitOk || rc == cli::kExitOutputLost) &&
      (!m_doneTaken || m_unitReceived != m_hex))
    Fail(was + "(s) success without the unit's word that it was done with the whole file");
  // The converse of the check above: once the command has taken the done code, no other status is
  // allowed, even if a timeout or a broken link came close behind.
  if (m_doneTaken && rc != (outputLost ? cli::kExitOutputLost : cli::kExitOk))
    Fail(was + "(s) the unit said done, output " + (outputLost ? "lost" : "written"));
  if (m_failedTaken != (rc == cli::kExitFailed)) Fail(was + "(s) the unit's failure and the status disagree");
  // Measured on the virtual clock, in seconds. It tells that the time was used up, not that it was
  // the reason for the exit.
  const bool timedOut = m_timeout && m_now - m_start >= std::chrono::duration<double>(*m_timeout);
  // Also true when an argument names another device: the transfer may start, but the unit either
  // gets nothing or is not heard.
  const bool unitUnheard = m_outOracle.name != kUnit || m_inOracle.name != kUnit || m_confirmMs < 0;
  switch (rc) {
    case cli::kExitOk:
    case cli::kExitOutputLost:
    case cli::kExitFailed: break;
    case cli::kExitUsage:
      if (!ambiguous) Fail(was + "(x) a usage error for names that match one port each");
      break;
    case cli::kExitNoPort:
      if (portsFound) Fail(was + "(x) no port, though both arguments name one");
      break;
    case cli::kExitLinkLost:
      if (!m_unitGone && !m_sendFailed) Fail(was + "(x) the link broke, though it held");
      break;
    case cli::kExitPastEnd:
      if (!m_askedPastEnd) Fail(was + "(x) past the end, though the unit never asked past it");
      break;
    case cli::kExitTimeout:
      // A silence of the unit's, a unit the command cannot hear, what a stop
      // dropped, or --timeout: never a stop whose messages were kept.
      if (!m_unitSilent && !unitUnheard && !m_dropped && !timedOut)
        Fail(was + "(x) the unit was given up on while it answered");
      if (m_stopped && !m_heardSinceStop && !timedOut && err.find(kStopText) == std::string::npos)
        Fail(was + "(x) a silence that began with a stop of the process did not say so");
      // Unlike the check before it, this one has no exception for --timeout: after a stop with
      // nothing heard since, blaming the unit is wrong in any case.
      if (m_stopped && !m_heardSinceStop && err.find(kBlameText) != std::string::npos)
        Fail(was + "(x) the unit was blamed for the process's own stop");
      break;
    default: Fail(was + "(x) an exit status this world cannot cause");
  }
}

}  // namespace

// One table for the whole process, adding up over all schedules run. The map has no lock, so
// schedules that share it must not run at the same time.
std::map<int, std::uint64_t>& CliExitStatusCounts() {
  static std::map<int, std::uint64_t> counts;
  return counts;
}

// Tracing draws no numbers, so a failing seed can be run again with `trace` set and takes the same
// course. On a violation Run never returns, and `steps` keeps its initial value.
RunResult RunCliSchedule(std::uint64_t seed, bool trace) {
  RunResult r;
  try {
    CliWorld world(seed, trace);
    r.steps = world.Run();
  } catch (const Violation& v) {
    r.ok = false;
    r.violation = v.what();
  }
  return r;
}

}  // namespace brenlow::sim
