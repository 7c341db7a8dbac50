// The simulated world's small parts: the seeded numbers, the main window's
// queue, and a scan runner that reads the file at a moment of virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "core/BrenlowCore.h"
#include "core/ScanRunner.h"
#include "fake/FakeMidiServices.h"
#include "support/HeldScanRunner.h"

namespace brenlow::sim {

using Clock = CBrenlowCore::Clock;
using Ms = std::chrono::milliseconds;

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
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  std::uint64_t m_s;
};

// The main window's queue: each posted message remembers the input port whose
// callback posted it (0: not a port's).
struct Posted {
  unsigned int msg;
  std::uintptr_t wParam;
  std::uintptr_t port;
};
class SimQueue : public IMainWindow {
 public:
  std::deque<Posted> queue;
  void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t) override {
    queue.push_back({msg, wParam, test::FakeMidiServices::CallbackPort()});
  }
};

// The check's reading as ThreadScanRunner does it, on the virtual clock: a
// scan ends at a moment drawn from the seed, reads the file then, and posts
// WM_CHECK_FINISHED (and once, halfway, WM_CHECK_READING). A cancelled scan
// sometimes still posts, as a thread past its last block does.
class SimScanRunner : public IScanRunner {
 public:
  SimScanRunner(IMainWindow& window, Rng& rng, const Clock::time_point& now)
      : m_window(window), m_held(&window), m_rng(rng), m_now(now) {
    m_held.Hold(true);
  }

  void Start(const ScanRequest& request) override {
    // The runner's Start waits for a thread still running: its last word is
    // posted before the new scan begins.
    if (m_late) Finish();
    m_late = false;
    m_held.Start(request);
    m_path = request.path;
    const int r = m_rng.Below(100);
    const int ms = r < 30   ? m_rng.Between(0, 3)
                   : r < 70 ? m_rng.Between(3, 200)
                   : r < 95 ? m_rng.Between(200, 3000)
                            : m_rng.Between(3000, 15000);
    m_due = m_now + Ms(ms);
    m_halfway = ms >= 60 ? std::optional(m_now + Ms(ms / 2)) : std::nullopt;
  }
  std::optional<ScanOutcome> Take(unsigned serial) override { return m_held.Take(serial); }
  void Cancel() override {
    m_halfway.reset();
    if (m_late) return;
    // Past its last block, the thread still posts when it ends; its outcome
    // is never taken.
    if (m_held.Pending() && m_rng.Chance(20)) m_late = true;
    else m_held.Cancel();
  }

  // The next moment the runner acts, if any.
  std::optional<Clock::time_point> Due() const {
    if (m_halfway) return m_halfway;
    if (m_held.Pending()) return m_due;
    return std::nullopt;
  }
  void Act() {
    if (m_halfway && *m_halfway <= m_now) {
      m_halfway.reset();
      m_window.PostWindowMessage(WM_CHECK_READING, 500, 0);
      return;
    }
    Finish();
    m_late = false;
  }
  // The bytes and the name of the file the latest finished scan read.
  const std::string& LastContent() const { return m_lastContent; }
  const std::string& LastPath() const { return m_lastPath; }

 private:
  void Finish() {
    if (!m_held.Pending()) return;
    std::ifstream in(m_path, std::ios::binary);
    m_lastContent.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m_lastPath = m_path;
    m_held.Release();
  }

  IMainWindow& m_window;
  test::HeldScanRunner m_held;
  Rng& m_rng;
  const Clock::time_point& m_now;
  std::string m_path;
  bool m_late = false;  // the pending scan was cancelled, and will still post
  Clock::time_point m_due{};
  std::optional<Clock::time_point> m_halfway;
  std::string m_lastContent, m_lastPath;
};

}  // namespace brenlow::sim
