// The MIDI layer's contract (Contract.h, contract_cases.cpp) against the fake
// (tests/fake) and against the system layer over a private JACK dummy server
// (and, inside the VM of scripts/alsa-vm.sh, over the ALSA sequencer, and over
// a USB MIDI unit's card there).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Contract.h"
#include "JackUnit.h"
#include "RtMidiRelease.h"
#include "fake/FakeMidiServices.h"
#include "midi/SystemMidiServices.h"

namespace miditest {
namespace {

// --- the fake ------------------------------------------------------------------

class FakeFar : public Far {
 public:
  FakeFar() {
    // The unit stands second among the outputs and first among the inputs, so its number is 1 in
    // one list and 0 in the other, and a number taken from the wrong list finds another device.
    mm.outDevices = {{"Other:in"}, {"unit:in"}};
    mm.inDevices = {{"unit:out"}, {"Other:out"}};
  }
  ~FakeFar() override { StopFlood(); }
  IMidiServices& Services() override { return mm; }
  std::string OutDevice() override { return "unit:in"; }
  std::string InDevice() override { return "unit:out"; }
  void Send(const Bytes& bytes) override {
    // The contract expects input callbacks on a thread other than the test's, hence a thread for
    // each message. The join makes the call synchronous, which lets the lambda borrow bytes and
    // leaves Settle nothing to wait for.
    std::thread([&] { Deliver(bytes); }).join();
  }
  bool WaitReceived(const Bytes& bytes, std::size_t from) override {
    // Skips the first `from` messages. The size is checked before the iterator is advanced: with
    // from = 3 and three messages received, it keeps polling.
    return PollFor([&] {
      const auto got = Received();
      return got.size() > from && std::find(got.begin() + static_cast<std::ptrdiff_t>(from),
                                            got.end(), bytes) != got.end();
    });
  }
  std::size_t ReceivedCount() override { return mm.Sent().size(); }
  void Settle() override {}  // delivery is immediate
  void StartFlood(const Bytes& bytes) override {
    m_flooding = true;
    // The flag is set before the thread starts, or the loop could end at once. The bytes are
    // copied because the thread outlives this call.
    m_flood = std::thread([this, bytes] {
      while (m_flooding) {
        Deliver(bytes);
        std::this_thread::yield();
      }
    });
  }
  void StopFlood() override {
    // The flag must fall before the join, or the join would never return. A second call, such as
    // the destructor's after a test's own, finds nothing to join.
    m_flooding = false;
    if (m_flood.joinable()) m_flood.join();
  }
  void Vanish() override {
    std::thread([&] {
      mm.Vanish("unit:in");
      mm.Vanish("unit:out");
    }).join();
  }
  std::string Plug() override {
    mm.outDevices.push_back({"late:in"});
    return "late:in";
  }
  void Unplug() override {
    // Needs an earlier Plug, since erase must be given an element that exists.
    mm.outDevices.erase(std::find_if(mm.outDevices.begin(), mm.outDevices.end(),
                                     [](const auto& d) { return d.name == "late:in"; }));
  }
  std::string System() override { return "fake"; }

 private:
  void Deliver(const Bytes& bytes) {
    if (!bytes.empty() && bytes[0] == 0xF0) {
      mm.DeliverSysEx({bytes.begin(), bytes.end()});
      return;
    }
    DWORD packed = 0;
    // The first byte lands lowest: B0 0B 7F becomes 0x007F0BB0.
    for (std::size_t i = 0; i < bytes.size(); ++i) packed |= DWORD{bytes[i]} << (8 * i);
    mm.Deliver(packed);
  }
  std::vector<Bytes> Received() {
    std::vector<Bytes> out;
    for (DWORD m : mm.Sent()) {
      Bytes b;
      // The status byte decides the length, so 0x000005C0 unpacks to C0 05 without a trailing zero
      // byte.
      for (std::size_t i = 0; i < ShortMessageLength(m & 0xFF); ++i)
        b.push_back(static_cast<unsigned char>(m >> (8 * i)));
      out.push_back(b);
    }
    return out;
  }

  brenlow::test::FakeMidiServices mm;
  std::atomic<bool> m_flooding{false};
  std::thread m_flood;
};

// --- the system layer over JACK, or over the ALSA sequencer ----------------------

template <RtMidi::Api kApi>
class SystemFar : public Far {
 public:
  SystemFar() {
    // One unit while the tests need it (ending RtMidi's JACK output takes up
    // to a second); a new one, under new names, after one has vanished.
    if (!s_unit && Answers())
      s_unit = std::make_unique<JackUnit>("u" + std::to_string(s_generation++), kApi);
    // ADD_FAILURE records the failure but does not leave the constructor, so the code after it
    // must cope with a null unit.
    if (!s_unit)
      ADD_FAILURE() << (kJack ? "no JACK server: run through tests/midi/with-jack.sh"
                              : "no ALSA sequencer: run inside scripts/alsa-vm.sh");
    // The unit is shared between tests; what an earlier one sent must not count or match in this
    // one.
    if (s_unit) s_unit->ClearReceived();
    mm = std::make_unique<SystemMidiServices>();
  }
  ~SystemFar() override {
    StopFlood();
    mm.reset();
    // Still set only when a test ended between Plug and Unplug.
    if (m_late) ReleaseRtMidi(std::move(m_late));
  }
  IMidiServices& Services() override { return *mm; }
  std::string OutDevice() override { return s_unit ? s_unit->OutDevice() : ""; }
  std::string InDevice() override { return s_unit ? s_unit->InDevice() : ""; }
  void Send(const Bytes& bytes) override { s_unit->Send(bytes); }
  bool WaitReceived(const Bytes& bytes, std::size_t from) override {
    return s_unit->WaitReceived(bytes, from);
  }
  std::size_t ReceivedCount() override { return s_unit->ReceivedCount(); }
  void Settle() override { s_unit->Settle(); }
  // The unit's marker proves delivery only where the server runs in lockstep
  // cycles (JACK); the sequencer hands each listener its events on its own.
  bool Settles() override { return kJack; }
  bool CarriesAnyByte() override { return kJack; }
  void StartFlood(const Bytes& bytes) override { s_unit->StartFlood(bytes); }
  void StopFlood() override {
    if (s_unit) s_unit->StopFlood();
  }
  void Vanish() override {
    // The contract expects the closing callback on a thread other than the test's. The empty
    // pointer makes the next constructor build a new unit.
    std::thread([] { s_unit.reset(); }).join();
  }
  std::string Plug() override {
    // An input at the far end is what the layer lists as an output.
    m_late = std::make_unique<RtMidiIn>(kApi, Client("late"));
    m_late->openVirtualPort("in");
    return PortName(kApi, true, Client("late"), "in");
  }
  void Unplug() override { ReleaseRtMidi(std::move(m_late)); }
  std::string System() override { return kJack ? "JACK" : "ALSA"; }

  static void Release() { s_unit.reset(); }

 private:
  static constexpr bool kJack = kApi == RtMidi::UNIX_JACK;
  static bool Answers() {
    if (kJack) return JackAnswers();
    try {
      // Constructing the object is the test: it throws when the sequencer cannot be opened.
      RtMidiIn probe(kApi, Client("probe"));
      return true;
    } catch (const RtMidiError&) {
      return false;
    }
  }

  // Each kApi has its own unit and generation count, as these are statics of a template.
  static inline std::unique_ptr<JackUnit> s_unit;
  static inline int s_generation = 0;
  std::unique_ptr<SystemMidiServices> mm;
  std::unique_ptr<RtMidiIn> m_late;
};
using JackFar = SystemFar<RtMidi::UNIX_JACK>;
using AlsaFar = SystemFar<RtMidi::LINUX_ALSA>;

// --- the system layer over a USB MIDI unit's card (snd-usb-audio) ---------------

// A unit plugged in by scripts/usb-unit.sh (in the VM of alsa-vm.sh --usb),
// named by the environment: BRENLOW_USB_UNIT (the script), BRENLOW_USB_NAME
// (the gadget) and BRENLOW_USB_PRODUCT (the name the computer shows). The
// test program is the unit too, on the gadget's own card, whose sequencer
// port is the gadget's raw port. Vanish pulls the unit out; the next case
// plugs it in again. Plug brings a second unit on the second controller.
class UsbFar : public Far {
 public:
  UsbFar() {
    if (Env("BRENLOW_USB_UNIT").empty()) {
      ADD_FAILURE() << "no USB unit: run inside scripts/alsa-vm.sh --usb, with BRENLOW_USB_UNIT, "
                       "BRENLOW_USB_NAME and BRENLOW_USB_PRODUCT set";
    } else if (!s_unit) {
      std::string raw = Script("raw " + Env("BRENLOW_USB_NAME"));
      if (raw.empty()) raw = Script("plug " + Env("BRENLOW_USB_NAME") + " '" + Product() + "'");
      if (raw.empty()) ADD_FAILURE() << "the USB unit could not be plugged in";
      else s_unit = Attach(raw, Product());
    }
    if (s_unit) s_unit->ClearReceived();
    mm = std::make_unique<SystemMidiServices>();
  }
  ~UsbFar() override {
    StopFlood();
    mm.reset();
    if (m_late) Script("unplug late");
  }
  IMidiServices& Services() override { return *mm; }
  std::string OutDevice() override { return s_unit ? s_unit->OutDevice() : ""; }
  std::string InDevice() override { return s_unit ? s_unit->InDevice() : ""; }
  void Send(const Bytes& bytes) override { s_unit->Send(bytes); }
  bool WaitReceived(const Bytes& bytes, std::size_t from) override {
    return s_unit->WaitReceived(bytes, from);
  }
  std::size_t ReceivedCount() override { return s_unit->ReceivedCount(); }
  void Settle() override {}
  // The sequencer sits between the card and the layer, as for ALSA.
  bool Settles() override { return false; }
  bool CarriesAnyByte() override { return false; }
  void StartFlood(const Bytes& bytes) override { s_unit->StartFlood(bytes); }
  void StopFlood() override {
    if (s_unit) s_unit->StopFlood();
  }
  void Vanish() override {
    std::thread([] {
      // The unit's program lets its port go as the cable goes: the gadget's
      // card is freed only once nobody holds it.
      s_unit.reset();
      Script("unplug " + Env("BRENLOW_USB_NAME"));
    }).join();
  }
  std::string Plug() override {
    m_late = true;
    if (Script("plug late 'Late Unit' dummy_udc.1").empty()) return "";
    return PortName(RtMidi::LINUX_ALSA, true, "Late Unit", "Late Unit MIDI 1");
  }
  void Unplug() override {
    Script("unplug late");
    m_late = false;
  }
  std::string System() override { return "ALSA"; }

  static void Release() { s_unit.reset(); }

 private:
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  static std::string Product() { return Env("BRENLOW_USB_PRODUCT"); }
  // Runs the script with `args`; what it printed, without the line end.
  static std::string Script(const std::string& args) {
    std::string out;
    if (FILE* p = popen((Env("BRENLOW_USB_UNIT") + " " + args).c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      if (pclose(p) != 0) out.clear();
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The unit on its gadget's card (/dev/snd/midiC<card>D0): the sequencer
  // gives each card's clients 16 + 4 * card onwards.
  static std::unique_ptr<JackUnit> Attach(const std::string& raw, const std::string& product) {
    const std::size_t c = raw.rfind('C'), d = raw.rfind('D');
    const int card = std::atoi(raw.substr(c + 1, d - c - 1).c_str());
    const std::string gadget =
        "f_midi:f_midi " + std::to_string(16 + 4 * card) + ":0";
    return std::make_unique<JackUnit>(
        RtMidi::LINUX_ALSA, gadget,
        PortName(RtMidi::LINUX_ALSA, true, product, product + " MIDI 1"),
        PortName(RtMidi::LINUX_ALSA, false, product, product + " MIDI 1"));
  }

  static inline std::unique_ptr<JackUnit> s_unit;
  std::unique_ptr<SystemMidiServices> mm;
  bool m_late = false;
};

}  // namespace

void Contract::ReleaseFarEnds() {
  JackFar::Release();
  AlsaFar::Release();
  UsbFar::Release();
}

namespace {

INSTANTIATE_TEST_SUITE_P(Fake, Contract,
                         ::testing::Values(Factory([] { return std::make_unique<FakeFar>(); })));
INSTANTIATE_TEST_SUITE_P(Jack, Contract,
                         ::testing::Values(Factory([] { return std::make_unique<JackFar>(); })));
// Only inside the VM (tests/alsa): the host has no sequencer.
INSTANTIATE_TEST_SUITE_P(Alsa, Contract,
                         ::testing::Values(Factory([] { return std::make_unique<AlsaFar>(); })));
// Only inside the VM with its USB path (tests/alsa, usb_scenarios.sh).
INSTANTIATE_TEST_SUITE_P(Usb, Contract,
                         ::testing::Values(Factory([] { return std::make_unique<UsbFar>(); })));

}  // namespace
}  // namespace miditest
