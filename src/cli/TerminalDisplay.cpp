#include "cli/TerminalDisplay.h"

#include <ostream>

namespace brenlow::cli {

void TerminalDisplay::SetStatusText(const std::string& text) {
  if (trace) m_s.out << text << '\n';
  if (live && text != status) {
    EndBar();
    m_s.out << text << '\n' << std::flush;
  }
  status = text;
}

void TerminalDisplay::SetStatusTextPairRepeated(const std::string& first,
                                                const std::string& second, std::uint64_t times) {
  if (trace || live) {
    IDisplay::SetStatusTextPairRepeated(first, second, times);
  } else if (times > 0) {
    status = second;
  }
}

void TerminalDisplay::ProgressSetPos(std::int64_t pos) {
  m_bar.SetPos(pos);
  DrawBar();
}

void TerminalDisplay::ProgressSetRange(std::int64_t lower, std::int64_t upper) {
  m_bar.SetRange(lower, upper);
}

void TerminalDisplay::ProgressStepIt(std::uint64_t times) {
  m_bar.StepIt(times);
  DrawBar();
}

void TerminalDisplay::MessageBox(const std::string& text) {
  boxes.push_back(text);
  if (live) {
    EndBar();
    m_s.out << "message box: " << text << '\n' << std::flush;
  }
}

void TerminalDisplay::EndBar() {
  if (m_barShown) m_s.err << '\n' << std::flush;
  m_barShown = false;
  m_lastPercent = -1;
}

void TerminalDisplay::DrawBar() {
  if (!live || !m_s.progressBar || m_bar.Empty()) return;
  const int percent = static_cast<int>(m_bar.Fraction() * 100);
  if (percent == m_lastPercent) return;
  m_lastPercent = percent;
  const int filled = percent * 40 / 100;
  m_s.err << "\r[" << std::string(filled, '#') << std::string(40 - filled, ' ') << "] " << percent
          << "% " << (m_bar.Pos() - m_bar.Lower()) << '/' << (m_bar.Upper() - m_bar.Lower())
          << std::flush;
  m_barShown = true;
}

}  // namespace brenlow::cli
