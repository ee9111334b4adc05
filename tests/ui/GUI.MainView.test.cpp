#include "GUI.MainView.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace {

// Lets a test decide the monitoring permission per tick, or make a tick fail.
class TTestMainView final : public TfmMainView {
public:
  bool Allowed = true;
  uint32_t ThrowOnTick = 0;

protected:
  bool IsMonitoringAllowed() override {
    if (TickCount() == ThrowOnTick) throw std::runtime_error("tick failed");
    return Allowed;
  }
};

TEST(PlanTickTest, ActionsFollowTheTickCount) {
  struct TRow {
    uint32_t Tick, LogPeriod;
    bool SpeedTest;
    int Minutes;
    bool Log, Save, TrySpeedTest;
  };
  const TRow rows[] = {
      // tick  log  test  min  | log    save   speed test
      {1, 0, true, 60, false, false, true},       // the first tick tries the speed test
      {60, 0, true, 60, false, true, false},      // save every 60 ticks
      {120, 30, false, 60, true, true, false},    // log period divides the tick
      {3601, 0, true, 60, false, false, true},    // next hourly try
      {3600, 7, true, 60, false, true, false},
      {7201, 0, false, 60, false, false, false},  // disabled
      {61, 0, true, 0, false, false, true},       // minutes below 1 act as 1
      {62, 0, true, -5, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Tick);
    const TTickPlan plan = PlanTick(row.Tick, row.LogPeriod, row.SpeedTest, row.Minutes);
    EXPECT_EQ(plan.WriteTrafficLog, row.Log);
    EXPECT_EQ(plan.SaveUsage, row.Save);
    EXPECT_EQ(plan.TryAutoSpeedTest, row.TrySpeedTest);
  }
}

TEST(TfmMainViewTest, StartsHiddenAndPausesAndResumesWithThePermission) {
  TTestMainView view;
  EXPECT_TRUE(view.Started());
  EXPECT_FALSE(view.isVisible());
  view.OnReadTimer();
  EXPECT_FALSE(view.Paused());
  view.Allowed = false;
  view.OnReadTimer();
  EXPECT_TRUE(view.Paused());
  view.OnReadTimer();  // ticks count while paused
  EXPECT_EQ(view.TickCount(), 3u);
  view.Allowed = true;
  view.OnReadTimer();
  EXPECT_FALSE(view.Paused());
}

TEST(TfmMainViewTest, AnExceptionInATickIsShownOnceAndTheNextTickRuns) {
  TTestMainView view;
  view.ThrowOnTick = 2;
  QStringList shown;
  // Answer each error box as a user would, recording what it said.
  QTimer answer;
  answer.setInterval(0);
  QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown << box->windowTitle() + QStringLiteral(": ") + box->text();
      box->accept();
    }
  });
  answer.start();
  view.OnReadTimer();
  view.OnReadTimer();
  view.OnReadTimer();
  answer.stop();
  EXPECT_EQ(shown, QStringList{QStringLiteral("Brimlet: tick failed")});
  EXPECT_EQ(view.TickCount(), 3u);
}

}  // namespace
