#include "gui/Launch.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "core/DialogTexts.h"
#include "core/Version.h"

namespace brenlow::gui {

bool ResolveWorkPlace(const QString& path, WorkPlace* place, QString* error) {
  const QFileInfo fi(path);
  if (path.isEmpty() || !fi.exists()) {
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

LaunchRequest ParseLaunchArguments(const QStringList& args) {
  LaunchRequest req;
  QStringList paths;
  bool options = true;
  for (const QString& a : args) {
    if (options && a == QLatin1String("--")) {
      options = false;
    } else if (options && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
      req.kind = LaunchRequest::Kind::Help;
      return req;
    } else if (options && (a == QLatin1String("--version") || a == QLatin1String("-V"))) {
      req.kind = LaunchRequest::Kind::Version;
      return req;
    } else if (options && a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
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
      "directory. The file list offers the folder's read-write \"*.hex\" files.\n"
      "Dropping a file or folder on the dialog, or \"Choose Folder...\" in its\n"
      "context menu, changes the folder later; F1 shows the About box.\n"
      "\n"
      "Options:\n"
      "  -h, --help     print this help and exit\n"
      "  -V, --version  print the version and exit\n"
      "\n"
      "Exit status: 0 when the dialog ends, 2 for a bad command line (a path\n"
      "that does not exist, an unknown option), without opening a window.\n");
}

QString VersionText() {
  return QStringLiteral("brenlow %1\n").arg(QLatin1String(BRENLOW_VERSION_STRING));
}

}  // namespace brenlow::gui
