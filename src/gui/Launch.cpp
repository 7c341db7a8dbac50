#include "gui/Launch.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/DialogTexts.h"
#include "core/Version.h"

namespace brenlow::gui {

bool ResolveWorkPlace(const QString& path, WorkPlace* place, QString* error) {
  if (path.isEmpty()) {
    *error = QStringLiteral("an empty argument names no file or folder");
    return false;
  }
  const QFileInfo fi(path);
  if (!fi.exists()) {
    *error = QString::fromStdString(dialog::NoSuchFileOrFolder(path.toStdString()));
    return false;
  }
  if (fi.isDir()) {
    *place = {fi.absoluteFilePath(), {}};
    return true;
  }
  *place = {fi.absolutePath(), fi.fileName()};
  return true;
}

LaunchRequest ParseLaunchArguments(const QStringList& args, Options options) {
  LaunchRequest req;
  QStringList paths;
  bool inOptions = true;
  for (const QString& a : args) {
    if (inOptions && a == QLatin1String("--")) {
      inOptions = false;
    } else if (inOptions && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
      req.kind = LaunchRequest::Kind::Help;
      return req;
    } else if (inOptions && (a == QLatin1String("--version") || a == QLatin1String("-V"))) {
      req.kind = LaunchRequest::Kind::Version;
      return req;
    } else if (inOptions && a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
      if (options == Options::QtsLeft) continue;  // the toolkit may know it
      req.kind = LaunchRequest::Kind::Error;
      req.error = QStringLiteral("unknown option '%1'").arg(a);
      return req;
    } else {
      paths << a;
    }
  }
  if (paths.size() > 1) {
    req.kind = LaunchRequest::Kind::Error;
    req.error = QStringLiteral("takes one FILE or FOLDER, not %1").arg(paths.size());
    return req;
  }
  if (paths.size() == 1) {
    req.hasPlace = true;
    if (!ResolveWorkPlace(paths.first(), &req.place, &req.error))
      req.kind = LaunchRequest::Kind::Error;
  }
  return req;
}

QStringList WithoutToolkitOptions(int argc, char** argv) {
  // The toolkit's options that take a value (as "-style fusion", "--style
  // fusion" or "-style=fusion"); its others stand alone and start with '-'.
  static const char* const kWithValue[] = {
      "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
      "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
      "geometry", "style", "stylesheet", "title", "name", "dialogs", "fontengine"};
  QStringList args;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == QLatin1String("--")) {
      for (; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
      break;
    }
    QString name = a;
    if (name.startsWith(QLatin1String("--"))) name.remove(0, 2);
    else if (name.startsWith(QLatin1Char('-'))) name.remove(0, 1);
    else {
      args << a;
      continue;
    }
    const bool takesValue = std::any_of(std::begin(kWithValue), std::end(kWithValue),
                                        [&](const char* q) { return name == QLatin1String(q); });
    if (takesValue) ++i;  // its value is no path of ours
    else args << a;
  }
  return args;
}

QString ToolkitPlatform(int argc, char** argv) {
  QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i) {
    const QLatin1String a(argv[i]);
    if (a == QLatin1String("--")) break;
    if (a == QLatin1String("-platform") || a == QLatin1String("--platform"))
      platform = QString::fromLocal8Bit(argv[i + 1]);
  }
  return platform;
}

bool NoDisplay(const QString& platform) {
  // No platform named: the toolkit tries the desktop session's, X11 or Wayland.
  const bool x11 = platform.isEmpty() || platform.startsWith(QLatin1String("xcb"));
  const bool wayland = platform.isEmpty() || platform.startsWith(QLatin1String("wayland"));
  if (!x11 && !wayland) return false;  // offscreen, a framebuffer, VNC...: no display needed
  const bool hasX11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool hasWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  return !(x11 && hasX11) && !(wayland && hasWayland);
}

LaunchRequest::Kind EarlyRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
      return LaunchRequest::Kind::Help;
    if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0)
      return LaunchRequest::Kind::Version;
  }
  return LaunchRequest::Kind::Run;
}

QString HelpText() {
  return QStringLiteral(
      "Usage: brenlow [OPTION] [FILE|FOLDER]\n"
      "Load firmware (an Intel HEX file) into a unit over MIDI, in a dialog.\n"
      "\n"
      "With FILE, the dialog works in the file's folder and chooses that file;\n"
      "with FOLDER, it works in that folder; with neither, in the working\n"
      "directory. The file list offers the folder's read-write \"*.hex\" files\n"
      "(read-only ones show greyed, with the reason).\n"
      "Dropping a file or folder on the dialog, or \"Choose Folder...\" in its\n"
      "context menu, changes the folder later; F1 shows the About box.\n"
      "\n"
      "Options:\n"
      "  -h, --help     print this help and exit\n"
      "  -V, --version  print the version and exit\n"
      "\n"
      "Exit status: 0 when the dialog ends; without opening a window, 1 when\n"
      "there is no display to show it on, 2 for a bad command line (a path\n"
      "that does not exist, an unknown option).\n");
}

QString VersionText() {
  return QStringLiteral("brenlow %1\n").arg(QLatin1String(BRENLOW_VERSION_STRING));
}

}  // namespace brenlow::gui
