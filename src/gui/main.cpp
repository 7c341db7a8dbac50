// Start-up: one application object; InitInstance runs the main dialog modally
// and the process ends when the dialog ends, by whatever path.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/MainWindow.h"
#include "gui/BrenlowDlg.h"
#include "midi/SystemMidiServices.h"

namespace {

sigset_t LeaveSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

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

  midi::SystemMidiServices mm;
  brenlow::gui::CBrenlowDlg dlg(mm);
  // The main window is where the MIDI driver's thread posts the unit's messages.
  brenlow::SetMainWindow(&dlg);
  // Ctrl-C or a termination request leave as Esc does, so the MIDI ports are
  // closed (a JACK client that vanishes unclosed stalls its server).
  const sigset_t leaveSignals = LeaveSignals();
  const int leaveFd = signalfd(-1, &leaveSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  QSocketNotifier leave(leaveFd, QSocketNotifier::Read);
  QObject::connect(&leave, &QSocketNotifier::activated, &dlg, [&] {
    signalfd_siginfo info;
    while (read(leaveFd, &info, sizeof info) == sizeof info) {
    }
    dlg.Leave();
  });
  // OK and Cancel end the same way.
  dlg.exec();
  close(leaveFd);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so that they reach InitInstance's
  // notifier instead of ending the process.
  const sigset_t leaveSignals = LeaveSignals();
  pthread_sigmask(SIG_BLOCK, &leaveSignals, nullptr);
  CBrenlowApp app(argc, argv);
  app.InitInstance();
  return 0;
}
