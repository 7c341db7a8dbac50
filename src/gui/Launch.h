// The program's command line: `brenlow [FILE|FOLDER]`, --help and --version.
// A path names where the dialog works: a folder, or a file's folder with that
// file chosen. Dropping a file or folder on the dialog goes the same way.
#pragma once

#include <QString>
#include <QStringList>

#include "core/Folder.h"
#include "core/LaunchWords.h"

namespace brenlow::gui {

struct LaunchRequest {
  using Kind = dialog::LaunchWords::Kind;
  Kind kind = Kind::Run;
  bool hasPlace = false;  // false: the working directory, as it is
  WorkPlace place;  // resolved by the platform (core/Folder.h)
  QString error;  // for Kind::Error
};

// Reads the arguments after the program name; "--" ends the options. Qt's
// own options must already be taken out (QApplication does that), or, with
// QtsLeft, those with a value taken out (WithoutToolkitOptions) and any
// other option passed over: the paths are checked before the toolkit starts.
enum class Options { OursOnly, QtsLeft };
LaunchRequest ParseLaunchArguments(const QStringList& args, Options options = Options::OursOnly);

// The arguments after the program name without the toolkit's options that
// take a value, and without those values.
QStringList WithoutToolkitOptions(int argc, char** argv);

// The toolkit platform asked for (-platform, else $QT_QPA_PLATFORM); empty
// for the desktop session's own.
QString ToolkitPlatform(int argc, char** argv);
// True when `platform` needs a display and the session names none: the
// toolkit would abort.
bool NoDisplay(const QString& platform);

// Asked for before anything needs a display, straight from argv: --help or
// --version (-h, -V) anywhere before "--".
LaunchRequest::Kind EarlyRequest(int argc, char** argv);

QString HelpText();
QString VersionText();

// Process exit status when there is no display to show the dialog on.
inline constexpr int kExitNoDisplay = 1;
// Process exit status for a bad command line.
inline constexpr int kExitUsage = 2;

}  // namespace brenlow::gui
