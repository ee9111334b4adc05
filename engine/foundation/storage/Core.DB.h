#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Core.Common.h"
#include "General.SQLiteDB.h"

// The usage of one day as the totals queries count it.
struct TDayTotals {
  TDateTime Day = 0;
  uint64_t DataIn = 0;
  uint64_t DataOut = 0;
};

// Usage totals of a named period.
struct TPeriodTotals {
  std::string Caption;
  TUsageItem Totals;
};

// Why the usage database runs in memory: the file that could not be used and the error it gave.
// With ReadOnly the file is used, for reading only: it opened, but cannot be written.
struct TDBFallbackNotice {
  std::string FileName;
  std::string Error;
  bool ReadOnly = false;
};

// Called between attempts while another program holds the lock of the database file at open;
// answering false gives the file up (the program is ending).
using TDBBusyWait = std::function<bool()>;

// The usage database: settings, adapters, users, hourly usage, applications, networks, reports,
// tariff hours, speed tests, uptime and peers, in one SQLite file at schema version 9. Every user
// takes the lock of TSQLiteDBEx around its work.
class TBrimletDB final : public TSQLiteDBEx {
public:
  static constexpr int kSchemaVersion = 9;

  // Opens fileName (missing folders are created 0700, a new file 0600) and brings its schema up to
  // date in one transaction. When the file cannot be opened or migrated, the migration is rolled
  // back, the file is left as it was, and the database runs on ":memory:" with the full schema for
  // the life of the object; TakeFallbackNotice then says why. A file that opens but cannot be
  // written (read-only, or in a folder that is) is used for reading, with a ReadOnly notice.
  // A busy file (another program holds its lock) is not unusable: the open is tried again every
  // quarter second for as long as it stays busy, with onBusy called between the attempts; when
  // onBusy answers false, the database runs on ":memory:" without a notice.
  // A file of a version this one does not know (negative, or above kSchemaVersion) is used
  // unchanged when it has every table, view and column of the current schema, and refused with a
  // notice naming what it lacks otherwise; such a file is not written at open, in any journal mode.
  // Throws ESQLiteException only when the in-memory database cannot be set up either. Call from the
  // main thread before other threads use the database.
  explicit TBrimletDB(const std::string& fileName, const TDBBusyWait& onBusy = {});

  [[nodiscard]] bool IsInMemory() const { return FileName() == ":memory:"; }
  // The reason for the in-memory fallback or the read-only use, handed out once, so that the user
  // is told once (the UI shows it as a timed notification naming the file and the error). nullopt
  // when there is none or it was taken. Any thread.
  [[nodiscard]] std::optional<TDBFallbackNotice> TakeFallbackNotice();

  // Empties the current hour's cached tariff status, so that changed tariff hours count at once.
  // Any thread.
  void InvalidateHourStatus();

  // Totals queries (Core.DB.Totals.cpp). They count the rows of the usage views, so rows of
  // inactive adapters never count. filter: hsOnPeakHour counts peak hours ("P"), hsOffPeakHour off-peak hours ("N"),
  // hsIgnoreHour every hour not ignored ("I"). An empty user or adapter means all of them. Each
  // takes the database lock itself (callers may hold it already), throws ESQLiteException when
  // a statement fails, and may run on any thread. With no counted rows the amounts and Start and
  // Finish are 0.

  // The tariff status of now's weekday and hour, read once per clock hour (a new day is a new hour).
  [[nodiscard]] THourStatus GetHourStatus(TDateTime now);
  // Whole days from fromDate's day to toDate's day inclusive; RangeLo and RangeHi are the dates asked.
  [[nodiscard]] TUsageItem GetUsageTotals(THourStatus filter, const std::string& user, TDateTime fromDate,
                                          TDateTime toDate, const std::string& adapter);
  // One entry per day of the range with counted rows (their amounts may be 0), oldest first, from
  // one grouped read however many days the range spans.
  [[nodiscard]] std::vector<TDayTotals> GetDailyTotals(THourStatus filter, const std::string& user,
                                                       TDateTime fromDate, TDateTime toDate,
                                                       const std::string& adapter);
  // From date 0 to today; the caption is the first day with data as a short date.
  [[nodiscard]] TPeriodTotals GetAllTimeTotals(THourStatus filter, const std::string& user, TDateTime today,
                                               const std::string& adapter);
  // Rows whose hour began from 0 to hours hours before now (inclusive); the range fields stay 0.
  [[nodiscard]] TUsageItem GetSlidingWindowTotals(THourStatus filter, const std::string& user, TDateTime now,
                                                  int hours, const std::string& adapter);
  // One item per application with usage in the range, largest total first; excluded applications
  // are listed with Excluded set.
  [[nodiscard]] std::vector<TProcessUsageItem> GetProcessUsage(THourStatus filter, const std::string& user,
                                                               TDateTime fromDate, TDateTime toDate,
                                                               const std::string& adapter);

  // Creates the HOUR table with its 168 default rows (hours 9-23 peak, 0-8 off-peak, every day);
  // rows already present stay. Runs inside the caller's transaction, under the lock.
  void FillHourTable();

protected:
  // Connection settings and the migrations; runs after every open, also after a restore.
  void AfterOpen() override;

private:
  // Throws, naming what is missing, when the open file lacks part of the current schema.
  void CheckUnknownVersion(int version);

  // The tariff status of the hour FCachedHour (the day number times 24 plus the hour, -1 when
  // empty). FHourGeneration counts invalidations, so that a read that overlapped one is not kept.
  std::mutex FHourLock;
  int64_t FCachedHour = -1;                                // guarded by FHourLock
  THourStatus FCachedStatus = THourStatus::hsIgnoreHour;  // guarded by FHourLock
  uint64_t FHourGeneration = 0;                           // guarded by FHourLock

  int FBusyTimeoutMs = 0;  // how long a statement waits for another program's lock; set before each open

  std::mutex FNoticeLock;
  std::optional<TDBFallbackNotice> FNotice;  // guarded by FNoticeLock
};

// "<name> BOOLEAN NOT NULL CHECK (<name> IN (0, 1)) DEFAULT 0"
[[nodiscard]] std::string BooleanColumnDef(const std::string& name);

// "Brimlet.db3" in the all-users data folder's Marlinstock/Brimlet.
[[nodiscard]] std::string DefaultDBFileName();

// The one usage database, opened on DefaultDBFileName by the first call (at start-up, from the
// main thread). Lives until FreeDB.
[[nodiscard]] TBrimletDB& DB();
// DB(), with onBusy called while the file is busy when this call is the one that opens it. A call
// from onBusy itself (on the opening thread) throws ESQLiteException.
TBrimletDB& OpenDB(const TDBBusyWait& onBusy);
// Closes the database; the next DB() opens it again (shutdown, and tests with their own data folder).
void FreeDB();
