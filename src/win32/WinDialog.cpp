#include "win32/WinDialog.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/win32/Utf16.h"

namespace brenlow::win32 {

namespace {

using namespace brenlow::dialog;
using platform::win32::Narrow;

// Our own messages, above the device messages' range (1026 to 1033).
constexpr UINT WM_APP_RUN = WM_APP + 1;      // lParam: the function to run, sent
constexpr UINT WM_APP_CHECKED = WM_APP + 2;  // wParam: the check said the transfer may start
constexpr UINT WM_APP_READING = WM_APP + 3;  // wParam: permille of the file read

constexpr UINT_PTR kStallTimer = 1;
constexpr UINT_PTR kDeviceTimer = 2;
constexpr UINT_PTR kBarTimer = 3;

// The bar is drawn at most this often while it steps (ten times a second):
// its paint runs on the thread that answers the unit, and a paint per
// character held the unit's next request up. In the emulated test VM a
// 390-character update ran at 15-19 characters/s with a paint per character,
// 78 with this, 313 with no bar at all. A step not drawn at once is drawn
// when this time is up.
constexpr DWORD kBarPaintMs = 100;

constexpr UINT IDM_CHOOSEFOLDER = 0x0020;

// The bar control's range: fine enough for any window width.
constexpr int kBarRange = 10000;

// Lossy where the bytes are no UTF-8: a text to show, not a name to open.
std::wstring ToWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string CurrentFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    buf.resize(n);
    n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  }
  buf.resize(n);
  return Narrow(buf.c_str());
}

// A list box that says in its middle why it is empty; `ref` is the text.
LRESULT CALLBACK EmptyListProc(HWND h, UINT msg, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
  const LRESULT r = DefSubclassProc(h, msg, w, l);
  const auto* text = reinterpret_cast<const std::wstring*>(ref);
  if (msg != WM_PAINT || text->empty() || SendMessageW(h, LB_GETCOUNT, 0, 0) != 0) return r;
  HDC dc = GetDC(h);
  RECT rc;
  GetClientRect(h, &rc);
  InflateRect(&rc, -2, -1);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  RECT measure = rc;
  DrawTextW(dc, text->c_str(), -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
  const int height = measure.bottom - measure.top;
  if (height < rc.bottom - rc.top) rc.top += (rc.bottom - rc.top - height) / 2;
  DrawTextW(dc, text->c_str(), -1, &rc, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return r;
}

// The question box open on this thread, noted as it is first activated (a
// message box gives its window to no one else).
thread_local HWND* tl_questionBox = nullptr;

int ListId(DeviceChoice::Side side) {
  return side == DeviceChoice::Out ? IDC_MIDI_OUT_LIST : IDC_MIDI_IN_LIST;
}

LRESULT CALLBACK NoteQuestionBox(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_ACTIVATE && tl_questionBox && !*tl_questionBox)
    *tl_questionBox = reinterpret_cast<HWND>(w);
  return CallNextHookEx(nullptr, code, w, l);
}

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

std::wstring ProgramName() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  const auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  return name.empty() ? std::wstring(L"brenlow") : name;
}

CWinBrenlowDlg::CWinBrenlowDlg(midi::IMidiServices& mm)
    : m_mm(mm),
      m_core(std::make_unique<CBrenlowCore>(mm, *this)),
      m_choice(std::make_unique<DeviceChoice>(*m_core)) {}

CWinBrenlowDlg::~CWinBrenlowDlg() {
  if (m_checker.joinable()) {
    m_core->RequestStop();
    m_checker.join();
  }
  m_choice.reset();
  m_core.reset();
  if (GetMainWindow() == this) SetMainWindow(nullptr);
}

INT_PTR CWinBrenlowDlg::Run(HINSTANCE instance) {
  m_uiThread = GetCurrentThreadId();
  // The common controls the dialog uses: the bar, the lists, the tooltip.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  const INT_PTR result =
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_BRENLOW_DIALOG), nullptr,
                      &CWinBrenlowDlg::DialogProc, reinterpret_cast<LPARAM>(this));
  // The ports are closed before the dialog stops being the main window, so no
  // input callback can post to a window that is gone.
  if (m_checker.joinable()) m_checker.join();
  m_core->CloseMidiPorts();
  if (GetMainWindow() == this) SetMainWindow(nullptr);
  m_hwnd = nullptr;
  return result;
}

INT_PTR CALLBACK CWinBrenlowDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CWinBrenlowDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CWinBrenlowDlg*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->m_hwnd = hwnd;
  }
  return self ? self->OnMessage(msg, wParam, lParam) : FALSE;
}

INT_PTR CWinBrenlowDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The unit's messages. (1026 is also a dialog's DM_REPOSITION: answering
  // here keeps the default procedure from taking it as that.)
  if (IsDeviceMessage(msg)) {
    OnDeviceMessage(msg, wParam);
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
    case WM_CONTEXTMENU: {
      // The same items as the window menu's own, where a right click is.
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, IDM_CHOOSEFOLDER, L"Choose Folder\u2026");
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, ToWide(kAboutBoxItem).c_str());
      POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (pt.x == -1 && pt.y == -1) GetCursorPos(&pt);
      const UINT id = static_cast<UINT>(
          TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, m_hwnd, nullptr));
      DestroyMenu(menu);
      if (id) OnSysCommand(id);
      return TRUE;
    }
    case WM_DROPFILES: {
      auto drop = reinterpret_cast<HDROP>(wParam);
      if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
        std::wstring path(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
        if (!m_checking && !m_core->Transferring()) WorkAt(Narrow(path.c_str()));
      }
      DragFinish(drop);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kStallTimer) {
        KillTimer(m_hwnd, kStallTimer);
        if (!m_checking) {
          m_core->CheckStall(CBrenlowCore::Clock::now());
          UpdateControls();
        }
      } else if (wParam == kDeviceTimer) {
        RefreshDeviceLists();
      } else if (wParam == kBarTimer) {
        DrawProgress();
      }
      return TRUE;
    case WM_DEVICECHANGE: RefreshDeviceLists(); return TRUE;
    case WM_APP_RUN: (*reinterpret_cast<std::function<void()>*>(lParam))(); return TRUE;
    case WM_APP_READING:
      SendDlgItemMessageW(m_hwnd, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
      SendDlgItemMessageW(m_hwnd, IDC_PROGRESS, PBM_SETPOS, wParam, 0);
      return TRUE;
    case WM_APP_CHECKED: OnCheckFinished(wParam != 0); return TRUE;
    default: return FALSE;
  }
}

template <typename Fn>
void CWinBrenlowDlg::OnUiThread(Fn&& fn) {
  if (OnUiThreadNow() || !m_hwnd) {
    fn();
    return;
  }
  std::function<void()> call(std::forward<Fn>(fn));
  SendMessageW(m_hwnd, WM_APP_RUN, 0, reinterpret_cast<LPARAM>(&call));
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
    AppendMenuW(sys, MF_STRING, IDM_CHOOSEFOLDER, L"Choose Folder\u2026");
    if (about[0]) {
      AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(sys, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SendDlgItemMessageW(m_hwnd, IDC_PROGRESS, PBM_SETRANGE32, 0, kBarRange);

  // The status line's second sentence (what the user can do now, the news
  // beside an outcome) shows when the pointer rests on it, as in the Qt
  // dialog. The line lets the mouse through to the dialog: the tip watches
  // the dialog, over the line's rectangle.
  m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr, instance, nullptr);
  if (m_tip) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = m_hwnd;
    tool.uId = IDC_STATUS;
    GetWindowRect(GetDlgItem(m_hwnd, IDC_STATUS), &tool.rect);
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&tool.rect), 2);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, 480);
  }

  SetWindowSubclass(GetDlgItem(m_hwnd, IDC_MIDI_OUT_LIST), EmptyListProc, 1,
                    reinterpret_cast<DWORD_PTR>(&m_outEmpty));
  SetWindowSubclass(GetDlgItem(m_hwnd, IDC_MIDI_IN_LIST), EmptyListProc, 1,
                    reinterpret_cast<DWORD_PTR>(&m_inEmpty));
  SetWindowSubclass(GetDlgItem(m_hwnd, IDC_FILE_LIST), EmptyListProc, 1,
                    reinterpret_cast<DWORD_PTR>(&m_fileEmpty));
  m_choice->Relist();
  SyncDeviceList(DeviceChoice::Out);
  SyncDeviceList(DeviceChoice::In);
  ShowWhyListsAreEmpty();
  FillFileList();
  if (!m_startPath.empty()) WorkAt(m_startPath);

  // The main window is where the MIDI driver's thread posts the unit's messages.
  SetMainWindow(this);
  SetTimer(m_hwnd, kDeviceTimer, kDeviceRefreshMs, nullptr);
  UpdateControls();
}

void CWinBrenlowDlg::OnCommand(int id, int code) {
  switch (id) {
    case IDCANCEL: OnCancel(); break;  // Esc, Cancel and the close box
    case IDOK: OnOk(); break;          // Enter with the focus in a list
    case IDC_UPDATE_FIRMWARE:
      if (code == BN_CLICKED) OnUpdateFirmware();
      break;
    case IDC_MIDI_OUT_LIST:
    case IDC_MIDI_IN_LIST:
      if (code == LBN_SELCHANGE)
        OnSelchangeDevice(id == IDC_MIDI_OUT_LIST ? DeviceChoice::Out : DeviceChoice::In);
      break;
    case IDC_FILE_LIST:
      if (code == LBN_SELCHANGE) OnSelchangeFile();
      break;
    default: break;
  }
}

void CWinBrenlowDlg::OnSysCommand(UINT id) {
  if (id == IDM_ABOUTBOX) ShowAbout();
  if (id == IDM_CHOOSEFOLDER) ChooseFolder();
}

void CWinBrenlowDlg::ShowAbout() {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hwnd, AboutProc, 0);
}

void CWinBrenlowDlg::ChooseFolder() {
  if (m_checking || m_core->Transferring()) return;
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
  std::wstring current;
  platform::win32::Widen(CurrentFolder(), current);
  if (SUCCEEDED(SHCreateItemFromParsingName(current.c_str(), nullptr, IID_PPV_ARGS(&start)))) {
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
  if (!chosen.empty()) WorkIn(chosen);
}

// ---------------------------------------------------------------------------
// Lists

void CWinBrenlowDlg::SyncDeviceList(DeviceChoice::Side side) {
  HWND list = GetDlgItem(m_hwnd, ListId(side));
  const std::vector<DeviceKey>& rows = m_choice->Rows(side);
  if (rows != m_shownRows[side]) {
    // Filled again; entries carry their row as data. A list box sorts as the
    // Qt dialog's lists do: without regard to case.
    m_shownRows[side] = rows;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int at = static_cast<int>(SendMessageW(
          list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(EntryText(rows[i])).c_str())));
      SendMessageW(list, LB_SETITEMDATA, at, static_cast<LPARAM>(i));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
  }
  // The chosen device's entry selected, or none (the earlier choice when the
  // user kept a transfer going).
  const int chosen = m_choice->SelectedRow(side);
  int shown = -1;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int at = 0; chosen >= 0 && at < count; ++at)
    if (SendMessageW(list, LB_GETITEMDATA, at, 0) == chosen) shown = at;
  if (SendMessageW(list, LB_GETCURSEL, 0, 0) != shown)
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(shown), 0);
}

void CWinBrenlowDlg::RefreshDeviceLists() {
  // Listing talks to the MIDI system on this thread; during a transfer the
  // unit's requests wait behind it, so the lists wait instead.
  if (!m_hwnd || m_checking || m_leaving || m_core->UpdateLocked()) return;
  m_choice->Relist();
  SyncDeviceList(DeviceChoice::Out);
  SyncDeviceList(DeviceChoice::In);
  ShowWhyListsAreEmpty();
  UpdateControls();
}

void CWinBrenlowDlg::SetEmptyListText(int listId, std::wstring& slot, const std::string& text) {
  std::wstring wide = ToWide(text);
  if (wide == slot) return;
  slot = std::move(wide);
  InvalidateRect(GetDlgItem(m_hwnd, listId), nullptr, TRUE);
}

void CWinBrenlowDlg::ShowWhyListsAreEmpty() {
  const std::string why = WhyListsAreEmpty(m_mm.MidiSystemStatus());
  SetEmptyListText(IDC_MIDI_OUT_LIST, m_outEmpty, why);
  SetEmptyListText(IDC_MIDI_IN_LIST, m_inEmpty, why);
}

void CWinBrenlowDlg::FillFileList() {
  HWND list = GetDlgItem(m_hwnd, IDC_FILE_LIST);
  const bool hadChoice = SendMessageW(list, LB_GETCURSEL, 0, 0) != LB_ERR;
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  SetEmptyListText(IDC_FILE_LIST, m_fileEmpty, kNoHexFiles);
  // The folder's ordinary read-write "*.hex" files (the pattern matches
  // without regard to case); no folders, no hidden, system or read-only files.
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileExW(L"*.hex", FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    constexpr DWORD kLeftOut = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY |
                               FILE_ATTRIBUTE_DEVICE;
    do {
      if (fd.dwFileAttributes & kLeftOut) continue;
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fd.cFileName));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  if (hadChoice) OnSelchangeFile();
}

void CWinBrenlowDlg::WorkIn(const std::string& folder, const std::string& file) {
  std::wstring wide;
  if (!platform::win32::Widen(folder, wide) || !SetCurrentDirectoryW(wide.c_str())) {
    Say(CouldNotOpenFolder(folder));
    return;
  }
  FillFileList();
  if (!file.empty()) ChooseFile(file);
}

void CWinBrenlowDlg::WorkAt(const std::string& path) {
  std::wstring wide;
  const DWORD attrs = platform::win32::Widen(path, wide) ? GetFileAttributesW(wide.c_str())
                                                         : INVALID_FILE_ATTRIBUTES;
  if (path.empty() || attrs == INVALID_FILE_ATTRIBUTES) {
    Say(NoSuchFileOrFolder(path));
    return;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    WorkIn(path);
    return;
  }
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    WorkIn(".", path);
    return;
  }
  WorkIn(slash == 0 || path[slash - 1] == ':' ? path.substr(0, slash + 1) : path.substr(0, slash),
         path.substr(slash + 1));
}

void CWinBrenlowDlg::ChooseFile(const std::string& name) {
  HWND list = GetDlgItem(m_hwnd, IDC_FILE_LIST);
  const std::wstring wide = ToWide(name);
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int row = 0; row < count; ++row) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, row, 0)) + 1,
                      L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()))));
    // Windows' file names match without regard to case.
    if (CompareStringOrdinal(text.c_str(), -1, wide.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
    SendMessageW(list, LB_SETCURSEL, row, 0);
    OnSelchangeFile();
    return;
  }
  Say(NotInFileList(name));
}

std::string CWinBrenlowDlg::FileSelection(int* sel) {
  HWND list = GetDlgItem(m_hwnd, IDC_FILE_LIST);
  *sel = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  if (*sel == LB_ERR) {
    *sel = -1;
    return {};
  }
  std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, *sel, 0)) + 1,
                    L'\0');
  text.resize(static_cast<std::size_t>(
      SendMessageW(list, LB_GETTEXT, *sel, reinterpret_cast<LPARAM>(text.data()))));
  return Narrow(text.c_str());
}

void CWinBrenlowDlg::OnSelchangeDevice(DeviceChoice::Side side) {
  // The check has the core to itself: the list keeps showing the choice.
  if (!m_checking) {
    HWND list = GetDlgItem(m_hwnd, ListId(side));
    const int sel = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    std::optional<DeviceKey> picked;
    if (sel != LB_ERR) {
      const auto row = static_cast<std::size_t>(SendMessageW(list, LB_GETITEMDATA, sel, 0));
      if (row < m_shownRows[side].size()) picked = m_shownRows[side][row];
    }
    // During a transfer the user is asked first (the choice stays with No).
    m_choice->Pick(side, picked);
  }
  // The lists show what was chosen in the end; the other one may have been
  // read again while a question was open.
  SyncDeviceList(DeviceChoice::Out);
  SyncDeviceList(DeviceChoice::In);
  UpdateControls();
}

void CWinBrenlowDlg::OnSelchangeFile() {
  if (m_checking) return;
  int sel = -1;
  const std::string name = FileSelection(&sel);
  m_core->OnSelchangeFile(sel, name);
  UpdateControls();
}

// ---------------------------------------------------------------------------
// Update, the check on its worker, and leaving

void CWinBrenlowDlg::OnUpdateFirmware() {
  if (m_checking || m_leaving || m_core->UpdateLocked()) return;
  m_checking = true;
  m_afterCheck = AfterCheck::Stay;
  UpdateControls();
  // The selections and the check, off this thread; the start request after
  // it, here, once the check's outcome is shown.
  m_checker = std::thread([this] {
    const bool ready = m_core->ReadyToUpdate();
    PostMessageW(m_hwnd, WM_APP_CHECKED, ready ? 1 : 0, 0);
  });
}

void CWinBrenlowDlg::OnCheckFinished(bool ready) {
  m_checker.join();
  m_checking = false;
  // The unit's messages that came during the check, in their order, before
  // any start request: a unit that confirmed meanwhile has its transfer under
  // way, and the core then sends no second request into it.
  while (!m_deferred.empty() && m_afterCheck == AfterCheck::Stay) {
    const auto [msg, port] = m_deferred.front();
    m_deferred.pop_front();
    m_core->DispatchDeviceMessage(msg, port);
  }
  m_deferred.clear();
  if (m_afterCheck == AfterCheck::Stay && ready) m_core->StartDownload();
  UpdateControls();
  if (m_afterCheck == AfterCheck::Close) CloseAndLeave();
  if (m_afterCheck == AfterCheck::End) EndDialog(m_hwnd, IDOK);
}

void CWinBrenlowDlg::OnDeviceMessage(UINT msg, WPARAM port) {
  if (m_leaving) return;
  if (m_checking) {
    m_deferred.emplace_back(msg, port);
    return;
  }
  m_core->DispatchDeviceMessage(msg, port);
  UpdateControls();
}

void CWinBrenlowDlg::OnCancel() {
  if (m_leaving) return;
  if (m_checking) {
    // The check ends early and nothing is sent; the dialog closes after it.
    m_core->RequestStop();
    m_afterCheck = AfterCheck::Close;
    return;
  }
  if (!m_core->ConfirmAbandon()) return;
  CloseAndLeave();
}

void CWinBrenlowDlg::OnOk() {
  // Enter with the focus in a list ends the dialog as OK: no close sequence,
  // the ports close with the dialog. From the start request on never
  // unasked, and then through the close sequence.
  if (m_leaving) return;
  if (m_checking) {
    m_core->RequestStop();
    m_afterCheck = AfterCheck::End;
    return;
  }
  if (m_core->TransferUnderWay()) {
    if (m_core->ConfirmAbandon()) CloseAndLeave();
    return;
  }
  m_core->RequestStop();
  EndDialog(m_hwnd, IDOK);
}

void CWinBrenlowDlg::CloseAndLeave() {
  if (m_leaving) return;
  // "Closing MIDI Ports.." is shown before the boxes are muted.
  m_core->RequestStop();
  m_core->OnCancel();
  m_leaving = true;
  UpdateControls();
  EndDialog(m_hwnd, IDCANCEL);
}

void CWinBrenlowDlg::UpdateControls() {
  if (!m_hwnd) return;
  const bool checking = m_checking;
  // During the check the button stays as it is (a press is ignored): the
  // check's boxes hand the focus back to it, and a keyboard user's next key
  // lands where it was, never on Cancel. A button that has the focus when a
  // transfer locks it hands the focus on to the file list first.
  HWND update = GetDlgItem(m_hwnd, IDC_UPDATE_FIRMWARE);
  if (!checking) {
    const bool enable = !m_core->UpdateLocked();
    if (!enable && GetFocus() == update)
      SendMessageW(m_hwnd, WM_NEXTDLGCTL,
                   reinterpret_cast<WPARAM>(GetDlgItem(m_hwnd, IDC_FILE_LIST)), TRUE);
    EnableWindow(update, enable);
  }
  // The file being checked stays the chosen one, and the ports too: the core
  // is the check's until it ends.
  EnableWindow(GetDlgItem(m_hwnd, IDC_FILE_LIST), !checking);
  if (checking) return;
  // Told to the tip only when it changes: this runs for every character sent.
  if (std::wstring detail = ToWide(m_core->StatusDetail()); m_tip && detail != m_tipText) {
    m_tipText = std::move(detail);  // an empty text shows no tip
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hwnd;
    tool.uId = IDC_STATUS;
    tool.lpszText = m_tipText.data();
    SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  if (const auto deadline = m_core->StallDeadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - CBrenlowCore::Clock::now());
    SetTimer(m_hwnd, kStallTimer, static_cast<UINT>(std::max<std::int64_t>(1, left.count())),
             nullptr);
  } else {
    KillTimer(m_hwnd, kStallTimer);
  }
}

void CWinBrenlowDlg::Say(const std::string& text) { SetStatusText(text); }

// ---------------------------------------------------------------------------
// IDisplay

void CWinBrenlowDlg::SetStatusText(const std::string& text) {
  OnUiThread([&] {
    if (!m_hwnd) return;
    HWND status = GetDlgItem(m_hwnd, IDC_STATUS);
    SetWindowTextW(status, ToWide(text).c_str());
    // Painted now: "Closing MIDI Ports.." just before the dialog goes would
    // otherwise never reach the screen.
    UpdateWindow(status);
  });
}

void CWinBrenlowDlg::SetStatusTextPairRepeated(const std::string&, const std::string& second,
                                               std::uint64_t times) {
  if (times > 0) SetStatusText(second);
}

// On the UI thread.
void CWinBrenlowDlg::DrawProgress() {
  if (!m_hwnd) return;
  if (m_barPending) KillTimer(m_hwnd, kBarTimer);
  m_barPending = false;
  m_lastBarTick = GetTickCount();
  const int pos = static_cast<int>(std::lround(m_bar.Fraction() * kBarRange));
  SendDlgItemMessageW(m_hwnd, IDC_PROGRESS, PBM_SETRANGE32, 0, kBarRange);
  SendDlgItemMessageW(m_hwnd, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void CWinBrenlowDlg::ShowProgress(bool now) {
  OnUiThread([&] {
    if (!m_hwnd) return;
    if (now || GetTickCount() - m_lastBarTick >= kBarPaintMs) {
      DrawProgress();
    } else if (!m_barPending) {
      m_barPending = true;
      SetTimer(m_hwnd, kBarTimer, kBarPaintMs, nullptr);
    }
  });
}

// The bar's model is the UI thread's (its timer draws from it): the check's
// worker changes it there too.
void CWinBrenlowDlg::ProgressSetPos(std::int64_t pos) {
  OnUiThread([&] {
    m_bar.SetPos(pos);
    ShowProgress(true);
  });
}

void CWinBrenlowDlg::ProgressSetRange(std::int64_t lower, std::int64_t upper) {
  OnUiThread([&] {
    m_bar.SetRange(lower, upper);
    ShowProgress(true);
  });
}

void CWinBrenlowDlg::ProgressSetStep(int step) {
  OnUiThread([&] { m_bar.SetStep(step); });
}

void CWinBrenlowDlg::ProgressStepIt(std::uint64_t times) {
  OnUiThread([&] {
    m_bar.StepIt(times);
    ShowProgress(false);
  });
}

void CWinBrenlowDlg::ShowMessageBox(const std::string& text) {
  OnUiThread([&] {
    if (m_leaving) return;
    MessageBoxW(m_hwnd, ToWide(text).c_str(), ProgramName().c_str(), MB_OK | MB_ICONWARNING);
  });
}

bool CWinBrenlowDlg::AskYesNo(const std::string& text) {
  bool yes = false;
  OnUiThread([&] {
    if (m_leaving) return;
    // The box's window is noted so the question can be withdrawn.
    HWND box = nullptr;
    HWND* const outer = tl_questionBox;
    tl_questionBox = &box;
    m_question = &box;
    HHOOK hook = SetWindowsHookExW(WH_CBT, NoteQuestionBox, nullptr, GetCurrentThreadId());
    // Enter keeps the transfer going: only a deliberate Yes ends it.
    yes = MessageBoxW(m_hwnd, ToWide(text).c_str(), ProgramName().c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    if (hook) UnhookWindowsHookEx(hook);
    tl_questionBox = outer;
    m_question = nullptr;
    UpdateControls();  // the transfer may have ended meanwhile
  });
  return yes && !m_leaving;
}

void CWinBrenlowDlg::WithdrawQuestion() {
  // What it asked about is over (the transfer ended): the box goes as if No
  // was pressed, and its answer is not used.
  OnUiThread([&] {
    if (m_question && *m_question)
      PostMessageW(*m_question, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
  });
}

void CWinBrenlowDlg::CheckReading(std::uint64_t read, std::uint64_t size) {
  // The window answers by itself (the check has its own thread); the bar
  // shows how much was read, a few times a second.
  const DWORD now = GetTickCount();
  if (size == 0 || now - m_lastReadingTick < 30) return;
  m_lastReadingTick = now;
  PostMessageW(m_hwnd, WM_APP_READING,
               static_cast<WPARAM>(std::min<std::uint64_t>(1000, read / (size / 1000 + 1))), 0);
}

void CWinBrenlowDlg::PostWindowMessage(unsigned int msg, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  if (HWND hwnd = m_hwnd) PostMessageW(hwnd, msg, wParam, lParam);
}

}  // namespace brenlow::win32
