// brenlow.exe: `brenlow [FILE|FOLDER]`. The main dialog runs modally and the
// process ends when it ends, by whatever path.
// The product's headers first: <windows.h>'s macros would rename theirs.
#include "midi/SystemMidiServices.h"
#include "platform/win32/Utf16.h"
#include "win32/WinDialog.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  // The folder picker is a COM object of the shell's.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  // One path, as a file manager's "Open with" or a drop on the program's
  // icon gives it; anything else is left for the status line to explain.
  int argc = 0;
  std::string path;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    int first = 1;
    if (argc > 1 && std::wstring(argv[1]) == L"--") ++first;
    if (argc > first) path = brenlow::platform::win32::Narrow(argv[first]);
    LocalFree(argv);
  }

  int result = 0;
  {
    midi::SystemMidiServices mm;
    brenlow::win32::CWinBrenlowDlg dlg(mm);
    if (!path.empty()) dlg.StartIn(path);
    result = dlg.Run(instance) == -1 ? 1 : 0;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}
