#include "GUI.MainView.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.DateTime.h"
#include "Core.Settings.h"
#include "Core.NetSelection.h"
#include "Core.ProcessTrack.h"
#include "Core.Uptime.h"
#include "GUI.TimedMessage.h"
#include "GUI.TimedMessagePostpone.h"
#include "NetUtil.IfList.h"
#include "TestSupport.h"

namespace {

// Lets a test decide the monitoring permission per tick, or make a tick fail.
class TTestMainView final : public TfmMainView {
public:
  bool Allowed = true;
  uint32_t ThrowOnTick = 0;
  bool ThrowAlways = false;

protected:
  bool IsMonitoringAllowed() override {
    if (ThrowAlways || TickCount() == ThrowOnTick) throw std::runtime_error("tick failed");
    return Allowed;
  }

public:
  using TfmMainView::IsNetworkAllowedNow;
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
      {1, 0, true, 1 << 30, false, false, true},  // 2^30 minutes: never a zero interval
      {2, 0, true, 1 << 30, false, false, false},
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

// The open error boxes' texts.
QStringList ErrorBoxes() {
  QStringList texts;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
      EXPECT_FALSE(box->isModal());
      texts << box->windowTitle() + QStringLiteral(": ") + box->text();
    }
  return texts;
}

TEST_F(TMainViewTest, ATickThatAlwaysFailsKeepsTheTimerGoingWhileOneErrorBoxIsShown) {
  TTestMainView view;
  view.ThrowAlways = true;
  const uint32_t ticksBefore = view.TickCount();
  // A box shown from inside the tick would hold the timer: closed here, it ends the wait with one tick.
  QTimer rescue;
  QObject::connect(&rescue, &QTimer::timeout, &rescue, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  rescue.start(4500);
  QEventLoop loop;
  QTimer::singleShot(3500, &loop, &QEventLoop::quit);
  loop.exec();
  rescue.stop();
  EXPECT_GE(view.TickCount() - ticksBefore, 3u);
  EXPECT_LE(view.TickCount() - ticksBefore, 5u);
  EXPECT_EQ(ErrorBoxes(), QStringList{QStringLiteral("Brimlet: tick failed")});  // repeats collapse

  // Closed by the user, the next failure shows it again.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget)) box->close();
  view.ThrowAlways = false;
  view.ThrowOnTick = view.TickCount() + 1;
  view.OnReadTimer();
  EXPECT_EQ(ErrorBoxes(), QStringList{});  // queued, not shown inside the slot
  QCoreApplication::processEvents();
  EXPECT_EQ(ErrorBoxes(), QStringList{QStringLiteral("Brimlet: tick failed")});
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget)) box->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(TMainViewTest, FirstRunStoresTheInterfacesFoundAndStarts) {
  const auto interfaces = CreateIfList();
  // Those with a gateway are monitored, so they get their rows; the others wait until activated.
  const auto withGateway = std::count_if(interfaces->begin(), interfaces->end(),
                                         [](const auto& item) { return !item->Gateways.empty(); });
  const TTestMainView view;
  EXPECT_TRUE(view.Started());
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE KIND = 0 AND ACTIVE = 1"), withGateway);
}

TEST_F(TMainViewTest, ApplyingSettingsTakesChangedTariffHoursAtOnce) {
  const TScopedClock clock(EncodeDateTime(2026, 3, 10, 10, 30, 0));  // a peak hour by default
  TTestMainView view;
  ASSERT_EQ(DB().GetHourStatus(Now()), THourStatus::hsOnPeakHour);  // now cached for this hour
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("UPDATE HOUR SET STATUS = 'N'");  // as the tariff grid stores a change
  }
  view.ApplySettings();
  EXPECT_EQ(DB().GetHourStatus(Now()), THourStatus::hsOffPeakHour);
}

TEST_F(TMainViewTest, ApplyingSettingsTakesTheCustomRangesAndABadTextIsShownNotApplied) {
  TTestMainView view;
  Settings().Hidden.CustomRanges = "10.0.0.0/8";
  view.ApplySettings();
  EXPECT_EQ(CustomRangeList().Ranges().size(), 1u);
  Settings().Hidden.CustomRanges = "10.0.0.0/8, 10.0.0.0/33";
  view.ApplySettings();
  EXPECT_EQ(CustomRangeList().Ranges().size(), 1u);
  QCoreApplication::processEvents();
  EXPECT_EQ(ErrorBoxes(), QStringList{QStringLiteral("Brimlet: Erroneus string: 10.0.0.0/33")});
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget)) box->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settings().Hidden.CustomRanges.clear();
  view.ApplySettings();
  EXPECT_FALSE(CustomRangeList().HasRanges());
}

TEST_F(TMainViewTest, ADatabaseThatCannotBeOpenedIsNamedInATimedNotice) {
  std::filesystem::create_directories(DefaultDBFileName());  // a folder where the file should be
  const TTestMainView view;
  QList<TfmTimedMessage*> notices;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* notice = qobject_cast<TfmTimedMessage*>(widget); notice && notice->isVisible()) notices << notice;
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices[0]->Text().contains(QString::fromStdString(DefaultDBFileName())));
  notices[0]->close();
  EXPECT_TRUE(view.Started());  // monitoring goes on in memory
}

TEST_F(TMainViewTest, AStartThatFailsAfterTheAdaptersLoadedShutsThemDownWithTheForm) {
  // A current database that lost its settings table: the adapters load, the settings do not.
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('test0', 0, 'Test', 1)");
    db.Exec("DROP TABLE CONFIG");
  }
  FreeDB();
  EXPECT_THROW(TTestMainView view, ESQLiteException);
  EXPECT_EQ(GetAdapterList().Count(), 0u);  // no device or window is left behind the failed form
  EXPECT_FALSE(GetAdapterList().OnGraphChange);
}

TEST_F(TMainViewTest, TicksSaveEveryMinutePausingDropsWhatIsPendingAndClosingSaves) {
  // A known adapter that is not present: no first run, and no traffic of its own.
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('test0', 0, 'Test', 1)");
  }
  auto view = std::make_unique<TTestMainView>();
  TAdapterListEx& adapters = GetAdapterList();
  ASSERT_EQ(adapters[0].Name, "test0");
  constexpr const char* kStored = "SELECT IFNULL(SUM(DATA_IN), 0) FROM USAGE";
  adapters[0].SetPending(1000, 0);
  for (int tick = 1; tick < 60; ++tick) view->OnReadTimer();
  EXPECT_EQ(QueryInt64(kStored), 0);
  view->OnReadTimer();
  EXPECT_EQ(QueryInt64(kStored), 1000);

  adapters[0].SetPending(20, 0);
  view->Allowed = false;
  view->OnReadTimer();  // another instance is primary now
  EXPECT_TRUE(view->Paused());
  EXPECT_EQ(adapters[0].PendingIn, 0);

  view->Allowed = true;
  view->OnReadTimer();
  adapters[0].SetPending(300, 0);
  view.reset();
  EXPECT_EQ(QueryInt64(kStored), 1300);
  EXPECT_EQ(adapters.Count(), 0u);
}

void AddKnownAdapter() {
  // A known adapter that is not present: no first run, and no traffic of its own.
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('test0', 0, 'Test', 1)");
}

void SetQueryOnly(bool on) {
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  db.Exec(on ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
}

constexpr const char* kStoredUsage = "SELECT IFNULL(SUM(DATA_IN), 0) FROM USAGE";

// A minute of ticks; the error boxes it brought are read and closed, as a user would.
QStringList TickAMinute(TfmMainView& view) {
  for (int tick = 0; tick < 60; ++tick) view.OnReadTimer();
  QCoreApplication::processEvents();
  const QStringList texts = ErrorBoxes();
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget)) box->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return texts;
}

TEST_F(TMainViewTest, ASaveThatFailsIsReportedOnceAndItsAmountsWaitForTheNextSave) {
  AddKnownAdapter();
  auto view = std::make_unique<TTestMainView>();
  TAdapterListEx& adapters = GetAdapterList();
  adapters[0].SetPending(1000, 0);
  SetQueryOnly(true);  // every write fails as on a read-only file
  QStringList shown;
  for (int minute = 0; minute < 3; ++minute) shown += TickAMinute(*view);
  EXPECT_EQ(shown, QStringList{QStringLiteral("Brimlet: Attempt to write a readonly database")});
  EXPECT_EQ(adapters[0].PendingIn, 1000);
  SetQueryOnly(false);
  EXPECT_TRUE(TickAMinute(*view).isEmpty());
  EXPECT_EQ(QueryInt64(kStoredUsage), 1000);
  // Failing again after a save went through is news again.
  SetQueryOnly(true);
  adapters[0].SetPending(5, 0);
  shown.clear();
  for (int minute = 0; minute < 2; ++minute) shown += TickAMinute(*view);
  EXPECT_EQ(shown.size(), 1);
  SetQueryOnly(false);
  view.reset();  // the final save brings the rest
  EXPECT_EQ(QueryInt64(kStoredUsage), 1005);
}

TEST_F(TMainViewTest, ADatabaseThatCannotBeWrittenIsNamedOnceAtStartAndSavesFailQuietly) {
  AddKnownAdapter();
  FreeDB();
  const TReadOnlyPath readOnly(DefaultDBFileName());
  {
    TTestMainView view;
    QStringList notices;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* notice = qobject_cast<TfmTimedMessage*>(widget); notice && notice->isVisible()) {
        notices << notice->Text();
        notice->close();
      }
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QString::fromStdString(DefaultDBFileName() + " cannot be written")))
        << notices[0].toStdString();
    GetAdapterList()[0].SetPending(1000, 0);
    QStringList shown;
    for (int minute = 0; minute < 2; ++minute) shown += TickAMinute(view);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(GetAdapterList()[0].PendingIn, 1000);
    EXPECT_TRUE(view.Started());
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(ErrorBoxes().isEmpty());  // not for the final save either
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  FreeDB();
}

TEST_F(TMainViewTest, TheUptimeLogFollowsItsSettingAndPausesWithMonitoring) {
  TTestMainView view;
  EXPECT_FALSE(view.Uptime().Enabled());  // off by default
  Settings().EnableUptime = true;
  Settings().UptimeHosts = "127.0.0.1";
  view.ApplySettings();
  EXPECT_TRUE(view.Uptime().Enabled());
  view.Allowed = false;
  view.OnReadTimer();
  EXPECT_FALSE(view.Uptime().Enabled());
  view.Allowed = true;
  view.OnReadTimer();
  EXPECT_TRUE(view.Uptime().Enabled());

  // A target list that does not parse keeps the last good one and is said in a notice.
  Settings().UptimeHosts = "127.0.0.1 not-an-address";
  view.ApplySettings();
  EXPECT_TRUE(view.Uptime().Enabled());
  EXPECT_TRUE(IsTimedMessageShown(TfmTimedMessage::staticMetaObject));
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* notice = qobject_cast<TfmTimedMessage*>(widget)) notice->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settings().EnableUptime = false;
  view.ApplySettings();
  EXPECT_FALSE(view.Uptime().Enabled());
}

TEST_F(TMainViewTest, OnlySelectedNetworksStopCountingUntilAnEnabledGatewayIsKnown) {
  TTestMainView view;
  Settings().NetSelection = 0;
  EXPECT_TRUE(view.IsNetworkAllowedNow());
  Settings().NetSelection = 1;
  // The configuration monitor starts now; before its first pass no gateway is known.
  EXPECT_FALSE(view.IsNetworkAllowedNow());
  EXPECT_TRUE(view.NetSelection().Items().empty());
}

TEST_F(TMainViewTest, AQuotaUsedBeyondTheThresholdGivesItsReminderOnTheMinute) {
  const TScopedClock clock(EncodeDateTime(2026, 3, 10, 10, 30, 0));
  TTestMainView view;
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('quota0', 0, 'Quota', 1)");
    db.Exec("INSERT INTO USER (NAME) VALUES ('someone')");
    db.Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT A.ID, U.ID, '2026-03-10', 9, "
            "900000, 0 FROM ADAPTER A, USER U WHERE A.NAME = 'quota0'");
  }
  TSettings& settings = Settings();
  settings.Quota = TQuotaDefinition{};  // daily, flat, 1 MB
  settings.Quota.OnPeakAllowance = 1;
  settings.QuotaNotifyEnabled = true;
  settings.QuotaNotifyThreshold = 75;
  settings.QuotaNextNotify = Now() + kOneHour;  // postponed: nothing yet
  while (view.TickCount() < 60) view.OnReadTimer();
  EXPECT_FALSE(IsTimedMessageShown(TfmTimedMessagePostpone::staticMetaObject));
  settings.QuotaNextNotify = Now() - kOneMinute;
  while (view.TickCount() < 120) view.OnReadTimer();
  EXPECT_TRUE(IsTimedMessageShown(TfmTimedMessagePostpone::staticMetaObject));
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* notice = qobject_cast<TfmTimedMessage*>(widget)) notice->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
