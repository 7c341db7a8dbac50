#include "win32/WinBox.h"

#include <string>

#include "win32/WinText.h"

namespace brenlow::win32 {

namespace {
// The box being shown on this thread: a message box gives its window to no
// one, so a hook notes it as it is first activated.
thread_local ModalBox* tl_showing = nullptr;
}  // namespace

std::wstring ProgramName() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  const auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  return name.empty() ? std::wstring(L"brenlow") : name;
}

LRESULT CALLBACK ModalBox::NoteBox(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_ACTIVATE && tl_showing && !tl_showing->m_window) {
    tl_showing->m_window = reinterpret_cast<HWND>(w);
    if (tl_showing->m_withdrawn) tl_showing->Close();
  }
  return CallNextHookEx(nullptr, code, w, l);
}

std::optional<bool> ModalBox::Show(HWND owner, const DialogBox& box) {
  m_open = true;
  m_id = box.id;
  m_kind = box.kind;
  m_window = nullptr;
  m_withdrawn = false;
  ModalBox* const outer = tl_showing;
  tl_showing = this;
  HHOOK hook = SetWindowsHookExW(WH_CBT, &ModalBox::NoteBox, nullptr, GetCurrentThreadId());
  // A question's default is No: Enter keeps the transfer going, only a
  // deliberate Yes ends it.
  const UINT type = box.kind == DialogBox::Kind::YesNo
                        ? MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2
                        : MB_OK | MB_ICONWARNING;
  const int answer = MessageBoxW(owner, Wide(box.text).c_str(), ProgramName().c_str(), type);
  if (hook) UnhookWindowsHookEx(hook);
  tl_showing = outer;
  m_open = false;
  m_window = nullptr;
  if (m_withdrawn) return std::nullopt;
  return answer == IDYES;
}

void ModalBox::Withdraw() {
  if (!m_open || m_withdrawn) return;
  m_withdrawn = true;
  if (m_window) Close();
}

void ModalBox::Close() {
  // As if its No (or OK) were pressed; the answer is dropped in Show.
  const int button = m_kind == DialogBox::Kind::YesNo ? IDNO : IDOK;
  PostMessageW(m_window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

}  // namespace brenlow::win32
