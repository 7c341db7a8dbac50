#include "win32/WinDialog.h"

#include "core/DialogTexts.h"

#include <commctrl.h>
#include <dbt.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <chrono>

#include "platform/win32/Utf16.h"
#include "win32/WinText.h"

namespace brenlow::win32 {

namespace {

using namespace brenlow::dialog;
using platform::win32::Narrow;

constexpr UINT_PTR kStallTimer = 1;
constexpr UINT_PTR kDeviceTimer = 2;
static_assert(StatusDisplay::kBarTimer != kStallTimer && StatusDisplay::kBarTimer != kDeviceTimer);

constexpr UINT IDM_CHOOSEFOLDER = 0x0020;
constexpr const wchar_t* kChooseFolder = L"Choose Folder\u2026";

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_HELP: return TRUE;  // F1 here: the About box is open already
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(hwnd, LOWORD(wParam));
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

CWinBrenlowDlg::CWinBrenlowDlg(midi::IMidiServices& mm, IScanRunner* scans)
    : m_ownScans(scans ? nullptr : std::make_unique<ThreadScanRunner>(*this)),
      m_scans(scans ? *scans : *m_ownScans),
      m_model(mm, m_scans, *this) {}

CWinBrenlowDlg::~CWinBrenlowDlg() {
  if (GetMainWindow() == this) SetMainWindow(nullptr);
}

INT_PTR CWinBrenlowDlg::Run(HINSTANCE instance) {
  // The common controls the dialog uses: the bar, the lists, the tooltip.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  const INT_PTR result =
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_BRENLOW_DIALOG), nullptr,
                      &CWinBrenlowDlg::DialogProc, reinterpret_cast<LPARAM>(this));
  // Ended as OK, the ports close with the dialog (the close sequence ran on
  // the other paths); closed before the dialog stops being the main window,
  // so no input callback can post to a window that is gone.
  m_model.Core().CloseMidiPorts();
  if (GetMainWindow() == this) SetMainWindow(nullptr);
  m_hwnd = nullptr;
  return result;
}

void CWinBrenlowDlg::PostWindowMessage(unsigned int msg, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  if (HWND hwnd = m_hwnd) PostMessageW(hwnd, msg, wParam, lParam);
}

INT_PTR CALLBACK CWinBrenlowDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The lists draw their rows here; their height is asked before the
  // dialog procedure knows its object.
  if (msg == WM_MEASUREITEM) {
    ListBoxes::Measure(hwnd, *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    return TRUE;
  }
  auto* self = reinterpret_cast<CWinBrenlowDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CWinBrenlowDlg*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->m_hwnd = hwnd;
  }
  return self ? self->OnMessage(msg, wParam, lParam) : FALSE;
}

INT_PTR CWinBrenlowDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The unit's messages and the check's. (1026 is also a dialog's
  // DM_REPOSITION: answering here keeps the default procedure from taking it
  // as that.)
  if (m_model.OnWindowMessage(msg, wParam)) {
    Refresh();
    return TRUE;
  }
  switch (msg) {
    case WM_INITDIALOG:
      OnInitDialog();
      return FALSE;  // the focus is set: the template's first tab stop
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX || (wParam & 0xFFF0) == IDM_CHOOSEFOLDER) {
        OnSysCommand(static_cast<UINT>(wParam & 0xFFF0));
        return TRUE;
      }
      return FALSE;
    case WM_HELP: ShowAbout(); return TRUE;  // F1: the About box is the help there is
    case WM_CONTEXTMENU: OnContextMenu(lParam); return TRUE;
    case WM_DROPFILES: OnDrop(wParam); return TRUE;
    case WM_DRAWITEM: ListBoxes::Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_TIMER:
      if (wParam == kStallTimer) {
        KillTimer(m_hwnd, kStallTimer);
        m_model.Tick(DialogModel::Clock::now());
        Refresh();
      } else if (wParam == kDeviceTimer) {
        m_model.DevicesMayHaveChanged();
        Refresh();
      } else if (wParam == StatusDisplay::kBarTimer) {
        m_display.OnBarTimer();
      }
      return TRUE;
    case WM_DEVICECHANGE:
      m_model.DevicesMayHaveChanged();
      Refresh();
      return TRUE;
    case WM_ENDSESSION:
      // Windows is ending the session: the dialog leaves through the close
      // sequence, without asking, as on a termination request elsewhere.
      if (wParam) {
        m_model.Terminate();
        Refresh();
      }
      return TRUE;
    default: return FALSE;
  }
}

void CWinBrenlowDlg::OnInitDialog() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto icon = [&](int size) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR));
  };
  SendMessageW(m_hwnd, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(icon(GetSystemMetrics(SM_CXICON))));
  SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(icon(GetSystemMetrics(SM_CXSMICON))));

  // The window menu: the folder's choice, then the About item after a separator.
  if (HMENU sys = GetSystemMenu(m_hwnd, FALSE)) {
    wchar_t about[64] = {};
    LoadStringW(instance, IDS_ABOUTBOX, about, 64);
    AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(sys, MF_STRING, IDM_CHOOSEFOLDER, kChooseFolder);
    if (about[0]) {
      AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(sys, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  m_display.Attach(m_hwnd);
  m_lists.Attach(m_hwnd);
  m_model.Open();
  if (!m_startPath.empty()) m_model.WorkAt(m_startPath);

  // The main window is where the MIDI driver's thread posts the unit's messages.
  SetMainWindow(this);
  SetTimer(m_hwnd, kDeviceTimer, dialog::kDeviceRefreshMs, nullptr);
  Refresh();
}

void CWinBrenlowDlg::OnCommand(int id, int code) {
  DialogList list;
  if (id == IDCANCEL) {
    m_model.Escape();  // Esc, Cancel and the close box
  } else if (id == IDOK) {
    m_model.EnterInList();  // Enter with the focus in a list
  } else if (id == IDC_UPDATE_FIRMWARE) {
    if (code != BN_CLICKED) return;
    m_model.PressUpdate();
  } else if (ListBoxes::ListOf(id, &list)) {
    if (code != LBN_SELCHANGE) return;
    m_model.Pick(list, m_lists.Selected(list));
  } else {
    return;
  }
  Refresh();
}

void CWinBrenlowDlg::OnSysCommand(UINT id) {
  if (id == IDM_ABOUTBOX) ShowAbout();
  if (id == IDM_CHOOSEFOLDER) ChooseFolder();
}

void CWinBrenlowDlg::OnContextMenu(LPARAM at) {
  // The same items as the window menu's own, where a right click is.
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (m_model.CanChangeFolder() ? MF_ENABLED : MF_GRAYED),
              IDM_CHOOSEFOLDER, kChooseFolder);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, Wide(dialog::kAboutBoxItem).c_str());
  POINT pt{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (pt.x == -1 && pt.y == -1) GetCursorPos(&pt);
  const UINT id = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, m_hwnd, nullptr));
  DestroyMenu(menu);
  if (id) OnSysCommand(id);
}

void CWinBrenlowDlg::OnDrop(WPARAM wParam) {
  auto drop = reinterpret_cast<HDROP>(wParam);
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    std::wstring path(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
    m_model.WorkAt(Narrow(path.c_str()));  // not taken now: nothing changes
  }
  DragFinish(drop);
  Refresh();
}

void CWinBrenlowDlg::ShowAbout() {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hwnd, AboutProc, 0);
}

void CWinBrenlowDlg::ChooseFolder() {
  if (!m_model.CanChangeFolder()) return;  // the item is greyed
  // The system's folder picker, starting in the folder in use.
  IFileOpenDialog* dlg = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dlg))))
    return;
  DWORD options = 0;
  dlg->GetOptions(&options);
  dlg->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dlg->SetTitle(L"Choose Folder");
  IShellItem* start = nullptr;
  if (SUCCEEDED(SHCreateItemFromParsingName(Wide(m_model.Folder()).c_str(), nullptr,
                                            IID_PPV_ARGS(&start)))) {
    dlg->SetFolder(start);
    start->Release();
  }
  std::string chosen;
  if (SUCCEEDED(dlg->Show(m_hwnd))) {
    IShellItem* item = nullptr;
    if (SUCCEEDED(dlg->GetResult(&item))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = Narrow(path);
        CoTaskMemFree(path);
      }
      item->Release();
    }
  }
  dlg->Release();
  // The model takes it, or not, as things stand now that the picker is closed.
  if (!chosen.empty()) m_model.WorkAt(chosen);
  Refresh();
}

// ---------------------------------------------------------------------------
// Drawing the model

void CWinBrenlowDlg::Draw() {
  if (!m_hwnd) return;
  HWND focus = GetFocus();
  m_lists.Show(m_model);
  m_display.Show(m_model.Status(), m_model.StatusDetail(), m_model.BarFraction());
  HWND update = GetDlgItem(m_hwnd, IDC_UPDATE_FIRMWARE);
  const bool enable = m_model.UpdateEnabled();
  if (!IsWindowEnabled(update) != !enable) EnableWindow(update, enable);
  // A control that had the focus and no longer takes input hands it on (to
  // the file list, else the tab stop before it): with the focus nowhere, a
  // keyboard user's keys would reach no control, Esc included.
  if (focus && IsChild(m_hwnd, focus) && !IsWindowEnabled(focus)) {
    HWND next = GetDlgItem(m_hwnd, IDC_FILE_LIST);
    if (!IsWindowEnabled(next)) next = GetNextDlgTabItem(m_hwnd, focus, TRUE);
    if (next) SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
  }
  if (HMENU sys = GetSystemMenu(m_hwnd, FALSE))
    EnableMenuItem(sys, IDM_CHOOSEFOLDER,
                   MF_BYCOMMAND | (m_model.CanChangeFolder() ? MF_ENABLED : MF_GRAYED));
  if (const auto wake = m_model.NextWake(DialogModel::Clock::now()))
    SetTimer(m_hwnd, kStallTimer, static_cast<UINT>(wake->count()), nullptr);
  else
    KillTimer(m_hwnd, kStallTimer);
}

void CWinBrenlowDlg::Refresh() {
  Draw();
  if (m_box.Open()) {
    // Inside the box's own loop: the box shown goes when the model no longer
    // asks it; the loop that showed it shows the next.
    const DialogBox* asked = m_model.Box();
    if (!asked || asked->id != m_box.Id()) m_box.Withdraw();
    return;
  }
  while (m_model.Box() && m_model.Ended() == DialogEnd::Running) {
    const DialogBox box = *m_model.Box();
    if (const std::optional<bool> yes = m_box.Show(m_hwnd, box)) m_model.AnswerBox(box.id, *yes);
    Draw();
  }
  if (m_model.Ended() != DialogEnd::Running && !m_ended) {
    m_ended = true;
    EndDialog(m_hwnd, m_model.Ended() == DialogEnd::Ok ? IDOK : IDCANCEL);
  }
}

}  // namespace brenlow::win32
