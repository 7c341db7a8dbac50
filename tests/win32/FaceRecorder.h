// What the Windows dialog showed, as the user read it: every status text the
// face painted and every message box as it opened ("box: TEXT", or
// "question: TEXT" for one with Yes and No), in order. The boxes are seen by
// a hook on the dialog's thread as each is first activated.
#pragma once

#include "platform/win32/Utf16.h"
#include "win32/WinDialog.h"

#include <windows.h>

#include <string>
#include <vector>

namespace brenlow::test::win32 {

inline std::string TextOf(HWND h) {
  std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return brenlow::platform::win32::Narrow(s.c_str());
}

// A message box of this thread: a dialog that holds a static text of id 0xFFFF.
inline bool IsMessageBox(HWND h) {
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  return std::wstring(cls) == L"#32770" && GetDlgItem(h, 0xFFFF) != nullptr;
}

inline HWND OpenMessageBox() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM l) -> BOOL {
        if (!IsWindowVisible(h) || !IsMessageBox(h)) return TRUE;
        *reinterpret_cast<HWND*>(l) = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

class FaceRecorder {
 public:
  FaceRecorder() {
    s_current = this;
    m_hook = SetWindowsHookExW(WH_CBT, &FaceRecorder::Hook, nullptr, GetCurrentThreadId());
  }
  ~FaceRecorder() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
    s_current = nullptr;
  }
  FaceRecorder(const FaceRecorder&) = delete;
  FaceRecorder& operator=(const FaceRecorder&) = delete;

  void Status(const std::string& text) {
    m_lines.push_back("status: " + text);
    m_status = text;
    ++m_statuses;
  }
  // How many status texts were painted so far.
  std::size_t Statuses() const { return m_statuses; }
  const std::vector<std::string>& Lines() const { return m_lines; }
  const std::string& LastStatus() const { return m_status; }
  std::string Text() const {
    std::string out;
    for (const std::string& l : m_lines) out += l + "\n";
    return out;
  }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM w, LPARAM l) {
    const auto h = reinterpret_cast<HWND>(w);
    if (code == HCBT_ACTIVATE && s_current && h != s_current->m_lastBox && IsMessageBox(h)) {
      s_current->m_lastBox = h;
      const char* kind = GetDlgItem(h, IDYES) ? "question: " : "box: ";
      s_current->m_lines.push_back(kind + TextOf(GetDlgItem(h, 0xFFFF)));
    }
    return CallNextHookEx(nullptr, code, w, l);
  }

  static inline FaceRecorder* s_current = nullptr;
  HHOOK m_hook = nullptr;
  HWND m_lastBox = nullptr;
  std::vector<std::string> m_lines;
  std::string m_status;
  std::size_t m_statuses = 0;
};

// The dialog as it is, with what it paints on the status line noted.
class RecordingDlg : public brenlow::win32::CWinBrenlowDlg {
 public:
  RecordingDlg(midi::IMidiServices& mm, FaceRecorder& log, IScanRunner* scans = nullptr)
      : CWinBrenlowDlg(mm, scans), m_log(log) {}
  void StatusShown(const std::string& text) override {
    m_log.Status(text);
    CWinBrenlowDlg::StatusShown(text);
  }

 private:
  FaceRecorder& m_log;
};

}  // namespace brenlow::test::win32
