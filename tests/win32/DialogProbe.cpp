// Reads the running dialog from outside, as a screen reader would: run under
// the same Wine server as the program.
//   dialog_probe rects    the controls' rectangles (pixels, read from the
//                         windows) against the template at the window's DPI;
//                         also the texts and the tab order. Exit 1 on a mismatch.
//   dialog_probe status   the status line's text
//   dialog_probe bar      the progress bar's position and its top, as POS/TOP
//   dialog_probe lists    each list's entries, the chosen one marked with *
//   dialog_probe box      the title and text of an open message box, or nothing
//   dialog_probe wait-box SECONDS    the same, waiting for one to open
#include "core/DialogTemplates.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace brenlow::dialog;

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string TextOf(HWND h) {
  std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return Utf8(s);
}

HWND MainDialog() {
  std::wstring caption;
  for (const char* p = kMainDialog.caption; *p; ++p) caption += static_cast<wchar_t>(*p);
  return FindWindowW(L"#32770", caption.c_str());
}

struct BoxSearch {
  HWND main;
  HWND box = nullptr;
};

// A message box: a dialog of the program's other than the main one that
// holds a static text of id 0xFFFF (the message).
HWND MessageBoxWindow(HWND main) {
  BoxSearch search{main};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<BoxSearch*>(l);
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        if (h == s->main || std::wstring(cls) != L"#32770" || !IsWindowVisible(h)) return TRUE;
        if (!GetDlgItem(h, 0xFFFF)) return TRUE;
        s->box = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.box;
}

// Dialog units to pixels as Windows defines them, for the template's font
// (MS Shell Dlg 2, 8 points) at the window's DPI, worked out here on its own:
// MapDialogRect cannot read another process's dialog.
struct Units {
  int cx, cy;
};

Units BaseUnits(HWND dlg) {
  const int dpi = static_cast<int>(GetDpiForWindow(dlg));
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Shell Dlg 2");
  const HGDIOBJ old = SelectObject(dc, font);
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size{};
  GetTextExtentPoint32W(dc, kLetters, 52, &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return {(size.cx / 26 + 1) / 2, tm.tmHeight};
}

int Rects(HWND dlg) {
  int bad = 0;
  const Units u = BaseUnits(dlg);
  std::printf("dialog base units %d x %d\n", u.cx, u.cy);
  const auto expect = [&](const char* what, const RECT& got, RECT want) {
    // As the dialog manager creates a control: position and size each
    // converted on their own (`want` holds x, y, cx, cy here).
    const LONG left = MulDiv(want.left, u.cx, 4), top = MulDiv(want.top, u.cy, 8);
    want = {left, top, left + MulDiv(want.right, u.cx, 4), top + MulDiv(want.bottom, u.cy, 8)};
    const bool same = got.left == want.left && got.top == want.top && got.right == want.right &&
                      got.bottom == want.bottom;
    std::printf("%-22s %4ld,%3ld %4ldx%-3ld  template %4ld,%3ld %4ldx%-3ld  %s\n", what, got.left,
                got.top, got.right - got.left, got.bottom - got.top, want.left, want.top,
                want.right - want.left, want.bottom - want.top, same ? "ok" : "MISMATCH");
    if (!same) ++bad;
  };
  RECT client;
  GetClientRect(dlg, &client);
  expect("client area", client, RECT{0, 0, kMainDialog.cx, kMainDialog.cy});

  // The children in z-order (the template's order, but for each tied label
  // moved before its list) matched to the template's controls by id and text.
  std::vector<HWND> children;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  for (const ControlTemplate& t : kMainDialog.controls) {
    HWND found = nullptr;
    for (HWND c : children) {
      const int id = GetDlgCtrlID(c);
      if (id != t.id && !(t.id == IDC_STATIC && id == 0xFFFF)) continue;
      std::string text = TextOf(c);
      std::string plain;
      for (char ch : text)
        if (ch != '&') plain += ch;
      if (t.id == IDC_STATIC && plain != t.text) continue;
      found = c;
    }
    if (!found) {
      std::printf("%-22s MISSING\n", t.objectName);
      ++bad;
      continue;
    }
    RECT r;
    GetWindowRect(found, &r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    expect(t.objectName, r, RECT{t.x, t.y, t.cx, t.cy});
    if (t.id == IDC_STATIC) {
      // A tied label carries its mnemonic, and the next tab stop after it is its list.
      for (const LabelTie& tie : kMainLabelTies) {
        if (std::string(tie.label) != t.objectName) continue;
        const std::string text = TextOf(found);
        const auto amp = text.find('&');
        const bool mnemonic = amp != std::string::npos && text[amp + 1] == tie.mnemonic;
        HWND next = GetNextDlgTabItem(dlg, found, FALSE);
        const bool leads = next && GetDlgCtrlID(next) == tie.list;
        std::printf("%-22s mnemonic %s, leads to its list: %s\n", t.objectName,
                    mnemonic ? "ok" : "MISSING", leads ? "ok" : "NO");
        if (!mnemonic || !leads) ++bad;
      }
    }
  }
  // The tab order: the template's tab stops in its order, from the first.
  std::string order, want;
  for (const ControlTemplate& t : kMainDialog.controls)
    if (t.kind == ControlKind::PushButton || t.kind == ControlKind::ListBox)
      want += std::to_string(t.id) + " ";
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  HWND c = first;
  do {
    order += std::to_string(GetDlgCtrlID(c)) + " ";
    c = GetNextDlgTabItem(dlg, c, FALSE);
  } while (c && c != first && order.size() < 200);
  std::printf("tab order %s(template %s) %s\n", order.c_str(), want.c_str(),
              order == want ? "ok" : "MISMATCH");
  if (order != want) ++bad;
  std::printf("dpi %u\n", GetDpiForWindow(dlg));
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Pixels as the screen has them, at whatever DPI the window is drawn.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::string what = argc > 1 ? argv[1] : "";
  HWND dlg = MainDialog();
  // A box may stand alone (the program's answer to its command line).
  if (what == "box" || what == "wait-box") {
    const DWORD until = GetTickCount() + (argc > 2 ? std::atoi(argv[2]) * 1000u : 0u);
    HWND box = MessageBoxWindow(MainDialog());
    while (!box && what == "wait-box" && GetTickCount() < until) {
      Sleep(50);
      box = MessageBoxWindow(MainDialog());
    }
    if (box) std::printf("%s: %s\n", TextOf(box).c_str(), TextOf(GetDlgItem(box, 0xFFFF)).c_str());
    return 0;
  }
  if (!dlg) {
    std::fprintf(stderr, "dialog_probe: no dialog \"%s\" is open\n", kMainDialog.caption);
    return 2;
  }
  if (what == "rects") return Rects(dlg);
  if (what == "status") {
    std::printf("%s\n", TextOf(GetDlgItem(dlg, IDC_STATUS)).c_str());
    return 0;
  }
  if (what == "bar") {
    HWND bar = GetDlgItem(dlg, IDC_PROGRESS);
    std::printf("%d/%d\n", static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)),
                static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)));
    return 0;
  }
  if (what == "lists") {
    for (int id : {IDC_MIDI_OUT_LIST, IDC_MIDI_IN_LIST, IDC_FILE_LIST}) {
      HWND list = GetDlgItem(dlg, id);
      const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
      const int sel = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
      std::printf("%d:", id);
      for (int row = 0; row < count; ++row) {
        std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, row, 0)) + 1,
                          L'\0');
        text.resize(static_cast<std::size_t>(
            SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()))));
        std::printf(" %s%s", row == sel ? "*" : "", Utf8(text).c_str());
      }
      std::printf("\n");
    }
    return 0;
  }
  std::fprintf(stderr, "usage: dialog_probe rects|status|box|wait-box SECONDS\n");
  return 2;
}
