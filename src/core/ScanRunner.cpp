#include "core/ScanRunner.h"

#include <chrono>
#include <utility>

namespace brenlow {

ThreadScanRunner::~ThreadScanRunner() {
  Cancel();
  Join();
}

void ThreadScanRunner::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void ThreadScanRunner::Start(const ScanRequest& request) {
  Cancel();
  Join();
  {
    std::lock_guard lock(m_mutex);
    m_done.reset();
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  m_cancel = cancel;
  m_thread = std::thread([this, request, cancel] {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastPost{};
    // The bar follows the reading a few times a second, not per block.
    const ScanBlockHook onBlock = [&](std::uint64_t read, std::uint64_t size) {
      if (cancel->load()) return false;
      const auto now = Clock::now();
      if (size > 0 && now - lastPost >= std::chrono::milliseconds(30)) {
        lastPost = now;
        const std::uint64_t permille = read >= size ? 1000 : read / (size / 1000 + 1);
        m_window.PostWindowMessage(WM_CHECK_READING, static_cast<std::uintptr_t>(permille), 0);
      }
      return !cancel->load();
    };
    ScanOutcome outcome;
    outcome.serial = request.serial;
    outcome.read =
        ScanFile(request.path, request.keep, outcome.scan, &outcome.reason, kScanBlock, onBlock);
    if (cancel->load()) return;
    {
      std::lock_guard lock(m_mutex);
      m_done = std::move(outcome);
    }
    m_window.PostWindowMessage(WM_CHECK_FINISHED, request.serial, 0);
  });
}

std::optional<ScanOutcome> ThreadScanRunner::Take(unsigned serial) {
  std::optional<ScanOutcome> out;
  {
    std::lock_guard lock(m_mutex);
    if (!m_done || m_done->serial != serial) return std::nullopt;
    out = std::move(m_done);
    m_done.reset();
  }
  Join();  // it has posted its last word
  return out;
}

void ThreadScanRunner::Cancel() {
  if (m_cancel) m_cancel->store(true);
}

}  // namespace brenlow
