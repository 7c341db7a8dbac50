#include "cli/TerminalDisplay.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace brenlow::cli {

namespace {

constexpr auto npos = std::string::npos;

// "Download Completed Successfully...Press Escape to quit" without its last words.
const std::string kDoneForWindow = "Download Completed Successfully...Press Escape to quit";
const std::string kDoneForTerminal = "Download Completed Successfully...";

// Redraws at most this often when the percentage stands still, so the rate
// and time left stay fresh without flooding a slow terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

std::string Duration(double seconds) {
  const long long s = std::llround(seconds);
  char b[32];
  if (s >= 3600) std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(b, sizeof b, "%lld:%02lld", s / 60, s % 60);
  return b;
}

}  // namespace

constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Where a backslash separates folders (Windows) it stays one, so a
      // path reads as typed; names there hold no control characters, so the
      // escapes below stay unambiguous.
      case '\\': out += kBackslashSeparates ? "\\" : "\\\\"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02X", u);
          out += b;
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

// `text` with its last words `window` replaced by `terminal`; nullopt when it
// does not end in them.
std::optional<std::string> ReplaceEnding(const std::string& text, const std::string& window,
                                         const std::string& terminal) {
  if (text.size() < window.size() || text.compare(text.size() - window.size(), npos, window) != 0)
    return std::nullopt;
  return text.substr(0, text.size() - window.size()) + terminal;
}

// The window's next steps and the terminal's: there is no button to press,
// the command is run again.
using Steps = std::pair<const char*, const char*>;

std::string ReplaceSteps(const std::string& text, std::initializer_list<Steps> steps) {
  for (const auto& [window, terminal] : steps)
    if (auto replaced = ReplaceEnding(text, window, terminal)) return *replaced;
  return text;
}

}  // namespace

std::string ForTerminal(const std::string& text) {
  if (text == kDoneForWindow) return kDoneForTerminal;
  return ReplaceSteps(text, {
                                {". Press Update Firmware to try again", ". Run the update again"},
                                {". Reconnect and press Update Firmware",
                                 ". Reconnect, then run the update again"},
                            });
}

std::string DetailForTerminal(const std::string& detail) {
  return ReplaceSteps(detail,
                      {
                          {"Press Update Firmware to try again, or Esc to leave.",
                           "Run the update again."},
                          {"press Update Firmware to try again, or Esc to leave.",
                           "run the update again."},
                      });
}

void TerminalDisplay::SetStatusText(const std::string& text) {
  if (trace) m_s.out << Printable(ForTerminal(text)) << '\n';
  if (live && text != status) {
    EndBar();
    m_s.out << Printable(ForTerminal(text)) << '\n' << std::flush;
  }
  status = text;
}

void TerminalDisplay::SetStatusTextPairRepeated(const std::string& first, const std::string& second,
                                                std::uint64_t times) {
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

void TerminalDisplay::ShowMessageBox(const std::string& text) {
  boxes.push_back(text);
  if (live) {
    EndBar();
    m_s.out << "message box: " << Printable(text) << '\n' << std::flush;
  }
}

void TerminalDisplay::EndBar() {
  // Back to the line's start and wipe it: no stale bar stays behind.
  if (m_barShown) m_s.err << "\r\x1b[K" << std::flush;
  m_barShown = false;
  m_lastPercent = -1;
}

std::string TerminalDisplay::BarLine(const ProgressModel& bar, int columns) {
  const int width = columns > 1 ? columns - 1 : 0;
  const int percent = static_cast<int>(bar.Fraction() * 100);
  std::string text = std::to_string(percent) + "%";
  if (const auto rate = bar.PerSecond()) {
    text += "  " + std::to_string(std::llround(*rate)) + " chars/s";
    if (const auto left = bar.SecondsLeft()) text += "  " + Duration(*left) + " left";
  }
  // The bar takes what the figures leave, and goes when too little is left.
  const int room = width - static_cast<int>(text.size()) - 3;  // "[" "] "
  if (room >= 10) {
    const int filled = static_cast<int>(bar.Fraction() * room);
    return "[" + std::string(filled, '#') + std::string(room - filled, '-') + "] " + text;
  }
  if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
  return text;
}

void TerminalDisplay::DrawBar() {
  if (!live || !bar || !m_s.progressBar || m_bar.Empty()) return;
  const auto now = ProgressModel::Clock::now();
  m_bar.Note(now);
  const int percent = static_cast<int>(m_bar.Fraction() * 100);
  if (percent == m_lastPercent && now - m_lastDraw < kRedrawEvery) return;
  m_lastPercent = percent;
  m_lastDraw = now;
  const int columns = m_s.columns ? m_s.columns() : 80;
  m_s.err << "\r\x1b[K" << BarLine(m_bar, columns) << std::flush;
  m_barShown = true;
}

}  // namespace brenlow::cli
