/*
 * Checks the sums TBrimletDB gives over day ranges, sliding windows, periods, single days and
 * applications, filtered by tariff, user and adapter. Tests first set rows, hour table and clock
 * through the fixture and then query. TUsageTotalsTest starts from six rows whose amounts can be
 * told apart in a sum, while the daily totals are compared with a separate query on the
 * USAGE_WITH_STATUS view. The hour status is cached between calls, so the last tests of it also
 * cover invalidation, a failing read and several threads at once.
 */
#include "Core.DB.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core.Periods.h"
#include "TestSupport.h"
#include "UsageFixture.support.h"

namespace {

// Amounts are distinct powers of ten, so a sum shows exactly which rows counted; DATA_OUT is always
// ten times DATA_IN. Now is Tuesday 5 March 2024, 14:30.
class TUsageTotalsTest : public TUsageFixture {
protected:
  // The two rows that must stay out begin with 2 and 5, the others with 1. A 2 or 5 in a sum
  // therefore points to the ignored hour or the inactive adapter.
  TUsageTotalsTest() {
    AddRow("2024-03-04", 23, "eth0", "alice", 1);            // Monday, peak
    AddRow("2024-03-05", 0, "eth0", "alice", 100);           // off-peak
    AddRow("2024-03-05", 5, "eth0", "alice", 200000000);     // an ignored hour
    AddRow("2024-03-05", 12, "old0", "alice", 5000000000);   // an inactive adapter
    AddRow("2024-03-05", 13, "wlan0", "O'Brien", 10000);     // peak
    AddRow("2024-03-05", 14, "eth0", "O'Brien", 1000000);    // peak, the current hour
    // Weekdays count from 0 for Sunday, so this ignores five o'clock on Tuesdays and leaves the
    // other days as they were.
    SetHourStatus(2, 5, "I");                                // Tuesday 05:00
  }
};

TEST_F(TUsageTotalsTest, RangeTotalsFollowTheTariffUserAndAdapterFilters) {
  const TDateTime monday = EncodeDate(2024, 3, 4);
  const TDateTime tuesday = EncodeDate(2024, 3, 5);
  struct {
    const char* name;
    // As a filter, hsIgnoreHour means every hour except the ignored ones, not the ignored hours
    // alone.
    THourStatus filter;
    std::string user;
    TDateTime from, to;
    std::string adapter;
    // Tuesday alone gives 100 + 10000 + 1000000 = 1010100; with Monday's single row it is 1010101.
    uint64_t dataIn;
    // The first and last day with a counted row, not the range asked for. Off-peak over both days
    // starts on Tuesday, as Monday's row is a peak one. Both are 0 when nothing counts.
    TDateTime start, finish;
  } const rows[] = {
      {"all counted hours of one day", THourStatus::hsIgnoreHour, "", tuesday, tuesday, "", 1010100, tuesday, tuesday},
      {"times of day still count whole days", THourStatus::hsIgnoreHour, "", monday + 0.75, tuesday + 0.3, "",
       1010101, monday, tuesday},
      {"peak", THourStatus::hsOnPeakHour, "", monday, tuesday, "", 1010001, monday, tuesday},
      {"off-peak", THourStatus::hsOffPeakHour, "", monday, tuesday, "", 100, tuesday, tuesday},
      {"a user with a quote in the name", THourStatus::hsIgnoreHour, "O'Brien", monday, tuesday, "", 1010000,
       tuesday, tuesday},
      {"one adapter", THourStatus::hsIgnoreHour, "", monday, tuesday, "wlan0", 10000, tuesday, tuesday},
      {"user and adapter", THourStatus::hsIgnoreHour, "alice", monday, tuesday, "eth0", 101, monday, tuesday},
      {"an inactive adapter counts nowhere", THourStatus::hsIgnoreHour, "", monday, tuesday, "old0", 0, 0, 0},
      {"a name that is not there", THourStatus::hsIgnoreHour, "' OR ''='", monday, tuesday, "", 0, 0, 0},
      {"an empty range", THourStatus::hsIgnoreHour, "", EncodeDate(2023, 1, 1), EncodeDate(2023, 12, 31), "", 0,
       0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TUsageItem totals = DB().GetUsageTotals(row.filter, row.user, row.from, row.to, row.adapter);
    EXPECT_EQ(totals.DataIn, row.dataIn);
    EXPECT_EQ(totals.DataOut, row.dataIn * 10);
    EXPECT_EQ(totals.Start, row.start);
    EXPECT_EQ(totals.Finish, row.finish);
    // The range comes back exactly as passed, time of day included, although the sums cover whole
    // days.
    EXPECT_EQ(totals.RangeLo, row.from);
    EXPECT_EQ(totals.RangeHi, row.to);
  }
}

TEST_F(TUsageTotalsTest, ReactivatedAdapterCountsAgain) {
  // The usage row was stored while the adapter was inactive. It counts from now on, so the state
  // is applied when reading: 5000000000 + 1010100 = 5001010100, which also needs more than 32
  // bits.
  Exec("UPDATE ADAPTER SET ACTIVE = 1 WHERE NAME = 'old0'");
  const TDateTime tuesday = EncodeDate(2024, 3, 5);
  EXPECT_EQ(DB().GetUsageTotals(THourStatus::hsIgnoreHour, "", tuesday, tuesday, "").DataIn, 5001010100u);
}

TEST_F(TUsageTotalsTest, SlidingWindowCountsHoursThatBeganWithinIt) {
  // An hour counts by its beginning. Two hours back from 00:30 is 22:30, so Monday's 23:00 row and
  // Tuesday's 00:00 row count: 1 + 100 = 101.
  struct {
    const char* name;
    TDateTime now;
    int hours;
    uint64_t dataIn;
  } const rows[] = {
      {"24 hours at 14:30: yesterday 15:00 to today 14:00", EncodeDateTime(2024, 3, 5, 14, 30, 0), 24, 1010101},
      {"1 hour at 14:30: only 14:00", EncodeDateTime(2024, 3, 5, 14, 30, 0), 1, 1000000},
      {"1 hour just after midnight", EncodeDateTime(2024, 3, 5, 0, 30, 0), 1, 100},
      {"2 hours reach back over midnight", EncodeDateTime(2024, 3, 5, 0, 30, 0), 2, 101},
      {"a window before any usage", EncodeDateTime(2024, 3, 1, 12, 0, 0), 24, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TUsageItem totals = DB().GetSlidingWindowTotals(THourStatus::hsIgnoreHour, "", row.now, row.hours, "");
    EXPECT_EQ(totals.DataIn, row.dataIn);
    EXPECT_EQ(totals.DataOut, row.dataIn * 10);
    // A window isn't a range of days, so both range fields stay 0.
    EXPECT_EQ(totals.RangeLo, 0);
    EXPECT_EQ(totals.RangeHi, 0);
  }
  // All filters together leave one row: O'Brien's other peak row, 10000, is on wlan0.
  EXPECT_EQ(DB().GetSlidingWindowTotals(THourStatus::hsOnPeakHour, "O'Brien", EncodeDateTime(2024, 3, 5, 14, 30, 0),
                                        24, "eth0")
                .DataIn,
            1000000u);
}

TEST_F(TUsageTotalsTest, PeriodTotalsCoverTheWholeDaysOfThePeriods) {
  // One row earlier in the same year and one on the last day before it, so that the year and
  // all-time sums differ.
  AddRow("2024-01-02", 10, "eth0", "alice", 30000000);
  AddRow("2023-12-31", 10, "eth0", "alice", 40000000);
  const auto periodIn = [](uint8_t kind) {
    const TPeriodRange range = GetPeriodRange(kind, Now(), 1, 1);
    return DB().GetUsageTotals(THourStatus::hsIgnoreHour, "", range.FromDate, range.ToDate, "").DataIn;
  };
  EXPECT_EQ(periodIn(kPeriodDay), 1010100u);  // the day's time of day does not cut it short
  EXPECT_EQ(periodIn(kPeriodWeek), 1010101u);  // week from Monday
  EXPECT_EQ(periodIn(kPeriodMonth), 1010101u);
  // 30000000 + 1010101; the row of 31 December 2023 falls just outside.
  EXPECT_EQ(periodIn(kPeriodYear), 31010101u);
  const TPeriodTotals allTime = DB().GetAllTimeTotals(THourStatus::hsIgnoreHour, "", Date(), "");
  // Adds the 40000000 of 2023 to the year's sum. The lower end of the range stays 0, and the
  // caption shows the date of the earliest usage instead.
  EXPECT_EQ(allTime.Totals.DataIn, 71010101u);
  EXPECT_EQ(allTime.Totals.RangeLo, 0);
  EXPECT_EQ(allTime.Totals.RangeHi, EncodeDate(2024, 3, 5));
  EXPECT_EQ(allTime.Caption, FormatShortDate(EncodeDate(2023, 12, 31)));
}

// The day totals against the status view's own grouping, under tariff tables that take each way
// through the hour test: every hour counted, the same hours on every weekday, hours that differ by
// weekday, a missing hour row, and nothing counted at all.
TEST_F(TUsageFixture, DailyTotalsGiveTheStatusViewsDaysUnderEveryTariffTable) {
  uint64_t amount = 1;
  // The rows reach one day beyond the queried range at both ends, 19 February and 4 March, so a
  // range that is a day too wide shows up.
  for (TDateTime day = EncodeDate(2024, 2, 19); day <= EncodeDate(2024, 3, 4); day = IncDay(day, 1)) {
    for (const int hour : {2, 9, 17, 23}) {
      // The amount goes up before the next line uses it: the first eth0 row gets 1, the first
      // wlan0 row 2000. Growing amounts make a swapped or missing row change the sums.
      AddRow(DateToDbText(day), hour, "eth0", "alice", amount++);
      AddRow(DateToDbText(day), hour, "wlan0", "O'Brien", 1000 * amount);
    }
    AddRow(DateToDbText(day), 12, "old0", "alice", 777);
  }
  AddRow("2024-02-21", 3, "eth0", "O'Brien", 0);  // a counted row of nothing still makes its day
  // The expected result, one "day|in|out" text per day. The names are bound as parameters, so the
  // quote in O'Brien needs no escaping.
  const auto viewDays = [](THourStatus filter, const std::string& user, const std::string& adapter) {
    std::string sql =
        "SELECT DAY, SUM(DATA_IN), SUM(DATA_OUT) FROM USAGE_WITH_STATUS WHERE DAY BETWEEN '2024-02-20' AND "
        "'2024-03-03' AND STATUS ";
    sql += filter == THourStatus::hsOnPeakHour ? "= 'P'" : filter == THourStatus::hsOffPeakHour ? "= 'N'" : "<> 'I'";
    if (!user.empty()) sql += " AND USER_NAME = :USER";
    if (!adapter.empty()) sql += " AND ADAPTER_NAME = :ADAPTER";
    sql += " GROUP BY DAY ORDER BY DAY";
    std::vector<std::string> days;
    // Binding, stepping and reading go through DB() rather than the statement object, so the lock
    // is held from before the statement is prepared until the rows are copied out.
    TSQLiteLock lock(DB());
    TSQLiteStatement statement(DB(), sql);
    // Has to match the condition under which the clause was added above, since otherwise the text
    // has no such parameter.
    if (!user.empty()) DB().BindTextByName("USER", user);
    if (!adapter.empty()) DB().BindTextByName("ADAPTER", adapter);
    while (DB().Step()) days.push_back(DB().GetText(0) + "|" + DB().GetText(1) + "|" + DB().GetText(2));
    statement.Close();
    return days;
  };
  // A description and the SQL that turns the default hour table into this case; an empty text
  // leaves the default.
  const std::pair<const char*, std::string> tables[] = {
      {"the default tariff", ""},
      {"two o'clock ignored on every weekday", "UPDATE HOUR SET STATUS = 'I' WHERE HOUR_DAY = 2"},
      {"an ignored hour on Sundays", "UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 17"},
      {"weekends off-peak", "UPDATE HOUR SET STATUS = 'N' WHERE WEEK_DAY IN (0, 6)"},
      {"no row for Mondays at nine", "DELETE FROM HOUR WHERE WEEK_DAY = 1 AND HOUR_DAY = 9"},
      {"every hour ignored", "UPDATE HOUR SET STATUS = 'I'"},
  };
  const std::pair<std::string, std::string> names[] = {{"", ""}, {"O'Brien", ""}, {"", "wlan0"}, {"alice", "eth0"},
                                                       {"", "old0"}};
  for (const auto& [table, change] : tables) {
    // Every case starts again from the default table. Without this the changes would pile up, and
    // a deleted row would stay missing in the cases after it.
    Exec("DELETE FROM HOUR");
    {
      TSQLiteLock lock(DB());
      TSQLiteTransaction transaction(DB());
      DB().FillHourTable();
      transaction.Commit();
    }
    if (!change.empty()) Exec(change);
    for (const THourStatus filter : {THourStatus::hsIgnoreHour, THourStatus::hsOnPeakHour, THourStatus::hsOffPeakHour})
      for (const auto& [user, adapter] : names) {
        SCOPED_TRACE(std::string(table) + ", hours " + HourStatusToText(filter) + ", user '" + user + "', adapter '" +
                     adapter + "'");
        std::vector<std::string> days;
        // The start is noon, yet the whole of 20 February is expected, as in the view query, which
        // compares dates alone.
        for (const TDayTotals& day : DB().GetDailyTotals(filter, user, EncodeDate(2024, 2, 20) + 0.5,
                                                         EncodeDate(2024, 3, 3), adapter))
          days.push_back(DateToDbText(day.Day) + "|" + std::to_string(day.DataIn) + "|" + std::to_string(day.DataOut));
        // Compares the order too: the view query sorts by day, so the daily totals must come in
        // ascending order.
        EXPECT_EQ(days, viewDays(filter, user, adapter));
      }
  }
}

TEST_F(TUsageFixture, AllTimeTotalsOfAnEmptyDatabaseStartAtDateZero) {
  // With no usage there is no first day to show, so the start is 0 and the caption is date 0 in
  // the usual format.
  const TPeriodTotals allTime = DB().GetAllTimeTotals(THourStatus::hsIgnoreHour, "", Date(), "");
  EXPECT_EQ(allTime.Totals.GetTotal(), 0u);
  EXPECT_EQ(allTime.Totals.Start, 0);
  EXPECT_EQ(allTime.Caption, FormatShortDate(0));
}

TEST_F(TUsageTotalsTest, HourStatusIsCachedUntilInvalidatedOrTheHourChanges) {
  EXPECT_EQ(DB().GetHourStatus(Now()), THourStatus::hsOnPeakHour);  // Tuesday 14:00
  // Writes to the table without telling the cache, which is why the old status is still expected
  // until the explicit invalidation.
  SetHourStatus(2, 14, "N");
  EXPECT_EQ(DB().GetHourStatus(Now()), THourStatus::hsOnPeakHour);  // cached
  DB().InvalidateHourStatus();
  EXPECT_EQ(DB().GetHourStatus(Now()), THourStatus::hsOffPeakHour);

  // The same hour of the next day is a different hour: Wednesday 14:00 is read afresh.
  SetHourStatus(3, 14, "I");
  SetNow(EncodeDateTime(2024, 3, 6, 14, 10, 0));
  EXPECT_EQ(DB().GetHourStatus(Now()), THourStatus::hsIgnoreHour);
  SetNow(EncodeDateTime(2024, 3, 6, 15, 0, 0));
  // Also leaves "peak" in the cache, the value the failing read below falls back on.
  EXPECT_EQ(DB().GetHourStatus(Now()), THourStatus::hsOnPeakHour);

  // A failing read is reported once; the rest of that hour keeps the status read before it.
  Exec("ALTER TABLE HOUR RENAME TO HOUR_GONE");
  // A new hour forces a read, which now meets the renamed table. Within the cached hour the error
  // would not show.
  SetNow(EncodeDateTime(2024, 3, 6, 16, 0, 0));
  EXPECT_THROW((void)DB().GetHourStatus(Now()), ESQLiteException);
  EXPECT_EQ(DB().GetHourStatus(Now()), THourStatus::hsOnPeakHour);
  // The exception must not leave the database locked.
  EXPECT_EQ(DB().LockCount(), 0);
}

// Workers ask for two hours of different tariffs at once while the main thread invalidates the
// cache: each must get the status of the hour it asked for, and the totals of its own window.
TEST_F(TUsageTotalsTest, HourStatusAndTotalsAreRightFromSeveralThreadsAtOnce) {
  const TDateTime peak = EncodeDateTime(2024, 3, 5, 14, 30, 0);
  const TDateTime offPeak = EncodeDateTime(2024, 3, 5, 3, 30, 0);
  TBrimletDB& db = DB();
  // The threads count mismatches here, and the main thread checks the sum once after joining them.
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] {
      // Even workers ask for the peak hour and a window of one hour, odd ones for the off-peak
      // hour and two hours. Mixed-up answers are therefore noticed: 1000000 against 10000 +
      // 1000000 = 1010000.
      const bool isPeak = i % 2 == 0;
      for (int n = 0; n < 1000; ++n) {
        if (db.GetHourStatus(isPeak ? peak : offPeak) !=
            (isPeak ? THourStatus::hsOnPeakHour : THourStatus::hsOffPeakHour))
          ++wrong;
        const uint64_t in = db.GetSlidingWindowTotals(THourStatus::hsIgnoreHour, "", peak, isPeak ? 1 : 2, "").DataIn;
        if (in != (isPeak ? 1000000u : 1010000u)) ++wrong;
      }
    });
  std::thread invalidator([&] {
    while (!done) db.InvalidateHourStatus();
  });
  for (auto& worker : workers) worker.join();
  // Set after the workers have ended, so the cache is being invalidated during their whole run,
  // and before the join, as the invalidator would otherwise never stop.
  done = true;
  invalidator.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(db.LockCount(), 0);
}

TEST_F(TUsageTotalsTest, ProcessUsageListsApplicationsLargestFirst) {
  // The two rows for this program belong to different users and are merged when no user is given:
  // 1 + 1000 = 1001 in and 2 + 2000 = 2002 out. Monday's program stays out of the Tuesday range.
  AddProcessRow("2024-03-05", 10, "alice", "/usr/bin/small", "Small", false, 1, 2);
  AddProcessRow("2024-03-05", 11, "alice", "/usr/bin/big", "Big \"one\"", true, 500, 600);
  AddProcessRow("2024-03-05", 12, "O'Brien", "/usr/bin/small", "Small", false, 1000, 2000);
  AddProcessRow("2024-03-04", 1, "alice", "/usr/bin/old", "Old", false, 7, 7);
  const TDateTime tuesday = EncodeDate(2024, 3, 5);

  const auto items = DB().GetProcessUsage(THourStatus::hsIgnoreHour, "", tuesday, tuesday, "");
  // Ends the test on a wrong count, since the lines below index both elements.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].FileName, "/usr/bin/small");
  EXPECT_EQ(items[0].FileDesc, "Small");
  EXPECT_EQ(items[0].DataIn, 1001u);
  EXPECT_EQ(items[0].DataOut, 2002u);
  EXPECT_FALSE(items[0].Excluded);
  EXPECT_EQ(items[1].FileName, "/usr/bin/big");
  EXPECT_EQ(items[1].FileDesc, "Big \"one\"");
  EXPECT_TRUE(items[1].Excluded);

  // For alice alone the order turns round: her 500 and 600 for the big program outweigh 1 and 2
  // for the small one. The adapter name "apps" lets the rows through just as an empty one does.
  const auto mine = DB().GetProcessUsage(THourStatus::hsIgnoreHour, "alice", tuesday, tuesday, "apps");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].FileName, "/usr/bin/big");
  EXPECT_EQ(mine[1].DataIn, 1u);
  // Application usage isn't listed under a network adapter such as eth0, so that filter gives an
  // empty list.
  EXPECT_TRUE(DB().GetProcessUsage(THourStatus::hsIgnoreHour, "", tuesday, tuesday, "eth0").empty());
  // Tuesday's three process rows are at 10, 11 and 12 o'clock, none of them off-peak hours.
  EXPECT_TRUE(DB().GetProcessUsage(THourStatus::hsOffPeakHour, "", tuesday, tuesday, "").empty());
}

}  // namespace
