#include "Core.DB.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include <sqlite3.h>
#include <unistd.h>

#include "OSUtil.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;
// How long one attempt to open a busy file waits before the caller hears of it and may give up.
constexpr int kOpenAttemptMs = 250;
constexpr const char* kMemory = ":memory:";

// These touch the connection only, never the file, so they may run before the version is known.
constexpr const char* kConnectionPragmas[] = {
    "PRAGMA temp_store = 2",
    "PRAGMA foreign_keys = ON",
    "PRAGMA synchronous = NORMAL",
};

// The tables, indexes and views as each schema version created them. The texts are part of the
// file format: files written by earlier versions hold them in sqlite_master.
constexpr const char* kCreateConfig =
    "CREATE TABLE IF NOT EXISTS CONFIG (PARAM_NAME TEXT NOT NULL PRIMARY KEY, PARAM_VALUE VARIANT)";
const std::string kCreateAdapter =
    "CREATE TABLE IF NOT EXISTS ADAPTER (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, KIND INTEGER NOT NULL, "
    "DESC TEXT NOT NULL, " + BooleanColumnDef("ACTIVE") + ", LAST_SEEN DATETIME, GRAPH_LEFT INTEGER, "
    "GRAPH_TOP INTEGER, GRAPH_WIDTH INTEGER, GRAPH_HEIGHT INTEGER)";
constexpr const char* kCreateUser = "CREATE TABLE IF NOT EXISTS USER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)";
constexpr const char* kCreateUsage =
    "CREATE TABLE IF NOT EXISTS USAGE (ID INTEGER PRIMARY KEY, ADAPTER_ID INTEGER NOT NULL, USER_ID INTEGER NOT NULL, "
    "DAY DATE NOT NULL, HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, "
    "DATA_OUT BIGINT NOT NULL, "
    "FOREIGN KEY (ADAPTER_ID) REFERENCES ADAPTER(ID) ON UPDATE CASCADE ON DELETE CASCADE, "
    "FOREIGN KEY (USER_ID) REFERENCES USER(ID) ON UPDATE CASCADE ON DELETE CASCADE)";
const std::string kCreateGateway =
    "CREATE TABLE IF NOT EXISTS GATEWAY (HWADDR CHAR(12) PRIMARY KEY, " + BooleanColumnDef("ENABLED") +
    ", LAST_SEEN DATETIME NOT NULL, NAME TEXT)";
constexpr const char* kCreateAutoReport =
    "CREATE TABLE IF NOT EXISTS AUTOREPORT (NAME GUID NOT NULL PRIMARY KEY, OUTPUT INTEGER NOT NULL, "
    "PERIOD INTEGER NOT NULL, FORMAT INTEGER NOT NULL, TARGET TEXT NOT NULL, LAST_RUN DATE NOT NULL)";
constexpr const char* kCreateHour =
    "CREATE TABLE IF NOT EXISTS HOUR (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 AND 6),"
    "HOUR_DAY INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23), STATUS CHAR(1) NOT NULL CHECK (STATUS IN "
    "('P', 'N', 'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY))";
constexpr const char* kCreateUsageIndexes[] = {
    "CREATE UNIQUE INDEX IF NOT EXISTS IDX_ADAPTER_NAME ON ADAPTER(NAME)",
    "CREATE UNIQUE INDEX IF NOT EXISTS IDX_USER_NAME ON USER(NAME)",
    "CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY ON USAGE(DAY)",
    "CREATE INDEX IF NOT EXISTS IDX_USAGE_HOUR ON USAGE(HOUR)",
    "CREATE UNIQUE INDEX IF NOT EXISTS IDX_USAGE_UNIQUE ON USAGE(ADAPTER_ID, USER_ID, DAY, HOUR)",
};
constexpr const char* kCreateUsageView =
    "CREATE VIEW IF NOT EXISTS USAGE_WITH_STATUS AS "
    "SELECT A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, U.DATA_IN, U.DATA_OUT, H.STATUS "
    "FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY "
    "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID WHERE A.ACTIVE = 1";
constexpr const char* kCreateSpeedTest =
    "CREATE TABLE SPEEDTEST (TIMESTAMP DATETIME PRIMARY KEY NOT NULL, PING INTEGER NOT NULL, AVG_IN INTEGER NOT NULL, "
    "AVG_OUT INTEGER NOT NULL, MAX_IN INTEGER NOT NULL, MAX_OUT INTEGER NOT NULL, IP_ADDRESS TEXT, LOCATION TEXT, "
    "ISP_NAME TEXT)";
constexpr const char* kCreateProcess =
    "CREATE TABLE PROCESS (ID INTEGER PRIMARY KEY NOT NULL, FILE_NAME TEXT NOT NULL UNIQUE, FILE_DESC TEXT NOT NULL)";
constexpr const char* kCreateProcessUsage =
    "CREATE TABLE PROCESS_USAGE (ID INTEGER PRIMARY KEY, USAGE_ID INTEGER NOT NULL, PROCESS_ID INTEGER NOT NULL, "
    "DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, "
    "FOREIGN KEY (USAGE_ID) REFERENCES USAGE(ID) ON UPDATE CASCADE ON DELETE CASCADE, "
    "FOREIGN KEY (PROCESS_ID) REFERENCES PROCESS(ID) ON UPDATE CASCADE ON DELETE CASCADE, "
    "UNIQUE(USAGE_ID, PROCESS_ID))";
// The per-application view; version 7 added P.EXCLUDED.
std::string CreateProcessUsageView(bool withExcluded) {
  return std::string("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS "
                     "SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, "
                     "U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, H.STATUS") +
         (withExcluded ? ", P.EXCLUDED" : "") +
         " FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY "
         "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID "
         "JOIN PROCESS_USAGE PU ON PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID "
         "WHERE A.ACTIVE = 1 AND A.KIND = 3";
}
constexpr const char* kCreateUptime =
    "CREATE TABLE UPTIME (DAY DATE NOT NULL, HOUR INTEGER NOT NULL, BEST_PING INTEGER NOT NULL, "
    "PING_TOTAL INTEGER NOT NULL, PING_COUNT INTEGER NOT NULL, PRIMARY KEY (DAY, HOUR))";
constexpr const char* kCreateDowntime =
    "CREATE TABLE DOWNTIME (DAY DATE NOT NULL, STARTED TIME NOT NULL, DURATION INTEGER NOT NULL, "
    "PRIMARY KEY (DAY, STARTED))";
constexpr const char* kCreatePeer = "CREATE TABLE PEER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)";
constexpr const char* kCreatePeerUsage =
    "CREATE TABLE PEER_USAGE (PEER_ID INTEGER NOT NULL, DAY DATE NOT NULL, "
    "HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, "
    "FOREIGN KEY (PEER_ID) REFERENCES PEER(ID) ON UPDATE CASCADE ON DELETE CASCADE)";

// Migration step `from` -> `from + 1`; the ladder runs under the lock inside one transaction.
void RunMigrationStep(TBrimletDB& db, int from) {
  switch (from) {
    case 0:
      for (const std::string& sql : {std::string(kCreateConfig), kCreateAdapter, std::string(kCreateUser),
                                     std::string(kCreateUsage), kCreateGateway, std::string(kCreateAutoReport)})
        db.Exec(sql);
      db.FillHourTable();
      for (const char* sql : kCreateUsageIndexes) db.Exec(sql);
      db.Exec(kCreateUsageView);
      db.Exec(kCreateSpeedTest);
      break;
    case 1:
      db.Exec("ALTER TABLE ADAPTER ADD COLUMN " + BooleanColumnDef("GRAPH_PINNED"));
      break;
    case 2:
      db.Exec(kCreateProcess);
      db.Exec(kCreateProcessUsage);
      db.Exec(CreateProcessUsageView(false));
      break;
    case 3:
      db.Exec("ALTER TABLE ADAPTER ADD COLUMN GRAPH_FONT DOUBLE NOT NULL DEFAULT 1");
      break;
    case 4:
      db.Exec(kCreateUptime);
      db.Exec(kCreateDowntime);
      break;
    case 5:
      db.Exec(kCreatePeer);
      db.Exec(kCreatePeerUsage);
      db.Exec("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_NAME_UNIQUE ON PEER(NAME)");
      db.Exec("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_USAGE_UNIQUE ON PEER_USAGE(PEER_ID, DAY, HOUR)");
      db.Exec("ALTER TABLE ADAPTER ADD COLUMN GRAPH_DOCK INTEGER NOT NULL DEFAULT 0");
      break;
    case 6:
      db.Exec("ALTER TABLE PROCESS ADD COLUMN " + BooleanColumnDef("EXCLUDED"));
      db.Exec("DROP VIEW PROCESS_USAGE_WITH_STATUS");
      db.Exec(CreateProcessUsageView(true));
      break;
    case 7:
      db.Exec("ALTER TABLE ADAPTER ADD COLUMN " + BooleanColumnDef("GRAPH_LOCKED"));
      break;
    case 8:
      // Holds every column the day totals read, so that years of rows are summed from the index
      // alone, in day order.
      db.Exec("CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY_TOTALS ON USAGE(DAY, HOUR, ADAPTER_ID, USER_ID, DATA_IN, DATA_OUT)");
      break;
    default:
      return;
  }
  db.SetUserVersion(from + 1);
}

// A new database file is private to the user; SQLite gives its journal the same mode.
void CreatePrivateFile(const std::string& fileName) {
  std::error_code ec;
  if (fileName == kMemory || std::filesystem::exists(fileName, ec)) return;
  (void)ForceDirectories(std::filesystem::path(fileName).parent_path().string());
  std::ofstream(fileName, std::ios::binary | std::ios::app).close();
  std::filesystem::permissions(fileName, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
}

// Why an opened file cannot be written, or empty when it can: SQLite opens a file it may not write
// for reading alone, and only the first save would fail.
std::string WriteProblem(sqlite3* handle, const std::string& fileName) {
  if (fileName == kMemory) return {};
  if (sqlite3_db_readonly(handle, "main") == 1) return TSQLiteDB::ErrorText(SQLITE_READONLY);
  // Every write makes its rollback journal beside the file.
  const std::string folder = std::filesystem::path(fileName).parent_path().string();
  if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
    return "The folder " + folder + " cannot be written: " + std::strerror(errno);
  return {};
}

bool IsBusy(const ESQLiteException& e) { return (e.Code() & 0xFF) == SQLITE_BUSY; }

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The upper-case column names of a table or view; none when the database has no such object.
std::vector<std::string> ColumnsOf(TSQLiteDB& db, const std::string& object) {
  TSQLiteStatement statement(db, "SELECT name FROM pragma_table_info(?)");
  db.BindText(1, object);
  std::vector<std::string> columns;
  while (db.Step()) columns.push_back(Upper(db.GetText(0)));
  statement.Close();
  return columns;
}

// A table or view with its columns, upper-case.
struct TSchemaObject {
  std::string Type;
  std::string Name;
  std::vector<std::string> Columns;
};

std::vector<TSchemaObject> SchemaShape(TSQLiteDB& db) {
  std::vector<TSchemaObject> shape;
  TSQLiteStatement statement(db,
                             "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view') "
                             "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (db.Step()) shape.push_back({db.GetText(0), db.GetText(1), {}});
  statement.Close();
  for (TSchemaObject& object : shape) {
    object.Columns = ColumnsOf(db, object.Name);
    object.Name = Upper(object.Name);
  }
  return shape;
}

// What this version reads and writes: the shape of a database it creates.
const std::vector<TSchemaObject>& CurrentShape() {
  static const auto shape = [] {
    TBrimletDB current(kMemory);
    const TSQLiteLock lock(current);
    return SchemaShape(current);
  }();
  return shape;
}

// The tables, views and columns of the current schema that the open file lacks, as "table X",
// "view X" and "column X.Y"; empty when it has them all (and perhaps more).
std::vector<std::string> MissingFromCurrentShape(TSQLiteDB& db) {
  std::vector<std::string> missing;
  for (const TSchemaObject& object : CurrentShape()) {
    const std::vector<std::string> found = ColumnsOf(db, object.Name);
    if (found.empty()) {
      missing.push_back(object.Type + " " + object.Name);
      continue;
    }
    for (const std::string& column : object.Columns)
      if (std::find(found.begin(), found.end(), column) == found.end())
        missing.push_back("column " + object.Name + "." + column);
  }
  return missing;
}

std::mutex gDBLock;                        // guards creating and freeing gDB
std::unique_ptr<TBrimletDB> gDB;           // guarded by gDBLock
std::atomic<TBrimletDB*> gDBFast{nullptr};  // gDB's object, read without the lock

}  // namespace

std::string BooleanColumnDef(const std::string& name) {
  return name + " BOOLEAN NOT NULL CHECK (" + name + " IN (0, 1)) DEFAULT 0";
}

TBrimletDB::TBrimletDB(const std::string& fileName, const TDBBusyWait& onBusy) {
  InvalidateHourStatus();
  try {
    CreatePrivateFile(fileName);
    // Another program holding the file's lock does not make it unusable: wait for it in short
    // attempts, so that the caller stays responsive between them.
    FBusyTimeoutMs = kOpenAttemptMs;
    for (;;) {
      try {
        Open(fileName);
        break;
      } catch (const ESQLiteException& e) {
        if (!IsBusy(e)) throw;
      }
      if (onBusy && !onBusy()) {
        FBusyTimeoutMs = kBusyTimeoutMs;
        Open(kMemory);
        return;
      }
    }
    FBusyTimeoutMs = kBusyTimeoutMs;
    SetBusyTimeout(kBusyTimeoutMs);
    if (std::string problem = WriteProblem(Handle(), fileName); !problem.empty()) {
      std::lock_guard lock(FNoticeLock);
      FNotice = TDBFallbackNotice{fileName, std::move(problem), true};
    }
    return;
  } catch (const std::exception& e) {
    std::lock_guard lock(FNoticeLock);
    FNotice = TDBFallbackNotice{fileName, e.what()};
  }
  FBusyTimeoutMs = kBusyTimeoutMs;
  Open(kMemory);
}

std::optional<TDBFallbackNotice> TBrimletDB::TakeFallbackNotice() {
  std::lock_guard lock(FNoticeLock);
  return std::exchange(FNotice, std::nullopt);
}

void TBrimletDB::InvalidateHourStatus() {
  std::lock_guard lock(FHourLock);
  FCachedHour = -1;
  FCachedStatus = THourStatus::hsIgnoreHour;
  ++FHourGeneration;
}

void TBrimletDB::AfterOpen() {
  const TSQLiteLock lock(*this);
  SetEmptyStrAsNull(true);
  SetBusyTimeout(FBusyTimeoutMs);
  for (const char* pragma : kConnectionPragmas) Exec(pragma);
  // Nothing is written before the version is known, so that a file this version does not know
  // (a newer program's, or a damaged one) is refused untouched.
  const int found = GetUserVersion();
  if (found < 0 || found > kSchemaVersion) {
    CheckUnknownVersion(found);
    return;
  }
  Exec("PRAGMA journal_mode = DELETE");
  // A file that needs steps is migrated under the write lock from BEGIN on: two programs that both
  // read the old version in a plain transaction cannot both upgrade it, and SQLite fails one of them
  // at once instead of letting it wait, which would leave that one in memory.
  TSQLiteTransaction transaction(*this, found < kSchemaVersion);
  for (int version = GetUserVersion(); version >= 0 && version < kSchemaVersion; version = GetUserVersion())
    RunMigrationStep(*this, version);
  transaction.Commit();
}

void TBrimletDB::CheckUnknownVersion(int version) {
  const std::vector<std::string> missing = MissingFromCurrentShape(*this);
  if (missing.empty()) return;
  // Closing the last connection would checkpoint a write-ahead log that another program left behind
  // into the file; the refused file keeps its log as it is.
  std::error_code ec;
  if (std::filesystem::file_size(FileName() + "-wal", ec) > 0 && !ec)
    sqlite3_db_config(Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  std::string list;
  for (const std::string& item : missing) list += (list.empty() ? "" : ", ") + item;
  throw ESQLiteException("The database has version " + std::to_string(version) +
                             ", which this program does not know, and lacks what it needs: " + list,
                         SQLITE_ERROR);
}

void TBrimletDB::FillHourTable() {
  Exec(kCreateHour);
  TSQLiteStatement statement(*this, "INSERT OR IGNORE INTO HOUR (WEEK_DAY, HOUR_DAY, STATUS) VALUES (?, ?, ?)");
  for (int weekDay = 0; weekDay <= 6; ++weekDay) {
    for (int hour = 0; hour <= 23; ++hour) {
      BindInt(1, weekDay);
      BindInt(2, hour);
      BindText(3, hour >= 9 ? "P" : "N");
      ExecPrepared();
    }
  }
  statement.Close();
}

std::string DefaultDBFileName() {
  return OSUtilInstance().GetCommonDataPath("Marlinstock", "Brimlet") + "/Brimlet.db3";
}

TBrimletDB& DB() { return OpenDB({}); }

TBrimletDB& OpenDB(const TDBBusyWait& onBusy) {
  if (TBrimletDB* db = gDBFast.load()) return *db;
  // onBusy may run events that reach for the database before it exists.
  static thread_local bool tOpening = false;
  if (tOpening) throw ESQLiteException("The usage database is not open yet");
  std::lock_guard lock(gDBLock);
  if (!gDB) {
    tOpening = true;
    try {
      gDB = std::make_unique<TBrimletDB>(DefaultDBFileName(), onBusy);
    } catch (...) {
      tOpening = false;
      throw;
    }
    tOpening = false;
    gDBFast.store(gDB.get());
  }
  return *gDB;
}

void FreeDB() {
  std::lock_guard lock(gDBLock);
  gDBFast.store(nullptr);
  gDB.reset();
}
