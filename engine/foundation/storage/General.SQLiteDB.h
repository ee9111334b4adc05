#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core.DateTime.h"

struct sqlite3;
struct sqlite3_stmt;

// Every failure of the SQLite layer. Code is SQLite's primary result code, or 0 when the failure is
// the layer's own (lock protocol, file copy).
class ESQLiteException final : public std::runtime_error {
public:
  explicit ESQLiteException(const std::string& message, int code = 0);
  [[nodiscard]] int Code() const { return FCode; }

private:
  int FCode;
};

// The database's fixed date and time texts, independent of the locale.
[[nodiscard]] std::string FormatDBDateTime(TDateTime value, bool withTime);  // "yyyy-mm-dd[ hh:nn:ss]"
[[nodiscard]] std::string FormatDBTime(TDateTime value);                     // "hh:nn:ss"
// Reads "yyyy-mm-dd hh:nn:ss" (19 characters) or "yyyy-mm-dd" (10); any other length, a part that
// is not a number, or a date or time that does not exist gives 0. Never throws.
[[nodiscard]] TDateTime ParseDBDateTime(std::string_view text);
// Reads "hh:nn:ss" (8 characters) or "hh:nn:ss.zzz" (12); anything else gives 0. Never throws.
[[nodiscard]] TDateTime ParseDBTime(std::string_view text);
// Copies source over target (created 0600 or truncated) and flushes it to disk. True when every
// byte of the source arrived; on false, errno tells why.
[[nodiscard]] bool CopyFileContents(const std::string& source, const std::string& target);

// One SQLite connection with one current statement, used cursor-style: Prepare, bind by position
// (from 1) or by ":NAME", Step, read columns by position (from 0) or by name, CloseStatement.
// Every connection it opens has the collations "USER" and "USERNOCASE" and the functions "uupper"
// and "ulower". Failures throw ESQLiteException with ErrorMessage (the code's text and SQLite's message).
// Not thread-safe by itself: TSQLiteDBEx adds the lock that every user of a shared connection takes.
class TSQLiteDB {
public:
  virtual ~TSQLiteDB();
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  // The fixed text of a primary result code ("Unknown DB error (N)" for codes without one).
  [[nodiscard]] static std::string ErrorText(int code);
  // "<code's text>: <detail>", the detail left out when it only says what the code's text says.
  [[nodiscard]] static std::string ErrorMessage(int code, const char* detail);

  [[nodiscard]] const std::string& FileName() const { return FFileName; }  // also ":memory:"
  [[nodiscard]] sqlite3* Handle() const { return FHandle.get(); }
  [[nodiscard]] bool InTransaction() const { return FInTransaction; }
  // Empty texts bind SQL NULL; zero dates, times and date-times bind SQL NULL. Both start off.
  void SetEmptyStrAsNull(bool value) { FEmptyStrAsNull = value; }
  void SetZeroDateAsNull(bool value) { FZeroDateAsNull = value; }

  void SetBusyTimeout(int milliseconds);

  // Plain execution and transactions.
  void Exec(const std::string& sql);
  // immediate takes the write lock at BEGIN (waiting up to the busy timeout) instead of at the first write.
  void BeginTransaction(bool immediate = false);
  // A failed COMMIT that leaves the transaction open rolls it back before throwing.
  void Commit();
  void Rollback();
  [[nodiscard]] int GetUserVersion();
  void SetUserVersion(int version);
  [[nodiscard]] int GetChanges();  // rows changed by the last INSERT, UPDATE or DELETE

  // Whole result tables: cells are numbered column names first, then row by row. A NULL cell or a
  // position outside the table reads as empty text.
  void GetTable(const std::string& sql);
  [[nodiscard]] std::string GetTableCell(int index) const;
  void FreeTable();

  // The current statement. Prepare compiles the first statement of the text (a statement still
  // current is finalised first). Step is true for a row and false when done or failed; a failure
  // surfaces at the next ExecPrepared, Reset or CloseStatement, which always ends the statement.
  void Prepare(const std::string& sql);
  [[nodiscard]] bool Step();
  void ExecPrepared();  // one step and a reset; the bindings stay
  void Reset();
  void CloseStatement();

  // Binding; a name is passed without its ':' and one the statement lacks throws (SQLITE_RANGE).
  [[nodiscard]] int ParamIndex(std::string_view name);
  void BindNull(int index);
  void BindInt(int index, int32_t value);
  void BindInt64(int index, int64_t value);
  void BindDouble(int index, double value);
  void BindBool(int index, bool value);
  void BindText(int index, std::string_view value);  // up to the first NUL character
  // An empty text as NULL only when asNull, whatever SetEmptyStrAsNull says (NOT NULL columns).
  void BindTextOrNull(int index, std::string_view value, bool asNull);
  void BindDate(int index, TDateTime value);
  void BindTime(int index, TDateTime value);
  void BindDateTime(int index, TDateTime value);
  void BindNullByName(std::string_view name) { BindNull(ParamIndex(name)); }
  void BindIntByName(std::string_view name, int32_t value) { BindInt(ParamIndex(name), value); }
  void BindInt64ByName(std::string_view name, int64_t value) { BindInt64(ParamIndex(name), value); }
  void BindDoubleByName(std::string_view name, double value) { BindDouble(ParamIndex(name), value); }
  void BindBoolByName(std::string_view name, bool value) { BindBool(ParamIndex(name), value); }
  void BindTextByName(std::string_view name, std::string_view value) { BindText(ParamIndex(name), value); }
  void BindDateByName(std::string_view name, TDateTime value) { BindDate(ParamIndex(name), value); }
  void BindTimeByName(std::string_view name, TDateTime value) { BindTime(ParamIndex(name), value); }
  void BindDateTimeByName(std::string_view name, TDateTime value) { BindDateTime(ParamIndex(name), value); }

  // Reading the current row; SQL NULL reads as 0, empty text, false or date 0. By name, the column
  // is found without regard to (ASCII) case, first match wins; a missing column reads as NULL.
  // The column names belong to the lock holder: both lookups check the lock first.
  [[nodiscard]] int ColumnIndex(std::string_view name);  // -1 when missing
  [[nodiscard]] int ColumnCount();
  [[nodiscard]] int32_t GetInt(int column);
  [[nodiscard]] int64_t GetInt64(int column);
  [[nodiscard]] double GetDouble(int column);
  [[nodiscard]] bool GetBool(int column) { return GetInt(column) != 0; }
  [[nodiscard]] std::string GetText(int column);
  [[nodiscard]] bool IsNull(int column);
  [[nodiscard]] TDateTime GetDate(int column);      // date part of a date or date-time text
  [[nodiscard]] TDateTime GetTime(int column);      // from "hh:nn:ss[.zzz]" texts only
  [[nodiscard]] TDateTime GetDateTime(int column);  // from date-time or date texts
  [[nodiscard]] int32_t GetIntByName(std::string_view name) { return GetInt(ColumnIndex(name)); }
  [[nodiscard]] int64_t GetInt64ByName(std::string_view name) { return GetInt64(ColumnIndex(name)); }
  [[nodiscard]] double GetDoubleByName(std::string_view name) { return GetDouble(ColumnIndex(name)); }
  [[nodiscard]] bool GetBoolByName(std::string_view name) { return GetBool(ColumnIndex(name)); }
  [[nodiscard]] std::string GetTextByName(std::string_view name) { return GetText(ColumnIndex(name)); }
  [[nodiscard]] bool IsNullByName(std::string_view name) { return IsNull(ColumnIndex(name)); }
  [[nodiscard]] TDateTime GetDateByName(std::string_view name) { return GetDate(ColumnIndex(name)); }
  [[nodiscard]] TDateTime GetTimeByName(std::string_view name) { return GetTime(ColumnIndex(name)); }
  [[nodiscard]] TDateTime GetDateTimeByName(std::string_view name) { return GetDateTime(ColumnIndex(name)); }

  // Copies the open database into fileName with SQLite's online backup, then VACUUMs the copy when
  // asked. Throws when the copy cannot start or fails; a failure leaves the partial target behind.
  // No lock check: the caller holds the lock.
  void BackupTo(const std::string& fileName, bool vacuum);
  // Replaces the open database's file by a copy of fileName and reopens it. The copy goes to a
  // temporary file in the same folder, must pass SQLite's quick check and is opened there first
  // (AfterOpen runs on it, then again on the live file), so a copy that AfterOpen refuses or fails
  // to migrate never replaces the live file: a failed restore leaves the live database as it was
  // (and open). Throws for an in-memory database. No lock check: the caller holds the lock.
  void RestoreFrom(const std::string& fileName);

protected:
  TSQLiteDB();

  // Opens fileName (created when missing), registers the collations and functions, then runs
  // AfterOpen. A connection left from an earlier, failed Open is closed first. Throws on failure.
  // Descendants call it from their own constructor, where AfterOpen already dispatches to them.
  // readOnly opens an existing file for reading only and never creates one.
  void Open(const std::string& fileName, bool readOnly = false);
  // Throws when the caller may not use the connection now; empty here.
  virtual void CheckLock() {}
  // Runs right after the connection is opened (also after a restore).
  virtual void AfterOpen() = 0;

  void Check(int rc);
  [[noreturn]] void RaiseError(int rc, const char* message) const;

private:
  struct TCloser {
    void operator()(sqlite3* handle) const;
  };
  struct TFinalizer {
    void operator()(sqlite3_stmt* statement) const;
  };

  static void RegisterCollations(sqlite3* connection);
  // Closes the connection for a restore; on failure removes the temporary copy and throws.
  void CloseForRestore(const std::string& temp);
  void RegisterFunctions();
  [[nodiscard]] sqlite3_stmt* CurrentStatement() const;  // throws SQLITE_MISUSE when none
  void RaiseFreedError(int rc, char* message) const;
  void DiscardTable();

  std::unique_ptr<sqlite3, TCloser> FHandle;
  std::unique_ptr<sqlite3_stmt, TFinalizer> FStatement;  // the one current statement
  std::vector<std::string> FColumnNames;                 // of FStatement, in column order
  bool FHasUniqueColumns = true;                         // no two FColumnNames match
  size_t FNextColumn = 0;                                // ColumnIndex's first guess, < size or 0
  char** FTable = nullptr;                               // last GetTable result, or null
  int FTableCells = 0;                                   // (rows + 1) * columns of FTable
  std::string FFileName;
  bool FInTransaction = false;
  bool FEmptyStrAsNull = false;
  bool FZeroDateAsNull = false;
};

// The connection shared by every thread: each user brackets its work in Lock and Unlock (re-entrant
// on the holding thread), and nearly every operation checks that the calling thread holds the lock:
// "Database access requires locking" when it does not, "Database locking is not balanced" when
// there were more Unlock than Lock calls. The checks throw before SQLite is touched.
// Lock order: this lock before the process tracker's lock.
class TSQLiteDBEx : public TSQLiteDB {
public:
  ~TSQLiteDBEx() override;

  void Lock();
  // Releases one level held by the calling thread; an Unlock with nothing held only lowers the
  // count, so the imbalance shows at the next access instead of corrupting the lock.
  void Unlock();
  // Lock calls minus Unlock calls, over all threads.
  [[nodiscard]] int LockCount() const { return FLockCount.load(); }

protected:
  TSQLiteDBEx() = default;
  void CheckLock() override;

private:
  std::mutex FSection;                          // held by FOwner while FDepth > 0
  std::atomic<const void*> FOwner{nullptr};     // ThreadTag() of the holder, or null; written under FSection
  int FDepth = 0;                               // the holder's nesting; touched only by the holder
  std::atomic<int> FLockCount{0};
};

// Holds the database lock for a scope.
class TSQLiteLock final {
public:
  explicit TSQLiteLock(TSQLiteDBEx& db) : FDB(db) { FDB.Lock(); }
  ~TSQLiteLock() { FDB.Unlock(); }
  TSQLiteLock(const TSQLiteLock&) = delete;
  TSQLiteLock& operator=(const TSQLiteLock&) = delete;

private:
  TSQLiteDBEx& FDB;
};

// Prepares a statement for a scope. Close() ends it and throws the failure of its last step; the
// destructor ends it quietly when Close() did not run (an exception is already on its way).
class TSQLiteStatement final {
public:
  TSQLiteStatement(TSQLiteDB& db, const std::string& sql) : FDB(db) { FDB.Prepare(sql); }
  ~TSQLiteStatement();
  TSQLiteStatement(const TSQLiteStatement&) = delete;
  TSQLiteStatement& operator=(const TSQLiteStatement&) = delete;

  void Close();

private:
  TSQLiteDB& FDB;
  bool FClosed = false;
};

// BEGIN for a scope; rolls back in the destructor unless Commit() succeeded.
class TSQLiteTransaction final {
public:
  explicit TSQLiteTransaction(TSQLiteDB& db, bool immediate = false) : FDB(db) { FDB.BeginTransaction(immediate); }
  ~TSQLiteTransaction();
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;

  void Commit();

private:
  TSQLiteDB& FDB;
  bool FDone = false;
};
