/*
 * Puts TBrimletDB in front of new, outdated, damaged, busy, read-only and unknown-version files
 * and checks what it opens, what it tells the user and which bytes it leaves alone. Input files
 * come from raw sqlite3 calls or plain writes. Results are read back through Rows and Value, which
 * take the database lock themselves and so also work nested inside a test that already holds it.
 * ExpectCurrentSchema is the common yardstick for a finished open, migration, restore or fallback.
 * The last tests turn from files to the schema's own rules: cascades, views and constraints.
 */
#include "Core.DB.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

class TBrimletDBTest : public TBrimletTest {
protected:
  // Runs after each test, including those that never called DB(), so the shared instance does not
  // stay open into the next one.
  ~TBrimletDBTest() override { FreeDB(); }

  // Builds a file with the SQLite C API alone, as another program (or an older version) would.
  static void MakeFile(const fs::path& path, const std::string& sql) {
    // An ASSERT in this helper returns from the helper alone; the calling test carries on.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
    // SQLite owns the error buffer, so its text is copied before it is freed. The handle is closed
    // before the assertion too, or a failing script would leave the file open.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  // Every row of a query, its columns joined by '|'.
  static std::vector<std::string> Rows(TBrimletDB& db, const std::string& sql) {
    // The lock comes before the statement, so destruction in reverse order drops the statement
    // while the lock is still held.
    const TSQLiteLock lock(db);
    TSQLiteStatement statement(db, sql);
    std::vector<std::string> rows;
    while (db.Step()) {
      std::string row;
      // A row N, 63, 0 becomes "N|63|0". NULL is spelled out, so it does not look like an empty
      // text.
      for (int column = 0; column < db.ColumnCount(); ++column)
        row += (column ? "|" : "") + (db.IsNull(column) ? std::string("NULL") : db.GetText(column));
      rows.push_back(row);
    }
    // Step returns false on an error as well as after the last row. Closing here lets such an
    // error be raised instead of passing off a short list as complete.
    statement.Close();
    return rows;
  }

  static std::string Value(TBrimletDB& db, const std::string& sql) {
    const auto rows = Rows(db, sql);
    return rows.empty() ? "<none>" : rows.front();
  }

  // The text may hold several statements separated by semicolons; they run under one lock.
  static void Exec(TBrimletDB& db, const std::string& sql) {
    const TSQLiteLock lock(db);
    db.Exec(sql);
  }

  // Sorting by name makes the joined list comparable with a fixed text. Both arguments are pasted
  // into the SQL as they are, so they must not contain quotes.
  static std::string Names(TBrimletDB& db, const std::string& type, const std::string& like = "%") {
    std::string names;
    for (const auto& name : Rows(db, "SELECT name FROM sqlite_master WHERE type = '" + type + "' AND name LIKE '" +
                                         like + "' ORDER BY name"))
      names += (names.empty() ? "" : " ") + name;
    return names;
  }

  // The table and view lists are compared whole, so a surplus table fails just like a missing one.
  // A schema change has to be entered here as well as in the migration.
  static void ExpectCurrentSchema(TBrimletDB& db) {
    EXPECT_EQ(Value(db, "PRAGMA user_version"), std::to_string(TBrimletDB::kSchemaVersion));
    EXPECT_EQ(Names(db, "table"),
              "ADAPTER AUTOREPORT CONFIG DOWNTIME GATEWAY HOUR PEER PEER_USAGE PROCESS PROCESS_USAGE SPEEDTEST "
              "UPTIME USAGE USER");
    EXPECT_EQ(Names(db, "view"), "PROCESS_USAGE_WITH_STATUS USAGE_WITH_STATUS");
    // The pattern leaves out the indexes SQLite creates by itself for UNIQUE and PRIMARY KEY,
    // whose names begin with sqlite_autoindex_.
    EXPECT_EQ(Names(db, "index", "IDX_%"),
              "IDX_ADAPTER_NAME IDX_PEER_NAME_UNIQUE IDX_PEER_USAGE_UNIQUE IDX_USAGE_DAY IDX_USAGE_DAY_TOTALS IDX_USAGE_HOUR "
              "IDX_USAGE_UNIQUE IDX_USER_NAME");
    // SQLite does not store this setting in the file. It belongs to the connection, so the check
    // shows that opening switched it on, without which the cascades would do nothing.
    EXPECT_EQ(Value(db, "PRAGMA foreign_keys"), "1");
  }

  // The mask drops the set-user, set-group and sticky bits, which a folder can inherit from its
  // parent, so only the read, write and execute bits are compared.
  static fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

  fs::path DBFile() const { return DataHome() / "Marlinstock" / "Brimlet" / "Brimlet.db3"; }
};

TEST_F(TBrimletDBTest, NewFileGetsTheWholeSchemaInPrivateFolders) {
  TBrimletDB& db = DB();
  EXPECT_EQ(db.FileName(), DBFile().string());
  EXPECT_FALSE(db.IsInMemory());
  EXPECT_FALSE(db.TakeFallbackNotice());
  ExpectCurrentSchema(db);
  // The seeded week has 7 x 24 = 168 rows: hours 0 to 8 give 7 x 9 = 63 rows with N, and hours 9
  // to 23 give 7 x 15 = 105 rows with P.
  EXPECT_EQ(Rows(db, "SELECT STATUS, COUNT(*), MIN(HOUR_DAY), MAX(HOUR_DAY), COUNT(DISTINCT WEEK_DAY) FROM HOUR "
                     "GROUP BY STATUS ORDER BY STATUS"),
            (std::vector<std::string>{"N|63|0|8|7", "P|105|9|23|7"}));
  // The file is for its owner alone, and so are the two folders above it; DataHome() itself is not
  // checked.
  EXPECT_EQ(Mode(DBFile()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Mode(DBFile().parent_path()), fs::perms::owner_all);
  EXPECT_EQ(Mode(DBFile().parent_path().parent_path()), fs::perms::owner_all);

  // Reopening runs no step twice and keeps what was stored.
  Exec(db, "UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 0");
  // From here on db refers to a freed object, so the next line has to ask DB() for a new one. The
  // changed hour would read N again if the seeding ran a second time.
  FreeDB();
  EXPECT_EQ(Value(DB(), "SELECT STATUS FROM HOUR WHERE WEEK_DAY = 0 AND HOUR_DAY = 0"), "I");
}

TEST_F(TBrimletDBTest, VersionThreeFileIsMigratedKeepingItsRows) {
  const fs::path old = TempPath() / "v3.db3";
  MakeFile(old, ReadFileText(fs::path(BRIMLET_TEST_DATA_DIR) / "usage-v3.sql"));
  // Both ways in: opening the file, and restoring it over a current database.
  for (const bool viaRestore : {false, true}) {
    SCOPED_TRACE(viaRestore ? "restore" : "open");
    const fs::path file = TempPath() / (viaRestore ? "restored.db3" : "opened.db3");
    // Migration rewrites the file it opens, so the open pass works on a copy and v3.db3 is still
    // old when the restore pass needs it. In the restore pass the file does not exist yet, and the
    // constructor below creates a current one to restore over.
    if (!viaRestore) fs::copy_file(old, file);
    TBrimletDB db(file.string());
    if (viaRestore) {
      // Restoring needs the lock held by the caller. The inner scope gives it back before the
      // checks.
      const TSQLiteLock lock(db);
      db.RestoreFrom(old.string());
    }
    ASSERT_FALSE(db.IsInMemory());
    ExpectCurrentSchema(db);
    EXPECT_EQ(Rows(db, "SELECT ID, NAME, KIND, DESC, ACTIVE, LAST_SEEN, GRAPH_LEFT, GRAPH_PINNED, GRAPH_FONT, "
                       "GRAPH_DOCK, GRAPH_LOCKED FROM ADAPTER ORDER BY ID"),
              (std::vector<std::string>{"1|eth0|0|Wired|1|2024-05-01 10:00:00|10|1|1.0|0|0",
                                        "2|{apps}|3|Applications|1|NULL|NULL|0|1.0|0|0"}));
    EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM HOUR WHERE STATUS = 'I'"), "7") << "tariff hours were reset";
    EXPECT_EQ(Value(db, "SELECT PARAM_VALUE FROM CONFIG"), "de");
    EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM SPEEDTEST"), "1");
    EXPECT_EQ(Rows(db, "SELECT ADAPTER_NAME, USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, STATUS FROM USAGE_WITH_STATUS "
                       "ORDER BY ADAPTER_NAME"),
              (std::vector<std::string>{"eth0|alice|2024-05-01|10|1000|200|P",
                                        "{apps}|alice|2024-05-01|10|600|100|P"}));
    EXPECT_EQ(Value(db, "SELECT FILE_NAME, DATA_IN, EXCLUDED FROM PROCESS_USAGE_WITH_STATUS"), "/usr/bin/browser|600|0");
  }
}

// In the first case the file has version 0, as a new one does, so the schema is created from the
// start until it meets the SPEEDTEST table already there. Whatever was created before that point
// must be rolled back. In the second case SQLite cannot read the file at all.
TEST_F(TBrimletDBTest, FileThatCannotBeMigratedIsLeftUntouchedAndMemoryTakesOver) {
  struct TCase {
    const char* Name;
    std::string Contents;  // SQL for a database file, or raw bytes
    bool IsSql;
    const char* Error;
  };
  const TCase cases[] = {
      {"version 0 with a speed-test table", "CREATE TABLE SPEEDTEST (X); INSERT INTO SPEEDTEST VALUES (1);", true,
       "SQL error or missing database: table SPEEDTEST already exists"},
      {"not a database", std::string(4096, 'B'), false, "Unknown DB error (26): file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path file = TempPath() / "damaged.db3";
    // Both cases use the same name, and MakeFile would otherwise open the previous case's file and
    // add to it.
    fs::remove(file);
    if (c.IsSql)
      MakeFile(file, c.Contents);
    else
      WriteFileText(file, c.Contents);
    const std::string before = ReadFileText(file);

    TBrimletDB db(file.string());
    EXPECT_TRUE(db.IsInMemory());
    const auto notice = db.TakeFallbackNotice();
    // ASSERT, because the next lines dereference the notice.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->FileName, file.string());
    EXPECT_EQ(notice->Error, c.Error);
    EXPECT_FALSE(db.TakeFallbackNotice()) << "the user is told once";
    // A failed open followed by the switch to memory must still release as many locks as it took.
    EXPECT_EQ(db.LockCount(), 0);
    ExpectCurrentSchema(db);
    // The database in memory gets the seeded hours too, 7 x 24 = 168, so tariffs work there as in
    // a file.
    EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM HOUR"), "168");
    EXPECT_EQ(ReadFileText(file), before);
    // A journal left behind would mark an unfinished write, which SQLite would roll back at the
    // next open.
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));
  }
}

TEST_F(TBrimletDBTest, OpeningWhileAnotherProgramWritesWaitsAndMigrates) {
  // Another program (or a second instance) is writing to the new file when this one opens it.
  const fs::path file = TempPath() / "shared.db3";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // COMMIT must wait until readers have left the file, and the opener may be reading just then.
  // Without a timeout it could fail at once as busy.
  sqlite3_busy_timeout(other, 10000);
  // IMMEDIATE takes the write lock right away but still lets others read, so the opener can look
  // at the file and find it without a schema, yet cannot start creating one.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; CREATE TABLE OTHER (X)", nullptr, nullptr, nullptr), SQLITE_OK);
  std::unique_ptr<TBrimletDB> db;
  // The thread assigns db and the test does not touch it until after join, so it needs no lock of
  // its own.
  std::thread opener([&] { db = std::make_unique<TBrimletDB>(file.string()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the opener is waiting for the file now
  // EXPECT rather than ASSERT: leaving the test here would destroy a thread that is still
  // joinable, which ends the whole process.
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
  opener.join();
  sqlite3_close(other);
  ASSERT_FALSE(db->IsInMemory()) << db->TakeFallbackNotice()->Error;
  EXPECT_EQ(Value(*db, "PRAGMA user_version"), std::to_string(TBrimletDB::kSchemaVersion));
  // Exactly one seeding: waiting and trying again must not insert the hours twice.
  EXPECT_EQ(Value(*db, "SELECT COUNT(*) FROM HOUR"), "168");
}

// A current file that cannot be written is read as it stands, and the user is told once.
TEST_F(TBrimletDBTest, FileThatCannotBeWrittenIsUsedForReadingWithANotice) {
  const fs::path file = TempPath() / "kept.db3";
  {
    // The scope closes this connection before the bytes are taken and the file is made read-only.
    TBrimletDB db(file.string());
    EXPECT_FALSE(db.TakeFallbackNotice());  // writable: nothing to tell
    Exec(db, "INSERT INTO USER (NAME) VALUES ('ann')");
  }
  const std::string before = ReadFileText(file);
  // Declared before db, so it is destroyed after it and the file stays read-only for as long as db
  // is open.
  const TReadOnlyPath readOnly(file);
  TBrimletDB db(file.string());
  EXPECT_FALSE(db.IsInMemory());
  const auto notice = db.TakeFallbackNotice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->ReadOnly);
  EXPECT_EQ(notice->FileName, file.string());
  EXPECT_EQ(notice->Error, "Attempt to write a readonly database");
  EXPECT_FALSE(db.TakeFallbackNotice()) << "the user is told once";
  EXPECT_EQ(Value(db, "SELECT NAME FROM USER"), "ann");
  // Reading goes on from the file itself, while a write raises instead of landing in a copy in
  // memory, where it would be lost.
  EXPECT_THROW(Exec(db, "INSERT INTO USER (NAME) VALUES ('bob')"), ESQLiteException);
  EXPECT_EQ(ReadFileText(file), before);
}

// Busy is treated unlike damage: the file is good, so the callback decides after each failed
// attempt whether to go on waiting.
TEST_F(TBrimletDBTest, BusyFileIsWaitedForAndNeverGivenUpForMemory) {
  const fs::path file = TempPath() / "busy.db3";
  { TBrimletDB created(file.string()); }
  const std::string before = ReadFileText(file);
  // Another program holds the file's write lock, which keeps even readers out.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM CONFIG", nullptr, nullptr, nullptr), SQLITE_OK);

  // The caller hears of every failed attempt; one that gives up gets memory without a notice.
  int attempts = 0;
  // The callback returns true to try again. Calls one and two give 1 < 3 and 2 < 3; the third
  // gives 3 < 3, which is false, and the wait ends with exactly 3 attempts.
  TBrimletDB givenUp(file.string(), [&] { return ++attempts < 3; });
  EXPECT_EQ(attempts, 3);
  EXPECT_TRUE(givenUp.IsInMemory());
  EXPECT_FALSE(givenUp.TakeFallbackNotice());

  // Atomic, because the opener thread counts while this thread polls.
  std::atomic<int> waits{0};
  std::unique_ptr<TBrimletDB> db;
  // This callback always asks for another attempt, so only the release of the lock can end the
  // wait.
  std::thread opener([&] { db = std::make_unique<TBrimletDB>(file.string(), [&] { return ++waits > 0; }); });
  // The deadline keeps the test from hanging if the callback is not called; the count check below
  // then fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waits < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(waits.load(), 4) << "attempts are short, so the caller stays responsive";
  // Rolling back undoes the DELETE, so the final comparison with the earlier bytes is fair. EXPECT
  // again, since the thread must still be joined.
  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  opener.join();
  sqlite3_close(other);
  EXPECT_FALSE(db->IsInMemory());
  EXPECT_FALSE(db->TakeFallbackNotice());
  EXPECT_EQ(ReadFileText(file), before);
}

// A version outside the known range does not decide by itself. The file is used if it has every
// table, column and view needed, whatever else it holds; otherwise memory takes over and the
// notice names what is lacking.
TEST_F(TBrimletDBTest, UnknownVersionIsUsedOnlyWithTheWholeSchemaAndRefusedUntouched) {
  const fs::path current = TempPath() / "current.db3";
  { TBrimletDB created(current.string()); }
  struct TCase {
    const char* Name;
    bool FromCurrent;  // changes a current file, else starts from an empty one
    std::string Sql;
    bool KeepLog;         // leaves the changes in the write-ahead log, as a program that crashed
    // A text that begins with "The database" is the complete message. A shorter one, such as
    // "table ADAPTER", is just one entry in a longer list and is looked for inside the message.
    std::string Missing;  // what the notice names; empty when the file is used
  };
  const std::string prefix = ", which this program does not know, and lacks what it needs: ";
  const std::string next = std::to_string(TBrimletDB::kSchemaVersion + 1);
  const TCase cases[] = {
      {"newer with more", true,
       "PRAGMA user_version = " + next + "; CREATE TABLE FUTURE (X); ALTER TABLE ADAPTER ADD COLUMN FUTURE_COLUMN", false,
       ""},
      {"newer with more, in WAL mode", true, "PRAGMA journal_mode = WAL; PRAGMA user_version = 99", false, ""},
      {"negative without a column", true, "PRAGMA user_version = -1; ALTER TABLE ADAPTER DROP COLUMN GRAPH_LOCKED",
       false, "The database has version -1" + prefix + "column ADAPTER.GRAPH_LOCKED"},
      {"newer without a view", true, "PRAGMA user_version = " + next + "; DROP VIEW PROCESS_USAGE_WITH_STATUS", false,
       "The database has version " + next + prefix + "view PROCESS_USAGE_WITH_STATUS"},
      {"newer with other tables", false, "CREATE TABLE FUTURE (X); PRAGMA user_version = 99", false, "table ADAPTER"},
      {"newer with other tables, in WAL mode", false,
       "PRAGMA journal_mode = WAL; CREATE TABLE FUTURE (X); PRAGMA user_version = 99", false, "table ADAPTER"},
      {"newer with other tables in its write-ahead log", false,
       "PRAGMA journal_mode = WAL; CREATE TABLE FUTURE (X); PRAGMA user_version = 99", true, "table ADAPTER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path file = TempPath() / "unknown.db3";
    // A log left from an earlier case would not belong to the new file of the same name. Removing
    // a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    if (c.FromCurrent) fs::copy_file(current, file);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, c.Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    // The last connection to close normally copies the log into the main file and deletes it. This
    // switch, which has to be set before closing, keeps the log on disk.
    if (c.KeepLog) sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(raw);
    const fs::path log = file.string() + "-wal";
    // Covers the main file and its log together, since moving changes from one to the other would
    // already count as touching the file.
    const auto contents = [&] { return ReadFileText(file) + "|" + (fs::exists(log) ? ReadFileText(log) : ""); };
    const std::string before = contents();
    // Checks the setup: a log is there in exactly the case that asks for one.
    ASSERT_EQ(fs::exists(log), c.KeepLog);
    {
      // The block ends the connection before the bytes are compared, because closing can itself
      // write the log back.
      TBrimletDB db(file.string());
      const auto notice = db.TakeFallbackNotice();
      EXPECT_EQ(db.IsInMemory(), !c.Missing.empty());
      if (c.Missing.empty()) {
        // The message part is evaluated only when the check fails, which is when there is a notice
        // to read.
        EXPECT_FALSE(notice) << notice->Error;
        EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM HOUR"), "168");
      } else if (c.Missing.rfind("The database", 0) == 0) {
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->Error, c.Missing);
      } else {
        ASSERT_TRUE(notice);
        // Searching backwards from position 0 can match only at the start, so this reads as
        // "begins with".
        EXPECT_EQ(notice->Error.rfind("The database has version 99" + prefix, 0), 0u) << notice->Error;
        EXPECT_NE(notice->Error.find(c.Missing), std::string::npos) << notice->Error;
      }
    }
    // Holds for files that were accepted as well: opening one with an unknown version must not
    // rewrite its version or schema.
    EXPECT_EQ(contents(), before);
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));
  }
}

TEST_F(TBrimletDBTest, RestoreThatCannotBeOpenedLeavesTheLiveFileExactlyAsItWas) {
  const fs::path live = TempPath() / "live.db3";
  TBrimletDB db(live.string());
  Exec(db, "INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'Wired', 1)");
  const std::string before = ReadFileText(live);
  struct TCase {
    const char* Name;
    std::string Sql;
    std::string Error;
  };
  const TCase cases[] = {
      {"version 0 with a speed-test table", "CREATE TABLE SPEEDTEST (X); INSERT INTO SPEEDTEST VALUES (1);",
       "SQL error or missing database: table SPEEDTEST already exists"},
      {"newer with other tables", "CREATE TABLE FUTURE (X); PRAGMA user_version = 99;",
       "The database has version 99, which this program does not know"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path source = TempPath() / "source.db3";
    fs::remove(source);
    MakeFile(source, c.Sql);
    // Held for the whole round, as RestoreFrom needs it; the nested lock inside Value just raises
    // the count.
    const TSQLiteLock lock(db);
    std::string error;
    try {
      db.RestoreFrom(source.string());
    } catch (const ESQLiteException& e) {
      error = e.what();
    }
    // Only the beginning is compared, because the version message goes on with the list of what is
    // lacking.
    EXPECT_EQ(error.rfind("Cannot restore '" + source.string() + "': " + c.Error, 0), 0u) << error;
    EXPECT_EQ(ReadFileText(live), before);
    EXPECT_FALSE(db.IsInMemory());
    // The same connection must still answer after the failure, not merely the file be intact.
    EXPECT_EQ(Value(db, "SELECT NAME FROM ADAPTER"), "eth0");
  }
  for (const auto& entry : fs::directory_iterator(TempPath()))
    EXPECT_EQ(entry.path().string().find(".restore-"), std::string::npos) << "left behind: " << entry.path();
}

TEST_F(TBrimletDBTest, DeletesCascadeThroughUsage) {
  TBrimletDB& db = DB();
  // Parents are inserted before children, as foreign keys are enforced. Usage 1 is eth0 with
  // alice, 2 is {apps} with alice, 3 is {apps} with bob; process usage 1 hangs on usage 2, and
  // process usage 2 on usage 3.
  Exec(db,
       "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, 'eth0', 0, '', 1), (2, '{apps}', 3, '', 1);"
       "INSERT INTO USER VALUES (1, 'alice'), (2, 'bob');"
       "INSERT INTO USAGE VALUES (1, 1, 1, '2024-05-01', 1, 10, 1), (2, 2, 1, '2024-05-01', 1, 20, 2),"
       "                         (3, 2, 2, '2024-05-01', 1, 30, 3);"
       "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (1, '/bin/a', 'A');"
       "INSERT INTO PROCESS_USAGE VALUES (1, 2, 1, 20, 2), (2, 3, 1, 30, 3);"
       "INSERT INTO PEER VALUES (1, 'laptop'), (2, 'desktop');"
       "INSERT INTO PEER_USAGE VALUES (1, '2024-05-01', 1, 5, 5), (2, '2024-05-01', 1, 6, 6);");
  const std::string counts = "SELECT (SELECT GROUP_CONCAT(ID) FROM USAGE), (SELECT GROUP_CONCAT(ID) FROM PROCESS_USAGE), "
                             "(SELECT GROUP_CONCAT(PEER_ID) FROM PEER_USAGE)";
  // Removing bob takes usage 3 and, through it, process usage 2, which leaves 1,2 and 1. Peers do
  // not depend on users and keep both rows.
  Exec(db, "DELETE FROM USER WHERE NAME = 'bob'");
  EXPECT_EQ(Value(db, counts), "1,2|1|1,2");
  // Adapter 2 takes usage 2 and with it the last process usage. GROUP_CONCAT over no rows gives
  // NULL, hence the middle column.
  Exec(db, "DELETE FROM ADAPTER WHERE ID = 2");
  EXPECT_EQ(Value(db, counts), "1|NULL|1,2");
  Exec(db, "DELETE FROM PEER WHERE NAME = 'laptop'");
  EXPECT_EQ(Value(db, counts), "1|NULL|2");
}

TEST_F(TBrimletDBTest, ViewsLeaveOutInactiveAdapters) {
  TBrimletDB& db = DB();
  Exec(db,
       "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, 'wlan0', 0, '', 0), (2, '{apps}', 3, '', 1);"
       "INSERT INTO USER VALUES (1, 'alice');"
       // 2024-05-05 is a Sunday: week day 0 in HOUR.
       "INSERT INTO USAGE VALUES (1, 1, 1, '2024-05-05', 8, 10, 1), (2, 2, 1, '2024-05-05', 8, 20, 2);"
       "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (1, '/bin/a', 'A');"
       "INSERT INTO PROCESS_USAGE VALUES (1, 2, 1, 20, 2);"
       "UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 8;");
  EXPECT_EQ(Rows(db, "SELECT ADAPTER_NAME, STATUS FROM USAGE_WITH_STATUS"), std::vector<std::string>{"{apps}|I"});
  // With the two flags swapped, the process view must be empty as well, since its one row belongs
  // to usage 2 on the adapter now inactive.
  Exec(db, "UPDATE ADAPTER SET ACTIVE = 0 WHERE ID = 2; UPDATE ADAPTER SET ACTIVE = 1 WHERE ID = 1");
  EXPECT_EQ(Rows(db, "SELECT ADAPTER_NAME FROM USAGE_WITH_STATUS"), std::vector<std::string>{"wlan0"});
  EXPECT_TRUE(Rows(db, "SELECT * FROM PROCESS_USAGE_WITH_STATUS").empty());
}

TEST_F(TBrimletDBTest, ConstraintsRefuseBadRowsWithSQLitesMessage) {
  struct TCase {
    const char* Sql;
    const char* Text;  // bound at :V
    const char* Error;
  };
  // In the second case adapter 1 does not exist either, but SQLite tests CHECK before foreign
  // keys, so the hour is what gets reported. In the third, the empty text reaches SQLite as NULL
  // and meets NOT NULL.
  const TCase cases[] = {
      {"UPDATE HOUR SET STATUS = :V WHERE WEEK_DAY = 1", "X",
       "Abort due to constraint violation: CHECK constraint failed: STATUS IN ('P', 'N', 'I')"},
      {"INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2024-05-01', :V, 0, 0)",
       "24", "Abort due to constraint violation: CHECK constraint failed: HOUR BETWEEN 0 AND 23"},
      {"INSERT INTO ADAPTER (NAME, KIND, DESC) VALUES (:V, 0, 'empty texts bind NULL')", "",
       "Abort due to constraint violation: NOT NULL constraint failed: ADAPTER.NAME"},
      {"INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (9, 9, :V, 0, 0, 0)",
       "2024-05-01", "Abort due to constraint violation: FOREIGN KEY constraint failed"},
  };
  TBrimletDB& db = DB();
  // Binding and executing both require the lock, so it spans all cases.
  const TSQLiteLock lock(db);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TSQLiteStatement statement(db, c.Sql);
    db.BindTextByName("V", c.Text);
    try {
      db.ExecPrepared();
      ADD_FAILURE() << "accepted";
    } catch (const ESQLiteException& e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
      // This is the primary result code, not an extended one such as SQLITE_CONSTRAINT_CHECK, so
      // one comparison fits all four cases.
      EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT);
    }
  }
}

}  // namespace
