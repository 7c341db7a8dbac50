// The dialog on a desktop: where it works (the command line, a dropped file,
// "Choose Folder…") and device lists that follow devices plugged in and out.
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>

#include <fstream>
#include <QUrl>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "core/MainWindow.h"
#include "gui/DialogTemplate.h"
#include "gui/Launch.h"

namespace brenlow::test {
namespace {

using gui::LaunchRequest;
using Kind = gui::LaunchRequest::Kind;

// Runs launch-argument parsing and the real dialog against an in-memory MIDI layer and temporary
// folders. The launch tests hand over a place as arguments, by direct call, by synthetic drop
// events and through a menu action, then compare the working directory, the file list and the file
// name the core keeps. The device tests edit the fake's device vectors, have the dialog read them
// again, and compare entries, selections, ports and status text. The working directory belongs to
// the whole process, so a rig must be destroyed before the folder it replaced is current again.
QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// ---------------------------------------------------------------------------
// The command line

TEST(Launch, ArgumentsTable) {
  WorkDir work;
  work.Write("fw.hex", kSmallHex);
  work.Write("-dash.hex", kSmallHex);
  std::filesystem::create_directory(work.path() / "sub");
  // Canonical because the temporary directory may be reached through a symbolic link; the parsed
  // folder is made canonical too before the two are compared.
  const QString here = Q(std::filesystem::canonical(work.path()));
  // One argument list and what parsing must give. For Run, an empty folder means that no place is
  // expected at all, so file is then not compared.
  struct Case {
    QStringList args;
    Kind kind;
    QString folder, file;  // for Run with a place
    QString error;         // a part of it, for Error
  };
  // Covers a relative and an absolute path to the same file, a help option that wins although a
  // file name comes before it, and "--", after which "-dash.hex" counts as a file and not as an
  // unknown option.
  const Case cases[] = {
      {{}, Kind::Run, {}, {}, {}},
      {{"fw.hex"}, Kind::Run, here, "fw.hex", {}},
      {{here + "/fw.hex"}, Kind::Run, here, "fw.hex", {}},
      {{"sub"}, Kind::Run, here + "/sub", {}, {}},
      {{"."}, Kind::Run, here, {}, {}},
      {{"--", "-dash.hex"}, Kind::Run, here, "-dash.hex", {}},
      {{"--help"}, Kind::Help, {}, {}, {}},
      {{"fw.hex", "-h"}, Kind::Help, {}, {}, {}},
      {{"--version"}, Kind::Version, {}, {}, {}},
      {{"-V"}, Kind::Version, {}, {}, {}},
      {{"missing.hex"}, Kind::Error, {}, {}, "missing.hex: no such file or folder"},
      {{"--bogus"}, Kind::Error, {}, {}, "unknown option '--bogus'"},
      {{"fw.hex", "sub"}, Kind::Error, {}, {}, "one FILE or FOLDER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const LaunchRequest req = gui::ParseLaunchArguments(c.args);
    EXPECT_EQ(req.kind, c.kind);
    if (c.kind == Kind::Run) {
      EXPECT_EQ(req.hasPlace, !c.folder.isEmpty());
      if (!req.hasPlace) continue;
      // canonicalPath() gives an empty string for a folder that does not exist, so a wrong place
      // cannot match by accident: c.folder is not empty here.
      EXPECT_EQ(QDir(QString::fromStdString(req.place.folder)).canonicalPath(), c.folder);
      EXPECT_EQ(QString::fromStdString(req.place.file), c.file);
    }
    if (c.kind == Kind::Error) {
      EXPECT_TRUE(req.error.contains(c.error)) << req.error.toStdString();
    }
  }
}

// A dialog already open on a folder with one file, next to a folder "other" with three. The base
// class has made the temporary directory current before this constructor body runs, and Open()
// comes last so that the dialog's first listing finds here.hex.
struct DesktopRig : DialogRig {
  DesktopRig() {
    work.Write("here.hex", kSmallHex);
    std::filesystem::create_directory(work.path() / "other");
    Other("a.hex");
    Other("b.hex");
    Other("read-only.hex");
    std::filesystem::permissions(work.path() / "other" / "read-only.hex",
                                 std::filesystem::perms::owner_read);
    Open();
  }
  void Other(const std::string& name) const {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before the dialog can list it.
    std::ofstream(work.path() / "other" / name, std::ios::binary) << kSmallHex;
  }
  QString OtherFolder() const { return Q(work.path() / "other"); }
  // Holds only if the process has really changed directory and the file list's tooltip shows that
  // same directory; either one alone would miss a half-done move.
  bool WorksIn(const QString& folder) const {
    return QDir::current().canonicalPath() == QDir(folder).canonicalPath() &&
           FileList()->toolTip() == QDir::toNativeSeparators(QDir::currentPath());
  }
};

// Working in another folder: its files, the chosen one selected and kept by
// the core, the folder shown; a file the list does not offer is said.
TEST(Launch, WorkInFolderChoosesTheFile) {
  DesktopRig rig;
  EXPECT_EQ(DialogRig::Entries(rig.FileList()), Strings{"here.hex"});
  DialogRig::Choose(rig.FileList(), "here.hex");
  ASSERT_EQ(rig.dlg->Core().m_strFile, "here.hex");

  rig.dlg->WorkIn(rig.OtherFolder(), "b.hex");
  EXPECT_TRUE(rig.WorksIn(rig.OtherFolder()));
  // The inner parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(DialogRig::Entries(rig.FileList()),
            (Strings{"a.hex", "b.hex", "read-only.hex (read-only)"}));
  // Must stop the test on failure, because first() on an empty selection is not allowed.
  ASSERT_EQ(rig.FileList()->selectedItems().size(), 1);
  EXPECT_EQ(rig.FileList()->selectedItems().first()->text(), "b.hex");
  EXPECT_EQ(rig.dlg->Core().m_strFile, "b.hex");
  EXPECT_EQ(rig.Status(), "Select Interface");

  // Only the folder: nothing chosen, and the earlier choice is forgotten (it
  // named a file of the other folder).
  rig.dlg->WorkIn(Q(rig.work.path()));
  EXPECT_TRUE(rig.WorksIn(Q(rig.work.path())));
  EXPECT_TRUE(rig.FileList()->selectedItems().isEmpty());
  EXPECT_EQ(rig.dlg->Core().m_strFile, "");

  rig.dlg->WorkIn(rig.OtherFolder(), "read-only.hex");
  EXPECT_TRUE(rig.FileList()->selectedItems().isEmpty());
  EXPECT_EQ(rig.Status(),
            "read-only.hex is read-only: only read-write \"*.hex\" files are offered");
  rig.dlg->WorkIn(rig.OtherFolder(), "none.hex");
  EXPECT_TRUE(rig.FileList()->selectedItems().isEmpty());
  EXPECT_EQ(rig.Status(),
            "none.hex is not in the list: only read-write \"*.hex\" files are offered");

  // A folder that cannot be opened leaves the dialog where it was. That is "other", which also
  // shows that a refused file name does not undo the move to its folder.
  rig.dlg->WorkIn(Q(rig.work.path() / "gone"));
  EXPECT_TRUE(rig.WorksIn(rig.OtherFolder()));
  EXPECT_TRUE(rig.Status().startsWith("Could not open the folder ")) << rig.Status().toStdString();
}

TEST(Launch, EmptyFolderSaysSoInTheList) {
  DesktopRig rig;
  std::filesystem::create_directory(rig.work.path() / "empty");
  rig.dlg->WorkIn(Q(rig.work.path() / "empty"));
  // The explanation is not an entry: the count stays 0, so code that walks the items never meets
  // it as a file name.
  EXPECT_EQ(rig.FileList()->count(), 0);
  EXPECT_EQ(gui::EmptyListText(rig.FileList()), "No \"*.hex\" files in this folder");
}

// Plays a drag and drop without a real pointer. The drop is sent only if the enter event was
// accepted, as Qt does, so a refused drag shows up as no change in the dialog. sendEvent returns
// after the event is handled, so the data and events can live on the stack.
void Drop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint at(5, 5);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

TEST(Launch, DropAFileOrAFolder) {
  DesktopRig rig;
  Drop(rig.dlg.get(), {QUrl::fromLocalFile(rig.OtherFolder() + "/a.hex")});
  EXPECT_TRUE(rig.WorksIn(rig.OtherFolder()));
  EXPECT_EQ(rig.dlg->Core().m_strFile, "a.hex");

  Drop(rig.dlg.get(), {QUrl::fromLocalFile(Q(rig.work.path()))});
  EXPECT_TRUE(rig.WorksIn(Q(rig.work.path())));
  EXPECT_EQ(rig.dlg->Core().m_strFile, "");

  // Not taken: two things at once, or something not on this machine.
  Drop(rig.dlg.get(), {QUrl::fromLocalFile(rig.OtherFolder() + "/a.hex"),
                       QUrl::fromLocalFile(rig.OtherFolder() + "/b.hex")});
  Drop(rig.dlg.get(), {QUrl(QStringLiteral("https://example.org/fw.hex"))});
  // One check serves both refusals: had the pair of files been taken, the dialog would have moved
  // to "other".
  EXPECT_TRUE(rig.WorksIn(Q(rig.work.path())));
}

TEST(Launch, ChooseFolderFromTheContextMenu) {
  DesktopRig rig;
  QString offered;
  QString answer = rig.OtherFolder();
  // Takes the place of a real folder dialog. It captures by reference, so the test can read what
  // was offered and change the answer before the second trigger.
  rig.dlg->folderChooser = [&](QWidget*, const QString& current) {
    offered = current;
    return answer;
  };
  // value(0) yields a null pointer for an empty menu, which the next line reports, where indexing
  // would be out of range.
  QAction* item = rig.dlg->SystemMenu()->actions().value(0);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->text(), "Choose Folder…");
  item->trigger();
  EXPECT_EQ(QDir(offered).canonicalPath(), QDir(Q(rig.work.path())).canonicalPath());
  EXPECT_TRUE(rig.WorksIn(rig.OtherFolder()));
  EXPECT_EQ(DialogRig::Entries(rig.FileList()),
            (Strings{"a.hex", "b.hex", "read-only.hex (read-only)"}));

  // Cancelled: nothing changes.
  answer.clear();
  item->trigger();
  EXPECT_TRUE(rig.WorksIn(rig.OtherFolder()));
}

// ---------------------------------------------------------------------------
// Devices plugged in and out

TEST(HotPlug, ListsFollowDevicesAndKeepTheChoice) {
  DialogRig rig;
  // Set before Open() so that the dialog's first listing already holds these devices.
  rig.mm.outDevices = {{"Synth"}, {"Unit Port"}};
  rig.mm.inDevices = {{"Keyboard"}, {"Unit Port"}};
  rig.Open();
  DialogRig::Choose(rig.OutList(), "Unit Port");
  DialogRig::Choose(rig.InList(), "Unit Port");
  ASSERT_EQ(rig.Status(), "Started Midi Input");
  // Drops the calls made while choosing, so the checks below see only what the refresh causes.
  rig.mm.ClearCalls();

  // Devices come and go around the chosen ones: the choice and its open ports
  // stay, nothing is opened or closed.
  rig.mm.outDevices = {{"Drums"}, {"Unit Port"}};
  // The input "Unit Port" moves from device number 1 to 0 here, so the choice has to follow the
  // name and not the number.
  rig.mm.inDevices = {{"Unit Port"}, {"Pads"}};
  rig.dlg->RefreshDeviceLists();
  EXPECT_EQ(DialogRig::Entries(rig.OutList()), (Strings{"Drums", "Unit Port"}));
  // The entries are in name order, not device order: "Pads" is device 1 but stands first.
  EXPECT_EQ(DialogRig::Entries(rig.InList()), (Strings{"Pads", "Unit Port"}));
  EXPECT_EQ(rig.OutList()->selectedItems().value(0)->text(), "Unit Port");
  EXPECT_EQ(rig.InList()->selectedItems().value(0)->text(), "Unit Port");
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutOpen").empty());
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiOutClose").empty());
  EXPECT_TRUE(rig.mm.CallsStartingWith("midiInClose").empty());
  EXPECT_TRUE(rig.mm.OutputOpen());
  EXPECT_TRUE(rig.mm.InputStarted());
  EXPECT_EQ(rig.Status(), "Started Midi Input");

  // The unit is unplugged: both entries go, the ports close, the status line
  // says so, and the Update command asks for a device again.
  rig.mm.Vanish("Unit Port");
  rig.dlg->RefreshDeviceLists();
  EXPECT_EQ(DialogRig::Entries(rig.OutList()), Strings{"Drums"});
  EXPECT_EQ(DialogRig::Entries(rig.InList()), Strings{"Pads"});
  EXPECT_TRUE(rig.OutList()->selectedItems().isEmpty());
  EXPECT_TRUE(rig.InList()->selectedItems().isEmpty());
  EXPECT_EQ(rig.Status(), "The chosen Midi devices are gone; choose others");
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_FALSE(rig.mm.InputOpen());
  EXPECT_EQ(rig.dlg->Core().m_strOutDevice, "");
  EXPECT_EQ(rig.dlg->Core().m_strInDevice, "");
  // Must exist before the click. Its timer finds the box, records it and presses OK while WaitFor
  // runs the event loop.
  ModalHandler modal;
  rig.Update()->click();
  ASSERT_TRUE(WaitFor([&] { return !modal.boxes.empty(); }));
  ASSERT_EQ(modal.boxes.size(), 1u);
  EXPECT_EQ(modal.boxes[0].text, "There is no Midi Output Device selected");

  // Plugged in again before another was chosen: the device chosen comes back
  // as the choice (its port opens when it is used), and the status line says so.
  rig.mm.outDevices.push_back({"Unit Port"});
  rig.dlg->RefreshDeviceLists();
  EXPECT_EQ(DialogRig::Entries(rig.OutList()), (Strings{"Drums", "Unit Port"}));
  ASSERT_EQ(rig.OutList()->selectedItems().size(), 1);
  EXPECT_EQ(rig.OutList()->selectedItems().first()->text(), "Unit Port");
  EXPECT_FALSE(rig.mm.OutputOpen());
  EXPECT_EQ(rig.Status().toStdString(), texts::kOutBack);
}

TEST(HotPlug, OneSideGoneIsSaidForThatSide) {
  DialogRig rig;
  rig.mm.outDevices = {{"Out A"}};
  rig.mm.inDevices = {{"In A"}};
  rig.Open();
  DialogRig::Choose(rig.OutList(), "Out A");
  DialogRig::Choose(rig.InList(), "In A");
  // The two sides have different names here, so vanishing one leaves the other side's port open
  // and its choice kept.
  rig.mm.Vanish("In A");
  rig.dlg->RefreshDeviceLists();
  EXPECT_EQ(rig.Status(), "The chosen Midi Input Device is gone; choose another");
  EXPECT_TRUE(rig.mm.OutputOpen());
  EXPECT_EQ(rig.dlg->Core().m_strOutDevice, "Out A");
  rig.mm.Vanish("Out A");
  rig.dlg->RefreshDeviceLists();
  // The input is still missing at this point, yet the text names only the output: the message
  // tells what this refresh found gone, not all that is lacking.
  EXPECT_EQ(rig.Status(), "The chosen Midi Output Device is gone; choose another");
}

// The timer does the reading while the dialog waits.
TEST(HotPlug, ReadOnATimer) {
  DialogRig rig;
  rig.mm.outDevices = {{"Unit Port"}};
  rig.mm.inDevices = {{"Unit Port"}};
  rig.work.Write("fw.hex", kSmallHex);
  rig.Open();
  // Asks a second, temporary dialog for the default, because Open() has set the rig's own interval
  // to 0.
  EXPECT_EQ(gui::CBrenlowDlg(rig.mm).DeviceRefreshInterval(), 1500);
  rig.dlg->SetDeviceRefreshInterval(5);
  rig.mm.outDevices.push_back({"New Synth"});
  // Nothing here calls RefreshDeviceLists, so the count can go from 1 to 2 only through the
  // dialog's timer, which fires while WaitFor runs the event loop.
  EXPECT_TRUE(WaitFor([&] { return rig.OutList()->count() == 2; }));
}

// Two devices of one name are told apart, and each entry opens its own.
TEST(HotPlug, DevicesOfOneNameAreToldApart) {
  DialogRig rig;
  rig.mm.outDevices = {{"USB MIDI"}, {"Synth"}, {"USB MIDI"}};
  rig.mm.inDevices = {{"USB MIDI"}, {"USB MIDI"}, {"USB MIDI"}};
  rig.Open();
  EXPECT_EQ(DialogRig::Entries(rig.OutList()), (Strings{"Synth", "USB MIDI", "USB MIDI (2)"}));
  EXPECT_EQ(DialogRig::Entries(rig.InList()),
            (Strings{"USB MIDI", "USB MIDI (2)", "USB MIDI (3)"}));
  // Device numbers each entry must open. "USB MIDI (2)" is output 2, since "Synth" sits between
  // the two as number 1, but input 1, where the equal names follow each other.
  const struct {
    const char* entry;
    int out, in;
  } cases[] = {{"USB MIDI", 0, 0}, {"USB MIDI (2)", 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    DialogRig::Choose(rig.OutList(), c.entry);
    EXPECT_EQ(rig.mm.LastOutDevice(), c.out);
    // The core keeps the plain name without the "(2)", so this name alone does not tell which of
    // the equal devices is chosen; the device number checked above does.
    EXPECT_EQ(rig.dlg->Core().m_strOutDevice, "USB MIDI");
    DialogRig::Choose(rig.InList(), c.entry);
    EXPECT_EQ(rig.mm.LastInDevice(), c.in);
    EXPECT_EQ(rig.dlg->Core().m_strInDevice, "USB MIDI");
  }
  DialogRig::Choose(rig.InList(), "USB MIDI (3)");
  EXPECT_EQ(rig.mm.LastInDevice(), 2);
}

TEST(HotPlug, EmptyListsSayWhy) {
  // In the first member the first list names systems that answer and the second those that do not,
  // as the expected texts show.
  struct Case {
    midi::MidiSystems systems;
    const char* why;
  };
  const Case cases[] = {
      {{{}, {}}, "No MIDI system is running"},
      {{{}, {"JACK"}}, "JACK does not answer"},
      {{{}, {"JACK", "ALSA"}}, "JACK and ALSA do not answer"},
      {{{"ALSA"}, {}}, "No MIDI devices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new rig for each case, with the systems set before Open(), so that the first listing
    // already has to give the reason.
    DialogRig rig;
    rig.mm.systems = c.systems;
    rig.Open();
    EXPECT_EQ(rig.OutList()->count(), 0);
    EXPECT_EQ(gui::EmptyListText(rig.OutList()), c.why);
    EXPECT_EQ(gui::EmptyListText(rig.InList()), c.why);
    // The same reason is also given to assistive tools, for which text shown in an empty list is
    // not an entry to read.
    EXPECT_EQ(rig.InList()->accessibleDescription(), c.why);
    EXPECT_EQ(rig.Status(), "Select Interface");
  }
}

}  // namespace
}  // namespace brenlow::test
