#include "GUI.SpeedTest.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "Core.DB.h"
#include "GUI.CommonTree.h"
#include "GUI.Histogram.h"
#include "GUI.SchedSpeedTest.h"
#include "General.SQLiteDB.h"
#include "Graphics.StateSwitch.h"
#include "TestSpeedService.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kMbit = 125000;  // bytes per second

class TFixedClock final : public TClock {
public:
  explicit TFixedClock(TDateTime now) : FNow(now) {}
  [[nodiscard]] TDateTime Now() const override { return FNow; }

private:
  TDateTime FNow;
};

TEST(SpeedTestRatingTest, WeakestPartRates) {
  struct TCase {
    int32_t Ping;
    int64_t UpMbit, DownMbit;
    int Stars;
  };
  const TCase cases[] = {
      {25, 8, 80, 3},     // the upload part
      {0, 100, 100, 5},   // no echo: download and upload decide
      {0, 0, 100, 1},     // nothing uploaded
      {19, 20, 100, 5},   {20, 20, 100, 4},  {150, 20, 100, 2}, {151, 20, 100, 1}, {-1, 20, 100, 1},
      {10, 20, 4, 1},     {10, 20, 5, 2},    {10, 4, 100, 2},   {10, 5, 100, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Ping) + " ms, " + std::to_string(c.UpMbit) + "/" + std::to_string(c.DownMbit));
    EXPECT_EQ(TSpeedTestPresenter::GetRating(c.Ping, c.UpMbit * kMbit, c.DownMbit * kMbit), c.Stars);
  }
  EXPECT_EQ(TSpeedTestPresenter::BarLength(15, 600), 300);  // half the room after 15 seconds
  EXPECT_EQ(TSpeedTestPresenter::BarLength(45, 600), 600);
}

class TSpeedTestWindowTest : public TBrimletTest {
protected:
  TSpeedTestWindowTest() : FClock(EncodeDate(2024, 3, 5) + 0.5) {
    SetAutoSpeedTestOptions([] { return TSpeedTestOptions{}; });  // no service: fails at once
    TSQLiteDBEx& db = DB();
    const struct {
      TDateTime Time;
      int Ping;
      int64_t AvgIn, AvgOut, MaxIn, MaxOut;
    } rows[] = {
        {EncodeDate(2024, 3, 4) + 0.25, 25, 60 * kMbit, 6 * kMbit, 80 * kMbit, 8 * kMbit},
        {EncodeDate(2024, 3, 5) + 0.75, 0, 10 * kMbit, 1 * kMbit, 20 * kMbit, 2 * kMbit},  // after opening
        {EncodeDate(2024, 3, 1) + 0.5, 12, 90 * kMbit, 30 * kMbit, 120 * kMbit, 40 * kMbit},
    };
    TSQLiteLock lock(db);
    for (const auto& row : rows) {
      TSQLiteStatement statement(db,
                                 "INSERT INTO SPEEDTEST (TIMESTAMP, PING, AVG_IN, AVG_OUT, MAX_IN, MAX_OUT, IP_ADDRESS, "
                                 "LOCATION) VALUES (:T, :P, :AI, :AO, :MI, :MO, '203.0.113.7', 'Frankfurt')");
      db.BindDateTimeByName("T", row.Time);
      db.BindIntByName("P", row.Ping);
      db.BindInt64ByName("AI", row.AvgIn);
      db.BindInt64ByName("AO", row.AvgOut);
      db.BindInt64ByName("MI", row.MaxIn);
      db.BindInt64ByName("MO", row.MaxOut);
      db.ExecPrepared();
      statement.Close();
    }
  }
  ~TSpeedTestWindowTest() override {
    FreeAutoSpeedTest();
    SetAutoSpeedTestOptions({});
    FreeDB();
  }

  TFixedClock FClock;
  TSettings FSettings;
};

TEST_F(TSpeedTestWindowTest, PresenterTextsOrderAndHistory) {
  TSpeedTestPresenter presenter(DB(), FSettings, FClock);
  presenter.LoadHistory();
  ASSERT_EQ(presenter.Items().size(), 3u);
  EXPECT_EQ(presenter.Items()[0].Ping, 0);  // newest first
  EXPECT_EQ(presenter.Items()[2].Ping, 12);
  EXPECT_EQ(presenter.MaxShownDown(), 120 * kMbit);
  presenter.ShowMaximum = false;
  EXPECT_EQ(presenter.MaxShownUp(), 30 * kMbit);

  const TSpeedTestItem& noEcho = presenter.Items()[0];
  EXPECT_TRUE(presenter.IsNew(noEcho));
  EXPECT_FALSE(presenter.IsNew(presenter.Items()[1]));
  EXPECT_EQ(presenter.CellText(noEcho, scPing, TTextKind::tkDisplay), "");
  EXPECT_EQ(presenter.CellText(noEcho, scPing, TTextKind::tkRaw), "0");
  EXPECT_EQ(presenter.CellText(noEcho, scRating, TTextKind::tkDisplay), "");
  EXPECT_EQ(presenter.CellText(noEcho, scRating, TTextKind::tkRaw), "2");  // averages of 10 and 1 Mbit/s
  EXPECT_EQ(presenter.CellText(presenter.Items()[1], scRating, TTextKind::tkCopy), "\u2605\u2605\u2605");
  EXPECT_EQ(presenter.CellText(noEcho, scTime, TTextKind::tkRaw), "2024-03-05 18:00");
  EXPECT_EQ(presenter.CellText(noEcho, scDownload, TTextKind::tkRaw), std::to_string(10 * kMbit));
  FSettings.DisplayUnit = 1;
  EXPECT_EQ(presenter.CellText(noEcho, scDownload, TTextKind::tkRaw), std::to_string(80 * kMbit));
  EXPECT_LT(presenter.Compare(presenter.Items()[2], presenter.Items()[0], scTime), 0);
  EXPECT_GT(presenter.Compare(presenter.Items()[2], presenter.Items()[0], scUpload), 0);

  presenter.ClearHistory();
  presenter.LoadHistory();
  EXPECT_TRUE(presenter.Items().empty());
}

// The seeded results and the gauge, rendered offscreen; the window follows a replaced test object.
TEST_F(TSpeedTestWindowTest, HistoryGaugeAndReplacedTest) {
  FSettings.DisplayOrder = 1;
  auto* window = new TfmSpeedTest(DB(), FSettings, FClock);
  window->show();
  TCommonTree* list = window->List();
  ASSERT_EQ(list->model()->rowCount(), 3);
  EXPECT_LT(list->header()->visualIndex(scUpload), list->header()->visualIndex(scDownload));
  EXPECT_TRUE(list->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(list->model()->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(list->model()->index(0, scPing).data().toString(), QString());
  EXPECT_FALSE(list->model()->index(2, scDownload).data().toString().isEmpty());

  // The download bar of the fastest result fills its cell; the slowest one's a sixth of it.
  const QImage shot = list->viewport()->grab().toImage();
  const QRect fastest = list->visualRect(list->model()->index(2, scDownload));
  const QRect slowest = list->visualRect(list->model()->index(0, scDownload));
  const auto barEnd = [&](const QRect& cell) {
    const QRgb background = shot.pixel(cell.right() - 1, cell.top() + 1);
    int end = cell.left();
    for (int x = cell.left(); x < cell.right(); ++x)
      if (shot.pixel(x, cell.bottom() - 1) != background) end = x;
    return end - cell.left();
  };
  EXPECT_GT(barEnd(fastest), fastest.width() * 8 / 10);
  EXPECT_LT(barEnd(slowest), slowest.width() * 3 / 10);

  // No service configured: the strip says so and Start stays disabled.
  for (int i = 0; i < 200 && window->ConnInfo()->Line1().isEmpty(); ++i) QTest::qWait(10);
  EXPECT_EQ(window->ConnInfo()->Line1(), QStringLiteral("No speed-test service is configured"));
  window->UpdateActions();
  EXPECT_FALSE(window->StartAction()->isEnabled());
  const QImage gauge = window->Gauge()->grab().toImage();
  EXPECT_EQ(gauge.height(), 40 * static_cast<int>(gauge.devicePixelRatio()));

  // A test with a service: the window re-registers on the new object and shows its data.
  const TTestCertificates certs(TempPath());
  TTestSpeedService::TBehaviour behaviour;
  behaviour.PaceBytesPerSecond = 1048576;
  TTestSpeedService service(certs, behaviour);
  SetAutoSpeedTestOptions([&] {
    TSpeedTestOptions options;
    options.BaseURL = service.BaseURL();
    options.CAFile = certs.CAFile;
    options.PingAddress = "127.0.0.1";
    options.SendBufferBytes = 64 * 1024;
    return options;
  });
  RestartAutoSpeedTest();
  EXPECT_EQ(GetAutoSpeedTest().ReadyListeners.Count(), 1u);
  for (int i = 0; i < 300 && !window->ConnInfo()->Line2().contains(QStringLiteral("Frankfurt")); ++i) QTest::qWait(10);
  EXPECT_EQ(window->ConnInfo()->Line1(), QStringLiteral("Your IP address: 203.0.113.7 Example Net"));
  EXPECT_EQ(window->ConnInfo()->Line2(), QStringLiteral("Nearest testing server: Frankfurt DE"));
  window->UpdateActions();
  ASSERT_TRUE(window->StartAction()->isEnabled());

  // During the upload the gauge draws a bar in the send colour.
  window->StartAction()->trigger();
  QApplication::sendPostedEvents();
  EXPECT_EQ(window->StartAction()->text(), QStringLiteral("Stop"));
  const auto uploading = [] {
    return GetAutoSpeedTest().Phase() == TSpeedTest::phUpload && GetAutoSpeedTest().GetElapsedSeconds() >= 1;
  };
  for (int i = 0; i < 500 && !uploading(); ++i) QTest::qWait(10);
  ASSERT_EQ(GetAutoSpeedTest().Phase(), TSpeedTest::phUpload);
  const QImage upload = window->Gauge()->grab().toImage();
  const QColor send = ToQColor(FSettings.SendColor);
  int sendPixels = 0;
  for (int x = 0; x < upload.width(); ++x)
    if (QColor(upload.pixel(x, upload.height() / 2)) == send) ++sendPixels;
  EXPECT_GT(sendPixels, 5);
  window->StartAction()->trigger();  // Stop
  for (int i = 0; i < 200 && window->StartAction()->text() != QStringLiteral("Start"); ++i) QTest::qWait(10);
  EXPECT_EQ(window->StartAction()->text(), QStringLiteral("Start"));
  window->close();
  QTest::qWait(1);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(GetAutoSpeedTest().FinishListeners.Count(), 0u);
}

TEST(SchedSpeedTestTest, IntervalLimitsTheOKButton) {
  for (const auto& [text, valid] : std::initializer_list<std::pair<const char*, bool>>{
           {"3", false}, {"5", true}, {"1440", true}, {"1441", false}, {"", false}, {"6x", false}})
    EXPECT_EQ(TfmSchedSpeedTest::IsValidInterval(QString::fromLatin1(text)), valid) << text;
  TfmSchedSpeedTest dialog;
  dialog.SetValues(true, 2);
  EXPECT_EQ(dialog.Minutes(), 5);
  dialog.IntervalEdit()->findChild<QLineEdit*>()->clear();
  QTest::keyClicks(dialog.IntervalEdit(), QStringLiteral("3"));
  EXPECT_FALSE(dialog.OKButton()->isEnabled());
  dialog.IntervalEdit()->findChild<QLineEdit*>()->clear();
  QTest::keyClicks(dialog.IntervalEdit(), QStringLiteral("1440"));
  EXPECT_TRUE(dialog.OKButton()->isEnabled());
  EXPECT_EQ(dialog.Minutes(), 1440);
}

}  // namespace
