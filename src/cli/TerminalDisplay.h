// The command-line tool's display: it records what the check shows and, while
// `live`, prints each change of the status line and draws the progress bar on
// standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "core/Display.h"
#include "core/Progress.h"

namespace brenlow::cli {

// A text as one line of output: control characters (a newline in a file
// name, an escape sequence) written as C escapes, the backslash doubled
// (kept single on Windows, where it separates folders), so no text can break
// into a line of its own or move the cursor.
std::string Printable(const std::string& text);

// A status text as a terminal shows it. The completion text tells a window's
// user to press Escape; the terminal has no window to close, so the words
// after "Download Completed Successfully..." are left out. A text that ends by
// telling the user to press Update Firmware ends with running the update
// again instead. Every other text is the status line's own.
std::string ForTerminal(const std::string& text);

// A detail of how a transfer ended, as a terminal shows it: the window's next
// step (press Update Firmware, or Esc) becomes running the command again.
std::string DetailForTerminal(const std::string& detail);

class TerminalDisplay : public IDisplay {
 public:
  explicit TerminalDisplay(Streams& s) : m_s(s) {}

  // Print every status text as it comes; never kept (a large file has millions).
  bool trace = false;
  bool live = false;  // print status changes as they happen
  bool bar = true;    // may draw the bar (when `err` is a terminal)
  std::string status;
  std::vector<std::string> boxes;

  void SetStatusText(const std::string& text) override;
  void SetStatusTextPairRepeated(const std::string& first, const std::string& second,
                                 std::uint64_t times) override;
  void ProgressSetPos(std::int64_t pos) override;
  void ProgressSetRange(std::int64_t lower, std::int64_t upper) override;
  void ProgressSetStep(int step) override { m_bar.SetStep(step); }
  void ProgressStepIt(std::uint64_t times) override;
  void ShowMessageBox(const std::string& text) override;

  // Wipes a bar being drawn, so the next text starts on a clean line.
  void EndBar();

  // One drawing of the bar for a terminal of `columns` columns: never longer
  // than columns - 1 (the last column would wrap on many terminals).
  static std::string BarLine(const ProgressModel& bar, int columns);

 private:
  void DrawBar();

  Streams& m_s;
  ProgressModel m_bar;
  bool m_barShown = false;
  int m_lastPercent = -1;
  ProgressModel::Clock::time_point m_lastDraw{};
};

}  // namespace brenlow::cli
