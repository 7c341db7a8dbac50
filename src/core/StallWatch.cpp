/*
 * Derives the warning deadline from the time last heard, and ends a given warning when the unit
 * speaks.
 */
#include "core/StallWatch.h"

namespace brenlow {

std::optional<StallWatch::Clock::time_point> StallWatch::Deadline(Awaits awaits) const {
  const auto delay = awaits == Awaits::Confirmation ? m_delays.confirm
                     : awaits == Awaits::Request    ? m_delays.request
                                                    : std::chrono::milliseconds(0);
  if (delay.count() <= 0 || m_warned) return std::nullopt;
  return m_lastHeard + delay;
}

std::optional<std::string> StallWatch::Heard() {
  m_lastHeard = m_now();
  if (!m_warned) return std::nullopt;
  // Clearing this re-arms Deadline and makes the next Heard return nullopt, so the old text comes
  // back once per warning.
  m_warned = false;
  return m_before;
}

}  // namespace brenlow
