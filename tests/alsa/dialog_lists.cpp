// The dialog's device lists as the user sees them, over the system's MIDI:
// the real dialog (Qt's offscreen platform) is built, and each entry of its
// two lists is chosen in turn, as a click would. For each it prints
//   out|in TAB number TAB text
// where text is the entry as shown and number the device the dialog opened for
// it: the same form as "brenlow-cli ports", so a script can compare the two.
// Exit status 1 when an entry opened no device.
#include <QApplication>
#include <QListWidget>

#include <cstdio>
#include <optional>

#include "gui/BrenlowDlg.h"
#include "midi/ForwardingMidiServices.h"
#include "midi/SystemMidiServices.h"

namespace {

using namespace midi;

// Notes the device number of each open the dialog makes.
class OpenRecorder : public ForwardingMidiServices {
 public:
  using ForwardingMidiServices::ForwardingMidiServices;
  std::optional<UINT> opened;

  MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                       DWORD flags) override {
    const MMRESULT r = m_inner.midiOutOpen(phmo, id, cb, inst, flags);
    if (r == MMSYSERR_NOERROR) opened = id;
    return r;
  }
  MMRESULT midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD flags) override {
    const MMRESULT r = m_inner.midiInOpen(phmi, id, cb, inst, flags);
    if (r == MMSYSERR_NOERROR) opened = id;
    return r;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  midi::SystemMidiServices system;
  OpenRecorder mm(system);
  int failures = 0;
  {
    brenlow::gui::CBrenlowDlg dlg(mm);
    for (const auto& [dir, name] : {std::pair{"out", "IDC_MIDI_OUT_LIST"},
                                    std::pair{"in", "IDC_MIDI_IN_LIST"}}) {
      auto* list = dlg.findChild<QListWidget*>(QString::fromLatin1(name));
      if (!list) {
        std::fprintf(stderr, "dialog_lists: no list %s\n", name);
        return 1;
      }
      for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        mm.opened.reset();
        list->setCurrentItem(item);
        const QByteArray text = item->text().toUtf8();
        if (!mm.opened) {
          std::fprintf(stderr, "dialog_lists: choosing %s '%s' opened no device\n", dir,
                       text.constData());
          ++failures;
          continue;
        }
        std::printf("%s\t%u\t%s\n", dir, *mm.opened, text.constData());
      }
    }
  }
  return failures ? 1 : 0;
}
