#include "midi/jack/JackClient.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace midi::jack {
namespace {

constexpr const char* kClientBase = "Brenlow";

struct Job {
  enum class State { Queued, Running, Done };
  std::function<void()> call;
  std::function<void()> late;
  State state = State::Queued;
  bool givenUp = false;
};

// The one thread that makes the calls that wait on the server, one at a time
// in the order asked. Never ended: at exit it may still be inside libjack,
// waiting on a stopped server.
class CallThread {
 public:
  CallThread() {
    std::thread([this] { Run(); }).detach();
  }

  bool Call(std::function<void()> call, std::function<void()> late) {
    auto job = std::make_shared<Job>();
    job->call = std::move(call);
    job->late = std::move(late);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_silent) return false;
    m_queue.push_back(job);
    m_wake.notify_all();
    const bool done = m_done.wait_for(lock, kServerBound, [&] {
      return job->state == Job::State::Done || (m_silent && job->state == Job::State::Queued);
    });
    if (done && job->state == Job::State::Done) return true;
    if (job->state == Job::State::Queued) {
      // Behind a call given up on: it never runs.
      m_queue.erase(std::find(m_queue.begin(), m_queue.end(), job));
      return false;
    }
    job->givenUp = true;
    m_silent = true;
    m_done.notify_all();  // whoever waits behind this call gives up too
    return false;
  }

  bool Silent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_silent;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return !m_queue.empty(); });
      auto job = m_queue.front();
      m_queue.pop_front();
      job->state = Job::State::Running;
      lock.unlock();
      job->call();
      lock.lock();
      job->state = Job::State::Done;
      if (job->givenUp) {
        lock.unlock();
        if (job->late) job->late();
        lock.lock();
        // The server answered again.
        m_silent = false;
      }
      m_done.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<std::shared_ptr<Job>> m_queue;
  bool m_silent = false;
};

CallThread& TheCallThread() {
  static auto* thread = new CallThread;  // never destroyed (see CallThread)
  return *thread;
}

// libjack names a client's notification socket after the client, whatever
// the server, and reusing a name right after its close fails now and then:
// "Brenlow-<process id>-<n>", n never reused.
std::string NextName() {
  static std::atomic<unsigned> counter{0};
  return std::string(kClientBase) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

bool Call(std::function<void()> call, std::function<void()> late) {
  return TheCallThread().Call(std::move(call), std::move(late));
}

bool ServerSilent() { return TheCallThread().Silent(); }

jack_client_t* OpenClient() {
  auto client = std::make_shared<jack_client_t*>(nullptr);
  const bool answered = Call(
      [client, name = NextName()] {
        jack_status_t status{};
        *client = jack_client_open(
            name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
            &status);
      },
      [client] {
        if (*client) jack_client_close(*client);
      });
  return answered ? *client : nullptr;
}

bool IsOurPort(const std::string& name) {
  const std::string client = name.substr(0, name.find(':'));
  const std::string prefix = std::string(kClientBase) + "-";
  if (client.compare(0, prefix.size(), prefix) != 0 || client.size() == prefix.size()) return false;
  return std::all_of(client.begin() + static_cast<std::ptrdiff_t>(prefix.size()), client.end(),
                     [](unsigned char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace midi::jack
