/*
 * Checks the usage chart in two layers: the arithmetic of its axis as plain functions, and the
 * widget by painting it into an image and probing single pixels. The widget tests add points, call
 * Paint to lay the chart out at a known size, and only then ask for bar positions, button
 * rectangles or the scroll state. Mouse clicks go to the centres of the rectangles the chart
 * reports.
 */
#include "GUI.UsageChart.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "Core.Colors.h"
#include "Core.Settings.h"

namespace {

TEST(UsageChartAxisTest, StepsAreRoundAndNeverZero) {
  struct TRow {
    uint64_t Maximum;
    int PlotHeight, TextHeight;
    uint64_t Step, Count, AxisMaximum;
  };
  // The step is the maximum divided by the rows that fit, rounded up to a round number, and the
  // axis ends at the first multiple that covers the maximum. For 1,000 over 12 rows, 83.3 becomes
  // 90, and 12 steps reach 1,080. Without room for a row, step and count are 0 but the maximum is
  // kept.
  const TRow rows[] = {
      {3'000'000, 288, 16, 300'000, 10, 3'000'000},  // rows 12: raw 250,000 gives m = 5
      {1'000, 288, 16, 90, 12, 1'080},               // raw 83.3: 9 tens
      {1'081, 288, 16, 100, 11, 1'100},              // raw 90.08: a rest adds a grid line
      {3, 288, 16, 1, 3, 3},                         // the step would round to 0
      {0, 288, 16, 0, 0, 0},                         // nothing to show: no grid lines
      {500, 5, 16, 0, 0, 500},                       // no room for a row
      {500, 100, 0, 0, 0, 500},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Maximum);
    const TUsageChartAxis axis = ComputeUsageChartAxis(row.Maximum, row.PlotHeight, row.TextHeight);
    EXPECT_EQ(axis.Step, row.Step);
    EXPECT_EQ(axis.Count, row.Count);
    EXPECT_EQ(axis.Maximum, row.AxisMaximum);
  }
}

// Bars shrink from units of 1024 to units of 1000 and labels grow back by the same ratio, so round
// decimal grid lines carry round binary labels: 300,000 is labelled 300 * 1024 = 307,200. Small
// values such as 316 stay as they are.
TEST(UsageChartAxisTest, BarsAndLabelsMeetAtTheGridLines) {
  EXPECT_EQ(CorrectBarValue(1'048'576), 1'000'000u);
  EXPECT_EQ(CorrectLabelValue(1'000'000), 1'048'576u);
  EXPECT_EQ(CorrectLabelValue(300'000), 307'200u);
  EXPECT_EQ(CorrectLabelValue(3'000'000), 3'145'728u);
  EXPECT_EQ(CorrectLabelValue(316), 316u);
  EXPECT_EQ(CorrectLabelValue(999), 1023u) << "999 counts as a thousand";
  EXPECT_EQ(CorrectBarValue(0), 0u);
}

class TUsageChartTest : public ::testing::Test {
protected:
  // FChart is already constructed when these colours are set, so the pixel tests rely on the chart
  // reading the settings when it paints. The settings are global; the destructor puts the saved
  // copy back for the tests that follow.
  TUsageChartTest() {
    TSettings& settings = Settings();
    FSaved = settings;
    settings.BackColor = RGB(255, 255, 255);
    settings.TextColor = RGB(0, 0, 0);
    settings.RecvColor = RGB(220, 0, 0);
    settings.SendColor = RGB(0, 0, 220);
    FChart.RawValues = true;
  }
  ~TUsageChartTest() override { Settings() = FSaved; }

  QImage Paint(int width, int height) {
    FChart.resize(width, height);
    return FChart.grab().toImage();
  }
  // Left edge of a slot's bars: slots are 50 pixels apart and start 30 pixels after the labels.
  [[nodiscard]] int SlotX(int slot) const { return FChart.LabelWidth() + 30 + 50 * slot; }
  // Bars are shaded, so red and blue are tested as ranges; the background is flat and must match
  // exactly.
  static bool IsRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 140 && qBlue(c) < 140; }
  static bool IsBlue(QRgb c) { return qBlue(c) > 180 && qRed(c) < 140 && qGreen(c) < 140; }
  static bool IsWhite(QRgb c) { return c == qRgb(255, 255, 255); }

  TSettings FSaved;
  TUsageChart FChart;
};

TEST_F(TUsageChartTest, StackedBarsStandOnTheBaseLineWithSentOnTop) {
  FChart.AddPoint("Mon", 100, 100);
  FChart.AddPoint("Tue", 0, 200);
  const QImage image = Paint(300, 240);
  const int base = 240 - 40;
  // Both points add up to 200 and get equally tall bars. Mon changes colour halfway, so 3 pixels
  // above the base line is received and 120 pixels above it is sent.
  const int x0 = SlotX(0), x1 = SlotX(1);
  EXPECT_TRUE(IsRed(image.pixel(x0 + 2, base - 3)));
  EXPECT_TRUE(IsBlue(image.pixel(x0 + 2, base - 120))) << "sent on top of received";
  EXPECT_TRUE(IsBlue(image.pixel(x1 + 2, base - 3))) << "no received bar under the sent one";
  EXPECT_TRUE(IsWhite(image.pixel(x0 + 2, 12))) << "above the bar";
  EXPECT_TRUE(IsWhite(image.pixel(x0 + 30, base - 3))) << "between the bars";
  // Brighter in the middle of the bar than at its edge.
  EXPECT_GT(qGreen(image.pixel(x0 + 12, base - 3)), qGreen(image.pixel(x0 + 2, base - 3)));
}

TEST_F(TUsageChartTest, SideBySideAPointWithoutReceivedShowsOnlyItsSentBar) {
  FChart.SetChartType(TUsageChartType::ctSideBySide);
  FChart.AddPoint("Mon", 0, 50);
  const QImage image = Paint(300, 240);
  const int x = SlotX(0);
  // The received half of the slot stays empty; the sent bar does not move left to fill it.
  EXPECT_TRUE(IsWhite(image.pixel(x + 5, 240 - 40 - 3)));
  EXPECT_TRUE(IsBlue(image.pixel(x + 14, 240 - 40 - 3)));
}

TEST_F(TUsageChartTest, ZeroValuesAndNoRoomDrawNoBars) {
  for (const auto& [width, height] : {std::pair{300, 240}, std::pair{300, 45}, std::pair{30, 240}}) {
    SCOPED_TRACE(height);
    FChart.Clear();
    FChart.AddPoint("Mon", 0, 0);
    FChart.AddPoint("Tue", 0, 0);
    const QImage image = Paint(width, height);
    int coloured = 0;
    for (int y = 30; y < image.height(); ++y)  // below the buttons
      for (int x = 0; x < image.width(); ++x) coloured += IsRed(image.pixel(x, y)) || IsBlue(image.pixel(x, y));
    EXPECT_EQ(coloured, 0);
  }
  FChart.Clear();
  FChart.SetChartType(TUsageChartType::ctReceived);
  FChart.AddPoint("Mon", 0, 5);  // only the sent value, which this type does not show
  const QImage image = Paint(300, 240);
  EXPECT_TRUE(IsWhite(image.pixel(SlotX(0) + 5, 240 - 40 - 3)));
}

TEST_F(TUsageChartTest, ButtonsSwitchTheTypeAndPageThroughThePoints) {
  for (int day = 1; day <= 12; ++day) FChart.AddPoint(std::to_string(day), 10u * day, 5);
  (void)Paint(400, 240);
  // The paging below needs more points than fit but more than one visible; 400 pixels hold fewer
  // than 8 slots of 50.
  const int visible = FChart.VisibleCount();
  ASSERT_GT(visible, 1);
  ASSERT_LT(visible, 12);
  EXPECT_FALSE(FChart.CanScrollLeft());
  EXPECT_TRUE(FChart.CanScrollRight());
  int clicks = 0;
  QObject::connect(&FChart, &TUsageChart::clicked, &FChart, [&clicks] { ++clicks; });

  QTest::mouseClick(&FChart, Qt::LeftButton, {}, FChart.ModeButtonRect().center());
  EXPECT_EQ(FChart.ChartType(), TUsageChartType::ctSideBySide);
  QTest::mouseClick(&FChart, Qt::LeftButton, {}, FChart.LeftArrowRect().center());
  // Two mouse clicks but one signal: the mode button keeps its click to itself.
  EXPECT_EQ(clicks, 1) << "a greyed arrow is an ordinary click";
  // Each click must move the view on, or this loop would not end.
  while (FChart.CanScrollRight()) {
    QTest::mouseClick(&FChart, Qt::LeftButton, {}, FChart.RightArrowRect().center());
    (void)Paint(400, 240);
  }
  EXPECT_GE(FChart.FirstVisible() + visible, 12) << "the last point is visible";
  EXPECT_TRUE(FChart.CanScrollLeft());
  const int offset = FChart.Offset();
  QTest::mouseClick(&FChart, Qt::LeftButton, {}, FChart.RightArrowRect().center());
  EXPECT_EQ(FChart.Offset(), offset);
  EXPECT_EQ(clicks, 2);
  // The offset outlives Clear and is clamped to the new points.
  FChart.Clear();
  FChart.AddPoint("only", 1, 1);
  (void)Paint(400, 240);
  EXPECT_EQ(FChart.FirstVisible(), 0);
  // Only the first visible point is clamped; the stored offset keeps its value.
  EXPECT_EQ(FChart.Offset(), offset);

  // Narrower than three buttons: none, and every click is an ordinary one.
  (void)Paint(40, 240);
  EXPECT_TRUE(FChart.ModeButtonRect().isNull());
  QTest::mouseClick(&FChart, Qt::LeftButton, {}, QPoint(20, 16));
  EXPECT_EQ(clicks, 3);
}

}  // namespace
