// The watch on a silent unit: when the user is told that the unit has not
// answered, and the status text to put back when it speaks again. It only
// keeps time and says when; the core says what (see StallDelays).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace brenlow {

// How long the unit may stay silent before the user is told that it has not
// answered. The transfer then goes on waiting: a unit may pause to erase its
// flash, and the user decides (Esc). Zero turns that watch off.
//
// - After the start request: a loader may erase its flash before it confirms,
//   which takes a few seconds on the slowest parts; 10 s covers that with
//   room to spare, yet a user who chose the wrong port learns it soon.
// - Between requests: a request and its answer take about 2 ms over a DIN
//   cable, and writing one record to flash tens of milliseconds; 5 s of
//   silence mid-transfer is far beyond any of that.
struct StallDelays {
  std::chrono::milliseconds confirm{10000};
  std::chrono::milliseconds request{5000};
};

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // What is awaited: nothing, the confirmation, or the next request.
  enum class Awaits { Nothing, Confirmation, Request };

  void SetDelays(StallDelays delays) { m_delays = delays; }
  void SetClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }
  Clock::time_point Now() const { return m_now(); }

  // The silence starts now (a start request went out, or the unit spoke);
  // a warning given is forgotten.
  void Restart() {
    m_lastHeard = m_now();
    m_warned = false;
  }
  // The silence is measured from now, a warning given or not.
  void MeasureAnew() { m_lastHeard = m_now(); }
  // A new phase: any warning is over.
  void Forget() { m_warned = false; }
  // When the user is to be told, for what is awaited; nullopt when nothing
  // is, the watch is off, or the user has been told already.
  std::optional<Clock::time_point> Deadline(Awaits awaits) const;
  // The user is told now; `shown` is the status text the warning replaces.
  void Warned(const std::string& shown) {
    m_warned = true;
    m_before = shown;
  }
  // The unit spoke: the silence starts over. When a warning was shown, the
  // text it replaced, to put back.
  std::optional<std::string> Heard();
  Clock::time_point LastHeard() const { return m_lastHeard; }

 private:
  StallDelays m_delays;
  std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
  Clock::time_point m_lastHeard{};
  bool m_warned = false;
  std::string m_before;
};

}  // namespace brenlow
