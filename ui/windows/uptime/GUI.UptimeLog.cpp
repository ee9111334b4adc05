/*
 * Turns the hourly ping rows of UPTIME and the outage rows of DOWNTIME into lists, export tables
 * and cell texts. The readers and writers follow one pattern: take the lock, open a statement,
 * bind the day if there is one, step through the rows, close. Rows are stepped and read through
 * FDB rather than the statement object, so the lock has to span the whole loop. The cell text and
 * compare functions work on items already read and never touch the database, and the status text
 * comes from the monitor alone.
 */
#include "GUI.UptimeLog.h"

#include <cmath>

#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Uptime.h"
#include "General.SQLiteDB.h"
#include "Reporting.Base.h"

namespace {

// Each upper limit belongs to the next lower score, except the last: 19 ms gives 5, 20 ms gives 4,
// 150 ms still gives 2 and 151 ms gives 1. A negative ping counts as the worst.
int PingScore(int32_t ms) {
  if (ms < 0 || ms > 150) return 1;
  if (ms < 20) return 5;
  if (ms < 50) return 4;
  if (ms < 100) return 3;
  return 2;
}

// Rates a day's summed outage time: 0 to 29 seconds give 5, 599 gives 2, and 600 or more gives 1,
// as does a negative sum.
int DowntimeScore(int32_t seconds) {
  if (seconds < 0 || seconds >= 600) return 1;
  if (seconds < 30) return 5;
  if (seconds < 120) return 4;
  if (seconds < 300) return 3;
  return 2;
}

template <typename T>
int Compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::string Ms(int64_t value) { return std::to_string(value) + " " + Language().Translate("ms"); }

std::string HourText(int hour) { return FormatShortTime(hour * kOneHour); }

// The nearest whole number, halves to even.
int64_t RoundedMean(int64_t total, int64_t count) {
  // Checked before dividing, because 0.0 / 0.0 is not a number and converting that to an integer
  // is undefined.
  if (count == 0) return 0;
  // With the default rounding mode, 5 / 2 = 2.5 becomes 2 and 7 / 2 = 3.5 becomes 4.
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(total) / static_cast<double>(count)));
}

}  // namespace

// The weaker side decides: a 40 ms mean scores 4 and 150 seconds of downtime score 3, so the day
// gets 3.
int UptimeRating(int32_t meanPing, int32_t downtime) { return std::min(PingScore(meanPing), DowntimeScore(downtime)); }

std::vector<TUptimeItem> TUptimeLog::ReadDays() const {
  std::vector<TUptimeItem> items;
  TSQLiteLock lock(FDB);
  // SQLite divides two integers without a fraction, so each hour is cut to whole milliseconds
  // before AVG: 10 / 4 and 9 / 2 give 2 and 4, and the day's mean is 3. Hours weigh the same
  // however many pings they hold, and a zero count yields NULL, which AVG skips. Downtime is
  // summed in a subquery because a join would repeat each outage for every hour row. Days come
  // from UPTIME, so a day found only in DOWNTIME is not listed.
  TSQLiteStatement statement(
      FDB,
      "SELECT DAY, MIN(BEST_PING) AS BEST_PING, AVG(PING_TOTAL / PING_COUNT) AS MEAN_PING, "
      "(SELECT SUM(DURATION) FROM DOWNTIME D WHERE D.DAY = U.DAY) AS DOWNTIME FROM UPTIME U GROUP BY DAY "
      "ORDER BY DAY DESC");
  while (FDB.Step()) {
    TUptimeItem item;
    item.Day = FDB.GetDateByName("DAY");
    item.BestPing = FDB.GetIntByName("BEST_PING");
    // AVG gives a real; the whole part counts.
    item.MeanPing = static_cast<int32_t>(FDB.GetDoubleByName("MEAN_PING"));
    item.Downtime = FDB.GetIntByName("DOWNTIME");
    items.push_back(item);
  }
  statement.Close();
  return items;
}

std::vector<THourPing> TUptimeLog::ReadHours(TDateTime day) const {
  std::vector<THourPing> hours;
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT * FROM UPTIME WHERE DAY = :DAY ORDER BY HOUR");
  FDB.BindDateByName("DAY", day);
  while (FDB.Step()) {
    const int64_t count = FDB.GetInt64ByName("PING_COUNT");
    // Integer division: a total of 7 over 2 pings gives 3 here, while WritePingTable rounds the
    // same hour to 4.
    hours.push_back({FDB.GetIntByName("HOUR"), count == 0 ? 0 : FDB.GetInt64ByName("PING_TOTAL") / count});
  }
  statement.Close();
  return hours;
}

std::vector<TDowntimeItem> TUptimeLog::ReadOutages(TDateTime day) const {
  std::vector<TDowntimeItem> outages;
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT * FROM DOWNTIME WHERE DAY = :DAY ORDER BY STARTED");
  FDB.BindDateByName("DAY", day);
  while (FDB.Step()) outages.push_back({FDB.GetTimeByName("STARTED"), FDB.GetIntByName("DURATION")});
  statement.Close();
  return outages;
}

void TUptimeLog::Clear() {
  TSQLiteLock lock(FDB);
  // One transaction covers both deletes, so pings and outages go together; if either Exec throws,
  // Commit is not reached.
  TSQLiteTransaction transaction(FDB);
  FDB.Exec("DELETE FROM UPTIME");
  FDB.Exec("DELETE FROM DOWNTIME");
  transaction.Commit();
}

void TUptimeLog::WritePingTable(TReportWriter& writer) const {
  const TLanguage& language = Language();
  // Only the readable formats get translated headings. The others keep fixed names, so their
  // columns do not change with the user's language.
  if (writer.IsHumanReadable())
    writer.SetColumns({language.Translate("Date"), language.Translate("Time"), language.Translate("Best ping"),
                       language.Translate("Average ping")});
  else
    writer.SetColumns({"date", "time", "ping-best", "ping-average"});
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT * FROM UPTIME ORDER BY DAY, HOUR");
  while (FDB.Step()) {
    // The values must be written in the order given to SetColumns, as no column name goes with
    // them.
    writer.BeginRecord();
    writer.WriteDate(FDB.GetDateByName("DAY"));
    writer.WriteValue(HourText(FDB.GetIntByName("HOUR")));
    writer.WriteInteger(FDB.GetIntByName("BEST_PING"));
    writer.WriteInt64(RoundedMean(FDB.GetInt64ByName("PING_TOTAL"), FDB.GetInt64ByName("PING_COUNT")));
    writer.EndRecord();
  }
  statement.Close();
}

void TUptimeLog::WriteDowntimeTable(TReportWriter& writer) const {
  const TLanguage& language = Language();
  if (writer.IsHumanReadable())
    writer.SetColumns({language.Translate("Date"), language.Translate("Time"),
                       language.Translate("Duration") + ", " + language.Translate("s")});
  else
    writer.SetColumns({"date", "time", "duration"});
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT * FROM DOWNTIME ORDER BY DAY, STARTED");
  while (FDB.Step()) {
    writer.BeginRecord();
    writer.WriteDate(FDB.GetDateByName("DAY"));
    writer.WriteTime(FDB.GetTimeByName("STARTED"));
    writer.WriteInteger(FDB.GetIntByName("DURATION"));
    writer.EndRecord();
  }
  statement.Close();
}

// Raw text carries plain numbers and database dates without units or formatting; the other kinds
// are meant for people. An unknown column gives an empty text.
std::string TUptimeLog::DayText(const TUptimeItem& item, int column, TTextKind kind, const TFormatter& formatter) {
  const bool raw = kind == TTextKind::tkRaw;
  switch (column) {
    case 0:
      if (raw) return DateToDbText(item.Day);
      return formatter.FormatDate(kind == TTextKind::tkDisplay, item.Day);
    case 1:
      if (raw) return std::to_string(item.Downtime);
      // A day without outages shows a blank cell, while the raw text above still says 0.
      return item.Downtime > 0 ? formatter.FormatDuration(item.Downtime) : std::string();
    case 2:
      return raw ? std::to_string(item.BestPing) : Ms(item.BestPing);
    case 3:
      return raw ? std::to_string(item.MeanPing) : Ms(item.MeanPing);
    case 4: {
      const int rating = UptimeRating(item.MeanPing, item.Downtime);
      if (raw) return std::to_string(rating);
      if (kind == TTextKind::tkDisplay) return {};  // painted as stars
      // Reached by kinds that are neither raw nor display, which cannot rely on painting, so a
      // rating of 3 becomes three star characters.
      std::string stars;
      for (int i = 0; i < rating; ++i) stars += "\u2605";
      return stars;
    }
    default:
      return {};
  }
}

int TUptimeLog::CompareDays(const TUptimeItem& a, const TUptimeItem& b, int column) {
  switch (column) {
    // The whole part of a date value is the day, so two times within one day compare equal.
    case 0: return Compare(std::floor(a.Day), std::floor(b.Day));
    case 1: return Compare(a.Downtime, b.Downtime);
    case 2: return Compare(a.BestPing, b.BestPing);
    case 3: return Compare(a.MeanPing, b.MeanPing);
    // Compares the stars shown, not what they come from: days with different pings tie when their
    // ratings match.
    case 4: return Compare(UptimeRating(a.MeanPing, a.Downtime), UptimeRating(b.MeanPing, b.Downtime));
    default: return 0;
  }
}

std::string TUptimeLog::OutageText(const TDowntimeItem& item, TDateTime day, int column, TTextKind kind,
                                   const TFormatter& formatter) {
  const bool raw = kind == TTextKind::tkRaw;
  // Started is only a fraction of a day, so the raw form adds it to the whole day: 0.25 becomes
  // 06:00 on that date.
  if (column == 0) return raw ? DateTimeToDbText(std::floor(day) + item.Started) : FormatShortTime(item.Started);
  if (column == 1) return raw ? std::to_string(item.Duration) : formatter.FormatDuration(item.Duration);
  return {};
}

TUptimeStatus UptimeStatus(const TUptimeMonitor& monitor, TDateTime now) {
  const TLanguage& language = Language();
  TUptimeStatus status;
  const TUptimeState state = monitor.State();
  status.Image = state == TUptimeState::usOffline ? "OFFLINE" : "ONLINE";
  // An unknown state leaves with the ONLINE image and both lines still empty.
  if (state == TUptimeState::usUnknown) return status;
  const bool online = state == TUptimeState::usOnline;
  if (online)
    status.Upper = language.TranslateFormat("%s: %s %u%s", {language.Translate("Online"), language.Translate("Ping"),
                                                            static_cast<uint32_t>(monitor.LastBest()),
                                                            language.Translate("ms")});
  else
    status.Upper = language.Translate("Offline");
  // The difference is in days. Adding 0.5 before the floor rounds to the nearest second, since day
  // fractions rarely hold whole seconds exactly. If the clock was set back behind StateTime, the
  // result is held at 0.
  const int64_t seconds = std::max<int64_t>(0, static_cast<int64_t>(std::floor((now - monitor.StateTime()) * kSecsPerDay + 0.5)));
  char elapsed[32];
  // Hours do not wrap at a day: 93784 seconds print as 26:03:04.
  std::snprintf(elapsed, sizeof elapsed, "%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  status.Lower = language.TranslateFormat("%s: %s", {language.Translate(online ? "Uptime" : "Downtime"), std::string(elapsed)});
  return status;
}
