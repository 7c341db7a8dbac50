// brenlow.exe: `brenlow [OPTION] [FILE|FOLDER]`. The main dialog runs modally and the
// process ends when it ends, by whatever path.
// The product's headers first: <windows.h>'s macros would rename theirs.
#include "core/LaunchWords.h"
#include "core/UnitLock.h"
#include "midi/SystemMidiServices.h"
#include "platform/win32/Utf16.h"
#include "win32/WinDialog.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The usage is wrapped for a terminal; a box wraps its text itself, so a
// paragraph's lines are joined (the first line, headings and the indented
// option lines stay as they are).
std::string ForABox(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    out += line;
    const bool more = at < text.size() && text[at] != '\n' && text[at] != ' ';
    const bool joins = more && !line.empty() && !out.empty() && out.find('\n') != std::string::npos &&
                       line.back() != ':';
    out += joins ? " " : "\n";
  }
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The folder picker is a COM object of the shell's.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  // One path, as a file manager's "Open with" or a drop on the program's
  // icon gives it (one that names nothing is left for the status line to
  // explain); help, the version and typing errors in a box, as a program
  // without a console says them.
  int argc = 0;
  std::vector<std::string> args;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 1; i < argc; ++i) {
      const std::string a = brenlow::platform::win32::Narrow(argv[i]);
      args.push_back(a == "/?" ? "--help" : a);  // Windows' own way to ask
    }
    LocalFree(argv);
  }
  using brenlow::dialog::LaunchWords;
  const LaunchWords words =
      brenlow::dialog::ParseLaunchWords(args, brenlow::dialog::UnknownOptions::Refuse);
  auto box = [](const std::string& text, UINT icon) {
    std::wstring wide;
    brenlow::platform::win32::Widen(text, wide);
    MessageBoxW(nullptr, wide.c_str(), brenlow::win32::ProgramName().c_str(), MB_OK | icon);
  };
  switch (words.kind) {
    case LaunchWords::Kind::Help:
      box(ForABox(std::string(brenlow::dialog::kLaunchUsage) +
                  "\nExit status: 0 when the dialog ends, 2 for a bad command line.\n"),
          MB_ICONINFORMATION);
      return 0;
    case LaunchWords::Kind::Version:
      box(brenlow::dialog::LaunchVersionLine(), MB_ICONINFORMATION);
      return 0;
    case LaunchWords::Kind::Error:
      box(words.error + "\n\n\"brenlow --help\" shows how to use it.", MB_ICONERROR);
      return 2;
    case LaunchWords::Kind::Run: break;
  }
  const std::string path = words.path.value_or("");

  int result = 0;
  {
    midi::SystemMidiServices mm;
    // One update per unit across processes (core/UnitLock.h); outlives the dialog.
    const auto unitLocks = brenlow::MakeSystemUnitLocks();
    brenlow::win32::CWinBrenlowDlg dlg(mm);
    dlg.Core().SetUnitLocks(unitLocks.get());
    if (!path.empty()) dlg.StartIn(path);
    result = dlg.Run(instance) == -1 ? 1 : 0;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}
