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
#include "win32/WinDialog.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace scenario = brenlow::test::face_scenario;

// The dialog as it is, noting what it shows on the way.
class RecordingDlg : public brenlow::win32::CWinBrenlowDlg {
 public:
  using CWinBrenlowDlg::CWinBrenlowDlg;
  scenario::TextLog log;
  void SetStatusText(const std::string& text) override {
    log.Status(text);
    CWinBrenlowDlg::SetStatusText(text);
  }
  void ShowMessageBox(const std::string& text) override {
    log.Box(text);
    CWinBrenlowDlg::ShowMessageBox(text);
  }
};

void WriteFile(const char* path, const std::string& bytes) {
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WriteFile(scenario::kGoodName, scenario::kGoodHex);
  WriteFile(scenario::kBadName, scenario::kBadHex);
  std::string received, texts;
  {
    brenlow::test::FakeMidiServices mm;
    mm.outDevices = scenario::kOutDevices;
    mm.inDevices = scenario::kInDevices;
    brenlow::test::FakeUnit unit(mm, {});
    RecordingDlg dlg(mm);
    dlg.Run(instance);
    received = unit.Received();
    texts = dlg.log.Text();
  }
  WriteFile(std::getenv("BRENLOW_FACE_RECEIVED"), received);
  WriteFile(std::getenv("BRENLOW_FACE_TEXTS"), texts);
  CoUninitialize();
  return 0;
}
