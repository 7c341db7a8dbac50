#include "midi/Ports.h"

#include <algorithm>
#include <cstring>

namespace midi::ports {
namespace {

// The port whose user callback this thread is running, if any: a stop or
// reset made from inside that callback already holds the gate.
thread_local InPort* tl_callbackPort = nullptr;

}  // namespace

GateLock::GateLock(InPort& port) : m_lock(port.gate, std::defer_lock) {
  if (tl_callbackPort != &port) m_lock.lock();
}

bool InsideCallbackOf(const InPort& port) { return tl_callbackPort == &port; }

DWORD_PTR Elapsed(const InPort& port) {
  if (!port.started) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - port.startTime);
  return static_cast<DWORD_PTR>(static_cast<DWORD>(ms.count()));
}

// Calls the user's callback with the gate held (or from inside it).
void InPort::Call(UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
  if (!proc) return;
  InPort* outer = tl_callbackPort;
  tl_callbackPort = this;
  proc(handle, msg, instance, p1, p2);
  tl_callbackPort = outer;
}

// A complete message from the driver, on its thread.
void InPort::Deliver(const unsigned char* bytes, std::size_t size) {
  std::lock_guard<std::mutex> lock(gate);
  if (!bound || !started || size == 0) return;
  const DWORD_PTR time = Elapsed(*this);
  if (bytes[0] == 0xF0) {
    // System exclusive: into the first queued buffer, which is then handed
    // back and not queued again; dropped when none is queued.
    if (queue.empty()) return;
    MIDIHDR* hdr = queue.front();
    queue.erase(queue.begin());
    const std::size_t n = std::min<std::size_t>(size, hdr->dwBufferLength);
    std::memcpy(hdr->lpData, bytes, n);
    hdr->dwBytesRecorded = static_cast<DWORD>(n);
    hdr->dwFlags = (hdr->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
    Call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(hdr), time);
    return;
  }
  DWORD packed = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 3); ++i)
    packed |= static_cast<DWORD>(bytes[i]) << (8 * i);
  Call(MIM_DATA, packed, time);
}

// The device went away, on the driver's thread: input stops and the owner
// hears it once. During midiInOpen (before MIM_OPEN) the open fails instead.
void InPort::Vanished() {
  std::lock_guard<std::mutex> lock(gate);
  if (!bound || vanished) return;
  vanished = true;
  started = false;
  if (!opened) return;
  closeSent = true;
  Call(MIM_CLOSE, 0, 0);
}

void Unbind(InPort& port) {
  {
    std::lock_guard<std::mutex> lock(port.gate);
    port.bound = false;
    port.started = false;
  }
  port.link.reset();
}

}  // namespace midi::ports
