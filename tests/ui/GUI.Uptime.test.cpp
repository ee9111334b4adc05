/*
 * Checks the uptime rating, the window that lists pings and outages by day, and the details window
 * of a single day. The window tests share a fixture that resets the global settings and fills a
 * temporary database with fixed UPTIME and DOWNTIME rows, from which the expected figures are
 * worked out. A test that changes rows behind an open window calls RefreshList before it looks at
 * the items again.
 */
#include "GUI.Uptime.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "Core.Uptime.h"
#include "GUI.CommonTree.h"
#include "GUI.Downtime.h"
#include "GUI.UsageChart.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

// Ping and downtime are rated apart and the lower rating wins: 10 ms would earn five stars, but
// 120 s of downtime leaves three. Negative input gives one star, not the best rating.
TEST(UptimeRatingTest, TheSmallerOfPingAndDowntimeScores) {
  struct TRow {
    int32_t Ping, Downtime;
    int Stars;
  };
  const TRow rows[] = {
      {18, 45, 4},     // ping 5, downtime 4
      {0, 0, 5},       {19, 29, 5},  {20, 0, 4},  {99, 0, 3}, {100, 0, 2},
      {150, 0, 2},     // exactly 150 is still 2
      {151, 0, 1},     {-1, 0, 1},   {10, 120, 3}, {10, 300, 2}, {10, 600, 1}, {10, -5, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Ping) + " ms, " + std::to_string(row.Downtime) + " s");
    EXPECT_EQ(UptimeRating(row.Ping, row.Downtime), row.Stars);
  }
}

class TUptimeWindowTest : public TBrimletTest {
protected:
  // FUptime is built on FDB, so FDB must stay declared first: members are constructed in this
  // order and destroyed in reverse.
  TBrimletDB FDB{(TempPath() / "uptime.db3").string()};
  TUptime FUptime{FDB, [] { return false; }};

  TUptimeWindowTest() {
    Settings() = TSettings();
    // The last three UPTIME values are the hour's best ping, the sum of its pings and their count,
    // so 4 March at 9 has a mean of 25 / 2.
    Exec("INSERT INTO UPTIME VALUES ('2026-03-03', 9, 12, 30, 2), ('2026-03-03', 10, 20, 50, 2),"
         " ('2026-03-04', 9, 8, 25, 2), ('2026-03-04', 10, 9, 40, 2), ('2026-03-04', 11, 7, 9, 1),"
         " ('2026-03-05', 0, 5, 5, 0)");  // a foreign file's zero count
    Exec("INSERT INTO DOWNTIME VALUES ('2026-03-04', '09:30:00', 40), ('2026-03-04', '10:15:10', 5)");
  }
  void Exec(const std::string& sql) {
    TSQLiteLock lock(FDB);
    FDB.Exec(sql);
  }
};

TEST_F(TUptimeWindowTest, ListsOneRowPerDayNewestFirstWithItsTotals) {
  TfmUptime window(FUptime, FDB);
  const auto& items = window.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(DateToDbText(items[0].Day), "2026-03-05");
  EXPECT_EQ(items[0].MeanPing, 0);  // no division by a zero count
  EXPECT_EQ(DateToDbText(items[1].Day), "2026-03-04");
  EXPECT_EQ(items[1].BestPing, 7);
  // The hours give 12, 20 and 9, and 41 / 3 = 13. Dividing the day's pings at once would give 74 /
  // 5 = 14.
  EXPECT_EQ(items[1].MeanPing, (12 + 20 + 9) / 3);  // whole means per hour, then their mean
  EXPECT_EQ(items[1].Downtime, 45);
  EXPECT_EQ(items[2].Downtime, 0);
  const QStringList rows = window.List().RowsToText(false);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_TRUE(rows[1].endsWith(QStringLiteral("\t7 ms\t13 ms\t\u2605\u2605\u2605\u2605"))) << rows[1].toStdString();
}

TEST_F(TUptimeWindowTest, ANewHourUpdatesInPlaceAndANewDayRebuildsWithItOnTop) {
  TfmUptime window(FUptime, FDB);
  // An unchanged address shows that the refresh wrote into the existing item. Once a new day
  // rebuilds the list, the item is fetched again instead of through this pointer.
  const TUptimeItem* first = &window.Items()[0];
  Exec("UPDATE UPTIME SET BEST_PING = 3 WHERE DAY = '2026-03-05'");
  window.RefreshList();
  EXPECT_EQ(&window.Items()[0], first);
  EXPECT_EQ(window.Items()[0].BestPing, 3);
  Exec("INSERT INTO UPTIME VALUES ('2026-03-06', 1, 4, 4, 1)");
  window.RefreshList();
  ASSERT_EQ(window.Items().size(), 4u);
  EXPECT_EQ(DateToDbText(window.Items()[0].Day), "2026-03-06");
  EXPECT_EQ(window.List().TreeModel()->NodeCount(), 4u);
}

TEST_F(TUptimeWindowTest, ClearingTheLogEmptiesTheListAndDisablesItsCommands) {
  TfmUptime window(FUptime, FDB);
  EXPECT_TRUE(window.ClearLogAction()->isEnabled());
  // The answer has to be in place before the trigger, which waits for its message box to be
  // closed.
  TModalAnswer answer([](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::Ok)->click();
  });
  window.ClearLogAction()->trigger();
  EXPECT_TRUE(window.Items().empty());
  for (QAction* action : {window.ClearLogAction(), window.ExportPingAction(), window.ExportDowntimeAction()})
    EXPECT_FALSE(action->isEnabled());
}

TEST_F(TUptimeWindowTest, ExportsNameTheirColumnsForMachinesAndWriteIsoDates) {
  TfmUptime window(FUptime, FDB);
  window.ExportTo((TempPath() / "ping.csv").string(), true);
  const std::string ping = ReadFileText(TempPath() / "ping.csv");
  EXPECT_NE(ping.find("\"date\",\"time\",\"ping-best\",\"ping-average\"\r\n"), std::string::npos) << ping;
  EXPECT_NE(ping.find("2026-03-04,"), std::string::npos);
  EXPECT_NE(ping.find(",12,15\r\n"), std::string::npos) << ping;  // 30 / 2, and 25 / 2 rounds to even 12
  window.ExportTo((TempPath() / "down.json").string(), false);
  const std::string down = ReadFileText(TempPath() / "down.json");
  EXPECT_NE(down.find("\"duration\""), std::string::npos) << down;
  EXPECT_NE(down.find("40"), std::string::npos);
}

TEST_F(TUptimeWindowTest, TheStatusPanelIsEmptyWhileTheMonitorIsOff) {
  // The three channels differ and red is the low byte, so a swapped order would fail the pixel
  // comparison.
  Settings().BackColor = 0x00203040;  // RGB(0x40, 0x30, 0x20)
  TfmUptime window(FUptime, FDB);
  window.show();
  const QImage image = window.StatusPanel().grab().toImage();
  EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(0x40, 0x30, 0x20));
  EXPECT_FALSE(window.EnableSwitch().isChecked());
  window.EnableSwitch().setChecked(true);  // the switch acts at once and is stored
  EXPECT_TRUE(FUptime.Enabled());
  EXPECT_TRUE(Settings().EnableUptime);
  window.EnableSwitch().setChecked(false);
  EXPECT_FALSE(FUptime.Enabled());
}

TEST_F(TUptimeWindowTest, TheDowntimeWindowShowsTheDaysHoursAndOutages) {
  const TfmDowntime details(FDB, EncodeDate(2026, 3, 4));
  const auto& points = details.Chart().Points();
  ASSERT_EQ(points.size(), 3u);
  // Points run from the day's earliest hour, here 9, 10 and 11.
  EXPECT_EQ(points[0].Name, FormatShortTime(9 * kOneHour));
  EXPECT_EQ(points[0].ValueIn, 12u);  // 25 / 2, the fraction dropped
  EXPECT_EQ(points[2].ValueIn, 9u);
  ASSERT_EQ(details.Items().size(), 2u);
  EXPECT_EQ(details.Items()[1].Duration, 5);
  // 3 March has pings in two hours but no outage, so the chart is filled while the list stays
  // empty.
  const TfmDowntime quiet(FDB, EncodeDate(2026, 3, 3));
  EXPECT_TRUE(quiet.Items().empty());
  EXPECT_EQ(quiet.Chart().Points().size(), 2u);
}

}  // namespace
