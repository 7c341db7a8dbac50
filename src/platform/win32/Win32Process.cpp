// platform/Process.h on Windows: the wide command line, the console (UTF-8,
// escape sequences), and console control events as the POSIX signals they
// stand for, so the exit statuses match Linux.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <utility>

#include "platform/Process.h"
#include "platform/win32/Utf16.h"

namespace brenlow::platform {

namespace {

bool g_stderrTerminal = false;
UINT g_savedOutputCodePage = 0;
std::function<void(int)> g_onStop;

bool IsConsole(HANDLE h, DWORD* mode) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, mode);
}

BOOL WINAPI OnControl(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: sig = 2; break;  // an interrupt, as Ctrl+C on Linux: 130
    case CTRL_CLOSE_EVENT: sig = 1; break;  // the console went away: a hang-up, 129
    default: sig = 15; break;               // log-off or shut-down: terminate, 143
  }
  if (g_onStop) g_onStop(sig);
  // After a close, log-off or shut-down the system ends the process as soon
  // as this returns: wait here while the update ends and main returns (the
  // system allows some seconds).
  if (sig != 2) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
  // The narrow argv went through the system's code page, which cannot hold
  // every file name; the wide command line can.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

// Windows gives a missing standard handle no number another file could
// take: writes to it fail, and they count as lost output.
void GuardStandardStreams() {}

// A console program on Windows has no job control to stop it.
void WatchForStops() {}
bool ResumedSinceAsked() { return false; }

void PrepareConsole() {
  // Lines end in LF, as on Linux: the same bytes in a pipe or a file on both
  // systems, and a console starts a new line at LF alone.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Our texts are UTF-8; a console shows them right only in that code page,
  // which is put back when the program ends.
  DWORD mode = 0;
  if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
      IsConsole(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    const UINT before = GetConsoleOutputCP();
    if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      g_savedOutputCodePage = before;
      std::atexit([] { SetConsoleOutputCP(g_savedOutputCodePage); });
    }
  }
  // The bar redraws with "\r" and ESC [K: only on a console that takes
  // escape sequences; elsewhere no bar, rather than stray characters.
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (IsConsole(err, &mode)) {
    g_stderrTerminal = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                       SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

void LeaveNow(int status) {
  // The console is the user's: its code page goes back even on this path.
  if (g_savedOutputCodePage != 0) SetConsoleOutputCP(g_savedOutputCodePage);
  std::_Exit(status);
}

bool StderrIsTerminal() { return g_stderrTerminal; }

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

void OnStopRequest(const std::vector<int>& signals, std::function<void(int)> onStop) {
  // The system calls the handler on a thread of its own.
  g_onStop = [signals, onStop = std::move(onStop)](int sig) {
    for (int n : signals)
      if (n == sig) return onStop(sig);
  };
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace brenlow::platform
