/*
 * Works out from the command line and environment what a start should do, in steps that can run
 * before the toolkit exists. EarlyRequest looks for help and version in the raw arguments, and
 * ToolkitPlatform supplies the name that NoDisplay checks. ParseLaunchArguments serves two passes:
 * one over the words WithoutToolkitOptions leaves, one over those QApplication leaves. The
 * functions share no state.
 */
#include "gui/Launch.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/DialogTexts.h"
#include "core/LaunchWords.h"

namespace brenlow::gui {

LaunchRequest ParseLaunchArguments(const QStringList& args, Options options) {
  std::vector<std::string> words;
  for (const QString& a : args) words.push_back(a.toStdString());
  const dialog::LaunchWords parsed = dialog::ParseLaunchWords(
      words, options == Options::QtsLeft ? dialog::UnknownOptions::Skip
                                         : dialog::UnknownOptions::Refuse);
  LaunchRequest req;
  req.kind = parsed.kind;
  req.error = QString::fromStdString(parsed.error);
  // Without a path hasPlace stays false and the working directory is kept. A path that fails to
  // resolve leaves hasPlace true, so check kind before using place.
  if (parsed.kind == LaunchRequest::Kind::Run && parsed.path) {
    req.hasPlace = true;
    const std::string& path = *parsed.path;
    if (!ResolveWorkPlace(path, &req.place)) {
      req.kind = LaunchRequest::Kind::Error;
      req.error = QString::fromStdString(dialog::NamesNothing(path));
    }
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
      // Copies the "--" too, so the parser still sees where options end.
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
    // The whole word must match: "-style fusion song" leaves only "song", while "-style=fusion"
    // matches nothing and stays as one word for the parser to skip.
    const bool takesValue = std::any_of(std::begin(kWithValue), std::end(kWithValue),
                                        [&](const char* q) { return name == QLatin1String(q); });
    if (takesValue) ++i;  // its value is no path of ours
    else args << a;
  }
  return args;
}

QString ToolkitPlatform(int argc, char** argv) {
  QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  // Stops one word early because the value is read from the next one; the last -platform wins over
  // earlier ones and the environment.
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
  // With no platform named either variable is enough; with "xcb", WAYLAND_DISPLAY alone still
  // means no display. A variable set to nothing counts as unset.
  return !(x11 && hasX11) && !(wayland && hasWayland);
}

// The first match wins: "--version --help" gives Version.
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
  // The statuses 1 and 2 repeat kExitNoDisplay and kExitUsage; change them together.
  return QString::fromUtf8(dialog::kLaunchUsage) +
         QStringLiteral(
             "\n"
             "Exit status: 0 when the dialog ends; without opening a window, 1 when\n"
             "there is no display to show it on, 2 for a bad command line (a path\n"
             "that does not exist, an unknown option).\n");
}

QString VersionText() { return QString::fromStdString(dialog::LaunchVersionLine() + "\n"); }

}  // namespace brenlow::gui
