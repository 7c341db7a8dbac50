// Start-up: one application object; InitInstance runs the main dialog modally
// and the process ends when the dialog ends, by whatever path.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/MainWindow.h"
#include "core/UnitLock.h"
#include "gui/BrenlowDlg.h"
#include "gui/Launch.h"
#include "midi/SystemMidiServices.h"
#include "platform/Process.h"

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
  bool InitInstance(const brenlow::gui::LaunchRequest& req);
};

bool CBrenlowApp::InitInstance(const brenlow::gui::LaunchRequest& req) {
  // Nothing to switch on before the dialog: there are no ActiveX controls to
  // host (AfxEnableControlContainer) and no 3D-control library to load
  // (Enable3dControlsStatic); the widget style draws the controls.
  setWindowIcon(brenlow::gui::LoadAppIcon());

  midi::SystemMidiServices mm;
  // One update per unit across processes (core/UnitLock.h); outlives the dialog.
  const auto unitLocks = brenlow::MakeSystemUnitLocks();
  brenlow::gui::CBrenlowDlg dlg(mm);
  dlg.Core().SetUnitLocks(unitLocks.get());
  // The folder named on the command line, with its file chosen if one was.
  if (req.hasPlace) {
    dlg.WorkIn(QString::fromStdString(req.place.folder), QString::fromStdString(req.place.file));
  }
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

namespace {

int Print(std::FILE* to, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), to);
  return std::fflush(to) == 0 && !std::ferror(to) ? 0 : 1;
}

int UsageError(const QString& error) {
  Print(stderr,
        QStringLiteral("brenlow: %1\nTry 'brenlow --help' for more information.\n").arg(error));
  return brenlow::gui::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream never becomes
  // the next file JACK opens.
  brenlow::platform::GuardStandardStreams();
  using brenlow::gui::LaunchRequest;
  // A closed pipe or socket (a reader of --help that left, a MIDI server that
  // went away mid-write) fails that write instead of ending the dialog with
  // its ports open.
  std::signal(SIGPIPE, SIG_IGN);
  // Help and version need no display: answered before Qt looks for one.
  switch (brenlow::gui::EarlyRequest(argc, argv)) {
    case LaunchRequest::Kind::Help: return Print(stdout, brenlow::gui::HelpText());
    case LaunchRequest::Kind::Version: return Print(stdout, brenlow::gui::VersionText());
    default: break;
  }
  // A typing error on the command line, and a session without a display, are
  // said before the toolkit starts: it would abort for want of a display.
  const LaunchRequest early = brenlow::gui::ParseLaunchArguments(
      brenlow::gui::WithoutToolkitOptions(argc, argv), brenlow::gui::Options::QtsLeft);
  if (early.kind == LaunchRequest::Kind::Error) return UsageError(early.error);
  if (brenlow::gui::NoDisplay(brenlow::gui::ToolkitPlatform(argc, argv))) {
    Print(stderr, QStringLiteral("brenlow: no display to show the dialog on (DISPLAY is not set).\n"
                                 "Run it in a desktop session, or use brenlow-cli in a terminal.\n"));
    return brenlow::gui::kExitNoDisplay;
  }
  // Blocked before any thread starts, so that they reach InitInstance's
  // notifier instead of ending the process.
  const sigset_t leaveSignals = LeaveSignals();
  pthread_sigmask(SIG_BLOCK, &leaveSignals, nullptr);
  CBrenlowApp app(argc, argv);
  // A path that names nothing is a typing error in a terminal (a file manager
  // passes paths that exist): said on stderr with no window, as the command
  // line tools next to this one do.
  const LaunchRequest req = brenlow::gui::ParseLaunchArguments(app.arguments().mid(1));
  if (req.kind == LaunchRequest::Kind::Error) return UsageError(req.error);
  app.InitInstance(req);
  return 0;
}
