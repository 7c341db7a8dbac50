// The Web MIDI transport. The browser's objects stay in the page's script
// (src/web/webmidi.js, Module.brenlowMidi); these calls pass it numbers and
// names only, and the script's events come back through the three exported
// functions below.
#include "midi/web/WebMidiTransport.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <string>
#include <vector>

namespace {

// The ports of one side as the browser names them, in its order, read now;
// -1 when the page was given no MIDIAccess. The script keeps this reading
// for the opens that follow it.
EM_JS(int, web_midi_list, (int outputs), {
  var midi = Module.brenlowMidi;
  if (!midi) return -1;
  return midi.list(!!outputs).length;
});

// The name of port `index` of the latest reading, as UTF-8 into `buffer`;
// its length in bytes (without the NUL), which may exceed `room`.
EM_JS(int, web_midi_name, (int outputs, int index, char* buffer, int room), {
  var name = String(Module.brenlowMidi.nameAt(!!outputs, index));
  stringToUTF8(name, buffer, room);
  return lengthBytesUTF8(name);
});

// Opens port `index` of the latest reading: a handle, or 0.
EM_JS(int, web_midi_open_output, (int index), {
  return Module.brenlowMidi.openOutput(index);
});

// 1 when the browser took the message; 0 when the link is broken (the port
// left, or the send threw).
EM_JS(int, web_midi_send, (int handle, int b0, int b1, int b2, int size), {
  return Module.brenlowMidi.send(handle, [b0, b1, b2].slice(0, size)) ? 1 : 0;
});

// What arrives on the input is copied into the link's room and handed over;
// the script calls neither once the handle is closed.
EM_JS(int, web_midi_open_input, (int index, void* link), {
  return Module.brenlowMidi.openInput(index,
    function(data) {
      var at = _brenlow_web_midi_room(link, data.length);
      if (!at) return;
      HEAPU8.set(data, at);
      _brenlow_web_midi_message(link, data.length);
    },
    function() { _brenlow_web_midi_gone(link); });
});

EM_JS(void, web_midi_close, (int handle), {
  if (Module.brenlowMidi) Module.brenlowMidi.close(handle);
});

}  // namespace

namespace midi::web {
namespace {

// On Web MIDI's own side a message is checked before it leaves, and a
// refusal is a throw, which here means the link broke: what the browser
// refuses (Firefox ESR throws a TypeError for each) is refused first, as
// invalid. A data byte with bit 7 set would be a status on the line; F4,
// F5, F9 and FD are reserved.
bool BrowserTakes(const unsigned char* bytes, std::size_t size) {
  switch (bytes[0]) {
    case 0xF4:
    case 0xF5:
    case 0xF9:
    case 0xFD: return false;
    default: break;
  }
  for (std::size_t i = 1; i < size; ++i)
    if (bytes[i] & 0x80) return false;
  return true;
}

// The ports of one side as lists show them; false without a MIDIAccess.
bool Ports(bool outputs, std::vector<std::string>& names) {
  const int count = web_midi_list(outputs);
  if (count < 0) return false;
  std::vector<std::string> raw;
  for (int i = 0; i < count; ++i) {
    std::string name(64, '\0');
    int size = web_midi_name(outputs, i, name.data(), static_cast<int>(name.size()));
    if (size >= static_cast<int>(name.size())) {
      name.assign(static_cast<std::size_t>(size) + 1, '\0');
      size = web_midi_name(outputs, i, name.data(), static_cast<int>(name.size()));
    }
    name.resize(static_cast<std::size_t>(size));
    raw.push_back(std::move(name));
  }
  names = transport::UniqueNames(raw);
  return true;
}

// Where `name` is in a reading made now (ports come and go, and the browser
// gives no number that stays), or -1 when it has gone.
int Find(bool outputs, const std::string& name) {
  std::vector<std::string> names;
  if (!Ports(outputs, names)) return -1;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

class OutLink final : public transport::OutputLink {
 public:
  explicit OutLink(int handle) : m_handle(handle) {}
  ~OutLink() override { web_midi_close(m_handle); }
  OutLink(const OutLink&) = delete;
  OutLink& operator=(const OutLink&) = delete;

  MMRESULT Send(const unsigned char* bytes, std::size_t size) override {
    if (m_gone) return MMSYSERR_NODRIVER;
    if (!BrowserTakes(bytes, size)) return MMSYSERR_INVALPARAM;
    if (web_midi_send(m_handle, bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0,
                      static_cast<int>(size)))
      return MMSYSERR_NOERROR;
    // Gone for good, even if the device comes back under the same port:
    // the unit on it may not be the one that was being sent to.
    m_gone = true;
    return MMSYSERR_NODRIVER;
  }

 private:
  int m_handle;
  bool m_gone = false;
};

class InLink final : public transport::InputLink {
 public:
  explicit InLink(transport::InputSink& sink) : m_sink(sink) {}
  ~InLink() override {
    if (m_handle) web_midi_close(m_handle);
  }
  InLink(const InLink&) = delete;
  InLink& operator=(const InLink&) = delete;

  bool Open(int index) {
    m_handle = web_midi_open_input(index, this);
    return m_handle != 0;
  }

  unsigned char* Room(std::size_t size) {
    if (m_gone || size == 0) return nullptr;
    m_room.resize(size);
    return m_room.data();
  }

  // One message, as the browser gives them: whole, system exclusive too.
  void Message(std::size_t size) {
    if (m_gone || size == 0 || size > m_room.size()) return;
    const unsigned char status = m_room[0];
    // Clock, time code and active sensing are left out, as on every transport.
    if (status == 0xF8 || status == 0xF1 || status == 0xFE) return;
    if (status != 0xF0) {
      const std::size_t length = ShortMessageLength(status);
      if (length == 0 || length > size) return;
      size = length;
    }
    m_sink.Deliver(m_room.data(), size);
  }

  void Gone() {
    if (m_gone) return;
    m_gone = true;
    m_sink.Vanished();
  }

 private:
  transport::InputSink& m_sink;
  int m_handle = 0;
  bool m_gone = false;
  std::vector<unsigned char> m_room;
};

class WebMidiTransport final : public transport::Transport {
 public:
  std::string Name() const override { return "Web MIDI"; }

  // Without a MIDIAccess (not granted yet, refused, or no Web MIDI in this
  // browser) the system did not answer, and the lists say so.
  bool List(std::vector<std::string>& destinations, std::vector<std::string>& sources) override {
    return Ports(true, destinations) && Ports(false, sources);
  }

  // The browser tells no version of its MIDI.
  DWORD DriverVersion() const override { return 0x0100; }

  std::unique_ptr<transport::OutputLink> OpenOutput(const std::string& name,
                                                    MMRESULT& result) override {
    const int index = Find(true, name);
    const int handle = index < 0 ? 0 : web_midi_open_output(index);
    if (!handle) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    result = MMSYSERR_NOERROR;
    return std::make_unique<OutLink>(handle);
  }

  std::unique_ptr<transport::InputLink> OpenInput(const std::string& name,
                                                  transport::InputSink& sink,
                                                  MMRESULT& result) override {
    const int index = Find(false, name);
    auto link = std::make_unique<InLink>(sink);
    if (index < 0 || !link->Open(index)) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    result = MMSYSERR_NOERROR;
    return link;
  }
};

}  // namespace

std::unique_ptr<transport::Transport> MakeWebMidiTransport() {
  return std::make_unique<WebMidiTransport>();
}

}  // namespace midi::web

// The script's events, on the page's thread between the owner's calls.
extern "C" {

EMSCRIPTEN_KEEPALIVE unsigned char* brenlow_web_midi_room(void* link, int size) {
  return size > 0 ? static_cast<midi::web::InLink*>(link)->Room(static_cast<std::size_t>(size))
                  : nullptr;
}

EMSCRIPTEN_KEEPALIVE void brenlow_web_midi_message(void* link, int size) {
  if (size > 0) static_cast<midi::web::InLink*>(link)->Message(static_cast<std::size_t>(size));
}

EMSCRIPTEN_KEEPALIVE void brenlow_web_midi_gone(void* link) {
  static_cast<midi::web::InLink*>(link)->Gone();
}

}  // extern "C"
