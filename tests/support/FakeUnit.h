// A scripted unit for tests over the fake MIDI layer: it answers the host's
// messages from a thread of its own, as a unit at the end of a cable would,
// delivering its replies through the fake's input callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake/FakeMidiServices.h"

namespace brenlow::test {

class FakeUnit {
 public:
  struct Script {
    int failAfterRecords = -1;     // report failure after this many records
    bool noise = false;            // other messages before every request
    int extraRequests = 0;         // requests past the end record's line
    int reconfirmAfterChars = -1;  // a second confirmation after this many characters
    int vanishAfterChars = -1;     // the unit's port goes away after this many characters
    int silentAfterChars = -1;     // the unit says nothing more after this many characters
    int confirmDelayMs = 0;        // the start request is confirmed this much later
  };

  static constexpr midi::DWORD Cc(std::uint8_t status, std::uint8_t cc, std::uint8_t v) {
    return midi::PackShortMsg(status, cc, v);
  }
  static constexpr midi::DWORD kConfirm = midi::PackShortMsg(0xB0, 11, 90);
  static constexpr midi::DWORD kNext = midi::PackShortMsg(0xB0, 11, 127);
  static constexpr midi::DWORD kWriting = midi::PackShortMsg(0xB0, 11, 63);
  static constexpr midi::DWORD kDone = midi::PackShortMsg(0xB0, 11, 85);
  static constexpr midi::DWORD kFailed = midi::PackShortMsg(0xB0, 11, 102);

  FakeUnit(FakeMidiServices& mm, Script script) : m_mm(mm), m_script(script) {
    m_mm.onShortMsg = [this](midi::DWORD msg) {
      {
        std::lock_guard lock(m_mutex);
        m_inbox.push_back(msg);
      }
      m_cv.notify_one();
    };
    m_thread = std::thread([this] { Run(); });
  }
  ~FakeUnit() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_one();
    m_thread.join();
    m_mm.onShortMsg = nullptr;
  }

  // The characters received in the current pass (after the latest go code).
  std::string Received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  void Send(midi::DWORD m) { m_mm.Deliver(m); }
  void Request() {
    if (m_script.noise) {
      Send(Cc(0xB1, 11, 127));  // controller 11 on channel 2
      Send(Cc(0xB0, 11, 1));    // another value
      Send(Cc(0xB0, 14, 9));    // the notice
      Send(Cc(0x90, 60, 100));  // a note
      m_mm.DeliverSysEx({0xF0, 0x7D, 0x01, 0xF7});
    }
    Send(kNext);
  }

  void Run() {
    enum { WaitStart, WaitGo, Sending, Over } state = WaitStart;
    std::string line;
    int records = 0, chars = 0, extra = 0;
    bool reconfirmed = false;
    for (;;) {
      midi::DWORD msg;
      {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_stop || !m_inbox.empty(); });
        if (m_stop) return;
        msg = m_inbox.front();
        m_inbox.pop_front();
      }
      if ((msg & 0xFFFF) != 0x08B0) continue;
      const auto value = static_cast<std::uint8_t>(msg >> 16);
      if (state == WaitStart && value == 1) {
        state = WaitGo;
        if (m_script.confirmDelayMs > 0) {
          std::unique_lock lock(m_mutex);
          if (m_cv.wait_for(lock, std::chrono::milliseconds(m_script.confirmDelayMs),
                            [&] { return m_stop; }))
            return;
        }
        Send(kConfirm);
      } else if (state == WaitGo && value == 90) {
        state = Sending;
        {
          std::lock_guard lock(m_mutex);
          m_received.clear();
        }
        line.clear();
        chars = 0;
        Request();
      } else if (state == Sending) {
        {
          std::lock_guard lock(m_mutex);
          m_received.push_back(static_cast<char>(value));
        }
        ++chars;
        if (chars == m_script.vanishAfterChars) {
          state = Over;
          m_mm.Vanish("Unit Port");
          continue;
        }
        if (chars == m_script.silentAfterChars) {
          state = Over;
          continue;
        }
        if (m_script.reconfirmAfterChars >= 0 && !reconfirmed &&
            chars == m_script.reconfirmAfterChars) {
          reconfirmed = true;
          state = WaitGo;
          Send(kConfirm);
          continue;
        }
        line.push_back(static_cast<char>(value));
        if (value == '\n') {
          const bool end = line.rfind(":00000001", 0) == 0;
          line.clear();
          if (end) {
            for (int i = 0; i < m_script.extraRequests; ++i) Send(kNext);
            extra = m_script.extraRequests;
            state = Over;
            Send(kDone);
            continue;
          }
          ++records;
          Send(kWriting);
          if (records == m_script.failAfterRecords) {
            state = Over;
            Send(kFailed);
            continue;
          }
        }
        Request();
      }
      (void)extra;
    }
  }

  FakeMidiServices& m_mm;
  Script m_script;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<midi::DWORD> m_inbox;
  std::string m_received;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace brenlow::test
