// The faces' conformance table (tests/support/FaceTable.h) against the page,
// in the browser: the page's own WebDialog and a check the table can hold,
// drawn and fed by the page's own script, over one of two MIDI layers:
//   - the page's own (the system's MIDI services over the Web MIDI transport
//     and webmidi.js) over fake Web MIDI ports in the page (table.js), with
//     the table's unit behind their "Unit Port": what the page sends there
//     reaches the unit here, what the unit sends comes back as the browser
//     delivers it (later, as a midimessage event), and the unit leaving or
//     coming back is the ports' statechange;
//   - the fake MIDI layer, with the table's unit on it, as the other faces'
//     tables have it.
// The driver's hands are in table.js (a user's steps take the browser's real
// input, which ends only after the call that asks for it returns, so the
// page's loop runs between them); the world's steps, the order of the steps,
// the unit's play and what the page must have shown are the table's, here.
//
// One row per page load, in a folder of its own with the table's files.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake/FakeMidiServices.h"
#include "midi/SystemMidiServices.h"
#include "support/FaceTable.h"
#include "support/HeldScanRunner.h"
#include "web/WebDialog.h"

namespace {

using namespace brenlow;
namespace ft = brenlow::test::face_table;
using emscripten::val;

val Table() { return val::global("faceTable"); }

std::vector<std::string> Strings(const val& array) {
  std::vector<std::string> out;
  for (unsigned i = 0, n = array["length"].as<unsigned>(); i < n; ++i)
    out.push_back(array[i].as<std::string>());
  return out;
}

// What the page shows, as table.js reads it from the DOM; the unit's side
// from the table's unit.
class PageReadback : public ft::IFaceReadback {
 public:
  explicit PageReadback(const ft::TableUnit& unit) : m_unit(unit) {}
  std::vector<std::string> Shown() override { return Strings(Table().call<val>("shown")); }
  std::string Status() override { return Table().call<std::string>("status"); }
  std::vector<std::string> FileRows() override {
    return Strings(Table().call<val>("rows", std::string("#file-list")));
  }
  std::vector<bool> FileOffered() override {
    const val offered = Table().call<val>("offered", std::string("#file-list"));
    std::vector<bool> out;
    for (unsigned i = 0, n = offered["length"].as<unsigned>(); i < n; ++i)
      out.push_back(offered[i].as<bool>());
    return out;
  }
  DialogEnd Ended() override {
    const std::string ended = Table().call<std::string>("ended");
    if (ended == "ok") return DialogEnd::Ok;
    if (ended == "cancel") return DialogEnd::Cancel;
    return DialogEnd::Running;
  }
  bool BoxOpen() override { return !Table().call<val>("box").isNull(); }
  std::string Wire() override { return m_unit.Wire(); }

 private:
  const ft::TableUnit& m_unit;
};

const char* KindName(ft::Step::Kind kind) {
  using K = ft::Step::Kind;
  switch (kind) {
    case K::Pick: return "pick";
    case K::Press: return "press";
    case K::Escape: return "escape";
    case K::EnterInList: return "enterInList";
    case K::Answer: return "answer";
    case K::Drop: return "drop";
    case K::UnitBack: return "unitBack";
    case K::Settle: return "settle";
    default: return "world";
  }
}

const char* ListId(DialogList list) {
  switch (list) {
    case DialogList::Out: return "#out-list";
    case DialogList::In: return "#in-list";
    case DialogList::File: break;
  }
  return "#file-list";
}

// The devices a row starts with, on both layers.
const std::vector<std::string> kOutputs = {"Zed Synth", ft::kUnit};
const std::vector<std::string> kInputs = {"Keyboard", ft::kUnit};

// The unit behind the page's fake Web MIDI ports (table.js keeps them).
class FakePortsLine final : public ft::IUnitLine {
 public:
  void Send(midi::DWORD packed) override {
    const auto byte = [packed](int shift) { return static_cast<int>((packed >> shift) & 0xFF); };
    Table().call<void>("unitSends", byte(0), byte(8), byte(16));
  }
  void Leave() override { Table().call<void>("unitLeaves"); }
  void Back() override { Table().call<void>("unitBack"); }
};

std::unique_ptr<test::FakeMidiServices> FakeLayer() {
  auto mm = std::make_unique<test::FakeMidiServices>();
  for (const std::string& name : kOutputs) mm->outDevices.push_back({name});
  for (const std::string& name : kInputs) mm->inDevices.push_back({name});
  return mm;
}

// One row: the world the page's dialog lives in, and where the row stands.
class Row {
 public:
  // Over the page's Web MIDI (its fake ports already handed to webmidi.js)
  // or over the fake layer.
  Row(int index, bool webMidi)
      : m_table(ft::Scenarios()), m_scenario(m_table.at(static_cast<std::size_t>(index))),
        m_steps(m_scenario) {
    if (webMidi) {
      m_unit = std::make_unique<ft::TableUnit>(m_line, m_scenario.unit);
      m_mm = std::make_unique<midi::SystemMidiServices>();
    } else {
      auto fake = FakeLayer();
      m_unit = std::make_unique<ft::TableUnit>(*fake, m_scenario.unit);
      m_mm = std::move(fake);
    }
    m_readback = std::make_unique<PageReadback>(*m_unit);
    m_dialog = std::make_unique<web::WebDialog>(*m_mm, m_scans);
  }

  web::WebDialog* Dialog() { return m_dialog.get(); }
  // What the page sent to the fake "Unit Port".
  void UnitHears(midi::DWORD msg) { m_unit->Hear(msg); }

  // The next step for table.js to do ({kind, list, text, yes}), its world's
  // part done first ("world": nothing left for the face but to settle), or
  // null once the row is over.
  val Next() {
    const ft::Step* step = m_steps.Next(m_readback->Ended());
    if (!step) return val::null();
    const bool world = ft::DoWorldStep(*step, *m_unit, m_scans);
    val out = val::object();
    out.set("kind", std::string(world ? "world" : KindName(step->kind)));
    out.set("list", std::string(ListId(step->list)));
    out.set("text", step->kind == ft::Step::Kind::Drop
                        ? (std::filesystem::current_path() / step->text).string()
                        : step->text);
    out.set("yes", step->yes);
    return out;
  }
  std::string Differences() { return ft::Differences(m_scenario, *m_readback); }

 private:
  const std::vector<ft::Scenario> m_table;
  const ft::Scenario& m_scenario;
  FakePortsLine m_line;
  std::unique_ptr<midi::IMidiServices> m_mm;  // outlives the unit, which may hook into it
  std::unique_ptr<ft::TableUnit> m_unit;
  test::HeldScanRunner m_scans;
  std::unique_ptr<PageReadback> m_readback;
  ft::Stepper m_steps;
  std::unique_ptr<web::WebDialog> m_dialog;
};

std::unique_ptr<Row> g_row;

int Rows() { return static_cast<int>(ft::Scenarios().size()); }

// Row `index` begins: its folder, its files, its dialog (which table.js
// binds to the page), over the page's Web MIDI or over the fake layer.
web::WebDialog* Begin(int index, bool webMidi) {
  const std::filesystem::path dir = "/row" + std::to_string(index);
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  ft::WriteFiles();
  g_row = std::make_unique<Row>(index, webMidi);
  return g_row->Dialog();
}

// The ports table.js makes for a row over Web MIDI.
val Devices() {
  const auto names = [](const std::vector<std::string>& list) {
    val out = val::array();
    for (const std::string& name : list) out.call<void>("push", name);
    return out;
  };
  val out = val::object();
  out.set("outputs", names(kOutputs));
  out.set("inputs", names(kInputs));
  out.set("unit", std::string(ft::kUnit));
  return out;
}

void UnitHears(int status, int data1, int data2) {
  if (g_row)
    g_row->UnitHears(midi::PackShortMsg(static_cast<std::uint8_t>(status),
                                        static_cast<std::uint8_t>(data1),
                                        static_cast<std::uint8_t>(data2)));
}

std::string Name(int index) { return ft::Scenarios().at(static_cast<std::size_t>(index)).name; }
val Next() { return g_row ? g_row->Next() : val::null(); }
std::string Differences() { return g_row ? g_row->Differences() : std::string("  no row began\n"); }

}  // namespace

EMSCRIPTEN_BINDINGS(face_table) {
  emscripten::function("faceTableRows", &Rows);
  emscripten::function("faceTableBegin", &Begin, emscripten::allow_raw_pointers());
  emscripten::function("faceTableName", &Name);
  emscripten::function("faceTableDevices", &Devices);
  emscripten::function("faceTableUnitHears", &UnitHears);
  emscripten::function("faceTableNext", &Next);
  emscripten::function("faceTableDifferences", &Differences);
}
