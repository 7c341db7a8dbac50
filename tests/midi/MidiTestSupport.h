// What the MIDI layer's tests share: waiting with a deadline, a recording
// input callback, an input port opened as the dialog opens it, and the
// device lists by name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiServices.h"

namespace miditest {

using namespace midi;
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

inline constexpr auto kDeadline = 10s;

// Waits on `cv` until `pred` holds or the deadline passes.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred pred,
             std::chrono::seconds limit = kDeadline) {
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, limit, pred);
}

// Looks again until `pred` holds or the deadline passes (for state that
// nobody signals, such as a send result).
template <class Pred>
bool PollFor(Pred pred, std::chrono::seconds limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What an input port's callback was given.
struct Recorder {
  struct Event {
    UINT msg;
    DWORD_PTR param1;
    DWORD_PTR param2;
    HMIDIIN handle;
    std::thread::id thread;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Event> events;
  std::atomic<bool> inside{false};
  // Work done in each MIM_DATA callback, to hold it in flight a while.
  std::chrono::microseconds busy{0};
  // Called inside each MIM_DATA callback, if set.
  std::function<void(HMIDIIN)> onData;

  static void Proc(HMIDIIN h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
    auto* self = reinterpret_cast<Recorder*>(instance);
    self->inside = true;
    if (msg == MIM_DATA && self->busy.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + self->busy;
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    if (msg == MIM_DATA && self->onData) self->onData(h);
    {
      std::lock_guard<std::mutex> lock(self->m);
      self->events.push_back({msg, p1, p2, h, std::this_thread::get_id()});
    }
    self->inside = false;
    self->cv.notify_all();
  }
  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }
  DWORD_PTR Callback() { return reinterpret_cast<DWORD_PTR>(&Recorder::Proc); }

  std::vector<Event> Of(UINT msg) {
    std::lock_guard<std::mutex> lock(m);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.msg == msg) out.push_back(e);
    return out;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return events.size();
  }
  bool WaitData(DWORD packed) {
    return WaitFor(m, cv, [&] {
      return std::any_of(events.begin(), events.end(),
                         [&](const Event& e) { return e.msg == MIM_DATA && e.param1 == packed; });
    });
  }
  bool WaitCount(UINT msg, std::size_t n) {
    return WaitFor(m, cv, [&] {
      return static_cast<std::size_t>(std::count_if(
                 events.begin(), events.end(), [&](const Event& e) { return e.msg == msg; })) >= n;
    });
  }
};

// A started input port with one queued buffer, as the dialog opens it.
struct InputPort {
  IMidiServices& s;
  HMIDIIN h = nullptr;
  char buffer[256] = {};
  MIDIHDR hdr;

  InputPort(IMidiServices& services, UINT device, Recorder& rec) : s(services) {
    EXPECT_EQ(s.midiInOpen(&h, device, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    hdr.lpData = buffer;
    hdr.dwBufferLength = sizeof buffer;
    EXPECT_EQ(s.midiInPrepareHeader(h, &hdr, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInAddBuffer(h, &hdr, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
  }
  // The close sequence: reset, unprepare, close.
  void Close() {
    if (!h) return;
    EXPECT_EQ(s.midiInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInUnprepareHeader(h, &hdr, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
    h = nullptr;
  }
  ~InputPort() { Close(); }
};

inline std::vector<std::string> OutNames(IMidiServices& s) {
  std::vector<std::string> names;
  const UINT count = s.midiOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    MIDIOUTCAPS caps;
    EXPECT_EQ(s.midiOutGetDevCaps(i, &caps, kMidiOutCapsSize), MMSYSERR_NOERROR);
    names.push_back(caps.szPname);
  }
  return names;
}

inline std::vector<std::string> InNames(IMidiServices& s) {
  std::vector<std::string> names;
  const UINT count = s.midiInGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    MIDIINCAPS caps;
    EXPECT_EQ(s.midiInGetDevCaps(i, &caps, kMidiInCapsSize), MMSYSERR_NOERROR);
    names.push_back(caps.szPname);
  }
  return names;
}

// Device number by name in a list just counted.
inline UINT DeviceOf(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  EXPECT_NE(it, names.end()) << "no device " << name << " among "
                             << ::testing::PrintToString(names);
  return static_cast<UINT>(it - names.begin());
}

inline bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace miditest
