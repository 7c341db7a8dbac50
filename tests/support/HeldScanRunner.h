// A scan runner for tests of the dialog: it reads the file on the owning
// thread and posts its outcome to the main window, at once, or, while held,
// only when the test releases it, so a test can act while a check runs.
#pragma once

#include <optional>
#include <utility>

#include "core/MainWindow.h"
#include "core/ScanRunner.h"

namespace brenlow::test {

class HeldScanRunner : public IScanRunner {
 public:
  // Posts through the registered main window (GetMainWindow) unless given one.
  explicit HeldScanRunner(IMainWindow* window = nullptr) : m_window(window) {}

  void Hold(bool hold) { m_hold = hold; }
  bool Pending() const { return m_pending.has_value(); }
  // The held scan reads its file now and says so.
  void Release() {
    if (!m_pending) return;
    ScanRequest r = std::move(*m_pending);
    m_pending.reset();
    Read(r);
  }

  void Start(const ScanRequest& request) override {
    m_pending.reset();
    m_done.reset();
    if (m_hold) m_pending = request;
    else Read(request);
  }
  std::optional<ScanOutcome> Take(unsigned serial) override {
    if (!m_done || m_done->serial != serial) return std::nullopt;
    std::optional<ScanOutcome> out = std::move(m_done);
    m_done.reset();
    return out;
  }
  void Cancel() override {
    m_pending.reset();
    m_done.reset();
  }

 private:
  void Read(const ScanRequest& r) {
    ScanOutcome o;
    o.serial = r.serial;
    o.read = ScanFile(r.path, r.keep, o.scan, &o.reason);
    m_done = std::move(o);
    if (IMainWindow* w = m_window ? m_window : GetMainWindow())
      w->PostWindowMessage(WM_CHECK_FINISHED, r.serial, 0);
  }

  IMainWindow* m_window;
  bool m_hold = false;
  std::optional<ScanRequest> m_pending;
  std::optional<ScanOutcome> m_done;
};

}  // namespace brenlow::test
