// The read side of the usage database: tariff status of the current hour and the usage totals.
#include "Core.DB.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const char* FilterLine(THourStatus filter) {
  switch (filter) {
    case THourStatus::hsOnPeakHour: return "AND STATUS = 'P'";
    case THourStatus::hsOffPeakHour: return "AND STATUS = 'N'";
    case THourStatus::hsIgnoreHour: break;
  }
  return "AND STATUS <> 'I'";
}

constexpr const char* kTotalsColumns =
    "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
    "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
    "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
    "COALESCE(MAX(DAY), 0) AS DAY_HI\n";

// The tariff, user and adapter lines. Names are bound (":USER_NAME", ":ADAPTER_NAME"), never
// pasted into the text, so no name can change what the statement does.
std::string FilterLines(THourStatus filter, const std::string& user, const std::string& adapter) {
  std::string lines = FilterLine(filter);
  if (!user.empty()) lines += "\nAND USER_NAME = :USER_NAME";
  if (!adapter.empty()) lines += "\nAND ADAPTER_NAME = :ADAPTER_NAME";
  return lines;
}

void BindNames(TSQLiteDB& db, const std::string& user, const std::string& adapter) {
  if (!user.empty()) db.BindTextByName("USER_NAME", user);
  if (!adapter.empty()) db.BindTextByName("ADAPTER_NAME", adapter);
}

// Reads the one row of a totals statement into totals; the range fields stay as they are.
void ReadTotals(TSQLiteDB& db, TUsageItem& totals) {
  if (!db.Step()) return;
  totals.Start = db.GetDateByName("DAY_LO");
  totals.Finish = db.GetDateByName("DAY_HI");
  totals.DataIn = static_cast<uint64_t>(db.GetInt64ByName("DATA_IN"));
  totals.DataOut = static_cast<uint64_t>(db.GetInt64ByName("DATA_OUT"));
}

constexpr uint32_t kEveryHour = (1u << 24) - 1;

// The hours that filter counts: one mask of hours (bit 0 is midnight) per weekday (0 is Sunday).
std::array<uint32_t, 7> CountedHours(TSQLiteDB& db, THourStatus filter) {
  std::array<uint32_t, 7> hours{};
  TSQLiteStatement statement(db, std::string("SELECT WEEK_DAY, HOUR_DAY FROM HOUR WHERE 1\n") + FilterLine(filter));
  while (db.Step()) {
    const int weekDay = db.GetInt(0);
    const int hour = db.GetInt(1);
    if (weekDay >= 0 && weekDay < 7 && hour >= 0 && hour < 24) hours[weekDay] |= 1u << hour;
  }
  statement.Close();
  return hours;
}

}  // namespace

THourStatus TBrimletDB::GetHourStatus(TDateTime now) {
  const int64_t hourKey = DayNumber(now) * 24 + HourOf(now);
  uint64_t generation = 0;
  {
    std::lock_guard cacheLock(FHourLock);
    if (hourKey == FCachedHour) return FCachedStatus;
    generation = FHourGeneration;
  }
  // The query runs outside FHourLock: the database lock may be held by a caller for long, and
  // a caller holding it may call here.
  std::string status;
  try {
    TSQLiteLock lock(*this);
    TSQLiteStatement statement(*this,
                               "SELECT STATUS FROM HOUR WHERE\nWEEK_DAY = :WEEK_DAY AND\nHOUR_DAY = :HOUR_DAY");
    BindIntByName("WEEK_DAY", DayOfWeek(now) - 1);
    BindIntByName("HOUR_DAY", HourOf(now));
    status = Step() ? GetTextByName("STATUS") : std::string();
    statement.Close();
  } catch (...) {
    // A failing read is reported once; the rest of the hour keeps the status read before it.
    std::lock_guard cacheLock(FHourLock);
    if (generation == FHourGeneration) FCachedHour = hourKey;
    throw;
  }
  const THourStatus result = HourStatusFromText(status);
  std::lock_guard cacheLock(FHourLock);
  if (generation == FHourGeneration) {
    FCachedHour = hourKey;
    FCachedStatus = result;
  }
  return result;
}

// The rows of USAGE_WITH_STATUS, read from the tables: the view matches every row with its hour by
// the weekday of its text, which over years of rows costs more than the sums. Here the weekday is
// taken once per day (or per day and hour), and the hour test is a mask.
std::vector<TDayTotals> TBrimletDB::GetDailyTotals(THourStatus filter, const std::string& user, TDateTime fromDate,
                                                   TDateTime toDate, const std::string& adapter) {
  std::vector<TDayTotals> days;
  TSQLiteLock lock(*this);
  const std::array<uint32_t, 7> hours = CountedHours(*this, filter);
  // When every weekday counts the same hours, the hour alone decides and whole days are summed;
  // otherwise the days come by the hour and each is weighed by its weekday's mask.
  const bool sameEveryDay =
      std::all_of(hours.begin(), hours.end(), [&](uint32_t mask) { return mask == hours[0]; });
  if (sameEveryDay && hours[0] == 0) return days;
  std::string sql = "SELECT DAY, strftime('%w', DAY) AS WEEK_DAY, ";
  sql += sameEveryDay ? "0 AS HOUR" : "HOUR";
  sql +=
      ", SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT\n"
      "FROM USAGE\n"
      "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n"
      // The unary pluses keep the planner on the day index, so that the groups stream in order.
      "AND +ADAPTER_ID IN (SELECT ID FROM ADAPTER WHERE ACTIVE = 1";
  if (!adapter.empty()) sql += " AND NAME = :ADAPTER_NAME";
  sql += ")\nAND +USER_ID IN (SELECT ID FROM USER";
  if (!user.empty()) sql += " WHERE NAME = :USER_NAME";
  sql += ")";
  if (sameEveryDay && hours[0] != kEveryHour) sql += "\nAND (:HOURS >> HOUR) & 1";
  sql += sameEveryDay ? "\nGROUP BY DAY\nORDER BY DAY" : "\nGROUP BY DAY, HOUR\nORDER BY DAY, HOUR";
  TSQLiteStatement statement(*this, sql);
  BindDateByName("DAY_LO", fromDate);
  BindDateByName("DAY_HI", toDate);
  BindNames(*this, user, adapter);
  if (sameEveryDay && hours[0] != kEveryHour) BindIntByName("HOURS", static_cast<int32_t>(hours[0]));
  std::string dayText;
  TDateTime day = 0;
  while (Step()) {
    // A day that is not a date has no weekday, so no tariff hour, as in the view.
    if (IsNull(1)) continue;
    if (!sameEveryDay) {
      const int weekDay = GetInt(1);
      const int hour = GetInt(2);
      if (weekDay < 0 || weekDay > 6 || hour < 0 || hour > 23 || (hours[weekDay] >> hour & 1) == 0) continue;
    }
    if (std::string text = GetText(0); days.empty() || text != dayText) {
      dayText = std::move(text);
      day = std::trunc(ParseDBDateTime(dayText));
    }
    if (days.empty() || days.back().Day != day) days.push_back({day, 0, 0});
    days.back().DataIn += static_cast<uint64_t>(GetInt64(3));
    days.back().DataOut += static_cast<uint64_t>(GetInt64(4));
  }
  statement.Close();
  return days;
}

TUsageItem TBrimletDB::GetUsageTotals(THourStatus filter, const std::string& user, TDateTime fromDate,
                                      TDateTime toDate, const std::string& adapter) {
  TUsageItem totals;
  totals.RangeLo = fromDate;
  totals.RangeHi = toDate;
  const std::vector<TDayTotals> days = GetDailyTotals(filter, user, fromDate, toDate, adapter);
  if (days.empty()) return totals;
  totals.Start = days.front().Day;
  totals.Finish = days.back().Day;
  for (const TDayTotals& each : days) totals.Add(each.DataIn, each.DataOut);
  return totals;
}

TPeriodTotals TBrimletDB::GetAllTimeTotals(THourStatus filter, const std::string& user, TDateTime today,
                                           const std::string& adapter) {
  TPeriodTotals result;
  result.Totals = GetUsageTotals(filter, user, 0, today, adapter);
  result.Caption = FormatShortDate(result.Totals.Start);
  return result;
}

TUsageItem TBrimletDB::GetSlidingWindowTotals(THourStatus filter, const std::string& user, TDateTime now, int hours,
                                              const std::string& adapter) {
  // The window is measured from the caller's clock rather than SQLite's 'now', so that it agrees
  // with the rest of the program; the DAY bounds only let the day index narrow the rows the test
  // looks at.
  TUsageItem totals;
  TSQLiteLock lock(*this);
  TSQLiteStatement statement(*this, std::string("SELECT\n") + kTotalsColumns +
                                        "FROM USAGE_WITH_STATUS\n"
                                        "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI AND\n"
                                        "(\n"
                                        "julianday(:NOW)\n"
                                        " - \n"
                                        "julianday(datetime(day, '+' || hour || ' hour'))\n"
                                        ") * 24 BETWEEN 0 AND :HOURS\n" +
                                        FilterLines(filter, user, adapter));
  BindDateByName("DAY_LO", IncHour(now, -std::max(hours, 0) - 1));
  BindDateByName("DAY_HI", now);
  BindDateTimeByName("NOW", now);
  BindDoubleByName("HOURS", hours);
  BindNames(*this, user, adapter);
  ReadTotals(*this, totals);
  statement.Close();
  return totals;
}

std::vector<TProcessUsageItem> TBrimletDB::GetProcessUsage(THourStatus filter, const std::string& user,
                                                           TDateTime fromDate, TDateTime toDate,
                                                           const std::string& adapter) {
  std::vector<TProcessUsageItem> items;
  TSQLiteLock lock(*this);
  TSQLiteStatement statement(*this, std::string("SELECT FILE_NAME, FILE_DESC, EXCLUDED, \n") +
                                        "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
                                        "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
                                        "COALESCE(SUM(DATA_IN + DATA_OUT), 0) AS DATA_BOTH,\n"
                                        "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
                                        "COALESCE(MAX(DAY), 0) AS DAY_HI\n"
                                        "FROM PROCESS_USAGE_WITH_STATUS\n"
                                        "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n" +
                                        FilterLines(filter, user, adapter) +
                                        "\nGROUP BY PROCESS_ID\n"
                                        "ORDER BY DATA_BOTH DESC");
  BindDateByName("DAY_LO", fromDate);
  BindDateByName("DAY_HI", toDate);
  BindNames(*this, user, adapter);
  const int fileName = ColumnIndex("FILE_NAME");
  const int fileDesc = ColumnIndex("FILE_DESC");
  const int excluded = ColumnIndex("EXCLUDED");
  const int dataIn = ColumnIndex("DATA_IN");
  const int dataOut = ColumnIndex("DATA_OUT");
  while (Step()) {
    TProcessUsageItem& item = items.emplace_back();
    item.FileName = GetText(fileName);
    item.FileDesc = GetText(fileDesc);
    item.Excluded = GetBool(excluded);
    item.DataIn = static_cast<uint64_t>(GetInt64(dataIn));
    item.DataOut = static_cast<uint64_t>(GetInt64(dataOut));
  }
  statement.Close();
  return items;
}
