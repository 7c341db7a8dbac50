#include "midi/rtmidi/RtMidiTransport.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "midi/QuietLibraries.h"

#ifdef BRENLOW_HAVE_ALSA
#include <alsa/asoundlib.h>

#include "midi/rtmidi/AlsaAnnounce.h"
#endif

namespace midi::rtmidi {
namespace {

// Our RtMidi clients' name; their ports are never offered as devices.
constexpr const char* kClientName = "Brenlow";

bool IsOurPort(const std::string& name) { return name.substr(0, name.find(':')) == kClientName; }

// Whether the API answers here, asked without RtMidi: RtMidi's ALSA backend
// throws (and ALSA prints) when there is no /dev/snd/seq.
bool Answers(RtMidi::Api api) {
#ifdef BRENLOW_HAVE_ALSA
  if (api == RtMidi::LINUX_ALSA) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
    snd_seq_close(seq);
    return true;
  }
#endif
  (void)api;
  return true;  // building the object is the probe
}

// RtMidi reports through this once it is set; with it set, RtMidi neither
// prints nor throws. Errors may arrive on a driver thread.
struct ErrorSink {
  std::atomic<bool> raised{false};
  static void OnError(RtMidiError::Type, const std::string&, void* self) {
    static_cast<ErrorSink*>(self)->raised.store(true);
  }
};

// An RtMidi object of `api` with its error sink, built quietly; nullptr when
// the API does not answer.
template <class Rt>
std::unique_ptr<Rt> Make(RtMidi::Api api, ErrorSink& errors) {
  if (!Answers(api)) return nullptr;
  std::unique_ptr<Rt> rt;
  try {
    StdErrMuted muted;
    rt = std::make_unique<Rt>(api, kClientName);
  } catch (...) {
    return nullptr;
  }
  rt->setErrorCallback(&ErrorSink::OnError, &errors);
  return rt;
}

template <class Rt>
void Names(Rt& rt, std::vector<std::string>& names) {
  const unsigned count = rt.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = rt.getPortName(i);
    if (!name.empty() && !IsOurPort(name)) names.push_back(std::move(name));
  }
}

// Opens `rt` on the port named `name`, looked up right now: RtMidi's own
// numbers shift whenever any port comes or goes. NODRIVER when it is gone,
// ERROR when RtMidi reported anything while opening.
template <class Rt>
MMRESULT OpenByName(Rt& rt, ErrorSink& errors, const std::string& name, const char* ourName) {
  try {
    std::vector<std::string> names;
    const unsigned count = rt.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(rt.getPortName(i));
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return MMSYSERR_NODRIVER;
    errors.raised.store(false);
    rt.openPort(static_cast<unsigned>(it - names.begin()), ourName);
    if (errors.raised.load() || !rt.isPortOpen()) {
      rt.closePort();
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  } catch (...) {
    return MMSYSERR_ERROR;
  }
}

// What tells a link that its peer has gone: on ALSA a watch of our own
// (RtMidi says nothing there), elsewhere nothing yet.
class PeerGone {
 public:
  // Starts watching the peer named `name` on `api`; `onGone` runs once, on
  // another thread, when it leaves.
  PeerGone(RtMidi::Api api, const std::string& name, std::function<void()> onGone) {
#ifdef BRENLOW_HAVE_ALSA
    SeqAddress peer;
    if (api == RtMidi::LINUX_ALSA && AddressInName(name, peer))
      m_watch = WatchPeer(peer, std::move(onGone));
#else
    (void)api, (void)name, (void)onGone;
#endif
  }
  bool Gone() const {
#ifdef BRENLOW_HAVE_ALSA
    return m_watch && m_watch->Gone();
#else
    return false;
#endif
  }
  // An open's last word: NODRIVER when the peer is known to be gone now,
  // including one that left while it opened (whatever RtMidi said).
  MMRESULT Checked(MMRESULT opened) {
#ifdef BRENLOW_HAVE_ALSA
    if (m_watch && !m_watch->StillThere()) return MMSYSERR_NODRIVER;
#endif
    return opened;
  }
  // From its return `onGone` neither runs nor will run.
  void End() {
#ifdef BRENLOW_HAVE_ALSA
    m_watch.reset();
#endif
  }

 private:
#ifdef BRENLOW_HAVE_ALSA
  std::unique_ptr<PeerWatch> m_watch;
#endif
};

class OutLink : public transport::OutputLink {
 public:
  OutLink(std::unique_ptr<RtMidiOut> rt, std::unique_ptr<PeerGone> peer)
      : m_peer(std::move(peer)), m_rt(std::move(rt)) {
    m_rt->setErrorCallback(&ErrorSink::OnError, &m_errors);
  }
  ~OutLink() override {
    m_peer->End();
    m_rt->closePort();
  }
  MMRESULT Send(const unsigned char* bytes, std::size_t size) override {
    if (m_peer->Gone()) return MMSYSERR_NODRIVER;
    m_errors.raised.store(false);
    try {
      m_rt->sendMessage(bytes, size);
    } catch (...) {
      return MMSYSERR_ERROR;
    }
    return m_errors.raised.load() ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

 private:
  ErrorSink m_errors;
  std::unique_ptr<PeerGone> m_peer;
  std::unique_ptr<RtMidiOut> m_rt;
};

// Between RtMidi's input thread and the thread that learns of the source's
// going: nothing is delivered once the sink has heard it.
class GuardedSink {
 public:
  explicit GuardedSink(transport::InputSink& sink) : m_sink(sink) {}
  void Deliver(const unsigned char* bytes, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_vanished) m_sink.Deliver(bytes, size);
  }
  void Vanished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_vanished) return;
    m_vanished = true;
    m_sink.Vanished();
  }

 private:
  transport::InputSink& m_sink;
  std::mutex m_mutex;
  bool m_vanished = false;
};

class InLink : public transport::InputLink {
 public:
  InLink(std::unique_ptr<RtMidiIn> rt, std::unique_ptr<ErrorSink> errors,
         std::unique_ptr<GuardedSink> sink, std::unique_ptr<PeerGone> peer)
      : m_sink(std::move(sink)), m_errors(std::move(errors)), m_peer(std::move(peer)),
        m_rt(std::move(rt)) {}
  // The watch ends first; RtMidi's ALSA input joins its thread in
  // closePort(): no call of the sink after it.
  ~InLink() override {
    m_peer->End();
    m_rt->closePort();
  }

 private:
  std::unique_ptr<GuardedSink> m_sink;
  std::unique_ptr<ErrorSink> m_errors;
  std::unique_ptr<PeerGone> m_peer;
  std::unique_ptr<RtMidiIn> m_rt;
};

void OnInput(double, std::vector<unsigned char>* message, void* sink) {
  if (message && !message->empty())
    static_cast<GuardedSink*>(sink)->Deliver(message->data(), message->size());
}

class RtMidiTransport : public transport::Transport {
 public:
  explicit RtMidiTransport(RtMidi::Api api) : m_api(api) {}

  std::string Name() const override {
    return m_api == RtMidi::LINUX_ALSA ? "ALSA" : RtMidi::getApiDisplayName(m_api);
  }

  DWORD DriverVersion() const override {
    unsigned major = 0, minor = 0;
    const std::string v = RtMidi::getVersion();
    const auto dot = v.find('.');
    try {
      major = static_cast<unsigned>(std::stoul(v.substr(0, dot)));
      if (dot != std::string::npos) minor = static_cast<unsigned>(std::stoul(v.substr(dot + 1)));
    } catch (...) {
    }
    return ((major & 0xFF) << 8) | (minor & 0xFF);
  }

  // Two objects kept for listing (their port lists are read live); made
  // again when the system did not answer before.
  bool List(std::vector<std::string>& destinations, std::vector<std::string>& sources) override {
    if (!m_listOut) m_listOut = Make<RtMidiOut>(m_api, m_listErrors);
    if (!m_listIn) m_listIn = Make<RtMidiIn>(m_api, m_listErrors);
    if (!m_listOut || !m_listIn) return false;
    try {
      Names(*m_listOut, destinations);
      Names(*m_listIn, sources);
    } catch (...) {
      return false;
    }
    return true;
  }

  std::unique_ptr<transport::OutputLink> OpenOutput(const std::string& name,
                                                    MMRESULT& result) override {
    ErrorSink errors;
    auto rt = Make<RtMidiOut>(m_api, errors);
    if (!rt) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    // Watched before it opens, so that no going is missed in between.
    auto peer = std::make_unique<PeerGone>(m_api, name, nullptr);
    result = peer->Checked(OpenByName(*rt, errors, name, "out"));
    if (result != MMSYSERR_NOERROR) {
      peer->End();
      rt->closePort();
      return nullptr;
    }
    return std::make_unique<OutLink>(std::move(rt), std::move(peer));
  }

  std::unique_ptr<transport::InputLink> OpenInput(const std::string& name,
                                                  transport::InputSink& sink,
                                                  MMRESULT& result) override {
    auto errors = std::make_unique<ErrorSink>();
    auto rt = Make<RtMidiIn>(m_api, *errors);
    if (!rt) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    auto guarded = std::make_unique<GuardedSink>(sink);
    GuardedSink* told = guarded.get();
    rt->setCallback(&OnInput, told);
    // RtMidi drops system exclusive by default; the queued buffer takes it.
    rt->ignoreTypes(false, true, true);
    auto peer = std::make_unique<PeerGone>(m_api, name, [told] { told->Vanished(); });
    result = peer->Checked(OpenByName(*rt, *errors, name, "in"));
    if (result != MMSYSERR_NOERROR) {
      peer->End();
      rt->closePort();
      return nullptr;
    }
    return std::make_unique<InLink>(std::move(rt), std::move(errors), std::move(guarded),
                                    std::move(peer));
  }

 private:
  RtMidi::Api m_api;
  ErrorSink m_listErrors;
  std::unique_ptr<RtMidiOut> m_listOut;
  std::unique_ptr<RtMidiIn> m_listIn;
};

}  // namespace

std::vector<std::unique_ptr<transport::Transport>> MakeRtMidiTransports() {
  std::vector<std::unique_ptr<transport::Transport>> out;
  // Each compiled API by name: RtMidi's default API throws when ALSA is absent.
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (RtMidi::Api api : apis) {
    // JACK has its own room; the dummy API has no ports.
    if (api == RtMidi::UNIX_JACK || api == RtMidi::RTMIDI_DUMMY || api == RtMidi::UNSPECIFIED)
      continue;
    out.push_back(std::make_unique<RtMidiTransport>(api));
  }
  return out;
}

}  // namespace midi::rtmidi
