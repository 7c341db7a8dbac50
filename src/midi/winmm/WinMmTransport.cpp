// The WinMM transport. It includes only our seam and WinMmApi.h, never
// <mmsystem.h>: the names below are ours.
#include "midi/winmm/WinMmTransport.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "midi/winmm/WinMmApi.h"

namespace midi::winmm {
namespace {

// The devices of one side in the system's order, named as lists show them
// (transport::UniqueNames). Drivers leave gaps (a number whose capabilities
// cannot be read): skipped.
std::vector<std::pair<unsigned, std::string>> Devices(bool outputs) {
  std::vector<unsigned> ids;
  std::vector<std::string> names;
  const unsigned count = outputs ? OutputCount() : InputCount();
  for (unsigned id = 0; id < count; ++id) {
    std::string name;
    if (!(outputs ? OutputName(id, name) : InputName(id, name)) || name.empty()) continue;
    ids.push_back(id);
    names.push_back(std::move(name));
  }
  names = transport::UniqueNames(names);
  std::vector<std::pair<unsigned, std::string>> found;
  for (std::size_t i = 0; i < ids.size(); ++i) found.emplace_back(ids[i], std::move(names[i]));
  return found;
}

// The device number that `name` has now, looked up right before opening:
// numbers change when devices come and go.
bool FindDevice(bool outputs, const std::string& name, unsigned& id) {
  for (const auto& [n, found] : Devices(outputs))
    if (found == name) {
      id = n;
      return true;
    }
  return false;
}

MMRESULT ResultOf(Outcome o) {
  switch (o) {
    case Outcome::Ok: return MMSYSERR_NOERROR;
    case Outcome::Busy: return MMSYSERR_ALLOCATED;
    case Outcome::Gone: return MMSYSERR_NODRIVER;
    case Outcome::Failed: break;
  }
  return MMSYSERR_ERROR;
}

class OutLink final : public transport::OutputLink {
 public:
  explicit OutLink(Output* port) : m_port(port) {}
  ~OutLink() override { CloseOutput(m_port); }
  OutLink(const OutLink&) = delete;
  OutLink& operator=(const OutLink&) = delete;

  MMRESULT Send(const unsigned char* bytes, std::size_t size) override {
    if (m_gone) return MMSYSERR_NODRIVER;
    // On a MIDI line a byte with bit 7 set is a status: a driver sends such a
    // data byte as one, or cuts its top bit (Wine's does), and either way the
    // unit would take a byte it was not given. Refused, as over ALSA.
    for (std::size_t i = 1; i < size; ++i)
      if (bytes[i] & 0x80) return MMSYSERR_INVALPARAM;
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 3); ++i)
      packed |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    // WinMM has no word for a device that left but a failing send: from the
    // first one the port counts as gone, as when JACK or ALSA tell it.
    if (SendShort(m_port, packed) == Outcome::Ok) return MMSYSERR_NOERROR;
    m_gone = true;
    return MMSYSERR_NODRIVER;
  }

 private:
  Output* m_port;
  bool m_gone = false;
};

class InLink final : public transport::InputLink, InputEvents {
 public:
  explicit InLink(transport::InputSink& sink) : m_sink(sink) {}
  ~InLink() override { CloseInput(m_port); }
  InLink(const InLink&) = delete;
  InLink& operator=(const InLink&) = delete;

  Outcome Open(unsigned id) { return OpenInput(id, *this, m_port); }

 private:
  // On the driver's thread, one at a time (WinMmApi serialises them).
  void Short(std::uint32_t packed) override {
    if (m_gone) return;
    const unsigned char bytes[3] = {static_cast<unsigned char>(packed),
                                    static_cast<unsigned char>(packed >> 8),
                                    static_cast<unsigned char>(packed >> 16)};
    // Clock, time code and active sensing are left out, as on every transport.
    if (bytes[0] == 0xF8 || bytes[0] == 0xF1 || bytes[0] == 0xFE) return;
    const std::size_t size = ShortMessageLength(bytes[0]);
    if (size == 0) return;
    m_sink.Deliver(bytes, size);
  }
  void Long(const unsigned char* bytes, std::size_t size) override {
    if (!m_gone) m_sink.Deliver(bytes, size);
  }
  void Closed() override {
    if (m_gone) return;
    m_gone = true;
    m_sink.Vanished();
  }

  transport::InputSink& m_sink;
  Input* m_port = nullptr;
  bool m_gone = false;
};

class WinMmTransport final : public transport::Transport {
 public:
  // Every port is closed before the transport goes (SystemMidiServices keeps
  // the transports longest), so the library can go with it.
  WinMmTransport() : m_loaded(Load()) {}
  ~WinMmTransport() override { Unload(); }
  WinMmTransport(const WinMmTransport&) = delete;
  WinMmTransport& operator=(const WinMmTransport&) = delete;

  std::string Name() const override { return "WinMM"; }

  // WinMM is always there; with no device its lists are empty.
  bool List(std::vector<std::string>& destinations, std::vector<std::string>& sources) override {
    if (!m_loaded) return false;
    for (auto& [id, name] : Devices(true)) destinations.push_back(std::move(name));
    for (auto& [id, name] : Devices(false)) sources.push_back(std::move(name));
    return true;
  }

  DWORD DriverVersion() const override { return m_loaded ? winmm::DriverVersion() : 0; }

  std::unique_ptr<transport::OutputLink> OpenOutput(const std::string& name,
                                                    MMRESULT& result) override {
    unsigned id = 0;
    if (!m_loaded || !FindDevice(true, name, id)) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    Output* port = nullptr;
    result = ResultOf(winmm::OpenOutput(id, port));
    if (result != MMSYSERR_NOERROR) return nullptr;
    return std::make_unique<OutLink>(port);
  }

  std::unique_ptr<transport::InputLink> OpenInput(const std::string& name,
                                                  transport::InputSink& sink,
                                                  MMRESULT& result) override {
    unsigned id = 0;
    if (!m_loaded || !FindDevice(false, name, id)) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    auto link = std::make_unique<InLink>(sink);
    result = ResultOf(link->Open(id));
    if (result != MMSYSERR_NOERROR) return nullptr;
    return link;
  }

 private:
  bool m_loaded;
};

}  // namespace

std::unique_ptr<transport::Transport> MakeWinMmTransport() {
  return std::make_unique<WinMmTransport>();
}

}  // namespace midi::winmm
