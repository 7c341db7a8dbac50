// Host turnaround per character through the dialog: the unit's byte requests
// reach the real dialog as posted Qt events (offscreen platform), as they do
// in the product. Over the fake layer (a unit on its own thread) or over real
// ports (JACK) against a unit emulator. Prints median and 99th percentile.
//
//   brenlow_dialog_turnaround fake [CHARACTERS]
//   brenlow_dialog_turnaround ports OUT IN FILE
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "TimingMidiServices.h"
#include "core/MainWindow.h"
#include "fake/FakeMidiServices.h"
#include "gui/BrenlowDlg.h"
#include "midi/SystemMidiServices.h"
#include "support/FakeUnit.h"
#include "support/TempDir.h"

namespace {

bool Choose(QDialog& dlg, const char* list, const QString& text) {
  auto* w = dlg.findChild<QListWidget*>(QString::fromLatin1(list));
  if (!w) return false;
  const auto items = w->findItems(text, Qt::MatchExactly);
  if (items.isEmpty()) return false;
  w->setCurrentItem(items.front());
  return true;
}

// Runs a whole update from the dialog's lists and button; the exit status is
// 0 when it ended in success.
int RunDialog(midi::IMidiServices& mm, const QString& out, const QString& in, const QString& file) {
  brenlow::gui::CBrenlowDlg dlg(mm);
  brenlow::SetMainWindow(&dlg);
  dlg.show();
  if (!Choose(dlg, "IDC_MIDI_OUT_LIST", out) || !Choose(dlg, "IDC_MIDI_IN_LIST", in) ||
      !Choose(dlg, "IDC_FILE_LIST", file)) {
    std::cerr << "a list entry is missing\n";
    return 2;
  }
  auto* status = dlg.findChild<QLabel*>("IDC_STATUS");
  dlg.findChild<QPushButton*>("IDC_UPDATE_FIRMWARE")->click();
  const QString done = "Download Completed Successfully...Press Escape to quit";
  QElapsedTimer clock;
  clock.start();
  while (status->text() != done && status->text() != "Download FAILED!" && clock.elapsed() < 600000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return status->text() == done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "fake";
  if (mode == "fake") {
    const std::size_t chars = argc > 2 ? std::stoul(argv[2]) : 100000;
    // The dialog offers the working directory's files.
    const brenlow::test::TempDir dir;
    dir.Write("bench.hex", bench::MakeHex(chars));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    int rc;
    std::vector<double> samples;
    {
      brenlow::test::FakeMidiServices fake;
      fake.outDevices = {{"unit"}};
      fake.inDevices = {{"unit"}};
      bench::TimingMidiServices timing(fake);
      brenlow::test::FakeUnit unit(fake, {});
      rc = RunDialog(timing, "unit", "unit", "bench.hex");
      samples = timing.samplesUs;
    }
    std::filesystem::current_path(previous);
    return bench::Report("dialog, fake layer", samples, rc);
  }
  if (mode == "ports" && argc == 5) {
    const std::filesystem::path file = std::filesystem::absolute(argv[4]);
    std::filesystem::current_path(file.parent_path());
    midi::SystemMidiServices rt;
    bench::TimingMidiServices timing(rt);
    const int rc = RunDialog(timing, argv[2], argv[3], QString::fromStdString(file.filename()));
    return bench::Report("dialog, real ports", timing.samplesUs, rc);
  }
  std::cerr << "usage: brenlow_dialog_turnaround fake [CHARACTERS] | ports OUT IN FILE\n";
  return 2;
}
