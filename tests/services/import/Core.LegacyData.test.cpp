/*
 * Tests the import of an older database file into the current database. The tests write the old
 * file straight through SQLite, run ImportOldDatabase and compare both sides as text, read by
 * OldQuery from the old file and by Query from the new database. A successful import must bring
 * over users and hourly amounts and be repeatable; a refused one must leave rows, transaction and
 * lock as they were. The fixture supplies the adapters and the user that these checks count on.
 */
#include "Core.LegacyData.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Core.DB.h"
#include "TestSupport.h"

namespace {

// A file written by sqlite3 directly, as the older version left it.
void WriteOldFile(const std::string& fileName, const std::string& sql) {
  sqlite3* handle = nullptr;
  // The assertion leaves only this function; the test that called it goes on.
  ASSERT_EQ(sqlite3_open(fileName.c_str(), &handle), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(handle);
}

std::string ReadBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr const char* kOldSchema =
    "CREATE TABLE USAGE (USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN BIGINT, DATA_OUT BIGINT);";

class TLegacyDataTest : public TBrimletTest {
protected:
  TLegacyDataTest() {
    FreeDB();
    // The inactive adapter comes first: the import must pick the first active one.
    Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('old0', 0, 'Gone', 0), ('eth0', 0, 'Wired', 1), "
         "('wlan0', 0, 'Wireless', 1)");
    // Ids follow the order of insertion, and the tests rely on it: eth0 is adapter 2 and bob is
    // user 1.
    Exec("INSERT INTO USER (NAME) VALUES ('bob')");
  }
  ~TLegacyDataTest() override { FreeDB(); }

  static void Exec(const std::string& sql) {
    const TSQLiteLock lock(DB());
    DB().Exec(sql);
  }
  // Joins columns with | and ends each row with a semicolon, so the rows (a, 1) and (b, 2) read
  // a|1;b|2; and no rows give an empty string.
  static std::string Query(const std::string& sql) {
    const TSQLiteLock lock(DB());
    TSQLiteStatement statement(DB(), sql);
    std::string result;
    while (DB().Step()) {
      for (int i = 0; i < DB().ColumnCount(); ++i) result += (i ? "|" : "") + DB().GetText(i);
      result += ";";
    }
    statement.Close();
    return result;
  }
  // Gives the same text form as Query, so results from both databases compare directly. Opening
  // read-only keeps the check itself from altering the file.
  static std::string OldQuery(const std::string& fileName, const std::string& sql) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open_v2(fileName.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string result;
    sqlite3_exec(
        handle, sql.c_str(),
        [](void* out, int count, char** values, char**) {
          for (int i = 0; i < count; ++i) *static_cast<std::string*>(out) += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
          *static_cast<std::string*>(out) += ";";
          return 0;
        },
        &result, nullptr);
    sqlite3_close(handle);
    return result;
  }
  // Everything an import may touch, to show that a refused one changed nothing.
  static std::string Snapshot() {
    return Query("SELECT ID, NAME FROM USER ORDER BY ID") +
           Query("SELECT ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT FROM USAGE ORDER BY ID");
  }
};

TEST_F(TLegacyDataTest, ImportsUsersAndUsageOnceIntoTheFirstActiveAdapter) {
  const std::string oldFile = LegacyDBFileName();
  EXPECT_EQ(oldFile, (DataHome() / "Marlinstock/Brimlet/Brimlet.DB").string());
  const int day = static_cast<int>(std::lround(EncodeDate(2024, 3, 5)));
  // The rows cover an amount beyond 32 bits, a second day, the hours 0 and 23, and a name with an
  // apostrophe, doubled here for SQL.
  WriteOldFile(oldFile, std::string(kOldSchema) +
                            "INSERT INTO USAGE VALUES ('alice', " + std::to_string(day) + ", 9, 5000000000, 7), "
                            "('alice', " + std::to_string(day + 1) + ", 0, 10, 20), "
                            "('bob', " + std::to_string(day) + ", 9, 300, 400), "
                            "('O''Brien', " + std::to_string(day) + ", 23, 1, 2);");
  // bob already has that hour, with an application booked to it: the amounts are replaced in place.
  Exec("INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (77, 2, 1, '2024-03-05', 9, 1, 1)");
  Exec("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (1, '/usr/bin/x', 'x')");
  Exec("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (77, 1, 1, 1)");
  const std::string oldBytes = ReadBytes(oldFile);

  const std::string perUser = "SELECT U.NAME, SUM(DATA_IN), SUM(DATA_OUT) FROM USAGE S JOIN USER U ON U.ID = S.USER_ID "
                              "GROUP BY U.NAME ORDER BY U.NAME";
  // Comes to O'Brien|1|2;alice|5000000010|27;bob|300|400; because SQLite compares bytes by
  // default, which puts capitals first.
  const std::string expected =
      OldQuery(oldFile, "SELECT USER_NAME, SUM(DATA_IN), SUM(DATA_OUT) FROM USAGE GROUP BY USER_NAME ORDER BY USER_NAME");
  // The second run must replace the amounts again: adding them would double the sums, and
  // inserting new rows would give more than 4.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(TLegacyData(DB()).ImportOldDatabase());
    EXPECT_EQ(Query(perUser), expected);
    EXPECT_EQ(Query("SELECT NAME FROM USER ORDER BY NAME"), "O'Brien;alice;bob;");
    EXPECT_EQ(Query("SELECT DISTINCT ADAPTER_ID FROM USAGE"), "2;");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM USAGE"), "4;");
  }
  // Row 77 must keep its id, because PROCESS_USAGE refers to it; deleting it and inserting a new
  // one would cut that link.
  EXPECT_EQ(Query("SELECT DAY, HOUR, DATA_IN FROM USAGE WHERE ID = 77"), "2024-03-05|9|300;");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM PROCESS_USAGE WHERE USAGE_ID = 77"), "1;");
  EXPECT_EQ(Query("SELECT DAY FROM USAGE U JOIN USER N ON N.ID = U.USER_ID WHERE NAME = 'alice' ORDER BY DAY"),
            "2024-03-05;2024-03-06;");
  EXPECT_EQ(ReadBytes(oldFile), oldBytes);
}

TEST_F(TLegacyDataTest, NoOlderFileImportsNothing) {
  const std::string before = Snapshot();
  EXPECT_FALSE(TLegacyData(DB()).ImportOldDatabase());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TLegacyDataTest, AnUnusableFileOrFailedImportChangesNothing) {
  // With a row already there, the snapshots can also show usage that was lost or altered.
  Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (2, 1, '2024-03-04', 1, 5, 6)");
  const std::string rows = std::string(kOldSchema) + "INSERT INTO USAGE VALUES ('carol', 45356, 1, 1, 1);";
  const std::string file = (TempPath() / "old.db").string();
  struct TCase {
    const char* Name;
    std::function<void()> Make;
    const char* Message;  // part of the error; empty for a database error
  };
  // The calendar case puts a good row before the bad one, so an import that works row by row has
  // to undo the first. Hours run from 0 to 23, which 24 just misses.
  const std::vector<TCase> cases = {
      {"text file", [&] { WriteFileText(file, "not a database at all, but long enough to be read as one"); },
       "cannot be imported"},
      {"damaged pages",
       [&] {
         std::string sql = std::string("BEGIN;") + kOldSchema;
         // One transaction with enough rows to fill several pages, so that the junk written below
         // lands on table pages.
         for (int i = 0; i < 2000; ++i) sql += "INSERT INTO USAGE VALUES ('u" + std::to_string(i) + "', 45356, 1, 1, 1);";
         sql += "COMMIT;";
         WriteOldFile(file, sql);
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         // The first 4096 bytes stay intact, so the file still starts like a database and the
         // damage lies further in.
         out.seekp(4096);
         const std::string junk(8192, '\xA5');
         out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       },
       "cannot be imported"},
      {"foreign database", [&] { WriteOldFile(file, "CREATE TABLE USAGE (ID INTEGER, BYTES INTEGER); INSERT INTO USAGE VALUES (1, 2);"); },
       "not a usage database"},
      {"day outside the calendar",
       [&] { WriteOldFile(file, std::string(kOldSchema) + "INSERT INTO USAGE VALUES ('carol', 45356, 1, 1, 1), ('carol', 9000000000, 2, 1, 1);"); },
       "outside the calendar"},
      {"hour out of range", [&] { WriteOldFile(file, std::string(kOldSchema) + "INSERT INTO USAGE VALUES ('carol', 45356, 24, 1, 1);"); },
       ""},
      {"no active adapter",
       [&] {
         WriteOldFile(file, rows);
         // No case turns the adapters on again, so this one has to stay last.
         Exec("UPDATE ADAPTER SET ACTIVE = 0");
       },
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one path, and CREATE TABLE USAGE would fail on a database left by the case
    // before.
    std::filesystem::remove(file);
    c.Make();
    const std::string before = Snapshot();
    try {
      (void)TLegacyData(DB(), file).ImportOldDatabase();
      ADD_FAILURE() << "imported";
    } catch (const ELegacyData& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    } catch (const ESQLiteException& e) {
      // Only cases with an empty Message may end in a database error.
      EXPECT_STREQ(c.Message, "") << e.what();
    }
    EXPECT_EQ(Snapshot(), before);
    // A failed import must also end its transaction and release its lock, not just restore the
    // rows.
    EXPECT_FALSE(DB().InTransaction());
    EXPECT_EQ(DB().LockCount(), 0);
  }
}

}  // namespace
