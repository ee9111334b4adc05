#include "GUI.Anibars.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "Core.Colors.h"

namespace {

constexpr TColor kBack = RGB(0, 0, 0);
constexpr TColor kRecv = RGB(0, 200, 0);
constexpr TColor kSend = RGB(200, 0, 0);

TEST(TProgressBarMoverTest, EachTargetIsReachedInFiveStepsWhoseCounterNeverRestarts) {
  TProgressBarMover mover(nullptr);  // never started: the test takes the steps itself
  std::vector<int64_t> values;
  mover.OnChange = [&values](TProgressBarMover&, int64_t value) { values.push_back(value); };
  struct TRow {
    std::optional<int64_t> Target;  // a new target before this step
    std::vector<int64_t> Values;    // what the following steps give
  };
  const TRow rows[] = {
      {100, {20, 40, 60, 80, 100}},
      {std::nullopt, {}},             // there: further steps change nothing
      {100, {}},                      // the same value again
      {0, {80, 60, 40, 20, 0}},       // downwards, the counter going on from 5
      {50, {10, 20}},                 // a new target midway ...
      {-50, {-10, -30, -50}},         // ... starts from the old target (50), not from where the bar is
  };
  for (const TRow& row : rows) {
    if (row.Target) mover.SetTarget(*row.Target);
    values.clear();
    for (size_t i = 0; i < row.Values.size() + 2 && (row.Values.empty() || values.size() < row.Values.size()); ++i)
      mover.Step();
    EXPECT_EQ(values, row.Values) << "target " << row.Target.value_or(-1);
  }
}

TEST(TProgressBarMoverTest, StepsCountedWhileTheMainThreadIsBusyArriveTogetherAndNoneIsLost) {
  QObject context;
  TProgressBarMover mover(&context, 100, 5);  // a step every 20 ms
  std::vector<int64_t> values;
  mover.OnChange = [&values](TProgressBarMover&, int64_t value) { values.push_back(value); };
  mover.Start();
  mover.SetTarget(100);
  QTest::qSleep(200);  // the thread counts about ten steps meanwhile
  QCoreApplication::sendPostedEvents(&context);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(values, (std::vector<int64_t>{20, 40, 60, 80, 100}));
  // At rest the thread queues nothing more.
  values.clear();
  QTest::qWait(100);
  EXPECT_TRUE(values.empty());
}

TEST(TAnimatedBarTest, FillHeightIsTheShareOfTheFullScaleWithinTheBar) {
  struct TRow {
    uint64_t Position, Max;
    int Fill;
  };
  const TRow rows[] = {
      {500, 0, 0},           // no full scale: empty
      {0, 1000, 0},
      {500, 1000, 50},
      {5, 1000, 1},          // 0.5 rounds up
      {4, 1000, 0},
      {1000, 1000, 100},
      {5000, 1000, 100},     // above the full scale: the top, no further
      {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const TRow& row : rows) EXPECT_EQ(TAnimatedBar::FillHeight(100, row.Position, row.Max), row.Fill) << row.Position;
}

class TBarPanelTest : public ::testing::Test {
protected:
  TBarPanelTest() {
    FPanel.resize(30, 100);
    FPanel.CreateBars();
    FPanel.SetBackColor(kBack);
    FPanel.SetRecvColor(kRecv);
    FPanel.SetSendColor(kSend);
    FPanel.SetInMax(1000);
    FPanel.SetOutMax(1000);
    FPanel.show();
  }

  // The colour at (x, y) of the panel as drawn.
  QRgb Pixel(int x, int y) { return FPanel.grab().toImage().pixel(x, y); }
  static QRgb Rgb(TColor color) { return qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }
  // Height of the filled part at column x, counted from the bottom.
  int Filled(int x, TColor color) {
    const QImage image = FPanel.grab().toImage();
    int filled = 0;
    while (filled < image.height() && image.pixel(x, image.height() - 1 - filled) == Rgb(color)) ++filled;
    return filled;
  }

  TBarPanel FPanel{nullptr, 1000, 5};
};

TEST_F(TBarPanelTest, BarsStandReceivedLeftAndSentRightAndGrowFromTheBottomStepByStep) {
  EXPECT_EQ(FPanel.RecvBar()->geometry(), QRect(0, 0, 13, 100));
  EXPECT_EQ(FPanel.SendBar()->geometry(), QRect(17, 0, 13, 100));
  // At rest: nothing but the background.
  EXPECT_EQ(Filled(5, kBack), 100);
  EXPECT_EQ(Pixel(15, 50), Rgb(kBack));

  FPanel.SetInValue(500);
  FPanel.SetOutValue(1000);
  FPanel.RecvMover().Step();
  FPanel.SendMover().Step();
  EXPECT_EQ(Filled(5, kRecv), 10);
  EXPECT_EQ(Filled(25, kSend), 20);
  EXPECT_EQ(Pixel(5, 80), Rgb(kBack));
  for (int i = 0; i < 4; ++i) {
    FPanel.RecvMover().Step();
    FPanel.SendMover().Step();
  }
  EXPECT_EQ(Filled(5, kRecv), 50);
  EXPECT_EQ(Filled(25, kSend), 100);
  EXPECT_EQ(Pixel(15, 99), Rgb(kBack)) << "the gap between the bars";
}

TEST_F(TBarPanelTest, AGradientRunsFromTheGradientColourAtTheTopToTheBackgroundBehindTheBarsToo) {
  FPanel.SetGradientColor(RGB(0, 0, 255));
  FPanel.SetGradient(true);
  FPanel.SetInValue(500);
  for (int i = 0; i < 5; ++i) FPanel.RecvMover().Step();
  const QImage image = FPanel.grab().toImage();
  EXPECT_GT(QColor::fromRgb(image.pixel(15, 0)).blue(), 240);
  EXPECT_LT(QColor::fromRgb(image.pixel(15, 99)).blue(), 15);
  // The bars paint their own slice of it: above the fill, a row looks the same across the panel.
  for (const int y : {0, 25, 49}) {
    EXPECT_EQ(image.pixel(5, y), image.pixel(15, y)) << y;
    EXPECT_EQ(image.pixel(25, y), image.pixel(15, y)) << y;
  }
  EXPECT_EQ(image.pixel(5, 50), Rgb(kRecv));
}

TEST_F(TBarPanelTest, TheThreadsGlideTheBarsAndAHiddenPanelKeepsItsBarsStill) {
  FPanel.SetInValue(800);
  EXPECT_TRUE(QTest::qWaitFor([this] { return FPanel.RecvBar()->Position() == 800; }, 3000));
  FPanel.hide();
  FPanel.SetInValue(200);
  QTest::qWait(1300);
  EXPECT_EQ(FPanel.RecvBar()->Position(), 800u);
  // Its mover went on stepping: shown again, the bar stands where the glide has got to.
  FPanel.show();
  EXPECT_EQ(FPanel.RecvBar()->Position(), 200u);
  FPanel.SetInValue(100);
  EXPECT_TRUE(QTest::qWaitFor([this] { return FPanel.RecvBar()->Position() == 100; }, 3000));
}

}  // namespace
