#include "midi/jack/JackClient.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace midi::jack {
namespace {

constexpr const char* kClientBase = "Brenlow";

// A normal open takes some milliseconds, a few hundred on a loaded machine
// under a sanitizer; a server that has not answered in this long is treated
// as absent.
constexpr auto kOpenBound = std::chrono::seconds(3);

// Set while an open given up on is still waiting in libjack.
std::atomic<bool> g_silentServer{false};

struct PendingOpen {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  jack_client_t* client = nullptr;
};

// libjack names a client's notification socket after the client, whatever
// the server, and reusing a name right after its close fails now and then:
// "Brenlow-<process id>-<n>", n never reused.
std::string NextName() {
  static std::atomic<unsigned> counter{0};
  return std::string(kClientBase) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

jack_client_t* OpenClient() {
  if (g_silentServer.load()) return nullptr;
  auto pending = std::make_shared<PendingOpen>();
  std::thread([pending, name = NextName()] {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    std::unique_lock<std::mutex> lock(pending->m);
    if (pending->abandoned) {
      lock.unlock();
      // Closed, not left behind: a client that vanishes unclosed stalls a
      // synchronous server for about 20 s.
      if (client) jack_client_close(client);
      g_silentServer.store(false);
      return;
    }
    pending->client = client;
    pending->done = true;
    pending->cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(pending->m);
  if (!pending->cv.wait_for(lock, kOpenBound, [&] { return pending->done; })) {
    pending->abandoned = true;
    g_silentServer.store(true);
    return nullptr;
  }
  return pending->client;
}

bool IsOurPort(const std::string& name) {
  const std::string client = name.substr(0, name.find(':'));
  const std::string prefix = std::string(kClientBase) + "-";
  if (client.compare(0, prefix.size(), prefix) != 0 || client.size() == prefix.size()) return false;
  return std::all_of(client.begin() + static_cast<std::ptrdiff_t>(prefix.size()), client.end(),
                     [](unsigned char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace midi::jack
