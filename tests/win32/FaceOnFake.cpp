// The Windows dialog, real in every part but the MIDI layer: the fake one,
// with the scenario's devices (support/FaceScenario.h) and a scripted unit on
// them, so a test can drive a whole update by keyboard where the machine has
// no MIDI device. It writes the scenario's files into its working directory
// first. When the dialog ends, the characters the unit received go to the
// file named by BRENLOW_FACE_RECEIVED, and what the dialog showed (status
// texts and boxes) to the one named by BRENLOW_FACE_TEXTS.
#include "fake/FakeMidiServices.h"
#include "support/FaceScenario.h"
#include "support/FakeUnit.h"
#include "win32/FaceRecorder.h"
#include "win32/ShellDrop.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

namespace scenario = brenlow::test::face_scenario;

// What the shell and the device lists would do, done on the dialog's own
// thread (a thread timer of its modal loop):
//   BRENLOW_FACE_DROP=PATH  PATH dropped on the dialog, as the shell drops a
//                           file or folder (an HDROP it reads with DragQueryFile)
//   BRENLOW_FACE_PLUG=NAME  a unit NAME (out and in) plugged in
//   BRENLOW_FACE_LEAVING=NAME  the devices NAME (default: the plugged unit's)
//                           unplugged once the file BRENLOW_FACE_UNPLUG names
//                           appears
// and of the unit:
//   BRENLOW_FACE_CONFIRM_MS=N  the unit confirms the start request N ms late
brenlow::test::FakeMidiServices* g_mm = nullptr;
brenlow::win32::CWinBrenlowDlg* g_dlg = nullptr;

void CALLBACK ShellAndDevices(HWND, UINT, UINT_PTR, DWORD) {
  static bool dropped = false, plugged = false, unplugged = false;
  if (!g_dlg || !g_dlg->Window() || !IsWindowVisible(g_dlg->Window())) return;
  if (const wchar_t* path = _wgetenv(L"BRENLOW_FACE_DROP"); path && !dropped) {
    dropped = true;
    brenlow::test::win32::PostDrop(g_dlg->Window(), path);
  }
  const char* plug = std::getenv("BRENLOW_FACE_PLUG");
  if (plug && !plugged) {
    plugged = true;
    g_mm->outDevices.push_back({plug});
    g_mm->inDevices.push_back({plug});
    return;
  }
  const char* leaving = std::getenv("BRENLOW_FACE_LEAVING");
  if (!leaving) leaving = plug;
  const wchar_t* marker = _wgetenv(L"BRENLOW_FACE_UNPLUG");
  if (!leaving || unplugged || !marker || GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES)
    return;
  unplugged = true;
  auto without = [&](std::vector<brenlow::test::FakeMidiServices::Device>& list) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const auto& d) { return d.name == leaving; }),
        list.end());
  };
  without(g_mm->outDevices);
  without(g_mm->inDevices);
}

void WriteFile(const char* path, const std::string& bytes) {
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WriteFile(scenario::kGoodName, scenario::kGoodHex);
  WriteFile(scenario::kBadName, scenario::kBadHex);
  std::string received, texts;
  {
    brenlow::test::FakeMidiServices mm;
    mm.outDevices = scenario::kOutDevices;
    mm.inDevices = scenario::kInDevices;
    brenlow::test::FakeUnit::Script script;
    if (const char* ms = std::getenv("BRENLOW_FACE_CONFIRM_MS"))
      script.confirmDelayMs = std::atoi(ms);
    brenlow::test::FakeUnit unit(mm, script);
    brenlow::test::win32::FaceRecorder log;
    brenlow::test::win32::RecordingDlg dlg(mm, log);
    g_mm = &mm;
    g_dlg = &dlg;
    const UINT_PTR timer = SetTimer(nullptr, 0, 250, &ShellAndDevices);
    dlg.Run(instance);
    KillTimer(nullptr, timer);
    g_dlg = nullptr;
    g_mm = nullptr;
    received = unit.Received();
    texts = log.Text();
  }
  WriteFile(std::getenv("BRENLOW_FACE_RECEIVED"), received);
  WriteFile(std::getenv("BRENLOW_FACE_TEXTS"), texts);
  CoUninitialize();
  return 0;
}
