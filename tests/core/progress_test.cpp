// The progress bar's model: positions stay in the range for any input, and
// rate and time left follow the moments the caller notes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/Progress.h"

namespace brenlow {
namespace {

// Feeds ProgressModel fixed inputs and compares what it reports. The table runs each short script
// on a fresh model and checks only the final position, so every script sets its own range first.
// The later tests read the fraction done, then the rate and time left, using made-up time points
// instead of a real clock, so no result depends on how fast the test runs.
TEST(Progress, PositionStaysInsideTheRange) {
  constexpr std::int64_t kBig = 6'000'000'000LL;  // past 32 bits
  struct Case {
    const char* what;
    std::function<void(ProgressModel&)> act;
    std::int64_t pos;
  } cases[] = {
      {"set inside",
       [](ProgressModel& m) {
         m.SetRange(0, 10);
         m.SetPos(4);
       },
       4},
      {"set past the end",
       [](ProgressModel& m) {
         m.SetRange(0, 10);
         m.SetPos(11);
       },
       10},
      {"set below the start",
       [](ProgressModel& m) {
         m.SetRange(5, 10);
         m.SetPos(1);
       },
       5},
      {"range shrinks under it",
       [](ProgressModel& m) {
         m.SetRange(0, 10);
         m.SetPos(8);
         // SetRange itself must pull the position from 8 down to 6; no SetPos follows to do it.
         m.SetRange(0, 6);
       },
       6},
      {"steps of two",
       [](ProgressModel& m) {
         m.SetRange(0, 10);
         m.SetPos(2);
         m.SetStep(2);
         m.StepIt(2);
       },
       6},
      {"steps stop full, no wrap",
       [](ProgressModel& m) {
         m.SetRange(0, 10);
         m.SetPos(2);
         m.SetStep(2);
         // Five steps of 2 from 2 would reach 12, so the position stops at 10.
         m.StepIt(5);
       },
       10},
      {"any count, no overflow",
       [](ProgressModel& m) {
         m.SetRange(0, kBig);
         m.SetStep(1);
         m.StepIt(UINT64_MAX);
       },
       kBig},
      {"large step, large count",
       [](ProgressModel& m) {
         m.SetRange(0, kBig);
         m.SetStep(INT32_MAX);
         // INT32_MAX times 2^40 is about 2^71, too big for 64 bits, so a plain product of step and
         // count would overflow before any clamping.
         m.StepIt(1ULL << 40);
       },
       kBig},
      {"backwards stops at the start",
       [](ProgressModel& m) {
         m.SetRange(0, kBig);
         m.SetPos(kBig / 2);
         m.SetStep(-7);
         m.StepIt(UINT64_MAX);
       },
       0},
      {"64-bit positions kept exactly",
       [](ProgressModel& m) {
         m.SetRange(0, kBig);
         m.SetPos(kBig - 1);
         m.SetStep(1);
         m.StepIt();
       },
       kBig},
      {"empty range holds the start",
       [](ProgressModel& m) {
         m.SetRange(3, 3);
         m.SetPos(9);
       },
       3},
  };
  for (const auto& c : cases) {
    ProgressModel m;
    c.act(m);
    EXPECT_EQ(m.Pos(), c.pos) << c.what;
  }
}

TEST(Progress, FractionDone) {
  ProgressModel m;
  m.SetRange(0, 0);
  EXPECT_TRUE(m.Empty());
  // A range of no length would make this 0/0; the model must answer 0.0, not NaN.
  EXPECT_EQ(m.Fraction(), 0.0);
  m.SetRange(100, 300);
  m.SetPos(150);
  // Measured from the range's start: (150 - 100) / (300 - 100) = 0.25.
  EXPECT_DOUBLE_EQ(m.Fraction(), 0.25);
  m.SetRange(0, 8'000'000'000LL);
  m.SetPos(6'000'000'000LL);
  EXPECT_DOUBLE_EQ(m.Fraction(), 0.75);
}

TEST(Progress, RateAndTimeLeftFromTheNotedMoments) {
  using namespace std::chrono_literals;
  const ProgressModel::Clock::time_point t0{};
  ProgressModel m;
  m.SetRange(0, 3000);
  m.SetStep(1);
  m.SetPos(0);
  EXPECT_FALSE(m.PerSecond());
  m.Note(t0);
  EXPECT_FALSE(m.PerSecond()) << "one moment gives no rate";
  m.StepIt(1000);
  m.Note(t0 + 2s);
  ASSERT_TRUE(m.PerSecond());
  EXPECT_DOUBLE_EQ(*m.PerSecond(), 500.0);
  ASSERT_TRUE(m.SecondsLeft());
  // 2000 positions remain at 500 per second.
  EXPECT_DOUBLE_EQ(*m.SecondsLeft(), 4.0);

  // A new start (the unit confirmed again) measures afresh.
  m.SetPos(0);
  // SetPos drops the earlier moments, so the rate is empty until two new ones are noted.
  EXPECT_FALSE(m.PerSecond());
  m.Note(t0 + 10s);
  m.StepIt(100);
  m.Note(t0 + 11s);
  EXPECT_DOUBLE_EQ(*m.PerSecond(), 100.0);

  // No movement: a rate of zero and no time left to give.
  ProgressModel still;
  still.SetRange(0, 10);
  still.Note(t0);
  still.Note(t0 + 5s);
  EXPECT_DOUBLE_EQ(*still.PerSecond(), 0.0);
  // Ten positions remain, but dividing them by a rate of zero gives no usable time.
  EXPECT_FALSE(still.SecondsLeft());
}

}  // namespace
}  // namespace brenlow
