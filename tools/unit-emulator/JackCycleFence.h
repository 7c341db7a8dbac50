#pragma once
// A JACK client with no ports whose only job is to count process cycles, so
// that a program can wait until the server has run whole cycles past a point.
//
// Why: RtMidi 5.0's JACK output object, when destroyed, frees its ring buffers
// before it closes its client, and a process callback that started just before
// closePort() may still be reading them. Waiting two cycles after closePort()
// (the server is run synchronously: a cycle starts only after every client has
// finished the previous one) lets such a callback end before the destructor
// runs. The same wait before closePort() lets messages already handed to
// RtMidi reach the wire instead of being dropped with the port.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace unitemu {

class JackCycleFence {
 public:
  // Opens the client without starting a server; nullptr when no JACK server
  // answers. Library messages are silenced unless `verbose`.
  static std::unique_ptr<JackCycleFence> open(const std::string& clientName, bool verbose);
  ~JackCycleFence();

  JackCycleFence(const JackCycleFence&) = delete;
  JackCycleFence& operator=(const JackCycleFence&) = delete;

  // Waits until `cycles` more process cycles have started; false when the
  // server did not run them within `limit` (stalled) or has shut down.
  bool waitCycles(int cycles, std::chrono::milliseconds limit);

 private:
  explicit JackCycleFence(jack_client_t* client) : client_(client) {}
  static int process(jack_nframes_t, void* self);
  static void serverGone(void* self);

  jack_client_t* client_;
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> gone_{false};  // the server shut down: no cycles will come
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Keeps libjack's error and info printing off the terminal (or sends it to
// stderr when verbose). Process-wide; call before any JACK client is opened.
void routeJackMessages(bool verbose);

}  // namespace unitemu
