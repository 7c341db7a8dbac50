#include "win32/WinDisplay.h"

#include <commctrl.h>

#include <cmath>

#include "win32/WinText.h"

namespace brenlow::win32 {

namespace {

using namespace brenlow::dialog;

// The bar is drawn at most this often while it steps (ten times a second):
// its paint runs on the thread that answers the unit, and a paint per
// character held the unit's next request up. In the emulated test VM a
// 390-character update ran at 15-19 characters/s with a paint per character,
// 78 with this, 313 with no bar at all. A step not drawn at once is drawn
// when this time is up.
constexpr DWORD kBarPaintMs = 100;

// The bar control's range: fine enough for any window width.
constexpr int kBarRange = 10000;

}  // namespace

void StatusDisplay::Attach(HWND dialog) {
  m_dialog = dialog;
  SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, kBarRange);
  // The status line's second sentence (what the user can do now, the news
  // beside an outcome) shows when the pointer rests on it, as in the Qt
  // dialog. The line lets the mouse through to the dialog: the tip watches
  // the dialog, over the line's rectangle.
  m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, GetModuleHandleW(nullptr),
                          nullptr);
  if (!m_tip) return;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = dialog;
  tool.uId = IDC_STATUS;
  GetWindowRect(GetDlgItem(dialog, IDC_STATUS), &tool.rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&tool.rect), 2);
  tool.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, 480);
}

void StatusDisplay::Paint(const std::string& text) {
  if (!m_dialog) return;
  HWND status = GetDlgItem(m_dialog, IDC_STATUS);
  SetWindowTextW(status, Wide(text).c_str());
  UpdateWindow(status);
}

void StatusDisplay::Show(const std::string& status, const std::string& detail, double fraction) {
  if (!m_dialog) return;
  HWND line = GetDlgItem(m_dialog, IDC_STATUS);
  const std::wstring text = Wide(status);
  std::wstring now(static_cast<std::size_t>(GetWindowTextLengthW(line)) + 1, L'\0');
  now.resize(static_cast<std::size_t>(GetWindowTextW(line, now.data(), static_cast<int>(now.size()))));
  if (now != text) SetWindowTextW(line, text.c_str());
  // Told to the tip only when it changes: this runs for every character sent.
  if (std::wstring tip = Wide(detail); m_tip && tip != m_tipText) {
    m_tipText = std::move(tip);  // an empty text shows no tip
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_dialog;
    tool.uId = IDC_STATUS;
    tool.lpszText = m_tipText.data();
    SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  m_barWanted = static_cast<int>(std::lround(std::fmin(1.0, std::fmax(0.0, fraction)) * kBarRange));
  if (m_barWanted == m_barShown) return;
  // A bar that starts again, goes back or ends is drawn at once; steps within
  // kBarPaintMs of the last paint wait for its timer.
  if (m_barWanted == 0 || m_barWanted == kBarRange || m_barWanted < m_barShown ||
      GetTickCount() - m_lastBarTick >= kBarPaintMs) {
    DrawBar();
  } else if (!m_barPending) {
    m_barPending = true;
    SetTimer(m_dialog, kBarTimer, kBarPaintMs, nullptr);
  }
}

void StatusDisplay::OnBarTimer() { DrawBar(); }

void StatusDisplay::DrawBar() {
  if (m_barPending) KillTimer(m_dialog, kBarTimer);
  m_barPending = false;
  m_lastBarTick = GetTickCount();
  m_barShown = m_barWanted;
  SendDlgItemMessageW(m_dialog, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(m_barShown), 0);
}

}  // namespace brenlow::win32
