/*
 * Carries the model's rows, empty words, selection and enabled state into the list box controls,
 * and draws their rows, empty words and tips. Attach must come first: it keeps the dialog's handle
 * that Show, Fill and Selected use. Show compares the model with m_shown, the copy of what the
 * boxes last got, and has Fill reload a box whose rows differ. BoxProc and PointerAt read that
 * same copy, while Draw works from the text and item data Fill left in the control.
 */
#include "win32/WinLists.h"

#include <commctrl.h>

#include "win32/WinText.h"

namespace brenlow::win32 {

namespace {

using namespace brenlow::dialog;

// The tooltip counts too, though the box never draws it: PointerAt reads it from the stored rows,
// so a change in it alone must replace them.
bool SameRows(const std::vector<DialogRow>& a, const std::vector<DialogRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text != b[i].text || a[i].offered != b[i].offered || a[i].tooltip != b[i].tooltip)
      return false;
  return true;
}

// These values, cast to int, index the three places of m_shown, so they must stay within 0 to 2.
constexpr DialogList kLists[] = {DialogList::Out, DialogList::In, DialogList::File};

}  // namespace

bool ListBoxes::ListOf(int id, DialogList* list) {
  for (const DialogList l : kLists)
    if (IdOf(l) == id) {
      *list = l;
      return true;
    }
  return false;
}

int ListBoxes::IdOf(DialogList list) {
  switch (list) {
    case DialogList::Out: return IDC_MIDI_OUT_LIST;
    case DialogList::In: return IDC_MIDI_IN_LIST;
    case DialogList::File: break;
  }
  return IDC_FILE_LIST;
}

// Fill stores 1 or 0 here. The row must exist: for one out of range Windows returns LB_ERR, which
// is not zero and would read as offered.
bool ListBoxes::Offered(HWND box, int row) { return SendMessageW(box, LB_GETITEMDATA, row, 0) != 0; }

void ListBoxes::Attach(HWND dialog) {
  m_dialog = dialog;
  m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, GetModuleHandleW(nullptr),
                          nullptr);
  if (m_tip) SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, 480);
  for (const DialogList l : kLists) {
    HWND box = GetDlgItem(dialog, IdOf(l));
    // Done even when the tip could not be made, as the empty words need it. The box hands this
    // pointer to BoxProc with every message, so the object must stay at its address while the
    // boxes live.
    SetWindowSubclass(box, &ListBoxes::BoxProc, 1, reinterpret_cast<DWORD_PTR>(this));
    if (!m_tip) continue;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is the box's whole window, named by its handle, so no rectangle is needed.
    // PointerAt must give the same hwnd and uId to find it again.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(box);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

ListBoxes::Shown& ListBoxes::ShownOf(HWND box) {
  DialogList list = DialogList::File;
  ListOf(GetDlgCtrlID(box), &list);
  return m_shown[static_cast<int>(list)];
}

int ListBoxes::RowAtPointer(HWND box) {
  POINT pt;
  GetCursorPos(&pt);
  ScreenToClient(box, &pt);
  const auto hit = static_cast<DWORD>(
      SendMessageW(box, LB_ITEMFROMPOINT, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y))));
  // The low word names the nearest row even for a point outside, so it counts only when the high
  // word is zero.
  return HIWORD(hit) != 0 ? -1 : static_cast<int>(LOWORD(hit));
}

// Each box: its empty words painted in its middle, and the tip told its text
// when the pointer moves to another row.
LRESULT CALLBACK ListBoxes::BoxProc(HWND h, UINT msg, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
  auto* self = reinterpret_cast<ListBoxes*>(ref);
  if (msg == WM_MOUSEMOVE) self->PointerAt(h);
  const LRESULT r = DefSubclassProc(h, msg, w, l);
  const std::wstring& text = self->ShownOf(h).empty;
  if (msg != WM_PAINT || text.empty() || SendMessageW(h, LB_GETCOUNT, 0, 0) != 0) return r;
  // The box's own painting has already validated the area, so BeginPaint would leave nothing to
  // draw on; GetDC gives the whole client area, over the background just painted.
  HDC dc = GetDC(h);
  RECT rc;
  GetClientRect(h, &rc);
  InflateRect(&rc, -2, -1);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  RECT measure = rc;
  DrawTextW(dc, text.c_str(), -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
  const int height = measure.bottom - measure.top;
  // DT_VCENTER works for a single line only, so wrapped text is centred by hand: 26 pixels of text
  // in 100 start 37 down. Text taller than the box starts at the top.
  if (height < rc.bottom - rc.top) rc.top += (rc.bottom - rc.top - height) / 2;
  DrawTextW(dc, text.c_str(), -1, &rc, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return r;
}

void ListBoxes::PointerAt(HWND box) {
  const int row = RowAtPointer(box);
  if (!m_tip || (box == m_tipBox && row == m_tipRow)) return;
  m_tipBox = box;
  m_tipRow = row;
  const Shown& shown = ShownOf(box);
  if (row >= 0 && static_cast<std::size_t>(row) < shown.rows.size())
    m_tipText = Wide(shown.rows[static_cast<std::size_t>(row)].tooltip);
  else
    m_tipText = GetDlgCtrlID(box) == IDC_FILE_LIST ? m_folder : std::wstring();
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = m_dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(box);
  tool.lpszText = m_tipText.data();  // an empty text shows no tip
  SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  // Takes down a tip still on screen from the row the pointer has left.
  if (m_tipText.empty()) SendMessageW(m_tip, TTM_POP, 0, 0);
}

void ListBoxes::Fill(DialogList list, const std::vector<DialogRow>& rows) {
  HWND box = GetDlgItem(m_dialog, IdOf(list));
  SendMessageW(box, WM_SETREDRAW, FALSE, 0);
  SendMessageW(box, LB_RESETCONTENT, 0, 0);
  for (const DialogRow& row : rows) {
    const int at = static_cast<int>(
        SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(row.text).c_str())));
    // The row's index is the one the box returned. Draw and Offered read this value back.
    SendMessageW(box, LB_SETITEMDATA, at, row.offered ? 1 : 0);
  }
  SendMessageW(box, WM_SETREDRAW, TRUE, 0);
  // Nothing was drawn while redraw was off, so the whole box is painted now.
  InvalidateRect(box, nullptr, TRUE);
}

void ListBoxes::Show(const DialogModel& model) {
  m_folder = Wide(model.Folder());
  for (const DialogList l : kLists) {
    Shown& shown = m_shown[static_cast<int>(l)];
    HWND box = GetDlgItem(m_dialog, IdOf(l));
    if (!SameRows(model.Rows(l), shown.rows)) {
      shown.rows = model.Rows(l);
      Fill(l, shown.rows);
      if (box == m_tipBox) m_tipBox = nullptr;  // its text is worked out again
    }
    if (std::wstring empty = Wide(model.EmptyText(l)); empty != shown.empty) {
      shown.empty = std::move(empty);
      InvalidateRect(box, nullptr, TRUE);
    }
    // Read after Fill, whose reset drops the selection. LB_SETCURSEL sends no LBN_SELCHANGE, so
    // this does not come back as a user's choice.
    const int row = model.SelectedRow(l);
    if (SendMessageW(box, LB_GETCURSEL, 0, 0) != row)
      SendMessageW(box, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
    const bool enable = model.ListEnabled(l);
    // The two negations turn a BOOL, which may be any nonzero value, and a bool into comparable
    // values.
    if (!IsWindowEnabled(box) != !enable) EnableWindow(box, enable);
  }
}

int ListBoxes::Selected(DialogList list) const {
  const auto row = static_cast<int>(SendDlgItemMessageW(m_dialog, IdOf(list), LB_GETCURSEL, 0, 0));
  return row == LB_ERR ? -1 : row;
}

void ListBoxes::Measure(HWND dialog, MEASUREITEMSTRUCT& item) {
  // A line of the dialog's font, as a list box that draws itself measures it.
  HDC dc = GetDC(dialog);
  // A fresh device context holds the system font, whose height would not fit the rows' text.
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  item.itemHeight = static_cast<UINT>(tm.tmHeight);
}

void ListBoxes::Draw(const DRAWITEMSTRUCT& item) {
  if (item.itemID == static_cast<UINT>(-1)) {  // an empty list with the focus
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
    return;
  }
  const int row = static_cast<int>(item.itemID);
  // One place more for the closing zero, cut off again by the length LB_GETTEXT returns: "Synth"
  // takes 6, then 5.
  std::wstring text(static_cast<std::size_t>(SendMessageW(item.hwndItem, LB_GETTEXTLEN, row, 0)) + 1,
                    L'\0');
  text.resize(static_cast<std::size_t>(
      SendMessageW(item.hwndItem, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()))));
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  // Grey wins over the selection's text colour: a selected row with item data 0 has grey text on
  // the highlight background.
  const bool grey = item.itemData == 0 || (item.itemState & ODS_DISABLED) ||
                    !IsWindowEnabled(item.hwndItem);
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(grey       ? COLOR_GRAYTEXT
                                     : selected ? COLOR_HIGHLIGHTTEXT
                                                : COLOR_WINDOWTEXT));
  RECT rc = item.rcItem;
  rc.left += 1;
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &rc,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  // DrawFocusRect inverts the pixels, so it comes last, over a row freshly filled; a second call
  // on the same pixels would erase it.
  if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
}

}  // namespace brenlow::win32
