// The dialog's display: the status line (painted at once when the model says
// a text), its second sentence as a tooltip, and the bar, drawn at most ten
// times a second while it moves.
#pragma once

#include "core/DialogTemplates.h"

#include <windows.h>

#include <string>

namespace brenlow::win32 {

class StatusDisplay {
 public:
  // The timer the bar's late paint uses on the dialog.
  static constexpr UINT_PTR kBarTimer = 3;

  // Once the dialog's controls exist.
  void Attach(HWND dialog);
  // Paints `text` on the status line now: the check's texts, and "Closing
  // MIDI Ports.." just before the window goes, would otherwise never show.
  void Paint(const std::string& text);
  // The status line (when it differs), its tooltip, and the bar (0 to 1).
  void Show(const std::string& status, const std::string& detail, double fraction);
  // kBarTimer is due.
  void OnBarTimer();

 private:
  void DrawBar();

  HWND m_dialog = nullptr;
  HWND m_tip = nullptr;    // the status line's tooltip
  std::wstring m_tipText;  // what it says
  int m_barWanted = 0;     // the bar's position to show, in kBarRange
  int m_barShown = 0;
  DWORD m_lastBarTick = 0;
  bool m_barPending = false;  // kBarTimer runs
};

}  // namespace brenlow::win32
