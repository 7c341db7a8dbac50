#include "RawCard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "midi/MidiServices.h"

namespace miditest {
namespace {

using namespace std::chrono_literals;

// Cuts the card's byte stream into messages (running status, system
// exclusive, real time between them).
class Splitter {
 public:
  template <class Out>
  void Feed(unsigned char b, Out out) {
    // Real time bytes pass straight through and leave the state alone, so one may fall inside a
    // system exclusive or between a status and its data.
    if (b >= 0xF8) return out(Bytes{b});
    if (m_inSysEx) {
      if (b < 0x80) return m_message.push_back(b);
      m_inSysEx = false;
      if (b == 0xF7) {
        m_message.push_back(b);
        return out(std::exchange(m_message, {}));
      }
      m_message.clear();  // cut off by a status: dropped, the status counts
    }
    if (b == 0xF0) {
      m_inSysEx = true;
      m_message = {b};
      m_status = 0;
      return;
    }
    if (b >= 0x80) {
      m_status = b < 0xF0 ? b : 0;  // system common cancels running status
      m_message = {b};
    } else {
      if (m_message.empty()) {
        if (m_status == 0) return;  // a stray data byte
        // Running status: 90 3C 40 3E 40 gives 90 3C 40, then 90 3E 40 with the status put back in
        // front.
        m_message = {m_status};
      }
      m_message.push_back(b);
    }
    if (m_message.size() >= midi::ShortMessageLength(m_message[0]))
      out(std::exchange(m_message, {}));
  }

 private:
  Bytes m_message;
  unsigned char m_status = 0;
  bool m_inSysEx = false;
};

// The raw side of the card, opened once for the whole program: a reader that
// blocks in ReadFile for as long as the program runs, and a writer.
class FileCard final : public RawCard {
 public:
  static FileCard* Open(const std::string& path) {
    const auto open = [&](DWORD access) {
      return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    };
    HANDLE read = open(GENERIC_READ);
    HANDLE write = open(GENERIC_WRITE);
    if (read != INVALID_HANDLE_VALUE && write == INVALID_HANDLE_VALUE) {
      // A card with one substream each way (a USB MIDI gadget's) is busy for
      // a second open: Wine opens a write handle read-write, and the input
      // is taken already. One handle then serves both.
      CloseHandle(read);
      read = write = open(GENERIC_READ | GENERIC_WRITE);
    }
    if (read == INVALID_HANDLE_VALUE || write == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot open " << path << ": error " << GetLastError();
      return nullptr;
    }
    auto* card = new FileCard(read, write);  // lives as long as the program
    std::thread([card] { card->Read(); }).detach();
    return card;
  }

  void Send(const Bytes& bytes) override {
    // From a thread of its own, as a unit is.
    std::thread([&] {
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(m_write, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) &&
                  written == bytes.size())
          << "writing to the card failed: " << GetLastError();
    }).join();
  }
  bool WaitReceived(const Bytes& bytes, std::size_t from) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The size test comes first because `from` may lie past the end after a Clear. A match is one
    // whole message equal to `bytes`; false after ten seconds without one.
    return m_cv.wait_for(lock, 10s, [&] {
      return m_received.size() > from &&
             std::find(m_received.begin() + static_cast<std::ptrdiff_t>(from), m_received.end(),
                       bytes) != m_received.end();
    });
  }
  std::size_t ReceivedCount() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
  }
  void Clear() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
  }

  void StartFlood(const Bytes& bytes) override {
    m_flooding = true;
    // `bytes` is copied because the thread outlives this call. Call StopFlood before starting
    // another flood: assigning over a joinable thread terminates the program.
    m_flood = std::thread([this, bytes] {
      while (m_flooding) {
        DWORD written = 0;
        WriteFile(m_write, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  void StopFlood() override {
    m_flooding = false;
    // Waits out the write in progress, so no flood bytes follow once this returns.
    if (m_flood.joinable()) m_flood.join();
  }

 private:
  FileCard(HANDLE read, HANDLE write) : m_read(read), m_write(write) {}

  void Read() {
    unsigned char buffer[256];
    DWORD got = 0;
    while (ReadFile(m_read, buffer, sizeof buffer, &got, nullptr)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The splitter keeps its state between reads, so a message cut by the buffer's end is
      // completed by the next chunk.
      for (DWORD i = 0; i < got; ++i)
        m_splitter.Feed(buffer[i], [&](Bytes message) { m_received.push_back(std::move(message)); });
      m_cv.notify_all();
    }
  }

  HANDLE m_read;
  HANDLE m_write;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Bytes> m_received;
  Splitter m_splitter;
  std::atomic<bool> m_flooding{false};
  std::thread m_flood;
};

}  // namespace

RawCard* RawCard::Get(const std::string& path) {
  // Only the first call's path counts; a failed open is kept as null and not tried again.
  static RawCard* card = FileCard::Open(path);
  return card;
}

}  // namespace miditest
