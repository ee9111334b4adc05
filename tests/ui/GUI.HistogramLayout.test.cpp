#include "GUI.HistogramLayout.h"

#include <gtest/gtest.h>

namespace {

TSpeedHistory HistoryOf(std::initializer_list<uint64_t> newestFirst) {
  TSpeedHistory history{};
  // Push oldest first so the list reads newest first.
  std::vector<uint64_t> values(newestFirst);
  for (auto it = values.rbegin(); it != values.rend(); ++it) history.Push(*it);
  return history;
}

THistogramOptions Options(THistogramLine type) {
  THistogramOptions options;
  options.LineType = type;
  return options;
}

TEST(THistogramLayoutTest, SampleStepFollowsLineTypeAndResolution) {
  struct TRow {
    THistogramLine Type;
    int LineStep;
    double DpiScale;
    int Step;
  };
  const TRow rows[] = {
      {THistogramLine::Histogram, 1, 1.0, 1},  // lowered to 0, at least 1
      {THistogramLine::Polyline, 1, 1.0, 2},   // polylines advance at least 2 pixels
      {THistogramLine::Numeric, 4, 1.0, 0},    // no plot
      {THistogramLine::Columns, 3, 1.0, 2},    // lowered to even
      {THistogramLine::Histogram, 2, 1.5, 2},  // 3 lowered to 2
      {THistogramLine::Histogram, 2, 2.0, 4},
  };
  for (const auto& row : rows) {
    THistogramOptions options = Options(row.Type);
    options.LineStep = row.LineStep;
    EXPECT_EQ(SampleStep(options, row.DpiScale), row.Step) << row.LineStep << " at " << row.DpiScale;
  }
  EXPECT_EQ(VisibleSamples(600, 2, 0, false), 302);  // about five minutes
  EXPECT_EQ(VisibleSamples(600, 2, 80, true), 262);
  EXPECT_EQ(VisibleSamples(600, 0, 0, false), 0);
}

TEST(THistogramLayoutTest, ScrollingIsBoundedAndIgnoredInTheNumericView) {
  THistogramData data;
  const THistogramOptions histogram = Options(THistogramLine::Histogram);
  for (int i = 0; i < 5; ++i) data.ScrollOlder(60, histogram, 300);
  EXPECT_EQ(data.ViewOffset(), 300);
  data.ScrollNewer(1000, histogram, 300);
  EXPECT_EQ(data.ViewOffset(), 0);
  data.ScrollOlder(100000, histogram, 300);
  EXPECT_EQ(data.ViewOffset(), 3540 - 300);
  data.ScrollNewer(10000, histogram, 300);
  data.ScrollOlder(60, Options(THistogramLine::Numeric), 300);
  EXPECT_EQ(data.ViewOffset(), 0);
  // A window wider than the hour cannot scroll, rather than getting a negative bound.
  data.ScrollOlder(60, histogram, 4000);
  EXPECT_EQ(data.ViewOffset(), 0);
}

TEST(THistogramLayoutTest, SwitchingUnitsConvertsStoredSamplesOnce) {
  THistogramData data;
  const TSpeedHistory in = HistoryOf({100, 200});
  data.SetData(in, in, 0);
  data.UpdateUnits(1);
  data.UpdateUnits(1);
  EXPECT_EQ(data.In().GetSample(0), 800u);
  EXPECT_EQ(data.UnitBase(), 1000u);
  data.UpdateUnits(0);
  EXPECT_EQ(data.In().GetSample(1), 200u);
  data.SetData(in, in, 1);  // bits mode stores bytes times 8
  EXPECT_EQ(data.Out().GetSample(0), 800u);
}

TEST(THistogramLayoutTest, SmoothingSpreadsABurstAndColumnsFollowAbsoluteTime) {
  THistogramOptions smooth = Options(THistogramLine::Histogram);
  smooth.SmoothGraph = true;
  smooth.MeanSamples = 5;
  const TSpeedHistory burst = HistoryOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000});  // burst at index 10
  for (int i = 0; i <= 12; ++i) {
    const uint64_t expected = i >= 6 && i <= 10 ? 200 : 0;
    EXPECT_EQ(SampleValue(burst, i, smooth), expected) << i;
  }
  THistogramOptions columns = Options(THistogramLine::Columns);
  columns.MeanSamples = 4;
  TSpeedHistory history{};
  for (int i = 0; i < 10; ++i) history.Push(static_cast<uint64_t>(i + 1) * 10);  // index 0 = 100, Pushes 10
  // Pushes mod 4 = 2: the groups start at indexes 2, 6, ...
  EXPECT_EQ(SampleValue(history, 0, columns), (80u + 70 + 60 + 50) / 4);
  EXPECT_EQ(SampleValue(history, 5, columns), (40u + 30 + 20 + 10) / 4);
  EXPECT_EQ(SampleValue(history, 3600, columns), 0u);
}

TEST(THistogramLayoutTest, DecimalReexpressionMakesBinaryMultiplesRound) {
  EXPECT_EQ(DecimalReexpress(1048576), 1000000u);
  EXPECT_EQ(DecimalReexpress(1024), 1000u);
  EXPECT_EQ(DecimalReexpress(99), 99u);
  EXPECT_EQ(DecimalReexpress(999), 976u);  // rounds to three digits, so it counts as a kilo
  EXPECT_EQ(DecimalReexpress(0), 0u);
  EXPECT_EQ(DecimalConvertBack(1000000), 1048576u);
  EXPECT_EQ(DecimalConvertBack(300000), 307200u);
}

TEST(THistogramLayoutTest, ScaleOfAnEmptyHistoryIsTheUnitsMinimumOrZero) {
  THistogramData data;
  THistogramOptions options = Options(THistogramLine::Histogram);
  EXPECT_EQ(GetScale(data, options, 300), 0u);
  options.DisplayFormat = 1;
  EXPECT_EQ(GetScale(data, options, 300), 1024u);
  options.DisplayFormat = 2;
  EXPECT_EQ(GetScale(data, options, 300), 1024u * 1024);
  options.FixedScaleValue = 5000;
  EXPECT_EQ(GetScale(data, options, 300), 5000u);
  // The scale is taken from the samples as stored, only the visible ones.
  data.SetData(HistoryOf({10, 1048576, 20}), HistoryOf({30}), 0);
  options = Options(THistogramLine::Histogram);
  EXPECT_EQ(GetScale(data, options, 300), 1048576u);
  EXPECT_EQ(GetScale(data, options, 1), 30u);
}

TEST(THistogramLayoutTest, LinearGridRoundsTheStepToOneSignificantDigit) {
  THistogramData data;
  data.SetData(HistoryOf({1048576}), HistoryOf({0}), 0);
  THistogramOptions options = Options(THistogramLine::Histogram);
  options.OriginAxis = true;  // right to left with the axis at the origin: labels at the right
  const TLayoutInput input{{0, 0, 400, 152}, 10, 60, 0};
  const THistogramLayout layout = CalculateLayout(data, options, input, 300);
  // Labels at the right: the plot ends before the label column, inside the frame.
  EXPECT_EQ(layout.Plot.Left, 1);
  EXPECT_EQ(layout.Plot.Right, 400 - 60 - 1);
  EXPECT_EQ(layout.Plot.Top, 5);
  EXPECT_EQ(layout.Plot.Bottom, 151);
  const int rows = layout.Plot.Height() / 15;  // 9 rows of 1.5 text rows
  ASSERT_EQ(rows, 9);
  EXPECT_EQ(layout.GridStep, 200000u);  // 116508 per row rounded up to one digit
  EXPECT_EQ(layout.GridCount, 6);
  EXPECT_EQ(layout.Peak, 1200000u);
  // 1048576 bytes per second stands on the grid as 1000000.
  EXPECT_EQ(SampleHeight(DecimalReexpress(1048576), layout, false), 121);
  EXPECT_EQ(SampleHeight(5000000, layout, false), layout.Plot.Height());
}

TEST(THistogramLayoutTest, DegenerateSizesStillGiveAUsableScale) {
  THistogramOptions options = Options(THistogramLine::Histogram);
  THistogramData tiny;
  tiny.SetData(HistoryOf({1}), HistoryOf({0}), 0);
  // A peak below the row count would round the step to zero.
  const THistogramLayout small = CalculateLayout(tiny, options, {{0, 0, 400, 300}, 10, 60, 0}, 300);
  EXPECT_EQ(small.GridStep, 1u);
  EXPECT_EQ(small.GridCount, 1);
  // A plot lower than one text row.
  const THistogramLayout flat = CalculateLayout(tiny, options, {{0, 0, 400, 12}, 10, 60, 0}, 300);
  EXPECT_GE(flat.GridCount, 1);
  EXPECT_GE(flat.Plot.Height(), 0);
  // Empty history: nothing to divide.
  const THistogramLayout empty = CalculateLayout(THistogramData{}, options, {{0, 0, 400, 150}, 10, 60, 0}, 300);
  EXPECT_EQ(empty.GridCount, 0);
  EXPECT_EQ(SampleHeight(100, empty, false), 0);
}

TEST(THistogramLayoutTest, LogarithmicScaleUsesWholeRowsAndDecades) {
  THistogramData data;
  data.SetData(HistoryOf({50000}), HistoryOf({0}), 1);  // bits: 400000
  THistogramOptions options = Options(THistogramLine::Histogram);
  options.LogScale = true;
  options.LeftToRight = true;
  options.OriginAxis = true;  // labels at the left, with the newest sample
  ASSERT_TRUE(LabelsAtLeft(options));
  const THistogramLayout layout = CalculateLayout(data, options, {{0, 0, 400, 150}, 10, 60, 0}, 300);
  EXPECT_EQ(layout.Plot.Left, 60);
  EXPECT_EQ(layout.Decades, 6);
  EXPECT_EQ(layout.Plot.Height(), layout.Rows * layout.RowPitch);
  EXPECT_EQ(SampleHeight(1000000, layout, true), layout.Plot.Height());
  EXPECT_EQ(SampleHeight(0, layout, true), 0);
  EXPECT_GT(SampleHeight(1, layout, true), 0);
}

}  // namespace
