// The dialog's three list boxes as the model has them: their rows (a file
// that cannot be offered drawn greyed), the chosen row, whether each takes
// input, the words an empty one shows in its middle, and a tooltip: the row's
// under the pointer, or, over the file list's empty part, its folder. The
// boxes keep the model's order (they do not sort), so a box's row is the
// model's row.
#pragma once

#include "core/DialogModel.h"
#include "core/DialogTemplates.h"

#include <windows.h>

#include <string>
#include <vector>

namespace brenlow::win32 {

class ListBoxes {
 public:
  // The list of a control id; false for a control that is no list.
  static bool ListOf(int id, DialogList* list);
  static int IdOf(DialogList list);
  // A row's item data: whether it is offered (a user can choose it).
  static bool Offered(HWND box, int row);

  // Before the dialog's first paint: the empty lists' words are drawn by us.
  void Attach(HWND dialog);
  // Shows what the model holds; only what changed is touched.
  void Show(const DialogModel& model);
  // The row selected in `list`'s box (-1: none), as the user left it.
  int Selected(DialogList list) const;

  // The rows are drawn by the dialog (greyed text needs it): the height of a
  // line of the dialog's font, and a row drawn.
  static void Measure(HWND dialog, MEASUREITEMSTRUCT& item);
  static void Draw(const DRAWITEMSTRUCT& item);

 private:
  struct Shown {
    std::vector<DialogRow> rows;
    std::wstring empty;  // what an empty box says in its middle
  };
  static LRESULT CALLBACK BoxProc(HWND h, UINT msg, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref);
  void Fill(DialogList list, const std::vector<DialogRow>& rows);
  // The row under the pointer in `box` (-1: none).
  static int RowAtPointer(HWND box);
  Shown& ShownOf(HWND box);
  // The pointer moved in `box`: the tip says what it is over.
  void PointerAt(HWND box);

  HWND m_dialog = nullptr;
  Shown m_shown[3];
  std::wstring m_folder;  // the file list's tooltip over no row
  HWND m_tip = nullptr;
  std::wstring m_tipText;  // the text last given to the tip
  int m_tipRow = -1;       // the row it was given for
  HWND m_tipBox = nullptr;
};

}  // namespace brenlow::win32
