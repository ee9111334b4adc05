/*
 * Checks the speed history, which keeps one hour of samples, and the speed meter, which keeps
 * sixty completed seconds. Both return the newest value first and take a window for averages, cut
 * to what is held. Histories are filled with known ramps so that sums, means and peaks can be
 * worked out by hand. Adding two histories is tested both into a separate target and in place.
 */
#include "Core.Utils.h"

#include <memory>

#include <gtest/gtest.h>

namespace {

// Pushes 1, 2, ..., count, so sample i holds count - i.
std::unique_ptr<TSpeedHistory> Ramp(int count) {
  auto history = std::make_unique<TSpeedHistory>();
  for (int i = 1; i <= count; ++i) history->Push(static_cast<uint64_t>(i));
  return history;
}

TEST(TSpeedHistoryTest, KeepsTheLastHourNewestFirstWhilePushesKeepCounting) {
  auto history = Ramp(TSpeedHistory::kSize + 1);
  EXPECT_EQ(history->Count, TSpeedHistory::kSize);
  // Count stops at the capacity while Pushes goes on, so the two differ once the history is full.
  EXPECT_EQ(history->Pushes, static_cast<uint32_t>(TSpeedHistory::kSize + 1));
  EXPECT_EQ(history->GetSample(0), 3601u);
  EXPECT_EQ(history->GetSample(TSpeedHistory::kSize - 1), 2u);  // the value 1 fell out

  history->Clear();
  EXPECT_EQ(history->Count, 0);
  EXPECT_EQ(history->Pushes, 0u);
  // The oldest slot was in use before Clear, so this shows that the sample itself reads as zero
  // and not just that Count was reset.
  EXPECT_EQ(history->GetSample(TSpeedHistory::kSize - 1), 0u);
}

TEST(TSpeedHistoryTest, PushCounterWrapsInsteadOfStopping) {
  TSpeedHistory history;
  history.Pushes = UINT32_MAX;
  // UINT32_MAX + 1 is 0 in unsigned arithmetic. Count is kept apart from the push counter and
  // still rises to 1.
  history.Push(7);
  EXPECT_EQ(history.Pushes, 0u);
  EXPECT_EQ(history.Count, 1);
}

TEST(TSpeedHistoryTest, MeanAndPeakUseTheNewestWindowOnly) {
  struct TCase {
    const char* Name;
    int Pushed;         // Ramp(Pushed)
    uint32_t Window;    // MeanSamples
    uint64_t Mean;
    uint64_t Peak;
  };
  // A window of 0 is treated as 1. In the last row the window is cut to 3600 samples, whose mean
  // of 1800.5 is truncated to 1800.
  const TCase cases[] = {
      {"empty history", 0, 5, 0, 0},
      {"fewer samples than the window", 2, 5, 1, 2},   // (2 + 1) / 2, truncated
      {"window of five", 10, 5, 8, 10},                // (10 + 9 + 8 + 7 + 6) / 5
      {"window 0 gives the newest", 10, 0, 10, 10},
      {"window wider than the hour", 3600, 100000, 1800, 3600},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    const auto history = Ramp(row.Pushed);
    EXPECT_EQ(history->GetMean(row.Window), row.Mean);
    EXPECT_EQ(history->GetPeak(row.Window), row.Peak);
  }
}

TEST(TSpeedHistoryTest, PeakComparesUnsigned) {
  TSpeedHistory history;
  // Read as a signed number this value would be -1, and the peak would wrongly be 1.
  history.Push(UINT64_MAX);
  history.Push(1);
  EXPECT_EQ(history.GetPeak(5), UINT64_MAX);
}

TEST(TSpeedHistoryTest, SumAddsEachHistoryOnlyWithinItsCount) {
  auto shortOne = Ramp(10);
  shortOne->SetSample(20, 1000);  // beyond Count: must not be added
  auto longOne = std::make_unique<TSpeedHistory>();
  for (int i = 0; i < TSpeedHistory::kSize; ++i) longOne->Push(5);
  longOne->Pushes = 3;  // the larger push counter wins, not the one of the longer history
  shortOne->Pushes = 40;

  const auto sum = std::make_unique<TSpeedHistory>();
  TSpeedHistory::Sum(*shortOne, *longOne, *sum);
  // The sum takes the larger Count and, independently, the larger push counter: here one comes
  // from each history.
  EXPECT_EQ(sum->Count, TSpeedHistory::kSize);
  EXPECT_EQ(sum->Pushes, 40u);
  // The newest samples are 10 and 5. At index 9 the short history holds 1, giving 6; from index 10
  // on it adds nothing, not even the 1000 stored at index 20.
  EXPECT_EQ(sum->GetSample(0), 15u);
  EXPECT_EQ(sum->GetSample(9), 6u);
  EXPECT_EQ(sum->GetSample(10), 5u);
  EXPECT_EQ(sum->GetSample(20), 5u);
  EXPECT_EQ(sum->GetSample(TSpeedHistory::kSize - 1), 5u);

  // Folding into a cleared aggregate, as the registry does.
  auto aggregate = std::make_unique<TSpeedHistory>();
  *aggregate = TSpeedHistory::Sum(*aggregate, *shortOne);
  *aggregate = TSpeedHistory::Sum(*aggregate, *shortOne);
  EXPECT_EQ(aggregate->Count, 10);
  // The same history was folded in twice, so its newest sample 10 counts double.
  EXPECT_EQ(aggregate->GetSample(0), 20u);
  EXPECT_EQ(aggregate->GetSample(20), 0u);

  // Accumulating in place gives the same fold.
  auto folded = std::make_unique<TSpeedHistory>();
  // The first call adds to an empty history, so it must yield the samples of shortOne within its
  // Count.
  folded->Accumulate(*shortOne);
  folded->Accumulate(*longOne);
  // The target still holds the earlier fold, so Sum has to overwrite it and not add to it.
  TSpeedHistory::Sum(*shortOne, *longOne, *aggregate);
  for (int i = 0; i < TSpeedHistory::kSize; ++i) ASSERT_EQ(folded->GetSample(i), aggregate->GetSample(i)) << i;
  EXPECT_EQ(folded->Count, aggregate->Count);
  EXPECT_EQ(folded->Pushes, aggregate->Pushes);
}

TEST(TSpeedMeterTest, MeanCountsCompletedSecondsOnly) {
  TSpeedMeter meter;
  meter.Add(500);
  EXPECT_EQ(meter.GetMean(5), 0u);  // nothing completed yet

  // Shift closes the running second, returns its total and starts the next one at zero.
  EXPECT_EQ(meter.Shift(), 500u);
  meter.Add(100);
  meter.Add(200);
  EXPECT_EQ(meter.Shift(), 300u);
  meter.Add(99999);  // in progress: never counts
  EXPECT_EQ(meter.Count, 2);
  // The window of 5 is cut to the two completed seconds: (500 + 300) / 2 is 400.
  EXPECT_EQ(meter.GetMean(5), 400u);
  EXPECT_EQ(meter.GetMean(0), 300u);  // the newest completed second
}

TEST(TSpeedMeterTest, WindowIsCutToTheSixtySecondsHeld) {
  TSpeedMeter meter;
  for (int i = 1; i <= 70; ++i) {
    meter.Add(static_cast<uint64_t>(i));
    (void)meter.Shift();
  }
  EXPECT_EQ(meter.Count, 60);
  // The first ten seconds have been pushed out. The mean of 11 to 70 is 40.5, truncated to 40 on
  // both sides.
  EXPECT_EQ(meter.GetMean(100), (11u + 70u) / 2);  // seconds 11..70
}

}  // namespace
