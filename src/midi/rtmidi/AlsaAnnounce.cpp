#include "midi/rtmidi/AlsaAnnounce.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace midi::rtmidi {

bool AddressInName(const std::string& name, SeqAddress& address) {
  const auto space = name.rfind(' ');
  const std::string tail = name.substr(space == std::string::npos ? 0 : space + 1);
  const auto colon = tail.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == tail.size()) return false;
  const auto digits = [](const std::string& s) {
    return s.size() <= 6 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  const std::string client = tail.substr(0, colon), port = tail.substr(colon + 1);
  if (!digits(client) || !digits(port)) return false;
  address.client = std::stoi(client);
  address.port = std::stoi(port);
  return true;
}

struct PeerEntry {
  SeqAddress peer;
  std::atomic<bool> gone{false};
  // Held while `onGone` runs; `ended` (under it) keeps it from running once
  // the watch is over.
  std::mutex call;
  bool ended = false;
  std::function<void()> onGone;

  void Left() {
    gone.store(true);
    std::lock_guard<std::mutex> lock(call);
    if (ended || !onGone) return;
    auto once = std::move(onGone);
    onGone = nullptr;
    once();
  }
};

// The watcher: two sequencer clients (one whose events only its thread
// reads, one for questions from any thread), a wake-up pipe, the watches.
struct AnnounceState {
  snd_seq_t* events = nullptr;
  snd_seq_t* query = nullptr;
  std::mutex queryMutex;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::mutex mutex;  // guards `entries`
  std::vector<std::shared_ptr<PeerEntry>> entries;

  AnnounceState() = default;
  AnnounceState(const AnnounceState&) = delete;
  AnnounceState& operator=(const AnnounceState&) = delete;

  bool Start() {
    if (snd_seq_open(&events, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
      events = nullptr;
      return false;
    }
    if (snd_seq_open(&query, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
      query = nullptr;
      return false;
    }
    // Named as our RtMidi clients are, so that it is never offered as a device.
    snd_seq_set_client_name(events, "Brenlow");
    snd_seq_set_client_name(query, "Brenlow");
    const int port = snd_seq_create_simple_port(
        events, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 ||
        snd_seq_connect_from(events, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
      return false;
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake[0] = wake[1] = -1;
      return false;
    }
    thread = std::thread([this] { Run(); });
    return true;
  }

  ~AnnounceState() {
    if (thread.joinable()) {
      const char stop = 1;
      [[maybe_unused]] const auto n = write(wake[1], &stop, 1);
      thread.join();
    }
    for (int fd : wake)
      if (fd >= 0) close(fd);
    if (events) snd_seq_close(events);
    if (query) snd_seq_close(query);
  }

  bool Exists(SeqAddress a) {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    std::lock_guard<std::mutex> lock(queryMutex);
    return snd_seq_get_any_port_info(query, a.client, a.port, info) == 0;
  }

  template <class Match>
  void Announce(Match match) {
    std::vector<std::shared_ptr<PeerEntry>> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto& e : entries)
        if (!e->gone.load() && match(*e)) left.push_back(e);
    }
    // Outside the list's lock: a sink's callback may close another link.
    for (auto& e : left) e->Left();
  }

  void Handle(const snd_seq_event_t& ev) {
    const snd_seq_addr_t a = ev.data.addr;
    if (ev.type == SND_SEQ_EVENT_PORT_EXIT)
      Announce([&](const PeerEntry& e) { return e.peer.client == a.client && e.peer.port == a.port; });
    else if (ev.type == SND_SEQ_EVENT_CLIENT_EXIT)
      Announce([&](const PeerEntry& e) { return e.peer.client == a.client; });
  }

  // Reads what has arrived; false when the client cannot read any more.
  bool Drain() {
    for (;;) {
      snd_seq_event_t* ev = nullptr;
      const int r = snd_seq_event_input(events, &ev);
      if (r == -EAGAIN) return true;
      if (r == -ENOSPC) {  // announcements were lost: ask about every peer
        Announce([&](const PeerEntry& e) { return !Exists(e.peer); });
        continue;
      }
      if (r < 0) return r == -EINTR;
      if (ev) Handle(*ev);
    }
  }

  void Run() {
    const int count = snd_seq_poll_descriptors_count(events, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    snd_seq_poll_descriptors(events, fds.data(), static_cast<unsigned>(count), POLLIN);
    pollfd& stop = fds.back();
    stop = {wake[0], POLLIN, 0};
    for (;;) {
      // No timeout needed: the pipe wakes it for the end.
      const int ready = poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || stop.revents) return;
      for (int i = 0; i < count; ++i)
        if (fds[static_cast<std::size_t>(i)].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (!Drain()) return;
    }
  }
};

PeerWatch::PeerWatch(std::shared_ptr<AnnounceState> state, std::shared_ptr<PeerEntry> entry)
    : m_state(std::move(state)), m_entry(std::move(entry)) {}

PeerWatch::~PeerWatch() {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto& all = m_state->entries;
    for (auto it = all.begin(); it != all.end(); ++it)
      if (*it == m_entry) {
        all.erase(it);
        break;
      }
  }
  // Waits for an `onGone` under way; none starts after.
  std::lock_guard<std::mutex> lock(m_entry->call);
  m_entry->ended = true;
}

bool PeerWatch::Gone() const { return m_entry->gone.load(); }

bool PeerWatch::StillThere() {
  if (!m_entry->gone.load() && !m_state->Exists(m_entry->peer)) m_entry->gone.store(true);
  return !m_entry->gone.load();
}

std::unique_ptr<PeerWatch> WatchPeer(SeqAddress peer, std::function<void()> onGone) {
  // The watcher lives while a watch holds it: the last one to end stops it.
  static std::mutex mutex;
  static std::weak_ptr<AnnounceState> current;
  std::shared_ptr<AnnounceState> state;
  {
    std::lock_guard<std::mutex> lock(mutex);
    state = current.lock();
    if (!state) {
      state = std::make_shared<AnnounceState>();
      if (!state->Start()) return nullptr;
      current = state;
    }
  }
  auto entry = std::make_shared<PeerEntry>();
  entry->peer = peer;
  entry->onGone = std::move(onGone);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->entries.push_back(entry);
  }
  // Announced from here on; one that left before is asked for.
  if (!state->Exists(peer)) entry->gone.store(true);
  return std::make_unique<PeerWatch>(std::move(state), std::move(entry));
}

}  // namespace midi::rtmidi
