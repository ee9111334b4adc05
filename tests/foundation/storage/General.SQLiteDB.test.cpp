/*
 * Exercises the general SQLite layer on a real file: lock ownership, binding and reading, error
 * texts, transactions, text functions, and backup and restore. Each test starts with its own
 * database holding one table T. The database object carries the current statement itself, so tests
 * prepare, bind, step and close in that order while holding the lock. Insert and Column do all of
 * this for simple cases, and ErrorOf turns a raised error into a text to compare.
 */
#include "General.SQLiteDB.h"

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "TestSupport.h"

namespace {

// The plain layer on a real file; AfterOpen only counts how often it ran.
class TTestDB final : public TSQLiteDBEx {
public:
  // Open is called in this constructor's body, when AfterOpenCount is already set to 0 and the
  // virtual call reaches the AfterOpen below. From a base constructor it would not get here.
  explicit TTestDB(const std::string& fileName) { Open(fileName); }
  int AfterOpenCount = 0;

protected:
  void AfterOpen() override {
    ++AfterOpenCount;
    // The timeout belongs to a connection, so it has to be set again after each open.
    SetBusyTimeout(1000);
  }
};

class TSQLiteDBTest : public TBrimletTest {
protected:
  TSQLiteDBTest() : FDB(std::make_unique<TTestDB>((TempPath() / "test.db3").string())) {
    TSQLiteLock lock(*FDB);
    FDB->Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, DAY DATE, DATA_IN BIGINT)");
  }

  // Inserts rows (NAME, DATA_IN) under the lock.
  void Insert(const std::vector<std::pair<std::string, int64_t>>& rows) {
    TSQLiteLock lock(*FDB);
    TSQLiteStatement statement(*FDB, "INSERT INTO T (NAME, DATA_IN) VALUES (:NAME, :DATA_IN)");
    // One prepared statement serves all the rows; both parameters are bound anew before each
    // execution.
    for (const auto& [name, dataIn] : rows) {
      FDB->BindTextByName("NAME", name);
      FDB->BindInt64ByName("DATA_IN", dataIn);
      FDB->ExecPrepared();
    }
    statement.Close();
  }

  // One column of a query, every row, as text.
  std::vector<std::string> Column(const std::string& sql) {
    TSQLiteLock lock(*FDB);
    TSQLiteStatement statement(*FDB, sql);
    std::vector<std::string> values;
    while (FDB->Step()) values.push_back(FDB->IsNull(0) ? "<null>" : FDB->GetText(0));
    // Closing raises an error that ended the loop early; without it a failed query would look like
    // a short result.
    statement.Close();
    return values;
  }

  std::string DBPath() const { return FDB->FileName(); }

  std::unique_ptr<TTestDB> FDB;
};

// A call that raises nothing gives "<no error>", so a missing error shows up as an ordinary
// mismatch. Exceptions of other types pass through and fail the test.
template <class TFunction>
std::string ErrorOf(TFunction&& function) {
  try {
    function();
  } catch (const ESQLiteException& e) {
    return e.what();
  }
  return "<no error>";
}

TEST_F(TSQLiteDBTest, AccessWithoutTheLockRaisesAndTouchesNothing) {
  EXPECT_EQ(ErrorOf([&] { FDB->Exec("INSERT INTO T (NAME) VALUES ('a')"); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { FDB->Prepare("SELECT 1"); }), "Database access requires locking");
  {
    TSQLiteLock lock(*FDB);
    // The statement stays prepared after the lock is gone, so the refusals below are due to the
    // lock and not to a missing statement.
    FDB->Prepare("SELECT :X");
  }
  EXPECT_EQ(ErrorOf([&] { FDB->BindInt(1, 5); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { (void)FDB->GetInt(0); }), "Database access requires locking");
  // The column names are the holder's too: a lookup by name is refused before it reads them.
  EXPECT_EQ(ErrorOf([&] { (void)FDB->ColumnIndex(":X"); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { (void)FDB->GetIntByName(":X"); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { (void)FDB->ColumnCount(); }), "Database access requires locking");
  TSQLiteLock lock(*FDB);
  // The column has no alias and takes its name from the expression text. Columns count from 0,
  // while parameters count from 1, as in the BindInt call above.
  EXPECT_EQ(FDB->ColumnIndex(":X"), 0);
  ASSERT_TRUE(FDB->Step());
  EXPECT_TRUE(FDB->IsNull(0)) << "the refused bind must not have bound";
  // Column prepares a statement of its own on the same object, so this one is closed first.
  FDB->CloseStatement();
  EXPECT_TRUE(Column("SELECT NAME FROM T").empty());
}

TEST_F(TSQLiteDBTest, NestedLocksCountAndExtraUnlocksAreReportedWithoutHarm) {
  FDB->Lock();
  FDB->Lock();
  FDB->Unlock();
  EXPECT_EQ(FDB->LockCount(), 1);
  EXPECT_NO_THROW(FDB->Exec("SELECT 1"));
  FDB->Unlock();
  FDB->Unlock();
  // Two locks and three unlocks: the count goes 1, 2, 1, 0, -1. A negative count gets its own
  // message, which points to a surplus Unlock rather than a forgotten Lock.
  EXPECT_EQ(FDB->LockCount(), -1);
  EXPECT_EQ(ErrorOf([&] { FDB->Exec("SELECT 1"); }), "Database locking is not balanced");
  // The section itself was released exactly once: another thread can take it.
  std::async(std::launch::async, [&] {
    // If this thread still owned the section, the call would block and get() would never return.
    FDB->Lock();
    FDB->Unlock();
  }).get();
  // From -1 the first Lock only reaches 0, which does not yet count as held; the second makes it
  // 1.
  FDB->Lock();
  FDB->Lock();  // back to a positive count
  EXPECT_NO_THROW(FDB->Exec("SELECT 1"));
  // These two release the section as often as it was taken, though the count ends at -1 again.
  FDB->Unlock();
  FDB->Unlock();
}

TEST_F(TSQLiteDBTest, LockExcludesOtherThreadsAndChecksTheHolder) {
  FDB->Lock();
  std::promise<void> tried;
  std::atomic<bool> gotLock{false};
  std::string otherError;
  std::thread other([&] {
    // The count is 1 at this moment, but it is the main thread's. The refusal shows that the owner
    // is checked and not just the count.
    otherError = ErrorOf([&] { FDB->Exec("SELECT 1"); });
    // Signals that otherError is written, so the main thread can read it without a race before the
    // thread blocks in Lock.
    tried.set_value();
    FDB->Lock();
    gotLock = true;
    FDB->Unlock();
  });
  tried.get_future().wait();
  EXPECT_EQ(otherError, "Database access requires locking");
  // Gives the other thread time to get in if the lock failed to keep it out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // EXPECT rather than ASSERT, because leaving now would destroy a thread that has not been
  // joined.
  EXPECT_FALSE(gotLock) << "the other thread entered while the lock was held";
  FDB->Unlock();
  other.join();
  EXPECT_TRUE(gotLock);
  EXPECT_EQ(FDB->LockCount(), 0);
}

TEST_F(TSQLiteDBTest, EmptyTextBindsNullWhereSwitchedOnAndFailsNotNull) {
  Insert({{"", 1}});  // off: an empty text is a text
  FDB->SetEmptyStrAsNull(true);
  TSQLiteLock lock(*FDB);
  TSQLiteStatement statement(*FDB, "INSERT INTO T (NAME) VALUES (?)");
  FDB->BindText(1, "");
  EXPECT_EQ(ErrorOf([&] { FDB->ExecPrepared(); }), "Abort due to constraint violation: NOT NULL constraint failed: T.NAME");
  // The failure was already raised by ExecPrepared, so closing must not raise it again.
  statement.Close();
  // quote shows an empty text as '' and NULL as NULL, which plain reading could blur. The single
  // row is the one inserted before the switch was set.
  EXPECT_EQ(Column("SELECT quote(NAME) FROM T"), std::vector<std::string>{"''"});
}

TEST_F(TSQLiteDBTest, DatesBindAsFixedTextsAndZeroAsNullOnlyWhenAsked) {
  TSQLiteLock lock(*FDB);
  FDB->Prepare("SELECT ?, ?, ?, ?");
  FDB->BindDate(1, 0);
  FDB->BindDateTime(2, EncodeDateTime(2024, 5, 1, 10, 20, 30));
  FDB->BindTime(3, EncodeTime(7, 8, 9));
  // The switch acts when a value is bound: parameter 1 keeps its text although the switch is on
  // before Step, and parameter 4, bound afterwards, becomes NULL.
  FDB->SetZeroDateAsNull(true);
  FDB->BindDate(4, 0);
  ASSERT_TRUE(FDB->Step());
  // Dates are counted in days from 1899-12-30, so 0 is a real date and needs the switch to mean
  // "none".
  EXPECT_EQ(FDB->GetText(0), "1899-12-30");
  EXPECT_EQ(FDB->GetText(1), "2024-05-01 10:20:30");
  EXPECT_EQ(FDB->GetText(2), "07:08:09");
  EXPECT_TRUE(FDB->IsNull(3));
  FDB->CloseStatement();
}

TEST_F(TSQLiteDBTest, DateGettersReadOnlyTheirTexts) {
  struct TCase {
    const char* Stored;
    TDateTime Date, Time, DateTime;
  };
  const TDateTime may1 = EncodeDate(2024, 5, 1);
  // A getter accepts a text as a whole or returns 0. A full date-time yields its date but no time,
  // as the time getter wants a text that is only a time. An hour of 24 spoils even the date beside
  // it, and 2024-02-30 is refused, not moved into March.
  const TCase cases[] = {
      // stored text             date   time                             date-time
      {"2024-05-01 10:20:30",    may1,  0,                               may1 + EncodeTime(10, 20, 30)},
      {"2024-05-01",             may1,  0,                               may1},
      {"10:20:30",               0,     EncodeTime(10, 20, 30),          0},
      {"10:20:30.250",           0,     EncodeTime(10, 20, 30, 250),     0},
      {"2024-02-30",             0,     0,                               0},
      {"2024-05-01 24:00:00",    0,     0,                               0},
      {"25:00:00",               0,     0,                               0},
      {"20x4-05-01",             0,     0,                               0},
      {"",                       0,     0,                               0},
  };
  TSQLiteLock lock(*FDB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    FDB->Prepare("SELECT ? AS V");
    FDB->BindText(1, c.Stored);
    ASSERT_TRUE(FDB->Step());
    EXPECT_DOUBLE_EQ(FDB->GetDateByName("V"), c.Date);
    EXPECT_DOUBLE_EQ(FDB->GetTimeByName("v"), c.Time);
    EXPECT_DOUBLE_EQ(FDB->GetDateTimeByName("V"), c.DateTime);
    FDB->CloseStatement();
  }
}

TEST_F(TSQLiteDBTest, NamesFindParametersAndColumnsWithoutRegardToCase) {
  Insert({{"eth0", 42}});
  TSQLiteLock lock(*FDB);
  FDB->Prepare("SELECT DATA_IN, NAME FROM T WHERE NAME = :NAME");
  // An unknown parameter name raises, while an unknown column name further down reads as 0, NULL
  // or an empty text. A misspelt column therefore goes unnoticed.
  EXPECT_EQ(ErrorOf([&] { FDB->BindTextByName("MISSING", "x"); }), "Unknown DB error (25): column index out of range");
  FDB->BindTextByName("NAME", "eth0");
  ASSERT_TRUE(FDB->Step());
  EXPECT_EQ(FDB->GetInt64ByName("data_in"), 42);
  EXPECT_EQ(FDB->GetTextByName("Name"), "eth0");
  EXPECT_EQ(FDB->GetIntByName("NO_SUCH"), 0);
  EXPECT_TRUE(FDB->IsNullByName("NO_SUCH"));
  EXPECT_EQ(FDB->GetTextByName("NO_SUCH"), "");
  EXPECT_FALSE(FDB->Step());
  FDB->CloseStatement();
  // With a name twice, the first column wins however the row is read.
  FDB->Prepare("SELECT 1 AS X, 2 AS Y, 3 AS x");
  ASSERT_TRUE(FDB->Step());
  // Y is 2 and x must find the first column, 1, which gives 2 * 10 + 1 = 21. Taking the last match
  // would give 23.
  EXPECT_EQ(FDB->GetIntByName("Y") * 10 + FDB->GetIntByName("x"), 21);
  FDB->CloseStatement();
}

TEST_F(TSQLiteDBTest, FailedStepSurfacesAtCloseAndLeavesNoStatement) {
  Insert({{"a", 1}});
  TSQLiteLock lock(*FDB);
  FDB->Prepare("INSERT INTO T (ID, NAME) VALUES (1, 'b')");
  // The same false as at the end of the rows; the cause is kept until the statement is closed.
  EXPECT_FALSE(FDB->Step());
  EXPECT_EQ(ErrorOf([&] { FDB->CloseStatement(); }), "Abort due to constraint violation: UNIQUE constraint failed: T.ID");
  // Asks SQLite for the first statement still open on the connection. None means it was finalized
  // even though closing raised.
  EXPECT_EQ(sqlite3_next_stmt(FDB->Handle(), nullptr), nullptr);
  EXPECT_EQ(ErrorOf([&] { FDB->ExecPrepared(); }), "Library used incorrectly: no statement is prepared");
}

// SQLite's message is left out where it only repeats the code's text.
TEST_F(TSQLiteDBTest, ErrorsSayTheirCauseOnce) {
  Insert({{"a", 1}});
  {
    TSQLiteLock lock(*FDB);
    FDB->Exec("PRAGMA query_only = 1");
    // SQLite's own message says the same in other capitals. Joined to the code's text with a
    // colon, it would appear twice.
    EXPECT_EQ(ErrorOf([&] { FDB->Exec("INSERT INTO T (NAME) VALUES ('b')"); }), "Attempt to write a readonly database");
    FDB->Exec("PRAGMA query_only = 0");
  }
  // A file whose second page (the table's) is garbage.
  const std::string copy = (TempPath() / "copy.db3").string();
  {
    TSQLiteLock lock(*FDB);
    FDB->BackupTo(copy, false);
  }
  std::string bytes = ReadFileText(copy);
  ASSERT_GE(bytes.size(), 8192u);
  // With pages of 4096 bytes this overwrites page 2 only. Page 1 holds the header and schema, so
  // the file still opens and the damage is met when the insert reaches the table.
  std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\x5a');
  WriteFileText(copy, bytes);
  TTestDB damaged(copy);
  TSQLiteLock lock(damaged);
  EXPECT_EQ(ErrorOf([&] { damaged.Exec("INSERT INTO T (NAME) VALUES ('c')"); }), "The database disk image is malformed");
  // A message with more to say, and one for a code without a text of ours, stay.
  EXPECT_EQ(TSQLiteDB::ErrorMessage(SQLITE_CONSTRAINT, "NOT NULL constraint failed: T.NAME"),
            "Abort due to constraint violation: NOT NULL constraint failed: T.NAME");
  EXPECT_EQ(TSQLiteDB::ErrorMessage(SQLITE_NOTADB, "file is not a database"), "Unknown DB error (26): file is not a database");
}

TEST_F(TSQLiteDBTest, TransactionScopeRollsBackUnlessCommitted) {
  {
    TSQLiteLock lock(*FDB);
    // Declared after the lock and so destroyed before it, which means the rollback still runs
    // under the lock.
    TSQLiteTransaction transaction(*FDB);
    FDB->Exec("INSERT INTO T (NAME) VALUES ('dropped')");
    EXPECT_TRUE(FDB->InTransaction());
  }
  {
    TSQLiteLock lock(*FDB);
    TSQLiteTransaction transaction(*FDB);
    FDB->Exec("INSERT INTO T (NAME) VALUES ('kept')");
    transaction.Commit();
    // Commit ends the transaction at once, so the destructor has nothing left to roll back.
    EXPECT_FALSE(FDB->InTransaction());
  }
  EXPECT_EQ(Column("SELECT NAME FROM T"), std::vector<std::string>{"kept"});
}

TEST_F(TSQLiteDBTest, CaseFunctionsMapUnicodeTheSameInEveryLocale) {
  struct TCase {
    const char* Sql;
    const char* Expected;
  };
  // Results can be longer than the input: ß becomes SS, the ligature becomes FI, and İ becomes i
  // with a combining dot. NULL comes back as an empty text. In the last case the literal is split
  // because \xffB would be read as one hex number.
  const TCase cases[] = {
      {"SELECT ulower('ÄÖÜ')", "äöü"},
      {"SELECT uupper('äöü')", "ÄÖÜ"},
      {"SELECT uupper('straße')", "STRASSE"},
      {"SELECT uupper('ﬁx ǆ')", "FIX Ǆ"},
      {"SELECT ulower('İSTANBUL Σ')", "i̇stanbul σ"},
      {"SELECT quote(uupper(NULL))", "''"},
      {"SELECT uupper(x'61ff62')", "A\xff" "B"},  // a malformed byte passes through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Column(c.Sql), std::vector<std::string>{c.Expected});
  }
}

TEST_F(TSQLiteDBTest, CollationsOrderPrefixesFirstAndIgnoreCaseWhereNamed) {
  Insert({{"abd", 1}, {"abcd", 2}, {"abc", 3}, {"ABC", 4}});
  // abc comes before abcd because it is a prefix, and both before abd because c sorts before d.
  // Upper case decides only between texts that are otherwise equal.
  EXPECT_EQ(Column("SELECT NAME FROM T ORDER BY NAME COLLATE USER"),
            (std::vector<std::string>{"ABC", "abc", "abcd", "abd"}));
  EXPECT_EQ(Column("SELECT DATA_IN FROM T WHERE NAME = 'abc' COLLATE USERNOCASE ORDER BY DATA_IN"),
            (std::vector<std::string>{"3", "4"}));
}

TEST_F(TSQLiteDBTest, TableCellsCountNamesFirstAndReadEmptyOutside) {
  Insert({{"a", 1}});
  TSQLiteLock lock(*FDB);
  // The cells form one flat list. With two columns, 0 and 1 are the names and 2 and 3 the first
  // row, so 4 is already past the end.
  FDB->GetTable("SELECT NAME, DAY FROM T");
  EXPECT_EQ(FDB->GetTableCell(0), "NAME");
  EXPECT_EQ(FDB->GetTableCell(2), "a");
  EXPECT_EQ(FDB->GetTableCell(3), "");  // NULL
  EXPECT_EQ(FDB->GetTableCell(4), "");
  EXPECT_EQ(FDB->GetTableCell(-1), "");
  FDB->FreeTable();
  // After freeing, the cell that held a name reads as empty, like any index outside the table.
  EXPECT_EQ(FDB->GetTableCell(0), "");
  FDB->SetUserVersion(7);
  EXPECT_EQ(FDB->GetUserVersion(), 7);
}

TEST_F(TSQLiteDBTest, BackupWithVacuumThenRestoreBringsTheRowsBack) {
  Insert({{"a", 1}, {"b", 2}});
  const std::string backup = (TempPath() / "backup.db3").string();
  {
    TSQLiteLock lock(*FDB);
    FDB->BackupTo(backup, true);
    FDB->Exec("DELETE FROM T");
    // The rows were deleted after the backup, so finding them again below proves that they came
    // from it.
    FDB->RestoreFrom(backup);
  }
  EXPECT_EQ(FDB->AfterOpenCount, 3) << "once at open, once on the restored copy, once on the live file";
  EXPECT_EQ(Column("SELECT NAME FROM T ORDER BY NAME COLLATE USER"), (std::vector<std::string>{"a", "b"}));
  // SQL functions are registered per connection, so this call, like the collation above, fails if
  // the restored file was opened without them.
  EXPECT_EQ(Column("SELECT uupper(NAME) FROM T WHERE DATA_IN = 1"), std::vector<std::string>{"A"});
  // The file put in place by the restore must again be readable and writable for its owner alone.
  EXPECT_EQ(std::filesystem::status(DBPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TSQLiteDBTest, BackupThatCannotStartOrFailsRaises) {
  TSQLiteLock lock(*FDB);
  EXPECT_EQ(ErrorOf([&] { FDB->BackupTo((TempPath() / "no-such-folder" / "b.db3").string(), false); }),
            "Unable to open the database file");
  // An existing file that is not a database must raise an error rather than be replaced by the
  // backup.
  const auto text = TempPath() / "notes.txt";
  WriteFileText(text, std::string(4096, 'x'));
  EXPECT_EQ(ErrorOf([&] { FDB->BackupTo(text.string(), false); }), "Unknown DB error (26): file is not a database");
}

TEST_F(TSQLiteDBTest, FailedRestoreLeavesTheLiveDatabaseIntactAndOpen) {
  Insert({{"live", 1}});
  const std::string good = (TempPath() / "good.db3").string();
  {
    TSQLiteLock lock(*FDB);
    FDB->BackupTo(good, false);
  }
  std::string truncated = ReadFileText(good);
  // The first half keeps a valid header that promises more pages than the file has, so the damage
  // is found later than with garbage, which fails on the header itself.
  truncated.resize(truncated.size() / 2);
  const auto garbage = TempPath() / "garbage.db3";
  const auto half = TempPath() / "half.db3";
  WriteFileText(garbage, std::string(8192, '\x5a'));
  WriteFileText(half, truncated);
  const std::string before = ReadFileText(DBPath());

  struct TCase {
    std::string Source;
    std::string Error;
  };
  const TCase cases[] = {
      {(TempPath() / "missing.db3").string(), "No such file or directory"},
      {garbage.string(), "file is not a database"},
      {half.string(), "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    TSQLiteLock lock(*FDB);
    // Each cause is met at a different point: no file, no readable header, pages missing. In all
    // three the live file must keep its bytes.
    const std::string error = ErrorOf([&] { FDB->RestoreFrom(c.Source); });
    EXPECT_EQ(error.rfind("Cannot restore '" + c.Source + "': ", 0), 0u) << error;
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_EQ(ReadFileText(DBPath()), before);
  }
  EXPECT_EQ(Column("SELECT NAME FROM T"), std::vector<std::string>{"live"});
  // Still the count from the first open: no attempt got as far as AfterOpen, and the live file was
  // not reopened.
  EXPECT_EQ(FDB->AfterOpenCount, 1);
  for (const auto& entry : std::filesystem::directory_iterator(TempPath()))
    EXPECT_EQ(entry.path().string().find(".restore-"), std::string::npos) << "left behind: " << entry.path();
}

}  // namespace
