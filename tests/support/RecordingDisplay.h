// A display that records everything the core shows, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Progress.h"

namespace brenlow::test {

class RecordingDisplay : public IDisplay {
 public:
  // One entry per event, e.g. "status:Found End of File", "pos:50", "range:0-12",
  // "step:1", "stepit:12", "box:Could not open x.hex".
  std::vector<std::string> events;
  std::vector<std::string> statuses;  // every status text in order
  std::vector<std::string> boxes;     // every message-box text in order
  std::string status;                 // the status line's text now
  ProgressModel bar;                  // the bar as a face would draw it
  // The bar's values, kept equal to `bar`'s after every call.
  std::int64_t pos = 0, lower = 0, upper = 100;
  int step = 10;
  std::uint64_t stepsTaken = 0;  // every step, also those the bar's end swallowed
  // Called from inside ShowMessageBox, as a modal loop would dispatch events.
  std::function<void()> onMessageBox;

  void SetStatusText(const std::string& text) override {
    status = text;
    statuses.push_back(text);
    events.push_back("status:" + text);
  }
  void ProgressSetPos(std::int64_t p) override {
    bar.SetPos(p);
    Mirror();
    events.push_back("pos:" + std::to_string(p));
  }
  void ProgressSetRange(std::int64_t lo, std::int64_t hi) override {
    bar.SetRange(lo, hi);
    Mirror();
    events.push_back("range:" + std::to_string(lo) + "-" + std::to_string(hi));
  }
  void ProgressSetStep(int s) override {
    bar.SetStep(s);
    Mirror();
    events.push_back("step:" + std::to_string(s));
  }
  void ProgressStepIt(std::uint64_t times) override {
    stepsTaken += times;
    bar.StepIt(times);
    Mirror();
    // Consecutive steps are merged into one event, so tests see the total moved
    // whatever chunking the caller uses.
    if (!events.empty() && events.back().rfind("stepit:", 0) == 0) {
      const std::uint64_t before = std::stoull(events.back().substr(7));
      events.back() = "stepit:" + std::to_string(before + times);
    } else {
      events.push_back("stepit:" + std::to_string(times));
    }
  }
  void ShowMessageBox(const std::string& text) override {
    boxes.push_back(text);
    events.push_back("box:" + text);
    if (onMessageBox) onMessageBox();
  }
  // Called between the blocks a check reads, as a window would handle events.
  std::function<void()> onCheckReading;
  void CheckReading(std::uint64_t, std::uint64_t) override {
    if (onCheckReading) onCheckReading();
  }

 private:
  void Mirror() {
    pos = bar.Pos();
    lower = bar.Lower();
    upper = bar.Upper();
    step = bar.Step();
  }
};

}  // namespace brenlow::test
