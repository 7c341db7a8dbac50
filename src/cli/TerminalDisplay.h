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

class TerminalDisplay : public IDisplay {
 public:
  explicit TerminalDisplay(Streams& s) : m_s(s) {}

  // Print every status text as it comes; never kept (a large file has millions).
  bool trace = false;
  bool live = false;  // print status changes as they happen
  std::string status;
  std::vector<std::string> boxes;

  void SetStatusText(const std::string& text) override;
  void SetStatusTextPairRepeated(const std::string& first, const std::string& second,
                                 std::uint64_t times) override;
  void ProgressSetPos(std::int64_t pos) override;
  void ProgressSetRange(std::int64_t lower, std::int64_t upper) override;
  void ProgressSetStep(int step) override { m_bar.SetStep(step); }
  void ProgressStepIt(std::uint64_t times) override;
  void MessageBox(const std::string& text) override;

  // Ends a bar being drawn with a line end, so the next text starts clean.
  void EndBar();

 private:
  void DrawBar();

  Streams& m_s;
  ProgressModel m_bar;
  bool m_barShown = false;
  int m_lastPercent = -1;
};

}  // namespace brenlow::cli
