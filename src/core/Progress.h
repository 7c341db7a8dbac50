// The progress bar's state, shared by every face that draws one (the dialog's
// bar, the terminal's, the tests' recorder): the range, the step and the
// position in byte counts, 64 bits wide so a file of any size fits.
//
// The position always stays inside the range: setting it or stepping past an
// end stops at that end. (A 16-bit bar control would wrap instead; that is a
// limit of such a control, not something a user wants to see, so the bar here
// stops full, as the dialog's always has.)
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace brenlow {

class ProgressModel {
 public:
  using Clock = std::chrono::steady_clock;

  void SetRange(std::int64_t lower, std::int64_t upper);
  void SetPos(std::int64_t pos);
  void SetStep(int step) { m_step = step; }
  // Moves by `times` steps, stopping at the range's ends, for any count.
  void StepIt(std::uint64_t times = 1);

  std::int64_t Lower() const { return m_lower; }
  std::int64_t Upper() const { return m_upper; }
  std::int64_t Pos() const { return m_pos; }
  int Step() const { return m_step; }
  // True when the range holds nothing (an empty bar).
  bool Empty() const { return m_upper <= m_lower; }
  // How much of the range lies below the position, 0 to 1 (0 when empty).
  double Fraction() const;

  // Rate and time left come from moments the caller notes as it draws. The
  // first note after the position was set (or the range changed) starts the
  // measurement; the rate is the average since then, which suits a transfer
  // whose pace the cable sets.
  void Note(Clock::time_point now);
  // Steps' worth of range per second; nullopt until two notes lie apart.
  std::optional<double> PerSecond() const;
  // Seconds until the position reaches the upper end at that rate.
  std::optional<double> SecondsLeft() const;

 private:
  void Restart() { m_started = false; }

  std::int64_t m_lower = 0;
  std::int64_t m_upper = 100;
  std::int64_t m_pos = 0;
  int m_step = 10;

  bool m_started = false;
  Clock::time_point m_startTime{};
  std::int64_t m_startPos = 0;
  Clock::time_point m_lastTime{};
  std::int64_t m_lastPos = 0;
};

}  // namespace brenlow
