// A MIDI layer that forwards every call to another and times the host's
// turnaround per character: from the entry of the input callback for a byte
// request (driver's thread) to the return of the short-message send that
// answers it (owning thread).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "midi/ForwardingMidiServices.h"
#include "support/HexText.h"

namespace bench {

using namespace midi;
using Clock = std::chrono::steady_clock;

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Forwards every call to the real layer, timing requests and their answers.
class TimingMidiServices : public ForwardingMidiServices {
 public:
  explicit TimingMidiServices(IMidiServices& inner) : ForwardingMidiServices(inner) {
    s_self = this;
  }
  ~TimingMidiServices() override { s_self = nullptr; }

  std::vector<double> samplesUs;

  static void Trampoline(HMIDIIN h, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2) {
    TimingMidiServices* self = s_self;
    if (msg == MIM_DATA && p1 == PackShortMsg(0xB0, 11, 127))
      self->m_requestNs.store(NowNs(), std::memory_order_release);
    self->m_callback(h, msg, inst, p1, p2);
  }

  MMRESULT midiOutShortMsg(HMIDIOUT h, DWORD msg) override {
    const MMRESULT r = m_inner.midiOutShortMsg(h, msg);
    const std::int64_t end = NowNs();
    const std::int64_t start = m_requestNs.exchange(0, std::memory_order_acq_rel);
    if (start != 0) samplesUs.push_back(static_cast<double>(end - start) / 1000.0);
    return r;
  }
  MMRESULT midiInOpen(HMIDIIN* p, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD f) override {
    m_callback = reinterpret_cast<MidiInProc>(cb);
    return m_inner.midiInOpen(p, id, reinterpret_cast<DWORD_PTR>(&Trampoline), inst, f);
  }

 private:
  static inline TimingMidiServices* s_self = nullptr;
  MidiInProc m_callback = nullptr;
  std::atomic<std::int64_t> m_requestNs{0};
};

// A valid CRLF Intel HEX image of about `chars` characters.
inline std::string MakeHex(std::size_t chars) {
  const std::size_t records = chars > 30 ? (chars - 30) / 45 : 0;
  return brenlow::test::HexImage(static_cast<int>(records));
}

// Prints median, 99th percentile and maximum; returns `rc`, or 1 without samples.
inline int Report(const char* what, std::vector<double> s, int rc) {
  if (s.empty()) {
    std::printf("%s: no samples (exit status %d)\n", what, rc);
    return 1;
  }
  std::sort(s.begin(), s.end());
  auto pct = [&](double p) {
    return s[std::min(s.size() - 1, static_cast<std::size_t>(p * s.size()))];
  };
  std::printf(
      "%s: %zu characters, host turnaround median %.1f us, p99 %.1f us, max %.1f us "
      "(exit status %d)\n",
      what, s.size(), pct(0.5), pct(0.99), s.back(), rc);
  std::fflush(stdout);
  return rc;
}

}  // namespace bench
