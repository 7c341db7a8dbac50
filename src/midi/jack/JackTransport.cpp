#include "midi/jack/JackTransport.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <vector>

#include "midi/jack/JackClient.h"
#include "midi/jack/JackPorts.h"

namespace midi::jack {
namespace {

// Idle port clients, kept from one port to the next (JackPorts.h says why);
// a client whose server went away is not kept.
template <class T>
class Pool {
 public:
  std::unique_ptr<T> Take() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      while (!m_idle.empty()) {
        auto t = std::move(m_idle.back());
        m_idle.pop_back();
        if (!t->Dead()) return t;
      }
    }
    return T::Create();
  }
  void Give(std::unique_ptr<T> t) {
    if (!t) return;
    t->Close();
    if (t->Dead()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.push_back(std::move(t));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::unique_ptr<T>> m_idle;
};

class JackOutputLink : public transport::OutputLink {
 public:
  JackOutputLink(Pool<Output>& pool, std::unique_ptr<Output> port)
      : m_pool(pool), m_port(std::move(port)) {}
  ~JackOutputLink() override { m_pool.Give(std::move(m_port)); }
  MMRESULT Send(const unsigned char* bytes, std::size_t size) override {
    return m_port->Send(bytes, size);
  }
  std::vector<std::string> OtherSenders() override { return m_port->OtherSenders(); }

 private:
  Pool<Output>& m_pool;
  std::unique_ptr<Output> m_port;
};

class JackInputLink : public transport::InputLink {
 public:
  JackInputLink(Pool<Input>& pool, std::unique_ptr<Input> port)
      : m_pool(pool), m_port(std::move(port)) {}
  ~JackInputLink() override { m_pool.Give(std::move(m_port)); }

 private:
  Pool<Input>& m_pool;
  std::unique_ptr<Input> m_port;
};

class JackTransport : public transport::Transport {
 public:
  ~JackTransport() override { CloseLister(); }

  std::string Name() const override { return "JACK"; }

  DWORD DriverVersion() const override {
    int major = 0, minor = 0, micro = 0, proto = 0;
    jack_get_version(&major, &minor, &micro, &proto);
    return ((static_cast<DWORD>(major) & 0xFF) << 8) | (static_cast<DWORD>(minor) & 0xFF);
  }

  bool Silent() const override { return ServerSilent(); }

  // One client, kept open and never activated, reads the port lists: reading
  // them asks the server nothing, so listing again is cheap, and only the
  // first listing (or the first after the server went) opens a client.
  bool List(std::vector<std::string>& destinations, std::vector<std::string>& sources) override {
    // A call given up on still waits on the server: it answers nothing, and
    // the lists say so rather than show ports that cannot be opened.
    if (ServerSilent()) return false;
    if (m_lister && m_lister->dead.load()) CloseLister();
    if (!m_lister) {
      // Asking an absent server costs some milliseconds each time; a caller
      // that polls the lists asks it again at most once a second.
      const auto now = std::chrono::steady_clock::now();
      if (m_failedAt && now - *m_failedAt < kRetryAfter) return false;
      jack_client_t* client = OpenClient();
      if (!client) {
        m_failedAt = now;
        return false;
      }
      m_failedAt.reset();
      m_lister = std::make_unique<Lister>();
      m_lister->client = client;
      jack_on_shutdown(client, &Lister::OnShutdown, m_lister.get());
    }
    Read(JackPortIsInput, destinations);
    Read(JackPortIsOutput, sources);
    return true;
  }

  std::unique_ptr<transport::OutputLink> OpenOutput(const std::string& name,
                                                    MMRESULT& result) override {
    if (Silent(result)) return nullptr;
    auto port = m_outputs.Take();
    if (!port) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    result = port->Open(name);
    if (result != MMSYSERR_NOERROR) {
      m_outputs.Give(std::move(port));
      return nullptr;
    }
    return std::make_unique<JackOutputLink>(m_outputs, std::move(port));
  }

  std::unique_ptr<transport::InputLink> OpenInput(const std::string& name,
                                                  transport::InputSink& sink,
                                                  MMRESULT& result) override {
    if (Silent(result)) return nullptr;
    auto port = m_inputs.Take();
    if (!port) {
      result = MMSYSERR_NODRIVER;
      return nullptr;
    }
    result = port->Open(name, sink);
    if (result != MMSYSERR_NOERROR) {
      m_inputs.Give(std::move(port));
      return nullptr;
    }
    return std::make_unique<JackInputLink>(m_inputs, std::move(port));
  }

 private:
  // While a call given up on still waits on the server, an open fails at
  // once, before it touches an idle client that is still good for later.
  static bool Silent(MMRESULT& result) {
    if (!ServerSilent()) return false;
    result = MMSYSERR_ERROR;
    return true;
  }

  struct Lister {
    jack_client_t* client = nullptr;
    std::atomic<bool> dead{false};
    static void OnShutdown(void* arg) { static_cast<Lister*>(arg)->dead.store(true); }
  };

  // A lister whose server has gone, or that its server did not let go of in
  // time, is left unclosed with the flag its shutdown callback sets
  // (JackPorts.cpp's Watch::End says why).
  void CloseLister() {
    if (!m_lister) return;
    const bool closed =
        !m_lister->dead.load() && Call([c = m_lister->client] { jack_client_close(c); });
    if (!closed) KeepForever(std::move(m_lister));
    m_lister.reset();
  }

  // Reads the server's port table in shared memory: asks the server nothing,
  // so a stopped server does not hold it up.
  void Read(unsigned long flags, std::vector<std::string>& names) {
    const char** ports = jack_get_ports(m_lister->client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports) return;
    for (const char** p = ports; *p; ++p)
      if (!IsOurPort(*p)) names.emplace_back(*p);
    jack_free(ports);
  }

  static constexpr auto kRetryAfter = std::chrono::seconds(1);
  std::unique_ptr<Lister> m_lister;
  std::optional<std::chrono::steady_clock::time_point> m_failedAt;
  // Destroyed before the lister; the links given out are gone by then.
  Pool<Output> m_outputs;
  Pool<Input> m_inputs;
};

}  // namespace

std::unique_ptr<transport::Transport> MakeJackTransport() {
  return std::make_unique<JackTransport>();
}

}  // namespace midi::jack
