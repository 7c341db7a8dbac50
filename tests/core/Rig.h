// A core wired to the fake MIDI layer, a recording display and an event pump,
// with the unit on "Unit Port" and other devices around it. Device numbers and
// sorted list positions differ on purpose.
#pragma once

#include <memory>
#include <string>

#include "core/BrenlowCore.h"
#include "fake/FakeMidiServices.h"
#include "support/EventPump.h"
#include "support/HexText.h"
#include "support/RecordingDisplay.h"
#include "support/TempDir.h"

namespace brenlow::test {

struct Rig {
  TempDir dir;
  FakeMidiServices mm;
  RecordingDisplay display;
  EventPump pump;
  std::unique_ptr<CBrenlowCore> core;
  std::string file;

  // Outputs sorted: Alpha(0) Unit Port(1) Zed Synth(2); "Unit Port" is device 2.
  // Inputs sorted: Keyboard(0) Unit Port(1) Zed In(2); "Unit Port" is device 2.
  Rig() {
    mm.outDevices = {{"Zed Synth"}, {"Alpha"}, {"Unit Port"}};
    mm.inDevices = {{"Keyboard"}, {"Zed In"}, {"Unit Port"}};
    core = std::make_unique<CBrenlowCore>(mm, display);
  }
  ~Rig() { core.reset(); }

  void SelectPorts() {
    core->OnSelchangeMidiOut(1, "Unit Port");
    core->OnSelchangeMidiIn(1, "Unit Port");
  }
  void SelectFile(const std::string& content = kSmallHex, const std::string& name = "fw.hex") {
    file = dir.Write(name, content);
    core->OnSelchangeFile(0, file);
  }
  void SelectAll(const std::string& content = kSmallHex) {
    SelectPorts();
    SelectFile(content);
  }
  bool PumpUntilPhase(TransferPhase phase) {
    return pump.PumpUntil(*core, [&] { return core->Phase() == phase; });
  }
  // The unit speaks, and the core handles everything that is queued.
  void Unit(midi::DWORD msg) {
    mm.Deliver(msg);
    pump.Drain(*core);
  }
};

}  // namespace brenlow::test
