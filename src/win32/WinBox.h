// The model's box shown as a Windows message box. MessageBoxW runs a modal
// loop of its own, in which the dialog goes on handling the unit's messages;
// when the model no longer asks the box shown, it is closed without its
// answer. One box at a time: the next is shown once this one has returned.
#pragma once

#include "core/DialogModel.h"

#include <windows.h>
// <windows.h> makes DialogBox a macro; the name here is the model's box.
#undef DialogBox

#include <optional>

namespace brenlow::win32 {

class ModalBox {
 public:
  // Shows `box` over `owner` until it is answered (Yes true; OK, No, Esc and
  // its close box false) or withdrawn (nullopt).
  std::optional<bool> Show(HWND owner, const DialogBox& box);
  bool Open() const { return m_open; }
  unsigned Id() const { return m_id; }
  // Closes the box shown; its answer is not given.
  void Withdraw();

 private:
  static LRESULT CALLBACK NoteBox(int code, WPARAM w, LPARAM l);
  void Close();

  bool m_open = false;
  unsigned m_id = 0;
  DialogBox::Kind m_kind = DialogBox::Kind::Ok;
  HWND m_window = nullptr;  // known once the box is first activated
  bool m_withdrawn = false;
};

// The title of every message box: the executable's base name, as on Linux.
std::wstring ProgramName();

}  // namespace brenlow::win32
