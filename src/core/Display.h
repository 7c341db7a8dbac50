// What the core shows the user: the status line, the progress bar and message
// boxes. The dialog implements it with widgets, the command-line tool for a
// terminal, the tests as a recorder.
#pragma once

#include <cstdint>
#include <string>

namespace brenlow {

class IDisplay {
 public:
  virtual ~IDisplay() = default;

  // Replaces the whole text of the status line.
  virtual void SetStatusText(const std::string& text) = 0;

  // The record walk of the check writes the same two texts at every record.
  // Equivalent to `times` calls of SetStatusText(first), SetStatusText(second)
  // in turn; a display that need not show each one may show only the last.
  virtual void SetStatusTextPairRepeated(const std::string& first, const std::string& second,
                                         std::uint64_t times) {
    for (std::uint64_t i = 0; i < times; ++i) {
      SetStatusText(first);
      SetStatusText(second);
    }
  }

  // Progress bar. The lower bound is 0 throughout; positions are byte counts
  // and may exceed 32 bits for very large files.
  virtual void ProgressSetPos(std::int64_t pos) = 0;
  virtual void ProgressSetRange(std::int64_t lower, std::int64_t upper) = 0;
  virtual void ProgressSetStep(int step) = 0;
  // Advances the bar by `times` steps at once (the check moves it in chunks,
  // not per byte, so a large file does not repaint the screen millions of times).
  virtual void ProgressStepIt(std::uint64_t times = 1) = 0;

  // A modal box with one OK button; returns when the user has dismissed it.
  // (Not named MessageBox: <windows.h> makes that a macro and would rename it.)
  virtual void ShowMessageBox(const std::string& text) = 0;

  // Called while the check reads a file, between blocks (`read` of `size`
  // bytes so far): a window handles its events here so that it stays
  // responsive during a long check. Nothing the check shows changes.
  virtual void CheckReading(std::uint64_t /*read*/, std::uint64_t /*size*/) {}
};

}  // namespace brenlow
