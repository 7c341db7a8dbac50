/*
 * Keeps a position inside a range and estimates its pace. Setting the range or position restarts
 * the measurement, while stepping leaves it running, so the rate counts the steps taken between
 * the first and last notes.
 */
#include "core/Progress.h"

#include <algorithm>

namespace brenlow {

void ProgressModel::SetRange(std::int64_t lower, std::int64_t upper) {
  m_lower = lower;
  m_upper = upper;
  // std::clamp needs a high bound no lower than the low one; an inverted range pins the position
  // to m_lower.
  m_pos = std::clamp(m_pos, m_lower, std::max(m_lower, m_upper));
  Restart();
}

void ProgressModel::SetPos(std::int64_t pos) {
  m_pos = std::clamp(pos, m_lower, std::max(m_lower, m_upper));
  Restart();
}

void ProgressModel::StepIt(std::uint64_t times) {
  // Room and step as unsigned counts, so no count or step can overflow.
  if (m_step > 0 && m_upper > m_pos) {
    const auto room = static_cast<std::uint64_t>(m_upper) - static_cast<std::uint64_t>(m_pos);
    const auto step = static_cast<std::uint64_t>(m_step);
    // Dividing first keeps times * step from overflowing: from 5 to 100 by 10, nine steps fit and
    // reach 95, a tenth stops at 100.
    m_pos = times > room / step ? m_upper : m_pos + static_cast<std::int64_t>(times * step);
  } else if (m_step < 0 && m_pos > m_lower) {
    const auto room = static_cast<std::uint64_t>(m_pos) - static_cast<std::uint64_t>(m_lower);
    // Widened before negating, since the lowest int has no positive int counterpart.
    const auto step = static_cast<std::uint64_t>(-static_cast<std::int64_t>(m_step));
    m_pos = times > room / step ? m_lower : m_pos - static_cast<std::int64_t>(times * step);
  }
}

double ProgressModel::Fraction() const {
  if (Empty()) return 0.0;
  // In doubles, so no range overflows.
  const double lower = static_cast<double>(m_lower);
  return (static_cast<double>(m_pos) - lower) / (static_cast<double>(m_upper) - lower);
}

void ProgressModel::Note(Clock::time_point now) {
  if (!m_started) {
    m_started = true;
    m_startTime = now;
    m_startPos = m_pos;
  }
  m_lastTime = now;
  m_lastPos = m_pos;
}

std::optional<double> ProgressModel::PerSecond() const {
  if (!m_started || m_lastTime <= m_startTime) return std::nullopt;
  const double seconds = std::chrono::duration<double>(m_lastTime - m_startTime).count();
  return static_cast<double>(m_lastPos - m_startPos) / seconds;
}

std::optional<double> ProgressModel::SecondsLeft() const {
  const auto rate = PerSecond();
  // Without forward movement the end is never reached, and a zero rate would divide by zero.
  if (!rate || *rate <= 0) return std::nullopt;
  return static_cast<double>(m_upper - m_lastPos) / *rate;
}

}  // namespace brenlow
