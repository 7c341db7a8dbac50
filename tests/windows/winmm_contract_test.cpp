// The MIDI layer's contract (tests/midi/Contract.h) against the WinMM
// transport, run under Wine inside the VM of scripts/alsa-vm.sh
// (vm_scenarios.sh): Wine's MIDI driver on the kernel's ALSA sequencer, the
// unit on the raw side of the virtual card (RawCard.h), or of a USB MIDI
// unit's gadget, which Wine sees through snd-usb-audio.
//   BRENLOW_RAW_CARD  the card's raw device (Z:\\dev\\snd\\midiC0D0)
//   BRENLOW_RAW_PORT  its port as WinMM names it (VirMIDI 0-0, Unit Loader MIDI 1)
#include <cstdlib>
#include <memory>
#include <string>

#include "Contract.h"
#include "RawCard.h"
#include "midi/SystemMidiServices.h"

namespace miditest {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class RawCardFar : public Far {
 public:
  RawCardFar() : m_card(RawCard::Get(Env("BRENLOW_RAW_CARD"))), m_port(Env("BRENLOW_RAW_PORT")) {
    if (!m_card || m_port.empty())
      ADD_FAILURE() << "no card: run inside the VM (tests/windows/vm_scenarios.sh), with "
                       "BRENLOW_RAW_CARD and BRENLOW_RAW_PORT set";
    else
      m_card->Clear();
  }
  ~RawCardFar() override { StopFlood(); }
  IMidiServices& Services() override { return mm; }
  std::string OutDevice() override { return m_port; }
  std::string InDevice() override { return m_port; }
  void Send(const Bytes& bytes) override { m_card->Send(bytes); }
  bool WaitReceived(const Bytes& bytes, std::size_t from) override {
    return m_card->WaitReceived(bytes, from);
  }
  std::size_t ReceivedCount() override { return m_card->ReceivedCount(); }
  // Between the card and Wine sits the ALSA sequencer: it hands each
  // listener its events on its own, and its events hold no byte above 0x7F.
  void Settle() override {}
  bool Settles() override { return false; }
  bool CarriesAnyByte() override { return false; }
  void StartFlood(const Bytes& bytes) override { m_card->StartFlood(bytes); }
  void StopFlood() override {
    if (m_card) m_card->StopFlood();
  }
  std::string DropsFromUnit(const Bytes& message) override {
    return message == Bytes{0xF6} ? "Wine's ALSA MIDI driver passes no tune request on" : "";
  }
  std::string NoDeviceChanges() override {
    return "Wine's MIDI driver reads its devices once, at start, and tells no device that "
           "leaves";
  }
  void Vanish() override {}
  std::string Plug() override { return ""; }
  void Unplug() override {}
  std::string System() override { return "WinMM"; }

 private:
  RawCard* m_card;
  std::string m_port;
  midi::SystemMidiServices mm;
};

}  // namespace

void Contract::ReleaseFarEnds() {}

INSTANTIATE_TEST_SUITE_P(WinMm, Contract,
                         ::testing::Values(Factory([] { return std::make_unique<RawCardFar>(); })));

}  // namespace miditest
