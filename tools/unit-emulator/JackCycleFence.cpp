/*
 * Counts JACK process cycles and lets another thread sleep until a given number have passed.
 * open() registers the callbacks and then activates the client. From then on process() raises
 * cycles_, and waitCycles() sleeps on cv_ until its target is reached, serverGone() has set gone_,
 * or the limit runs out.
 */
#include "JackCycleFence.h"

#include <cstdio>

namespace unitemu {
namespace {

void quiet(const char*) {}
void loud(const char* text) { std::fprintf(stderr, "jack: %s\n", text); }

}  // namespace

void routeJackMessages(bool verbose) {
  jack_set_error_function(verbose ? loud : quiet);
  jack_set_info_function(verbose ? loud : quiet);
}

std::unique_ptr<JackCycleFence> JackCycleFence::open(const std::string& clientName, bool verbose) {
  routeJackMessages(verbose);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!client) return nullptr;
  std::unique_ptr<JackCycleFence> fence(new JackCycleFence(client));
  // JACK wants this callback set before jack_activate(). The raw pointer stays good after the
  // return, since only ownership moves, not the object.
  jack_on_shutdown(client, &JackCycleFence::serverGone, fence.get());
  if (jack_set_process_callback(client, &JackCycleFence::process, fence.get()) != 0 ||
      jack_activate(client) != 0)
    return nullptr;  // the destructor closes the client
  return fence;
}

JackCycleFence::~JackCycleFence() {
  // jack_client_close deactivates first: no callback runs once it returns.
  jack_client_close(client_);
}

int JackCycleFence::process(jack_nframes_t, void* arg) {
  auto* self = static_cast<JackCycleFence*>(arg);
  self->cycles_.fetch_add(1, std::memory_order_release);
  // The mutex is taken only while someone waits; other cycles run without locking.
  if (self->waiting_.load(std::memory_order_acquire)) {
    std::lock_guard lock(self->mutex_);
    self->cv_.notify_all();
  }
  return 0;
}

void JackCycleFence::serverGone(void* arg) {
  auto* self = static_cast<JackCycleFence*>(arg);
  self->gone_.store(true, std::memory_order_release);
  // Taking the mutex after setting gone_ keeps the wake-up from falling between a waiter's check
  // and its sleep.
  std::lock_guard lock(self->mutex_);
  self->cv_.notify_all();
}

bool JackCycleFence::waitCycles(int cycles, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  waiting_.store(true, std::memory_order_release);
  // With 10 cycles counted and 2 asked for, the target is 12.
  const std::uint64_t target =
      cycles_.load(std::memory_order_acquire) + static_cast<unsigned>(cycles);
  const bool ok = cv_.wait_for(lock, limit, [&] {
    return cycles_.load(std::memory_order_acquire) >= target ||
           gone_.load(std::memory_order_acquire);
  }) && !gone_.load(std::memory_order_acquire);
  waiting_.store(false, std::memory_order_release);
  return ok;
}

}  // namespace unitemu
