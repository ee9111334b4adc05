/*
 * Checks the figures behind the report against two independent calculations: a plain SQL sum over
 * the tables and a loop that runs one query per period. It then covers captions, panes, resets,
 * exclusions, and backup and restore of the whole database. The tests share a generated data set
 * and a fixed clock at 5 March 2024, 14 o'clock, which is where pending usage and initial amounts
 * are booked. Several tests change the database or the settings after the data object was built
 * and expect its next call to see the change.
 */
#include "GUI.UsageReportData.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.ResetInit.h"
#include "UsageFixture.support.h"

namespace {

// Binary mode keeps the bytes as they are, so the result can be compared with what was written.
std::string Bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Nine weeks of usage (1 January to 5 March 2024) on every second day, three hours a day, on both
// active adapters and both users, plus rows of the inactive adapter and of an ignored hour.
class TUsageDataTest : public TUsageFixture {
protected:
  // The amount grows by 37 with each hour, so a mixed-up hour or day changes a sum: 1 January has
  // 1000, 1037 and 1074 for alice and half of each, rounded down, for O'Brien. The inactive
  // adapter's 999999 is large enough to stand out wherever it is counted by mistake.
  TUsageDataTest() {
    SetHourStatus(0, 10, "I");  // Sundays at 10 do not count
    uint64_t amount = 1000;
    for (TDateTime day = EncodeDate(2024, 1, 1); day <= EncodeDate(2024, 3, 5); day = IncDay(day, 2)) {
      for (const int hour : {3, 10, 20}) {
        AddRow(DateToDbText(day), hour, "eth0", "alice", amount);
        AddRow(DateToDbText(day), hour, "wlan0", "O'Brien", amount / 2);
        amount += 37;
      }
      AddRow(DateToDbText(day), 12, "old0", "alice", 999999);
    }
  }

  TUsageReportData FData{DB(), Settings(), Clock()};

  // The sum straight from the tables, without the views.
  static TUsageItem SqlSum(const TUsageFilter& filter, const std::string& lo, const std::string& hi) {
    std::string sql =
        "SELECT COALESCE(SUM(U.DATA_IN), 0), COALESCE(SUM(U.DATA_OUT), 0) FROM USAGE U "
        "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID "
        "JOIN HOUR H ON H.WEEK_DAY = CAST(strftime('%w', U.DAY) AS INTEGER) AND H.HOUR_DAY = U.HOUR "
        "WHERE A.ACTIVE = 1 AND U.DAY BETWEEN ? AND ?";
    // Ignored hours are left out in all three cases; hsIgnoreHour means that peak and off-peak are
    // not told apart, not that ignored hours count.
    sql += filter.Status == THourStatus::hsOnPeakHour    ? " AND H.STATUS = 'P'"
           : filter.Status == THourStatus::hsOffPeakHour ? " AND H.STATUS = 'N'"
                                                         : " AND H.STATUS <> 'I'";
    // The numbers are written out because either condition may be missing. With an adapter but no
    // user, a plain ? would become parameter 3 while the name is bound to 4.
    if (!filter.User.empty()) sql += " AND US.NAME = ?3";
    if (!filter.Adapter.empty()) sql += " AND A.NAME = ?4";
    TBrimletDB& db = DB();
    // Binding and stepping go through the database object, so the lock is held from here until the
    // statement is closed.
    TSQLiteLock lock(db);
    TSQLiteStatement statement(db, sql);
    db.BindText(1, lo);
    db.BindText(2, hi);
    if (!filter.User.empty()) db.BindText(3, filter.User);
    if (!filter.Adapter.empty()) db.BindText(4, filter.Adapter);
    TUsageItem item;
    if (db.Step()) item.Add(static_cast<uint64_t>(db.GetInt64(0)), static_cast<uint64_t>(db.GetInt64(1)));
    statement.Close();
    return item;
  }

  // The rows of one period loop over GetPeriodRange and GetUsageTotals, one query per period.
  std::vector<TUsageItem> LoopRows(uint8_t kind, const TUsageFilter& filter) {
    std::vector<TUsageItem> rows;
    const TUsageItem all = DB().GetAllTimeTotals(filter.Status, filter.User, Date(), filter.Adapter).Totals;
    // A start of 0 means there is no usage at all, so there is no first period to begin with.
    if (all.Start == 0) return rows;
    TPeriodRange period = Settings().GetPeriodRange(kind, all.Start);
    while (DateOf(period.FromDate) <= all.Finish) {
      const TUsageItem item = DB().GetUsageTotals(filter.Status, filter.User, period.FromDate, period.ToDate, filter.Adapter);
      if (item.GetTotal() != 0) rows.push_back(item);
      // The day after the period's end picks the next period; asking for the end itself would
      // return the same period again and the loop would not finish.
      period = Settings().GetPeriodRange(kind, IncDay(DateOf(period.ToDate), 1));
    }
    return rows;
  }

  // Covers no filter, both kinds of hours, a user alone, an adapter alone and all three together.
  // Each must match some usage, since the caller stops on an expected sum of zero.
  static std::vector<TUsageFilter> Filters() {
    return {{},
            {THourStatus::hsOnPeakHour, "", ""},
            {THourStatus::hsOffPeakHour, "", ""},
            {THourStatus::hsIgnoreHour, "O'Brien", ""},
            {THourStatus::hsOnPeakHour, "alice", "eth0"},
            {THourStatus::hsIgnoreHour, "", "wlan0"}};
  }
};

TEST_F(TUsageDataTest, PeriodPagesGiveTheRowsOfOneQueryPerPeriodAndTheTablesSum) {
  // A month start of 15 moves the borders of the month rows across calendar months, so the
  // grouping cannot rely on the month number in the date.
  for (const int monthStart : {1, 15}) {
    Settings().MonthStartsOn = monthStart;
    for (const TUsageFilter& filter : Filters()) {
      SCOPED_TRACE("month from " + std::to_string(monthStart) + ", user '" + filter.User + "', adapter '" +
                   filter.Adapter + "', hours " + HourStatusToText(filter.Status));
      const TUsageItem expected = SqlSum(filter, "2000-01-01", "2024-03-05");
      // With nothing to count, the comparisons below would pass on empty lists.
      ASSERT_NE(expected.GetTotal(), 0u);
      for (const uint8_t kind : {kPeriodDay, kPeriodWeek, kPeriodMonth, kPeriodYear}) {
        const std::vector<TUsageRow> rows = kind == kPeriodDay ? FData.PerDay(filter) : FData.PerPeriod(kind, filter);
        const std::vector<TUsageItem> loop = LoopRows(kind, filter);
        ASSERT_EQ(rows.size(), loop.size()) << "kind " << int(kind);
        TUsageItem sum;
        for (size_t i = 0; i < rows.size(); ++i) {
          EXPECT_EQ(rows[i].Item.DataIn, loop[i].DataIn);
          EXPECT_EQ(rows[i].Item.DataOut, loop[i].DataOut);
          EXPECT_EQ(rows[i].Item.Start, loop[i].Start);
          EXPECT_EQ(rows[i].Item.Finish, loop[i].Finish);
          EXPECT_EQ(rows[i].Item.RangeLo, DateOf(loop[i].RangeLo));
          sum.AddItem(rows[i].Item);
        }
        // Equal rows are not enough, because the loop and the pages both read through the database
        // class; the sum is therefore compared with the plain SQL as well.
        EXPECT_EQ(sum.DataIn, expected.DataIn) << "kind " << int(kind);
        EXPECT_EQ(sum.DataOut, expected.DataOut);
      }
    }
  }
}

// PerPeriod and PerDay return the oldest row first, so back() is the current period. A month that
// starts on the 1st is named by month and year, a shifted one by its first and last day.
// MonthStartsOn is changed on the living object and takes effect at the next call.
TEST_F(TUsageDataTest, CaptionsOfThePeriods) {
  const std::vector<TUsageRow> months = FData.PerPeriod(kPeriodMonth, {});
  ASSERT_EQ(months.size(), 3u);
  EXPECT_EQ(months[0].Caption, "Jan 2024");
  EXPECT_EQ(months[0].ChartLabel, "Jan 2024");
  Settings().MonthStartsOn = 15;
  const std::vector<TUsageRow> shifted = FData.PerPeriod(kPeriodMonth, {});
  ASSERT_EQ(shifted.size(), 3u);
  EXPECT_EQ(shifted[0].Caption, "Dec 15, 2023 - Jan 14, 2024");
  const std::vector<TUsageRow> weeks = FData.PerPeriod(kPeriodWeek, {});
  // The caption names the whole week from Monday 4 March to the 10th, although today is the 5th.
  EXPECT_EQ(weeks.back().Caption, "Mar 04, 2024 - Mar 10, 2024");
  EXPECT_EQ(weeks.back().ChartLabel, "04 Mar");
  EXPECT_EQ(FData.PerPeriod(kPeriodYear, {}).at(0).Caption, "2024");
  const std::vector<TUsageRow> days = FData.PerDay({});
  EXPECT_EQ(days.back().Caption, "Today");
  EXPECT_EQ(days.front().ChartLabel, "01 Jan");
}

TEST_F(TUsageDataTest, TwoDaysThreeDaysApartGiveTwoRows) {
  // The fixture's usage has to go first, so that the two days stand alone with a gap between them.
  // Days without usage get no row of their own.
  Exec("DELETE FROM USAGE");
  AddRow("2024-02-01", 5, "eth0", "alice", 10);
  AddRow("2024-02-04", 5, "eth0", "alice", 20);
  const std::vector<TUsageRow> rows = FData.PerDay({});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Item.DataIn, 20u);
}

TEST_F(TUsageDataTest, CustomRangeCountsItsDaysAndNothingWhenReversed) {
  const TUsageFilter peak{THourStatus::hsOnPeakHour, "", ""};
  const std::vector<TUsageRow> rows = FData.Custom(peak, EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 29));
  TUsageItem sum;
  for (const TUsageRow& row : rows) sum.AddItem(row.Item);
  EXPECT_EQ(sum.DataIn, SqlSum(peak, "2024-02-01", "2024-02-29").DataIn);
  // The usage falls on the even days, 2 to 28 February, and each of them has peak hours.
  EXPECT_EQ(rows.size(), 14u);  // every second day of February
  EXPECT_TRUE(FData.Custom({}, EncodeDate(2024, 2, 29), EncodeDate(2024, 2, 1)).empty());
}

// Six table rows of 5 March, three hours on two adapters, become three rows. Hours and Days put
// the newest first, unlike PerDay and PerPeriod.
TEST_F(TUsageDataTest, HoursOfOneDaySumTheAdaptersNewestFirst) {
  const std::vector<TUsageRow> hours = FData.Hours({}, EncodeDate(2024, 3, 5));
  ASSERT_EQ(hours.size(), 3u);
  EXPECT_EQ(hours[0].Caption, "20:00 - 20:59");
  EXPECT_EQ(hours[2].Caption, "03:00 - 03:59");
  // The first hour is checked as the day's sum minus the other two, so an adapter missing from one
  // of the three would show.
  EXPECT_EQ(hours[0].Item.DataIn, SqlSum({}, "2024-03-05", "2024-03-05").DataIn - hours[1].Item.DataIn -
                                      hours[2].Item.DataIn);
  // Of the hours 3, 10 and 20, only 3 is off-peak.
  EXPECT_EQ(FData.Hours({THourStatus::hsOffPeakHour, "", ""}, EncodeDate(2024, 3, 5)).size(), 1u);
  // A Sunday's ignored hour is left out.
  EXPECT_EQ(FData.Hours({}, EncodeDate(2024, 3, 3)).size(), 2u);
  const std::vector<TUsageRow> days = FData.Days({}, EncodeDate(2024, 2, 26), EncodeDate(2024, 3, 3));
  // 26 and 28 February, 1 and 3 March.
  ASSERT_EQ(days.size(), 4u);
  EXPECT_GT(days[0].Item.Start, days[1].Item.Start);
}

TEST_F(TUsageDataTest, PanesAndCaptions) {
  const TPaneFigures today = FData.Pane(pmToday, {}, {});
  EXPECT_EQ(today.Item.DataIn, SqlSum({}, "2024-03-05", "2024-03-05").DataIn);
  EXPECT_FALSE(today.SubCaption.empty());
  EXPECT_TRUE(FData.Pane(pmLastHours, {}, {}).SubCaption.empty());
  TUsageItem session;
  session.Add(5, 7);
  // The session pane returns the figures it is handed, 5 + 7 = 12, and the filter has no effect on
  // them; the other panes read the database.
  const TPaneFigures current = FData.Pane(pmSession, {THourStatus::hsOnPeakHour, "alice", "eth0"}, session);
  EXPECT_EQ(current.Item.GetTotal(), 12u);
  const TPaneFigures before = FData.Pane(pmSince, {}, {});
  EXPECT_EQ(before.SubCaption, FormatShortDate(EncodeDate(2024, 1, 1)));
  EXPECT_EQ(before.Item.DataIn, SqlSum({}, "2000-01-01", "2024-03-05").DataIn);
  // Today's new usage shows at the next refresh.
  AddRow("2024-03-05", 14, "eth0", "O'Brien", 4321);
  const TUsageItem after = FData.Pane(pmSince, {}, {}).Item;
  EXPECT_EQ(after.DataIn, before.Item.DataIn + 4321);
  EXPECT_EQ(after.DataIn, DB().GetAllTimeTotals(THourStatus::hsIgnoreHour, "", Date(), "").Totals.DataIn);
  EXPECT_EQ(TUsageReportData::PaneHeading(pmLastHours, 24), "Last 24 hours \u25BC");

  EXPECT_EQ(TUsageReportData::Caption("alice", "", "Wired"), "Usage Report for alice");
  // The description is shown only when an adapter is selected, which is why the call above it
  // ignores Wired.
  EXPECT_EQ(TUsageReportData::Caption("alice", "eth0", "Wired"), "Usage Report for alice [Wired]");

  Exec("DELETE FROM USAGE");
  // Without usage the start date is 0, which has to become an empty caption instead of a formatted
  // day.
  const TPaneFigures since = TUsageReportData(DB(), Settings(), Clock()).Pane(pmSince, {}, {});
  EXPECT_EQ(since.SubCaption, "");  // no "30/12/1899"
  EXPECT_EQ(since.Item.GetTotal(), 0u);
}

TEST_F(TUsageDataTest, ResetDeletesOneUserByBoundNameOrAll) {
  TAdapterList adapters;
  adapters.Load();
  // Zero amounts only delete. The name contains a quote, so this would fail if it were pasted into
  // the SQL text.
  FData.Reset(adapters, "O'Brien", 0, 0);
  EXPECT_EQ(SqlSum({THourStatus::hsIgnoreHour, "O'Brien", ""}, "2000-01-01", "2024-03-05").GetTotal(), 0u);
  EXPECT_NE(SqlSum({THourStatus::hsIgnoreHour, "alice", ""}, "2000-01-01", "2024-03-05").GetTotal(), 0u);
  std::vector<std::string> users = FData.Users();
  EXPECT_EQ(std::count(users.begin(), users.end(), "O'Brien"), 0);
  EXPECT_EQ(std::count(users.begin(), users.end(), "alice"), 1);
  // A name that reads as SQL is only a name.
  FData.Reset(adapters, "x' OR '1'='1", 0, 0);
  users = FData.Users();
  EXPECT_EQ(std::count(users.begin(), users.end(), "alice"), 1);

  // An empty name stands for all users. The usage is deleted first and the amounts are booked
  // afterwards, so the sums equal exactly what was passed in.
  FData.Reset(adapters, "", 2048, 1024);
  EXPECT_EQ(FData.Users().size(), 1u);  // the one the initial amounts were booked for
  const TUsageItem all = SqlSum({}, "2000-01-01", "2024-03-05");
  EXPECT_EQ(all.DataIn, 2048u);
  EXPECT_EQ(all.DataOut, 1024u);
}

TEST_F(TUsageDataTest, InitialAmountsOnTheApplicationsItemBecomeTheProgramsOwnUsage) {
  // Only the item of kind 3 stays active, so the initial amount has nowhere else to go. The list
  // is loaded after the change because it would otherwise still hold the old states.
  Exec("UPDATE ADAPTER SET ACTIVE = 0 WHERE KIND <> 3");
  TAdapterList adapters;
  adapters.Load();
  FData.Reset(adapters, "", 10485760, 0);
  const std::vector<TProcessUsageItem> items = FData.Applications({}, Date(), Date());
  // The amount must appear both in the application list and in the hourly totals. It is listed
  // under the path of the running program, here the test binary, which Linux gives through
  // /proc/self/exe.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].FileDesc, "Brimlet");
  EXPECT_EQ(items[0].FileName, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(items[0].DataIn, 10485760u);
  EXPECT_EQ(SqlSum({}, "2024-03-05", "2024-03-05").DataIn, 10485760u);
}

TEST_F(TUsageDataTest, ExclusionRewritesTheHourlyTotalsInOneGo) {
  AddProcessRow("2024-03-05", 9, "alice", "/usr/bin/a", "Alpha", false, 100, 1);
  AddProcessRow("2024-03-05", 8, "alice", "/usr/bin/b", "Beta", false, 50, 2);
  const TUsageFilter apps{THourStatus::hsIgnoreHour, "", "apps"};
  FData.SetExcluded("/usr/bin/a", true);
  // Of 100 + 50 only Beta's 50 still counts, while Alpha remains in the list with its mark. Taking
  // the exclusion back brings the total to 150, so the excluded amount was kept and not deleted.
  EXPECT_EQ(SqlSum(apps, "2024-03-05", "2024-03-05").DataIn, 50u);
  const std::vector<TProcessUsageItem> items = FData.Applications({}, EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 5));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].Excluded);
  FData.SetExcluded("/usr/bin/a", false);
  EXPECT_EQ(SqlSum(apps, "2024-03-05", "2024-03-05").DataIn, 150u);
}

TEST_F(TUsageDataTest, RestoreRefusesACorruptFileAndLeavesTheDatabaseAsItWas) {
  TAdapterList adapters;
  adapters.Load();
  const std::filesystem::path bad = TempPath() / "bad.DB3";
  // 8192 letters do not begin with an SQLite header, so the file cannot be opened as a database.
  WriteFileText(bad, std::string(8192, 'x'));
  const TUsageItem before = SqlSum({}, "2000-01-01", "2024-03-05");
  EXPECT_THROW(FData.Restore(bad.string(), adapters, TSystemTraits::FromSystem()), ESQLiteException);
  const TUsageItem after = SqlSum({}, "2000-01-01", "2024-03-05");
  EXPECT_EQ(after.DataIn, before.DataIn);
  EXPECT_EQ(after.DataOut, before.DataOut);
  EXPECT_TRUE(Bytes(bad) == std::string(8192, 'x'));
  // The folder of the live database must not keep a temporary file from the failed attempt.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(DB().FileName()).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".restore-"), std::string::npos) << entry.path();
  // Rules out that the equal sums above were both zero.
  EXPECT_NE(SqlSum({}, "2000-01-01", "2024-03-05").GetTotal(), 0u);

  // The minute's pending usage is stored, not dropped, by a restore that fails.
  const uint64_t today = SqlSum({}, "2024-03-05", "2024-03-05").DataIn;
  for (auto& item : adapters)
    if (item->Name == "eth0") item->SetPending(5, 0);
  // The 5 pending bytes must be written before the restore gives up, so today's sum grows even
  // though the call throws.
  EXPECT_THROW(FData.Restore(bad.string(), adapters, TSystemTraits::FromSystem()), ESQLiteException);
  EXPECT_EQ(SqlSum({}, "2024-03-05", "2024-03-05").DataIn, today + 5);
}

TEST_F(TUsageDataTest, BackupThenRestoreAndTheNextSaveWritesIntoTheRestoredFile) {
  TAdapterList adapters;
  adapters.Load();
  const std::filesystem::path backup = TempPath() / "copy.DB3";
  const TUsageItem saved = SqlSum({}, "2000-01-01", "2024-03-05");
  // The value 7 is saved to the database before the backup, or the copy would not contain it.
  // Afterwards usage, an adapter description and the setting are changed, so each of the three
  // shows whether the restore brought it back.
  Settings().SlidingWindowHours = 7;
  Settings().Save(DB());
  FData.Backup(backup.string());
  // What happens after the backup is undone by the restore, settings included.
  Exec("DELETE FROM USAGE WHERE DAY < '2024-02-01'");
  Exec("UPDATE ADAPTER SET DESC = 'Renamed' WHERE NAME = 'eth0'");
  Settings().SlidingWindowHours = 48;
  Settings().Save(DB());

  FData.Restore(backup.string(), adapters, TSystemTraits::FromSystem());
  EXPECT_EQ(Settings().SlidingWindowHours, 7);
  EXPECT_EQ(SqlSum({}, "2000-01-01", "2024-03-05").DataIn, saved.DataIn);

  // The minute's save after the restore lands in the restored file under the right adapter.
  for (auto& item : adapters)
    if (item->Name == "eth0") item->SetPending(111, 222);
  adapters.Save();
  // This writes the settings in memory back. If the restore had not reloaded them, 48 would
  // overwrite the restored 7 here.
  Settings().Save(DB());
  // The name is copied before FreeDB closes the shared database; from then on the test uses only
  // its own connection, which sees what really reached the file.
  const std::string file = DB().FileName();
  FreeDB();
  TBrimletDB reopened(file);
  TSQLiteLock lock(reopened);
  TSQLiteStatement statement(reopened,
                             "SELECT SUM(DATA_IN), (SELECT DESC FROM ADAPTER WHERE NAME = 'eth0'), "
                             "(SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SlidingWindowHours') FROM USAGE_WITH_STATUS "
                             "WHERE ADAPTER_NAME = 'eth0' AND DAY = '2024-03-05' AND HOUR = 14");
  ASSERT_TRUE(reopened.Step());
  // The fixture has no eth0 row at 14 o'clock, so the sum is the pending amount alone.
  EXPECT_EQ(reopened.GetInt64(0), 111);
  EXPECT_EQ(reopened.GetText(1), "Wired");
  EXPECT_EQ(reopened.GetText(2), "7");
  statement.Close();
}

// Units 0, 1 and 2 are kilo, mega and giga; base 0 counts in 1024 and base 1 in 1000. Text that is
// not a number is accepted as 0, while negative amounts and amounts that do not fit are refused.
// The limit is that of a signed 64-bit number: 2^33 GB is 2^63 and fails, one GB less passes.
TEST(ResetAmountTest, UnitsBasesAndRefusals) {
  struct TRow {
    const char* Text;
    int Unit;
    uint8_t Mult;
    bool Ok;
    uint64_t Bytes;
  };
  const TRow rows[] = {
      {"2", 2, 0, true, 2147483648u},
      {"2", 2, 1, true, 2000000000u},
      {"10", 1, 0, true, 10485760u},
      {"3", 0, 1, true, 3000u},
      {"abc", 1, 0, true, 0},
      {"12x", 1, 0, true, 0},
      {"", 1, 0, true, 0},
      {"5", 1, 2, true, 0},  // an unknown volume base
      {"-1", 1, 0, false, 0},
      {"8589934592", 2, 0, false, 0},  // 2^33 GB does not fit
      {"99999999999999999999", 0, 0, false, 0},
      {"8589934591", 2, 0, true, 8589934591ull * 1073741824ull},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Text) + " unit " + std::to_string(row.Unit));
    // Starts at 1, so that a refusal has to write the 0 itself.
    uint64_t bytes = 1;
    EXPECT_EQ(ResetAmountBytes(row.Text, row.Unit, row.Mult, bytes), row.Ok);
    EXPECT_EQ(bytes, row.Bytes);
  }
}

}  // namespace
