#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core.DateTime.h"
#include "GUI.CommonTreeModel.h"

class TFormatter;
class TReportWriter;
class TSQLiteDBEx;
class TUptimeMonitor;

// One recorded day of the uptime log.
struct TUptimeItem {
  TDateTime Day = 0;
  int32_t BestPing = 0;  // ms
  int32_t MeanPing = 0;  // ms: the mean over the day's hours of each hour's whole mean
  int32_t Downtime = 0;  // seconds

  bool operator==(const TUptimeItem&) const = default;
};

// One to five stars: the smaller of the ping score and the downtime score.
[[nodiscard]] int UptimeRating(int32_t meanPing, int32_t downtime);

// One outage of a day.
struct TDowntimeItem {
  TDateTime Started = 0;  // time of day
  int32_t Duration = 0;   // seconds
};

// One hour's mean ping of a day, for the chart.
struct THourPing {
  int Hour = 0;
  int64_t MeanPing = 0;  // ms, the fraction dropped
};

// The queries and rules of the uptime and downtime windows over UPTIME and DOWNTIME. Each call
// takes the database lock; database errors propagate. Main thread only.
class TUptimeLog final {
public:
  explicit TUptimeLog(TSQLiteDBEx& db) : FDB(db) {}

  // Every recorded day, newest first. A NULL (a day without outages, or a foreign file's zero
  // ping count) reads as 0.
  [[nodiscard]] std::vector<TUptimeItem> ReadDays() const;
  [[nodiscard]] std::vector<THourPing> ReadHours(TDateTime day) const;
  [[nodiscard]] std::vector<TDowntimeItem> ReadOutages(TDateTime day) const;
  void Clear();

  // The hourly ping table and the outage table of the exports.
  void WritePingTable(TReportWriter& writer) const;
  void WriteDowntimeTable(TReportWriter& writer) const;

  // Cell texts of the day list: Date, Downtime, Best ping, Average ping, Rating.
  [[nodiscard]] static std::string DayText(const TUptimeItem& item, int column, TTextKind kind,
                                           const TFormatter& formatter);
  // -1, 0 or 1 by the column's value.
  [[nodiscard]] static int CompareDays(const TUptimeItem& a, const TUptimeItem& b, int column);
  // Cell texts of the outage list: Time, Duration; day gives the date of the machine-readable time.
  [[nodiscard]] static std::string OutageText(const TDowntimeItem& item, TDateTime day, int column, TTextKind kind,
                                              const TFormatter& formatter);

private:
  TSQLiteDBEx& FDB;
};

// The status panel's texts for a running monitor: image "ONLINE" or "OFFLINE", and the two lines
// (empty while the state is not known yet).
struct TUptimeStatus {
  const char* Image = "ONLINE";
  std::string Upper;
  std::string Lower;
};
[[nodiscard]] TUptimeStatus UptimeStatus(const TUptimeMonitor& monitor, TDateTime now);
