#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core.Common.h"
#include "Core.DateTime.h"
#include "Core.Periods.h"

class TAdapterList;
class TBrimletDB;
class TSettings;
struct TDayTotals;
struct TSystemTraits;

// What every usage query is restricted to; empty names mean all users or all adapters.
struct TUsageFilter {
  THourStatus Status = THourStatus::hsIgnoreHour;
  std::string User;
  std::string Adapter;

  bool operator==(const TUsageFilter&) const = default;
};

// One row of a usage list: its caption, the label of its chart bar and its figures.
struct TUsageRow {
  std::string Caption;
  std::string ChartLabel;
  TUsageItem Item;
};

// The figures of a summary pane of the General page.
struct TPaneFigures {
  std::string SubCaption;
  TUsageItem Item;
};

// Pane modes, as stored in GeneralLeftPane and GeneralRightPane.
enum TPaneMode : uint8_t {
  pmToday = 0,
  pmThisWeek = 1,
  pmThisMonth = 2,
  pmThisYear = 3,
  pmLastHours = 4,
  pmSince = 5,
  pmSession = 6,
};

// The queries and period rules of the usage statistics window, over the usage database, the
// settings and a clock. Each call takes the database lock; database errors propagate. Main thread.
class TUsageReportData final {
public:
  TUsageReportData(TBrimletDB& db, TSettings& settings, const TClock& clock)
      : FDB(db), FSettings(settings), FClock(clock) {}

  [[nodiscard]] TBrimletDB& DB() const { return FDB; }
  [[nodiscard]] TDateTime Now() const { return FClock.Now(); }

  // Top-level rows of the period pages, oldest first; periods without usage give no row. One
  // grouped read of the days with usage, folded into the periods, so that a page costs one query
  // however many periods it spans.
  [[nodiscard]] std::vector<TUsageRow> PerDay(const TUsageFilter& filter) const;
  // kind: kPeriodWeek, kPeriodMonth or kPeriodYear.
  [[nodiscard]] std::vector<TUsageRow> PerPeriod(uint8_t kind, const TUsageFilter& filter) const;
  // The days from lo's day to hi's day; nothing when hi lies before lo.
  [[nodiscard]] std::vector<TUsageRow> Custom(const TUsageFilter& filter, TDateTime lo, TDateTime hi) const;

  // Child rows, newest first: the days of a range and the hours of a day, of all usage or, with a
  // file name, of one application.
  [[nodiscard]] std::vector<TUsageRow> Days(const TUsageFilter& filter, TDateTime lo, TDateTime hi,
                                            const std::string* fileName = nullptr) const;
  [[nodiscard]] std::vector<TUsageRow> Hours(const TUsageFilter& filter, TDateTime day,
                                             const std::string* fileName = nullptr) const;

  [[nodiscard]] std::vector<TProcessUsageItem> Applications(const TUsageFilter& filter, TDateTime lo,
                                                            TDateTime hi) const;
  // Index 0 to 4 of the period lists (today, yesterday, this week, month, year) for now.
  [[nodiscard]] TPeriodRange PeriodOf(int index) const;
  // "This Computer", then one row per peer of PEER_USAGE; the peers ignore every filter.
  [[nodiscard]] std::vector<TUsageRow> Computers(int periodIndex) const;

  // session: the registry's session amounts, shown by pmSession whatever the filter.
  [[nodiscard]] TPaneFigures Pane(uint8_t mode, const TUsageFilter& filter, const TUsageItem& session) const;
  [[nodiscard]] static std::string PaneHeading(uint8_t mode, int hours);
  [[nodiscard]] static std::string Caption(const std::string& userCaption, const std::string& adapterFilter,
                                           const std::string& adapterCaption);

  [[nodiscard]] std::vector<std::string> Users() const;

  // Deletes one recorded user (or all when user is empty) with its usage; the registry's pending
  // and session amounts are cleared first, and the initial amounts, when any, go to its first
  // active adapter and are saved at once.
  void Reset(TAdapterList& adapters, const std::string& user, uint64_t bytesIn, uint64_t bytesOut);
  // Stores the application's exclusion and recomputes the hourly totals, in one transaction.
  void SetExcluded(const std::string& fileName, bool excluded);

  void Backup(const std::string& fileName);
  // Replaces the database by fileName (checked before anything is replaced), then reloads the
  // adapters and the settings from it, so that nothing in memory writes the old state back.
  void Restore(const std::string& fileName, TAdapterList& adapters, const TSystemTraits& traits);

private:
  // Days of the range with usage (both amounts 0 do not count), oldest first.
  [[nodiscard]] std::vector<TDayTotals> ReadDays(const TUsageFilter& filter, TDateTime lo, TDateTime hi) const;
  [[nodiscard]] std::vector<TUsageRow> DayRows(const TUsageFilter& filter, TDateTime lo, TDateTime hi) const;
  // The child sums by day of lo to hi, or by hour of lo's day, of all usage or of one application,
  // newest first, without those of 0.
  struct TChildSums {
    TDateTime Day;
    int Hour;
    uint64_t DataIn;
    uint64_t DataOut;
  };
  [[nodiscard]] std::vector<TChildSums> ChildSums(const TUsageFilter& filter, TDateTime lo, TDateTime hi, bool byHour,
                                                  const std::string* fileName) const;
  [[nodiscard]] std::string DayCaption(TDateTime day) const;

  // The all-time totals before today, for the pane refreshed every two seconds: earlier days change
  // only by a reset, an exclusion or a restore, which drop it.
  struct TSinceCache {
    TUsageFilter Filter;
    TDateTime Today;
    TUsageItem Before;
  };

  TBrimletDB& FDB;
  TSettings& FSettings;
  const TClock& FClock;
  mutable std::optional<TSinceCache> FSince;
};

// strftime of date with pattern ("%b %d, %Y").
[[nodiscard]] std::string FormatDatePattern(TDateTime date, const char* pattern);
// Appends the hour, user and adapter lines of filter to sql; the names are bound by BindFilter.
void AppendFilter(std::string& sql, const TUsageFilter& filter);
void BindFilter(TBrimletDB& db, const TUsageFilter& filter);
