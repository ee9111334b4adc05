#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Core.Common.h"
#include "General.SQLiteDB.h"

// Why the usage database runs in memory: the file that could not be used and the error it gave.
struct TDBFallbackNotice {
  std::string FileName;
  std::string Error;
};

// The usage database: settings, adapters, users, hourly usage, applications, networks, reports,
// tariff hours, speed tests, uptime and peers, in one SQLite file at schema version 8. Every user
// takes the lock of TSQLiteDBEx around its work.
class TBrimletDB final : public TSQLiteDBEx {
public:
  static constexpr int kSchemaVersion = 8;

  // Opens fileName (missing folders are created 0700, a new file 0600) and brings its schema up to
  // date in one transaction. When the file cannot be opened or migrated, the migration is rolled
  // back, the file is left as it was, and the database runs on ":memory:" with the full schema for
  // the life of the object; TakeFallbackNotice then says why. A file with a newer version than
  // kSchemaVersion is used unchanged. Throws ESQLiteException only when the in-memory database
  // cannot be set up either. Call from the main thread before other threads use the database.
  explicit TBrimletDB(const std::string& fileName);

  [[nodiscard]] bool IsInMemory() const { return FileName() == ":memory:"; }
  // The reason for the in-memory fallback, handed out once, so that the user is told once (the UI
  // shows it as a timed notification naming the file and the error). nullopt when there is none or
  // it was taken. Any thread.
  [[nodiscard]] std::optional<TDBFallbackNotice> TakeFallbackNotice();

  // Empties the current hour's cached tariff status, so that changed tariff hours count at once.
  // Main thread only.
  void InvalidateHourStatus();

  // Creates the HOUR table with its 168 default rows (hours 9-23 peak, 0-8 off-peak, every day);
  // rows already present stay. Runs inside the caller's transaction, under the lock.
  void FillHourTable();

protected:
  // Connection settings and the migrations; runs after every open, also after a restore.
  void AfterOpen() override;

private:
  // The current hour's tariff status; main thread only. FCachedHour is -1 when empty.
  int FCachedHour = -1;
  THourStatus FCachedStatus = THourStatus::hsIgnoreHour;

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
// Closes the database; the next DB() opens it again (shutdown, and tests with their own data folder).
void FreeDB();
