/*
 * Turns stored usage into the rows, pane figures and captions of the report window, and carries
 * out its reset, exclusion, backup and restore. The period pages start from daily totals: ReadDays
 * drops the empty days, then DayRows makes one row per day or PerPeriod folds the days into longer
 * periods. Days and Hours share ChildSums, which builds one grouped query and runs it under the
 * database lock. FSince keeps the totals up to yesterday between calls, so the methods that
 * rewrite past usage clear it first.
 */
#include "GUI.UsageReportData.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <unistd.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"

namespace {

std::string Tr(std::string_view text) { return Language().Translate(text); }

// True only when the range runs from the 1st to the last day of one month. 1 to 29 February 2024
// passes; 15 January to 14 February fails on the first test.
bool IsWholeMonth(TDateTime from, TDateTime to) {
  const TDateTime first = DateOf(from);
  const TDateTime last = DateOf(to);
  return DayOf(first) == 1 && MonthOf(first) == MonthOf(last) && YearOf(first) == YearOf(last) &&
         DayOf(last) == DaysInMonth(YearOf(last), MonthOf(last));
}

// A month gets the short form only if it is a calendar month. When months start on the 15th, the
// same kind reads "Jan 15, 2024 - Feb 14, 2024", since "Jan 2024" would hide the February days.
std::string PeriodCaption(uint8_t kind, TDateTime from, TDateTime to) {
  if (kind == kPeriodYear) return std::to_string(YearOf(from));
  if (kind == kPeriodMonth && IsWholeMonth(from, to)) return FormatDatePattern(from, "%b %Y");
  return FormatDatePattern(from, "%b %d, %Y") + " - " + FormatDatePattern(to, "%b %d, %Y");
}

std::string PeriodChartLabel(uint8_t kind, TDateTime from) {
  if (kind == kPeriodYear) return std::to_string(YearOf(from));
  if (kind == kPeriodMonth) return FormatDatePattern(from, "%b %Y");
  return FormatDatePattern(from, "%d %b");
}

// Adds the bytes to this process's entry in the tracker, creating the entry if the tracker has
// none yet. The tracker lock is held to the end because the references below point into its
// dictionary.
void BookOwnTraffic(uint64_t bytesIn, uint64_t bytesOut) {
  const TProcessTrackLock lock(ProcessTracker());
  const auto pid = static_cast<uint32_t>(getpid());
  std::unique_ptr<TProcessItem>& process = lock.Dict()[pid];
  if (!process) {
    process = std::make_unique<TProcessItem>();
    process->Description = "Brimlet";
    std::error_code error;
    // The error_code overload does not throw: if the link cannot be read, the path stays empty and
    // the traffic is still booked.
    process->Path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    process->PID = pid;
  }
  // Key 0 holds one connection without real endpoints, so repeated bookings add up there instead
  // of creating new entries.
  std::unique_ptr<TConnectionItem>& connection = process->Connections[0];
  if (!connection) connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
  connection->AddTraffic(static_cast<int64_t>(bytesIn), static_cast<int64_t>(bytesOut));
}

}  // namespace

std::string FormatDatePattern(TDateTime date, const char* pattern) {
  const tm parts = DateTimeToTm(date);
  char text[64];
  // strftime returns 0 when the result does not fit the 64 bytes and leaves the buffer undefined.
  // Building the string from the length then gives an empty text.
  const size_t length = std::strftime(text, sizeof text, pattern, &parts);
  return {text, length};
}

// The added conditions start with AND, so the text must already have a WHERE clause. Call
// BindFilter with the same filter once the statement is prepared, or the placeholders stay
// unbound.
void AppendFilter(std::string& sql, const TUsageFilter& filter) {
  switch (filter.Status) {
    case THourStatus::hsOnPeakHour: sql += "\nAND STATUS = 'P'"; break;
    case THourStatus::hsOffPeakHour: sql += "\nAND STATUS = 'N'"; break;
    // Both peak and off-peak hours count here; only rows marked 'I' are left out.
    case THourStatus::hsIgnoreHour: sql += "\nAND STATUS <> 'I'"; break;
  }
  // Names are bound, never pasted into the text.
  if (!filter.User.empty()) sql += "\nAND USER_NAME = :USER_NAME";
  if (!filter.Adapter.empty()) sql += "\nAND ADAPTER_NAME = :ADAPTER_NAME";
}

// Repeats the emptiness tests of AppendFilter, so a name is bound exactly when its placeholder is
// in the text. Change the two together.
void BindFilter(TBrimletDB& db, const TUsageFilter& filter) {
  if (!filter.User.empty()) db.BindTextByName("USER_NAME", filter.User);
  if (!filter.Adapter.empty()) db.BindTextByName("ADAPTER_NAME", filter.Adapter);
}

std::string TUsageReportData::DayCaption(TDateTime day) const { return FormatterOf(FSettings).FormatDate(true, day); }

std::vector<TDayTotals> TUsageReportData::ReadDays(const TUsageFilter& filter, TDateTime lo, TDateTime hi) const {
  std::vector<TDayTotals> days = FDB.GetDailyTotals(filter.Status, filter.User, lo, hi, filter.Adapter);
  std::erase_if(days, [](const TDayTotals& day) { return day.DataIn + day.DataOut == 0; });
  return days;
}

std::vector<TUsageRow> TUsageReportData::DayRows(const TUsageFilter& filter, TDateTime lo, TDateTime hi) const {
  const std::vector<TDayTotals> days = ReadDays(filter, lo, hi);
  std::vector<TUsageRow> rows;
  rows.reserve(days.size());
  for (const TDayTotals& day : days)
    rows.push_back({DayCaption(day.Day), FormatDatePattern(day.Day, "%d %b"),
                    {day.Day, day.Day, day.Day, day.Day, day.DataIn, day.DataOut}});
  return rows;
}

std::vector<TUsageRow> TUsageReportData::PerDay(const TUsageFilter& filter) const {
  return DayRows(filter, 0, DateOf(Now()));
}

// Folds daily totals into periods in one pass. This needs the days in ascending order, as a day is
// compared only with the end of the current period. With weeks starting on Monday, 3, 5 and 9
// January 2024 give two rows: the first covers 1 to 7 January with Start 3 and Finish 5, and the
// 9th opens the next.
std::vector<TUsageRow> TUsageReportData::PerPeriod(uint8_t kind, const TUsageFilter& filter) const {
  std::vector<TUsageRow> rows;
  TPeriodRange period;
  TUsageRow* row = nullptr;
  for (const TDayTotals& day : ReadDays(filter, 0, DateOf(Now()))) {
    if (row == nullptr || day.Day > DateOf(period.ToDate)) {
      period = GetPeriodRange(kind, day.Day, FSettings.WeekStartsOn, FSettings.MonthStartsOn);
      // Growing the vector may move its elements, but the pointer is replaced at that same moment,
      // so it never refers to an old position.
      row = &rows.emplace_back();
      row->Caption = PeriodCaption(kind, period.FromDate, period.ToDate);
      row->ChartLabel = PeriodChartLabel(kind, period.FromDate);
      // The range is the full period, while Start and Finish are the first and last days in it
      // that had traffic.
      row->Item.RangeLo = DateOf(period.FromDate);
      row->Item.RangeHi = DateOf(period.ToDate);
      row->Item.Start = day.Day;
    }
    row->Item.Finish = day.Day;
    row->Item.Add(day.DataIn, day.DataOut);
  }
  return rows;
}

std::vector<TUsageRow> TUsageReportData::Custom(const TUsageFilter& filter, TDateTime lo, TDateTime hi) const {
  // A reversed range gives no rows; equal dates give that single day.
  if (DateOf(hi) < DateOf(lo)) return {};
  return DayRows(filter, DateOf(lo), DateOf(hi));
}

// Sums usage per hour of one day or per day of a range, latest first, for one application if
// fileName is given. With byHour set, only lo is used and hi is ignored. Groups without traffic
// are skipped.
std::vector<TUsageReportData::TChildSums> TUsageReportData::ChildSums(const TUsageFilter& filter, TDateTime lo,
                                                                       TDateTime hi, bool byHour,
                                                                       const std::string* fileName) const {
  // The key is one of two fixed words, so it can be joined into the text; values from outside go
  // through placeholders.
  const std::string key = byHour ? "HOUR" : "DAY";
  std::string sql = "SELECT " + key + ", SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT\nFROM ";
  sql += fileName != nullptr ? "PROCESS_USAGE_WITH_STATUS" : "USAGE_WITH_STATUS";
  sql += byHour ? "\nWHERE DAY = :DAY" : "\nWHERE DAY BETWEEN :DAY_LO AND :DAY_HI";
  if (fileName != nullptr) sql += "\nAND FILE_NAME = :FILE_NAME";
  AppendFilter(sql, filter);
  sql += "\nGROUP BY " + key + "\nORDER BY " + key + " DESC";
  std::vector<TChildSums> sums;
  // Binding and stepping go through the shared database object rather than the statement, so the
  // lock has to be taken before the statement is prepared and kept until the rows are read.
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, sql);
  if (byHour) {
    FDB.BindDateByName("DAY", lo);
  } else {
    FDB.BindDateByName("DAY_LO", lo);
    FDB.BindDateByName("DAY_HI", hi);
  }
  if (fileName != nullptr) FDB.BindTextByName("FILE_NAME", *fileName);
  BindFilter(FDB, filter);
  while (FDB.Step()) {
    const uint64_t dataIn = static_cast<uint64_t>(FDB.GetInt64(1));
    const uint64_t dataOut = static_cast<uint64_t>(FDB.GetInt64(2));
    if (dataIn + dataOut == 0) continue;
    if (byHour)
      sums.push_back({lo, FDB.GetInt(0), dataIn, dataOut});
    else
      sums.push_back({FDB.GetDate(0), 0, dataIn, dataOut});
  }
  statement.Close();
  return sums;
}

std::vector<TUsageRow> TUsageReportData::Days(const TUsageFilter& filter, TDateTime lo, TDateTime hi,
                                              const std::string* fileName) const {
  std::vector<TUsageRow> rows;
  for (const TChildSums& sums : ChildSums(filter, lo, hi, false, fileName))
    rows.push_back({DayCaption(sums.Day), {}, {sums.Day, sums.Day, sums.Day, sums.Day, sums.DataIn, sums.DataOut}});
  return rows;
}

std::vector<TUsageRow> TUsageReportData::Hours(const TUsageFilter& filter, TDateTime day,
                                               const std::string* fileName) const {
  // One row per hour: the per-adapter and per-user rows of the hour are summed.
  std::vector<TUsageRow> rows;
  const TDateTime date = DateOf(day);
  for (const TChildSums& sums : ChildSums(filter, day, day, true, fileName)) {
    // An hour is shown from its first to its last minute: hour 14 becomes 14:00 to 14:59 of that
    // date.
    const TUsageItem item{date + EncodeTime(sums.Hour, 0, 0), date + EncodeTime(sums.Hour, 59, 0), day, day,
                          sums.DataIn, sums.DataOut};
    rows.push_back({item.GetTimeRangeText(), {}, item});
  }
  return rows;
}

// Times of day are cut off at both ends, so the first and last days count in full.
std::vector<TProcessUsageItem> TUsageReportData::Applications(const TUsageFilter& filter, TDateTime lo,
                                                              TDateTime hi) const {
  return FDB.GetProcessUsage(filter.Status, filter.User, DateOf(lo), DateOf(hi), filter.Adapter);
}

TPeriodRange TUsageReportData::PeriodOf(int index) const {
  // The check comes before the cast to uint8_t, which would turn -1 into 255. An index out of
  // range gives a default range.
  if (index < 0 || index > kPeriodYear) return {};
  return GetPeriodRange(static_cast<uint8_t>(index), Now(), FSettings.WeekStartsOn, FSettings.MonthStartsOn);
}

// The first row is this computer, followed by one row per peer with usage in the period. The
// page's hour, user and adapter filters do not apply: the own totals are read with empty names and
// hsIgnoreHour.
std::vector<TUsageRow> TUsageReportData::Computers(int periodIndex) const {
  const TPeriodRange period = PeriodOf(periodIndex);
  std::vector<TUsageRow> rows;
  const std::string self = Tr("This Computer");
  rows.push_back({self, self, FDB.GetUsageTotals(THourStatus::hsIgnoreHour, "", period.FromDate, period.ToDate, "")});
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(
      FDB,
      "SELECT (SELECT NAME FROM PEER WHERE ID = PEER_ID) AS NAME, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT "
      "FROM PEER_USAGE WHERE DAY BETWEEN :DATE_LO AND :DATE_HI GROUP BY PEER_ID");
  FDB.BindDateByName("DATE_LO", period.FromDate);
  FDB.BindDateByName("DATE_HI", period.ToDate);
  while (FDB.Step()) {
    TUsageRow& row = rows.emplace_back();
    row.Caption = FDB.GetTextByName("NAME");
    row.ChartLabel = row.Caption.find(' ') != std::string::npos ? row.Caption : row.Caption.substr(0, 5);
    row.Item.RangeLo = period.FromDate;
    row.Item.RangeHi = period.ToDate;
    row.Item.DataIn = static_cast<uint64_t>(FDB.GetInt64ByName("DATA_IN"));
    row.Item.DataOut = static_cast<uint64_t>(FDB.GetInt64ByName("DATA_OUT"));
  }
  statement.Close();
  return rows;
}

TPaneFigures TUsageReportData::Pane(uint8_t mode, const TUsageFilter& filter, const TUsageItem& session) const {
  TPaneFigures figures;
  const TDateTime now = Now();
  switch (mode) {
    case pmToday:
    case pmThisWeek:
    case pmThisMonth:
    case pmThisYear: {
      static constexpr uint8_t kKinds[] = {kPeriodDay, kPeriodWeek, kPeriodMonth, kPeriodYear};
      // The mode indexes kKinds directly, so the four modes above must keep the values 0 to 3 in
      // this order.
      const TPeriodRange range =
          GetPeriodRange(kKinds[mode], now, FSettings.WeekStartsOn, FSettings.MonthStartsOn);
      figures.SubCaption = range.Caption;
      figures.Item = FDB.GetUsageTotals(filter.Status, filter.User, range.FromDate, range.ToDate, filter.Adapter);
      break;
    }
    case pmLastHours:
      figures.Item =
          FDB.GetSlidingWindowTotals(filter.Status, filter.User, now, FSettings.SlidingWindowHours, filter.Adapter);
      break;
    case pmSince: {
      const TDateTime today = DateOf(now);
      // Usage before today is summed once and reused until the date or the filter changes; only
      // today's totals are read each time. After midnight the stored date no longer matches, so
      // the day just ended moves into the cached part.
      if (!FSince || FSince->Today != today || !(FSince->Filter == filter))
        FSince = TSinceCache{filter, today,
                             FDB.GetUsageTotals(filter.Status, filter.User, 0, IncDay(today, -1), filter.Adapter)};
      const TUsageItem todays = FDB.GetUsageTotals(filter.Status, filter.User, today, today, filter.Adapter);
      TUsageItem& item = figures.Item;
      item = FSince->Before;
      item.RangeHi = today;
      item.AddItem(todays);
      // Start is 0 when there was no usage before today; the first day then comes from today's
      // totals. Finish moves on only if today has usage, otherwise the earlier last day stands.
      if (item.Start == 0) item.Start = todays.Start;
      if (todays.Finish != 0) item.Finish = todays.Finish;
      // No data has no first day: day 0 would read as 30 December 1899.
      if (item.Start != 0) figures.SubCaption = FormatShortDate(item.Start);
      break;
    }
    // The session figures come from the caller and are shown as they are; the filter has no effect
    // on them.
    case pmSession: figures.Item.AddItem(session); break;
    default: break;
  }
  return figures;
}

std::string TUsageReportData::PaneHeading(uint8_t mode, int hours) {
  std::string text;
  switch (mode) {
    case pmThisWeek: text = Tr("This Week"); break;
    case pmThisMonth: text = Tr("This Month"); break;
    case pmThisYear: text = Tr("This Year"); break;
    case pmLastHours: {
      text = Tr("Last %d hours");
      // The number is put in after translation, so each language can place it where it likes: 24
      // gives "Last 24 hours". A translation without the mark is left unchanged.
      const size_t at = text.find("%d");
      if (at != std::string::npos) text.replace(at, 2, std::to_string(hours));
      break;
    }
    case pmSince: text = Tr("Since"); break;
    case pmSession: text = Tr("Current session"); break;
    default: text = Tr("Today"); break;
  }
  return text + " \u25BC";
}

std::string TUsageReportData::Caption(const std::string& userCaption, const std::string& adapterFilter,
                                      const std::string& adapterCaption) {
  std::string caption = Tr("Usage Report for") + " " + userCaption;
  // The test is on the filter, not its caption, so the brackets appear only when one adapter is
  // selected.
  if (!adapterFilter.empty()) caption += " [" + adapterCaption + "]";
  return caption;
}

std::vector<std::string> TUsageReportData::Users() const {
  std::vector<std::string> users;
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT NAME FROM USER ORDER BY NAME");
  while (FDB.Step()) users.push_back(FDB.GetText(0));
  statement.Close();
  return users;
}

// Clears the usage of one user, or of all users if the name is empty, and can start again from
// given amounts. The adapters are reset in either case. Amounts set as pending below must be in
// place before the final Save.
void TUsageReportData::Reset(TAdapterList& adapters, const std::string& user, uint64_t bytesIn, uint64_t bytesOut) {
  FSince.reset();
  adapters.ResetAll();
  {
    TSQLiteLock lock(FDB);
    if (user.empty()) {
      FDB.Exec("DELETE FROM USER");
    } else {
      TSQLiteStatement statement(FDB, "DELETE FROM USER WHERE NAME = :NAME");
      FDB.BindTextByName("NAME", user);
      FDB.ExecPrepared();
      statement.Close();
    }
    // One non-zero amount is enough. Only the first active adapter takes them, as the loop stops
    // there; giving them to several would count them more than once. With no active adapter they
    // are dropped.
    if (bytesIn != 0 || bytesOut != 0) {
      for (auto& item : adapters) {
        if (!item->Active()) continue;
        item->SetPending(static_cast<int64_t>(bytesIn), static_cast<int64_t>(bytesOut));
        // Booked as the program's own traffic, so the next save stores them as its usage.
        if (item->Kind == TAdapterKind::akApplications) BookOwnTraffic(bytesIn, bytesOut);
        break;
      }
    }
  }
  adapters.Save();
}

// Changes the application's flag and recalculates the stored totals in one transaction, so the
// flag and the totals are committed together.
void TUsageReportData::SetExcluded(const std::string& fileName, bool excluded) {
  FSince.reset();
  TSQLiteLock lock(FDB);
  TSQLiteTransaction transaction(FDB);
  {
    TSQLiteStatement statement(FDB, "UPDATE PROCESS SET EXCLUDED = :EXCLUDED WHERE FILE_NAME = :FILE_NAME");
    FDB.BindBoolByName("EXCLUDED", excluded);
    FDB.BindTextByName("FILE_NAME", fileName);
    FDB.ExecPrepared();
    statement.Close();
  }
  // Totals are rebuilt from the per-process rows, so excluding and including again gives the old
  // figures. With applications of 70 and 30 bytes, excluding the second leaves 70; excluding both
  // leaves 0, because IFNULL replaces the NULL of an empty sum. The final EXISTS spares usage
  // without per-process rows, which would otherwise become 0.
  FDB.Exec(
      "UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(DATA_IN), 0) FROM PROCESS_USAGE JOIN PROCESS ON "
      "PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0), DATA_OUT = (SELECT "
      "IFNULL(SUM(DATA_OUT), 0) FROM PROCESS_USAGE JOIN PROCESS ON PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE "
      "USAGE_ID = USAGE.ID AND EXCLUDED = 0) WHERE EXISTS (SELECT * FROM PROCESS_USAGE WHERE USAGE_ID = USAGE.ID)");
  transaction.Commit();
}

void TUsageReportData::Backup(const std::string& fileName) {
  // The lock is held for the whole copy, so other holders of this lock cannot change the database
  // midway.
  TSQLiteLock lock(FDB);
  FDB.BackupTo(fileName, true);
}

void TUsageReportData::Restore(const std::string& fileName, TAdapterList& adapters, const TSystemTraits& traits) {
  {
    TSQLiteLock lock(FDB);
    // Pending usage goes to the database being replaced, so a refused file loses none of it.
    adapters.Save();
    // Cleared before the file is replaced, because the cached totals belong to the old database.
    // If RestoreFrom raises, the cost is one fresh query, and the reloads below are skipped, so
    // adapters and settings in memory stay as they were.
    FSince.reset();
    FDB.RestoreFrom(fileName);
  }
  // The registry's rows and the settings now come from the restored file; the next minute's save
  // writes into it rather than recreating the old state.
  adapters.Load();
  FSettings.Load(FDB, traits);
  FDB.InvalidateHourStatus();
}
