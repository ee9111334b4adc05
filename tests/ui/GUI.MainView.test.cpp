#include "GUI.MainView.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "TestNetNs.h"
#include "TestSupport.h"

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

// The main form opens the database in the test's data folder and fills the program's registry.
class TMainViewTest : public TBrimletTest {
protected:
  ~TMainViewTest() override {
    GetAdapterList().Clear();
    FreeDB();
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

TEST_F(TMainViewTest, StartsHiddenAndPausesAndResumesWithThePermission) {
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

TEST_F(TMainViewTest, AnExceptionInATickIsShownOnceAndTheNextTickRuns) {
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

// Bytes sent as stored for an active adapter's row; -1 when there is no such row.
int64_t StoredOut(const std::string& adapter) {
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db,
                             "SELECT (SELECT IFNULL(SUM(DATA_OUT), 0) FROM USAGE WHERE ADAPTER_ID = ADAPTER.ID) "
                             "FROM ADAPTER WHERE NAME = :NAME AND ACTIVE = 1");
  db.BindTextByName("NAME", adapter);
  const int64_t out = db.Step() ? db.GetInt64(0) : -1;
  statement.Close();
  return out;
}

TEST_F(TMainViewTest, FirstRunStoresTheInterfacesTicksRecordUsageAndPausingDropsWhatIsPending) {
  const TVethPair pair;
  const TEnterNetNs inA(pair.A().Ns);
  const std::string veth = pair.A().Interface;
  auto view = std::make_unique<TTestMainView>();
  const TAdapterListEx& adapters = GetAdapterList();
  ASSERT_EQ(StoredOut(veth), 0);  // its row exists (with no usage yet) before the first tick
  EXPECT_TRUE(view->Started());

  SendUdp(pair.B().IPv4, 5001, 1000, 50);
  for (int tick = 1; tick <= 60; ++tick) view->OnReadTimer();
  EXPECT_GE(StoredOut(veth), 50 * 1000);

  SendUdp(pair.B().IPv4, 5001, 1000, 20);
  view->OnReadTimer();
  view->Allowed = false;
  view->OnReadTimer();  // another instance is primary now
  EXPECT_TRUE(view->Paused());
  EXPECT_EQ(adapters.GetPendingTraffic().GetTotal(), 0u);
  EXPECT_EQ(adapters.InAggregate.Count, 0);

  view->Allowed = true;
  view->OnReadTimer();
  const int64_t before = StoredOut(veth);
  SendUdp(pair.B().IPv4, 5001, 1000, 30);
  view->OnReadTimer();
  view.reset();  // closing saves what is pending and empties the registry
  EXPECT_GE(StoredOut(veth) - before, 30 * 1000);
  EXPECT_LT(StoredOut(veth) - before, 20 * 1000 + 30 * 1000);  // the dropped minute stays dropped
  EXPECT_EQ(adapters.Count(), 0u);
}

}  // namespace
