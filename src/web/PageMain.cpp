// The page's module: the dialog over Web MIDI (the page's MIDIAccess, handed
// to the transport by webmidi.js) and the claims on a unit kept across the
// site's tabs. The page's script makes the dialog once the module is ready.
#include <emscripten/bind.h>

#include <memory>

#include "core/UnitLock.h"
#include "midi/SystemMidiServices.h"
#include "web/WebDialog.h"

namespace {

// For the life of the page: the dialog may be made again (a test, a page
// that starts over), the services and the claims stay.
midi::SystemMidiServices& Services() {
  static midi::SystemMidiServices mm;
  return mm;
}

brenlow::IUnitLocks& Claims() {
  static const std::unique_ptr<brenlow::IUnitLocks> locks = brenlow::MakeSystemUnitLocks();
  return *locks;
}

brenlow::web::WebDialog* MakePageDialog() {
  auto* dlg = new brenlow::web::WebDialog(Services());
  dlg->Model().Core().SetUnitLocks(&Claims());
  return dlg;
}

}  // namespace

EMSCRIPTEN_BINDINGS(brenlow_page) {
  emscripten::function("makePageDialog", &MakePageDialog, emscripten::allow_raw_pointers());
}

int main() { return 0; }
