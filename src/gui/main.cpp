// Start-up: one application object; InitInstance runs the main dialog modally
// and the process ends when the dialog ends, by whatever path.
#include <QApplication>

#include "core/MainWindow.h"
#include "gui/BrenlowDlg.h"
#include "midi/RtMidiServices.h"

namespace {

class CBrenlowApp : public QApplication {
 public:
  // No application name is given: Qt takes the executable's base name, which
  // also titles every message box.
  CBrenlowApp(int& argc, char** argv) : QApplication(argc, argv) {}

  // Always false: there is no message loop of the application's own.
  bool InitInstance();
};

bool CBrenlowApp::InitInstance() {
  // Nothing to switch on before the dialog: there are no ActiveX controls to
  // host (AfxEnableControlContainer) and no 3D-control library to load
  // (Enable3dControlsStatic); the widget style draws the controls.
  setWindowIcon(brenlow::gui::LoadAppIcon());

  midi::RtMidiServices mm;
  brenlow::gui::CBrenlowDlg dlg(mm);
  // The main window is where the MIDI driver's thread posts the unit's messages.
  brenlow::SetMainWindow(&dlg);
  // OK and Cancel end the same way.
  dlg.exec();
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CBrenlowApp app(argc, argv);
  app.InitInstance();
  return 0;
}
