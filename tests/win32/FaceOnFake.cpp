// The Windows dialog, real in every part but the MIDI layer: the fake one,
// with two output and one input device and a scripted unit on them, so a
// test can drive a whole update by keyboard where the machine has no MIDI
// device. When the dialog ends, the characters the unit received go to the
// file named by BRENLOW_FACE_RECEIVED (to compare with the file sent).
#include "fake/FakeMidiServices.h"
#include "support/FakeUnit.h"
#include "win32/WinDialog.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string received;
  {
    brenlow::test::FakeMidiServices mm;
    mm.outDevices = {{"Unit Out B"}, {"Unit Out A"}};
    mm.inDevices = {{"Unit In A"}};
    brenlow::test::FakeUnit unit(mm, {});
    brenlow::win32::CWinBrenlowDlg dlg(mm);
    dlg.Run(instance);
    received = unit.Received();
  }
  if (const char* path = std::getenv("BRENLOW_FACE_RECEIVED")) {
    if (std::FILE* f = std::fopen(path, "wb")) {
      std::fwrite(received.data(), 1, received.size(), f);
      std::fclose(f);
    }
  }
  CoUninitialize();
  return 0;
}
