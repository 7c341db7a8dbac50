// Reading a programming file for the dialog's check away from the owning
// thread, so that the window, the unit's messages and the user are served
// while a large file is read. The model asks for a scan; the runner reads
// the file and posts WM_CHECK_FINISHED (and, while it reads, WM_CHECK_READING)
// to the main window; the model then takes the outcome on its own thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/FileScan.h"
#include "core/MainWindow.h"

namespace brenlow {

// Posted by a runner: the scan whose serial is wParam has ended.
inline constexpr unsigned int WM_CHECK_FINISHED = 0x0400 + 16;  // 1040
// Posted by a runner while it reads: wParam is how much was read, in
// thousandths of the file.
inline constexpr unsigned int WM_CHECK_READING = 0x0400 + 17;  // 1041

struct ScanRequest {
  unsigned serial = 0;
  std::string path;
  KeepBytes keep = KeepBytes::Yes;
};

struct ScanOutcome {
  unsigned serial = 0;
  bool read = false;  // false: the file could not be opened or read
  std::string reason;  // why, when not read
  FileScan scan;
};

class IScanRunner {
 public:
  virtual ~IScanRunner() = default;
  // Starts reading `request.path`; one scan at a time (a new one replaces a
  // cancelled one).
  virtual void Start(const ScanRequest& request) = 0;
  // The outcome of scan `serial` once its WM_CHECK_FINISHED has come;
  // nullopt for any other.
  virtual std::optional<ScanOutcome> Take(unsigned serial) = 0;
  // The scan under way is no longer wanted: it ends at its next block, and
  // its outcome is never taken.
  virtual void Cancel() = 0;
};

// A runner with a thread of its own per scan; posts to `window`.
class ThreadScanRunner : public IScanRunner {
 public:
  explicit ThreadScanRunner(IMainWindow& window) : m_window(window) {}
  // Cancels a scan under way and waits for its thread.
  ~ThreadScanRunner() override;
  void Start(const ScanRequest& request) override;
  std::optional<ScanOutcome> Take(unsigned serial) override;
  void Cancel() override;

 private:
  void Join();

  IMainWindow& m_window;
  std::thread m_thread;
  std::shared_ptr<std::atomic<bool>> m_cancel;
  std::mutex m_mutex;
  std::optional<ScanOutcome> m_done;  // guarded by m_mutex
};

}  // namespace brenlow
