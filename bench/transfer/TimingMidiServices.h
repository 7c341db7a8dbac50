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

#include "midi/MidiServices.h"
#include "support/HexText.h"

namespace bench {

using namespace midi;
using Clock = std::chrono::steady_clock;

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Forwards every call to the real layer, timing requests and their answers.
class TimingMidiServices : public IMidiServices {
 public:
  explicit TimingMidiServices(IMidiServices& inner) : m_inner(inner) { s_self = this; }
  ~TimingMidiServices() override { s_self = nullptr; }

  std::vector<double> samplesUs;

  static void Trampoline(HMIDIIN h, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2) {
    TimingMidiServices* self = s_self;
    if (msg == MIM_DATA && p1 == PackShortMsg(0xB0, 11, 127))
      self->m_requestNs.store(NowNs(), std::memory_order_release);
    self->m_callback(h, msg, inst, p1, p2);
  }

  UINT midiOutGetNumDevs() override { return m_inner.midiOutGetNumDevs(); }
  MMRESULT midiOutGetDevCaps(UINT id, MIDIOUTCAPS* c, UINT cb) override {
    return m_inner.midiOutGetDevCaps(id, c, cb);
  }
  MMRESULT midiOutOpen(HMIDIOUT* p, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD f) override {
    return m_inner.midiOutOpen(p, id, cb, inst, f);
  }
  MMRESULT midiOutClose(HMIDIOUT h) override { return m_inner.midiOutClose(h); }
  MMRESULT midiOutShortMsg(HMIDIOUT h, DWORD msg) override {
    const MMRESULT r = m_inner.midiOutShortMsg(h, msg);
    const std::int64_t end = NowNs();
    const std::int64_t start = m_requestNs.exchange(0, std::memory_order_acq_rel);
    if (start != 0) samplesUs.push_back(static_cast<double>(end - start) / 1000.0);
    return r;
  }
  UINT midiInGetNumDevs() override { return m_inner.midiInGetNumDevs(); }
  MMRESULT midiInGetDevCaps(UINT id, MIDIINCAPS* c, UINT cb) override {
    return m_inner.midiInGetDevCaps(id, c, cb);
  }
  MMRESULT midiInOpen(HMIDIIN* p, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD f) override {
    m_callback = reinterpret_cast<MidiInProc>(cb);
    return m_inner.midiInOpen(p, id, reinterpret_cast<DWORD_PTR>(&Trampoline), inst, f);
  }
  MMRESULT midiInClose(HMIDIIN h) override { return m_inner.midiInClose(h); }
  MMRESULT midiInPrepareHeader(HMIDIIN h, MIDIHDR* m, UINT cb) override {
    return m_inner.midiInPrepareHeader(h, m, cb);
  }
  MMRESULT midiInUnprepareHeader(HMIDIIN h, MIDIHDR* m, UINT cb) override {
    return m_inner.midiInUnprepareHeader(h, m, cb);
  }
  MMRESULT midiInAddBuffer(HMIDIIN h, MIDIHDR* m, UINT cb) override {
    return m_inner.midiInAddBuffer(h, m, cb);
  }
  MMRESULT midiInStart(HMIDIIN h) override { return m_inner.midiInStart(h); }
  MMRESULT midiInStop(HMIDIIN h) override { return m_inner.midiInStop(h); }
  MMRESULT midiInReset(HMIDIIN h) override { return m_inner.midiInReset(h); }
  MidiSystems MidiSystemStatus() override { return m_inner.MidiSystemStatus(); }

 private:
  static inline TimingMidiServices* s_self = nullptr;
  IMidiServices& m_inner;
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
