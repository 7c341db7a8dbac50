#pragma once
// A host on a virtual clock, for driving the unit's state machine in-process:
// it sends the start request, answers the confirmation with the go code and
// each request with the file's next character, the way a loader does. Time
// moves only when the unit waits, so a 30-second timeout costs nothing.

#include "Link.h"
#include "Protocol.h"

#include <deque>
#include <string>
#include <vector>

class ScriptedHost : public unitemu::Link {
 public:
  struct Script {
    std::string file;
    bool start = true;           // send the start request first
    bool go = true;              // answer each confirmation with the go code
    bool answerPastEnd = false;  // answer requests past the file's end with '0'
    long stopAfter = -1;         // a SIGTERM once this many characters were sent
    long unaskedAfter = -1;      // one character nobody asked for after this many
  };

  // Each message the host receives costs this much virtual time.
  static constexpr auto kLatency = std::chrono::milliseconds(1);

  explicit ScriptedHost(Script script) : s_(std::move(script)) {
    if (s_.start) push(hostValue(unitemu::kHostStart));
  }

  void send(const unitemu::Bytes& m) override {
    sent.push_back(m);
    sentAt.push_back(now_);
    if (m.size() != 3 || m[0] != unitemu::kControlChangeCh1 || m[1] != unitemu::kUnitController)
      return;
    if (m[2] == unitemu::kUnitConfirmed) {
      pos_ = 0;
      if (s_.go) push(hostValue(unitemu::kHostGo));
    } else if (m[2] == unitemu::kUnitNextByte) {
      if (static_cast<long>(pos_) == s_.stopAfter) {
        stop_ = 15;
      } else if (pos_ < s_.file.size()) {
        push(hostValue(static_cast<unsigned char>(s_.file[pos_++])));
        if (static_cast<long>(pos_) == s_.unaskedAfter) push(hostValue('0'));
      } else if (s_.answerPastEnd) {
        push(hostValue('0'));
      }
    }
  }

  std::optional<unitemu::Incoming> receive(unitemu::Clock::time_point deadline) override {
    if (stop_ == 0 && !queue_.empty()) return pop();
    now_ = std::max(now_, deadline);
    return std::nullopt;
  }
  std::optional<unitemu::Incoming> poll() override {
    if (queue_.empty()) return std::nullopt;
    return pop();
  }
  bool waitUntil(unitemu::Clock::time_point when) override {
    now_ = std::max(now_, when);
    return stop_ == 0;
  }
  unitemu::Clock::time_point now() const override { return now_; }
  int stopSignal() const override { return stop_; }

  // Unit codes (controller 11, channel 1) in the order sent.
  std::vector<unsigned char> codes() const {
    std::vector<unsigned char> out;
    for (const auto& m : sent)
      if (m.size() == 3 && m[0] == unitemu::kControlChangeCh1 && m[1] == unitemu::kUnitController &&
          isCode(m[2]))
        out.push_back(m[2]);
    return out;
  }
  long count(unsigned char code) const {
    long n = 0;
    for (unsigned char c : codes()) n += c == code;
    return n;
  }
  // Messages that are none of the unit's codes.
  long others() const { return static_cast<long>(sent.size()) - static_cast<long>(codes().size()); }
  // Time since the start on the virtual clock.
  double seconds() const {
    return std::chrono::duration<double>(now_ - unitemu::Clock::time_point{}).count();
  }

  std::vector<unitemu::Bytes> sent;
  std::vector<unitemu::Clock::time_point> sentAt;

 private:
  static unitemu::Bytes hostValue(unsigned char v) {
    return {unitemu::kControlChangeCh1, unitemu::kHostController, v};
  }
  static bool isCode(unsigned char v) {
    return v == unitemu::kUnitConfirmed || v == unitemu::kUnitNextByte ||
           v == unitemu::kUnitWriting || v == unitemu::kUnitDone || v == unitemu::kUnitFailed;
  }
  void push(unitemu::Bytes m) { queue_.push_back(std::move(m)); }
  unitemu::Incoming pop() {
    now_ += kLatency;
    unitemu::Incoming in{std::move(queue_.front()), now_};
    queue_.pop_front();
    return in;
  }

  Script s_;
  std::deque<unitemu::Bytes> queue_;
  std::size_t pos_ = 0;
  int stop_ = 0;
  unitemu::Clock::time_point now_{};
};
