/*
 * Wraps one SQLite connection: it opens the file, runs SQL, converts values between C++ and
 * database text, and copies the database out or back in. Prepared work shares a single current
 * statement, which goes from Prepare through the Bind methods and Step to the getters and
 * CloseStatement; preparing another ends the former one. Failures become ESQLiteException through
 * Check and RaiseError, except that Step only answers false and leaves the error to the closing
 * call. TSQLiteDBEx adds a lock that one thread may take repeatedly, and CheckLock tests it before
 * statements run. The scope classes at the end close a statement or roll back a transaction that
 * was not finished explicitly.
 */
#include "General.SQLiteDB.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Indexed by SQLite's primary result code, so the order must follow those codes from 0 to 23:
// entry 5 is the text of SQLITE_BUSY, entry 19 that of SQLITE_CONSTRAINT.
constexpr const char* kErrorTexts[] = {
    "Successful result",
    "SQL error or missing database",
    "An internal logic error in SQLite",
    "Access permission denied",
    "Callback routine requested an abort",
    "The database file is locked",
    "A table in the database is locked",
    "A malloc() failed",
    "Attempt to write a readonly database",
    "Operation terminated by sqlite_interrupt()",
    "Disk I/O error occurred",
    "The database disk image is malformed",
    "(Internal Only) Table or record not found",
    "Insertion failed because database is full",
    "Unable to open the database file",
    "Database lock protocol error",
    "(Internal Only) Database table is empty",
    "The database schema changed",
    "Too much data for one row of a table",
    "Abort due to constraint violation",
    "Data type mismatch",
    "Library used incorrectly",
    "Used OS features not supported on host",
    "Authorization denied",
};

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
constexpr int kBackupBusyTimeoutMs = 10000;
constexpr const char* kNeedsLock = "Database access requires locking";
constexpr const char* kUnbalanced = "Database locking is not balanced";

// A per-thread address that names the calling thread; cheaper than asking the system each time.
const void* ThreadTag() {
  // Each living thread has its own copy of the variable, so its address tells threads apart; the
  // value is not used.
  static thread_local const char kTag = 0;
  return &kTag;
}

struct TConnectionCloser {
  void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using TConnection = std::unique_ptr<sqlite3, TConnectionCloser>;

// Reads a field of digits only; -1 when it is not a decimal number.
int ReadNumber(std::string_view text, size_t pos, size_t width) {
  // The caller must make sure that pos + width lies within text. The whole field has to be
  // consumed, so "1x" fails, and the sign test is needed because from_chars would read "-5" as a
  // number.
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + width, value);
  if (ec != std::errc() || end != text.data() + pos + width || text[pos] == '-' || text[pos] == '+') return -1;
  return value;
}

bool IsValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && msec >= 0 &&
         msec <= 999;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Column names match like SQLite's own identifiers: ASCII letters without regard to case.
inline bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// SQLite's quick check of a database file: SQLITE_OK, or the failure's code and text.
std::pair<int, std::string> QuickCheck(const std::string& fileName) {
  sqlite3* raw = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a missing file is an error here and not a new empty
  // database that would pass the check.
  const int openRc = sqlite3_open_v2(fileName.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const TConnection connection(raw);
  if (openRc != SQLITE_OK) return {openRc, TSQLiteDB::ErrorText(openRc)};
  char** table = nullptr;
  char* message = nullptr;
  // sqlite3_get_table puts the column name in table[0], so table[1] is the first row: "ok" for a
  // sound file, otherwise the first problem found.
  const int rc = sqlite3_get_table(raw, "PRAGMA quick_check", &table, nullptr, nullptr, &message);
  std::pair<int, std::string> result{SQLITE_OK, ""};
  if (rc != SQLITE_OK)
    result = {rc, TSQLiteDB::ErrorMessage(rc, message)};
  else if (!table[1] || std::strcmp(table[1], "ok") != 0)
    result = {SQLITE_CORRUPT, table[1] ? table[1] : TSQLiteDB::ErrorText(SQLITE_CORRUPT)};
  sqlite3_free_table(table);
  sqlite3_free(message);
  return result;
}

// A database file with the journal, log and index files SQLite may have made beside it.
void RemoveDatabaseFiles(const std::string& fileName) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((fileName + suffix).c_str());
}

// Syncing the folder makes a rename in it survive a power loss. Failures are ignored, as the
// rename itself has been done by then.
void FsyncFolder(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

ESQLiteException::ESQLiteException(const std::string& message, int code)
    : std::runtime_error(message), FCode(code) {}

std::string FormatDBDateTime(TDateTime value, bool withTime) {
  return withTime ? DateTimeToDbText(value) : DateToDbText(value);
}

std::string FormatDBTime(TDateTime value) { return TimeToDbText(value); }

// Takes exactly 10 or 19 characters and answers 0 for other lengths or invalid fields. In
// "2024-03-05 07:08:09" the fields start at 0, 5, 8, 11, 14 and 17; the characters between them
// are not looked at.
TDateTime ParseDBDateTime(std::string_view text) {
  if (text.size() != 19 && text.size() != 10) return 0;
  const int year = ReadNumber(text, 0, 4);
  const int month = ReadNumber(text, 5, 2);
  const int day = ReadNumber(text, 8, 2);
  if (!IsValidDate(year, month, day)) return 0;
  if (text.size() == 10) return EncodeDate(year, month, day);
  const int hour = ReadNumber(text, 11, 2);
  const int minute = ReadNumber(text, 14, 2);
  const int second = ReadNumber(text, 17, 2);
  if (!IsValidTime(hour, minute, second, 0)) return 0;
  return EncodeDateTime(year, month, day, hour, minute, second);
}

// Takes "07:08:09" or, with milliseconds, "07:08:09.250". A field that is not a number arrives as
// -1 and fails IsValidTime, so the answer is 0, the same as for midnight.
TDateTime ParseDBTime(std::string_view text) {
  if (text.size() != 12 && text.size() != 8) return 0;
  const int hour = ReadNumber(text, 0, 2);
  const int minute = ReadNumber(text, 3, 2);
  const int second = ReadNumber(text, 6, 2);
  const int msec = text.size() == 12 ? ReadNumber(text, 9, 3) : 0;
  if (!IsValidTime(hour, minute, second, msec)) return 0;
  return EncodeTime(hour, minute, second, msec);
}

// Replaces the contents of target and returns true only after they are synced to disk. On false
// errno holds the reason, which RestoreFrom puts in its message; a partly written target is left
// for the caller to remove.
bool CopyFileContents(const std::string& source, const std::string& target) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    // errno is saved because close may overwrite it.
    const int error = errno;
    close(in);
    errno = error;
    return false;
  }
  struct stat info {};
  bool ok = fstat(in, &info) == 0;
  off_t copied = 0;
  char buffer[64 * 1024];
  while (ok) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      // write may take fewer bytes than asked, so the loop goes on from done until the whole block
      // is out; an interrupted call is simply repeated.
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      if (ok) done += put;
    }
    copied += got;
  }
  ok = ok && fsync(out) == 0;
  const int error = errno;
  // close is called whatever happened before, and its own failure counts too, since some file
  // systems report a write error only then.
  ok = (close(out) == 0) && ok;
  close(in);
  if (ok && copied != info.st_size) {
    errno = EIO;  // the source changed size while it was read
    return false;
  }
  // A write that returned 0 sets no errno, so EIO makes sure the caller has an error to report.
  if (!ok) errno = error != 0 ? error : EIO;
  return ok;
}

// ---- TSQLiteDB ---------------------------------------------------------------------------------

void TSQLiteDB::TCloser::operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
void TSQLiteDB::TFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

TSQLiteDB::TSQLiteDB() = default;

TSQLiteDB::~TSQLiteDB() {
  // A destructor cannot throw: end what is left so that the close cannot fail.
  FStatement.reset();
  DiscardTable();
}

// Only codes 0 to 23 come from the table; SQLITE_ROW (100) and SQLITE_DONE (101) lie far above it
// and are handled apart.
std::string TSQLiteDB::ErrorText(int code) {
  if (code >= 0 && code < static_cast<int>(std::size(kErrorTexts))) return kErrorTexts[code];
  if (code == SQLITE_ROW) return "sqlite_step() has another row ready";
  if (code == SQLITE_DONE) return "sqlite_step() has finished executing";
  return "Unknown DB error (" + std::to_string(code) + ")";
}

void TSQLiteDB::Open(const std::string& fileName, bool readOnly) {
  // The old statement goes before its connection. Open may be called again on the same object, as
  // RestoreFrom does, so all state of the former connection is cleared first.
  FStatement.reset();
  DiscardTable();
  FHandle.reset();
  FInTransaction = false;
  FFileName = fileName;
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(fileName.c_str(), &handle, readOnly ? SQLITE_OPEN_READONLY : kOpenFlags, nullptr);
  // SQLite usually hands out a handle even when the open fails. It is stored before the check so
  // that its message can be read and it gets closed later; null means there was no memory for one.
  FHandle.reset(handle);
  if (!handle) RaiseError(SQLITE_NOMEM, nullptr);
  Check(rc);
  RegisterCollations(handle);
  RegisterFunctions();
  // Last, so that the SQL run by an override can already use the collations and functions.
  AfterOpen();
}

// SQLITE_ROW and SQLITE_DONE are normal answers of a step, not errors. Call it directly after the
// SQLite call, because the next call on the connection may replace the message.
void TSQLiteDB::Check(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  RaiseError(rc, FHandle ? sqlite3_errmsg(FHandle.get()) : nullptr);
}

// Joins the fixed text and SQLite's detail: code 1 with "no such table: x" gives "SQL error or
// missing database: no such table: x".
std::string TSQLiteDB::ErrorMessage(int code, const char* detail) {
  std::string text = ErrorText(code);
  if (!detail || !*detail) return text;
  // SQLite's message is often just its own text of the code, which ours already says.
  const bool known = code >= 0 && code < static_cast<int>(std::size(kErrorTexts));
  const bool same = std::strcmp(detail, sqlite3_errstr(code)) == 0 || strcasecmp(detail, text.c_str()) == 0;
  if (known && same) return text;
  return text + ": " + detail;
}

void TSQLiteDB::RaiseError(int rc, const char* message) const { throw ESQLiteException(ErrorMessage(rc, message), rc); }

void TSQLiteDB::RaiseFreedError(int rc, char* message) const {
  // Copied first, because RaiseError throws and SQLite's buffer would otherwise never be freed.
  const std::string copy = message ? message : "";
  sqlite3_free(message);
  RaiseError(rc, copy.c_str());
}

void TSQLiteDB::SetBusyTimeout(int milliseconds) { Check(sqlite3_busy_timeout(FHandle.get(), milliseconds)); }

void TSQLiteDB::Exec(const std::string& sql) {
  CheckLock();
  char* message = nullptr;
  const int rc = sqlite3_exec(FHandle.get(), sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) RaiseFreedError(rc, message);
  sqlite3_free(message);
}

void TSQLiteDB::BeginTransaction(bool immediate) {
  // BEGIN IMMEDIATE takes the write lock at once, so a busy database shows here; plain BEGIN puts
  // that off until the first write.
  Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  FInTransaction = true;
}

// The rollback after a failed COMMIT goes straight to sqlite3_exec and ignores its result, because
// an exception from it would hide the error of the COMMIT. Autocommit being off means that the
// transaction is still open.
void TSQLiteDB::Commit() {
  try {
    Exec("COMMIT");
  } catch (const ESQLiteException&) {
    // A failed COMMIT may leave the transaction open; never leave it dangling.
    if (FHandle && !sqlite3_get_autocommit(FHandle.get())) sqlite3_exec(FHandle.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    FInTransaction = false;
    throw;
  }
  FInTransaction = false;
}

void TSQLiteDB::Rollback() {
  Exec("ROLLBACK");
  FInTransaction = false;
}

int TSQLiteDB::GetUserVersion() {
  GetTable("PRAGMA user_version");
  // Cell 0 is the column name, cell 1 the value. An empty cell leaves version at 0.
  const std::string cell = GetTableCell(1);
  FreeTable();
  int version = 0;
  std::from_chars(cell.data(), cell.data() + cell.size(), version);
  return version;
}

void TSQLiteDB::SetUserVersion(int version) { Exec("PRAGMA user_version = " + std::to_string(version)); }

int TSQLiteDB::GetChanges() {
  CheckLock();
  return sqlite3_changes(FHandle.get());
}

void TSQLiteDB::GetTable(const std::string& sql) {
  CheckLock();
  DiscardTable();
  char* message = nullptr;
  int rows = 0;
  int columns = 0;
  const int rc = sqlite3_get_table(FHandle.get(), sql.c_str(), &FTable, &rows, &columns, &message);
  if (rc != SQLITE_OK) {
    DiscardTable();
    RaiseFreedError(rc, message);
  }
  sqlite3_free(message);
  // The column names form an extra first row: 3 rows of 2 columns make (3 + 1) * 2 = 8 cells, and
  // the first value is cell 2.
  FTableCells = (rows + 1) * columns;
}

// An index out of range, a missing table and an SQL NULL all read as an empty string, so a caller
// cannot tell them apart.
std::string TSQLiteDB::GetTableCell(int index) const {
  if (!FTable || index < 0 || index >= FTableCells || !FTable[index]) return {};
  return FTable[index];
}

void TSQLiteDB::FreeTable() { DiscardTable(); }

void TSQLiteDB::DiscardTable() {
  sqlite3_free_table(FTable);
  // Cleared so that a second call is harmless; sqlite3_free_table accepts null.
  FTable = nullptr;
  FTableCells = 0;
}

// Compiles only the first statement in sql. A text with nothing to run, such as a lone comment,
// succeeds without a statement: Step then answers false and ExecPrepared throws.
void TSQLiteDB::Prepare(const std::string& sql) {
  CheckLock();
  FStatement.reset();
  FColumnNames.clear();
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(FHandle.get(), sql.c_str(), -1, &statement, nullptr);
  FStatement.reset(statement);
  Check(rc);
  const int count = sqlite3_column_count(statement);
  FColumnNames.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    FColumnNames.emplace_back(name ? name : "");
  }
  FNextColumn = 0;
  // Names are compared pairwise without regard to case. If a query returns both ID and id, the
  // shortcut in ColumnIndex is switched off, so that a name always finds its first column.
  FHasUniqueColumns = true;
  for (size_t i = 0; i < FColumnNames.size() && FHasUniqueColumns; ++i)
    for (size_t j = i + 1; j < FColumnNames.size() && FHasUniqueColumns; ++j)
      FHasUniqueColumns = !AsciiEqualNoCase(FColumnNames[i], FColumnNames[j]);
}

sqlite3_stmt* TSQLiteDB::CurrentStatement() const {
  if (!FStatement) RaiseError(SQLITE_MISUSE, "no statement is prepared");
  return FStatement.get();
}

// False means the end of the rows or a failed step. SQLite repeats a step's error when the
// statement is finalized or reset, so a loop over rows must end in CloseStatement or Reset to
// notice it.
bool TSQLiteDB::Step() {
  CheckLock();
  return FStatement && sqlite3_step(FStatement.get()) == SQLITE_ROW;
}

// For statements whose rows do not matter. The reset afterwards keeps the bound values, so the
// statement can be run again after changing only some of them.
void TSQLiteDB::ExecPrepared() {
  CheckLock();
  sqlite3_stmt* statement = CurrentStatement();
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    // The step's message is the connection's now; the reset below would repeat the code anyway.
    const std::string message = sqlite3_errmsg(FHandle.get());
    sqlite3_reset(statement);
    RaiseError(rc, message.c_str());
  }
  Check(sqlite3_reset(statement));
}

void TSQLiteDB::Reset() {
  CheckLock();
  Check(sqlite3_reset(CurrentStatement()));
}

void TSQLiteDB::CloseStatement() {
  CheckLock();
  FColumnNames.clear();
  // Ownership is released before finalizing, because sqlite3_finalize destroys the statement even
  // when it returns an error, and Check may throw.
  Check(sqlite3_finalize(FStatement.release()));
}

// The name is given without its colon: "Day" looks up ":Day". An unknown name gives 0, which is no
// valid position, so binding to it throws.
int TSQLiteDB::ParamIndex(std::string_view name) {
  CheckLock();
  const std::string parameter = ":" + std::string(name);
  return sqlite3_bind_parameter_index(CurrentStatement(), parameter.c_str());
}

void TSQLiteDB::BindNull(int index) {
  CheckLock();
  Check(sqlite3_bind_null(CurrentStatement(), index));
}

void TSQLiteDB::BindInt(int index, int32_t value) {
  CheckLock();
  Check(sqlite3_bind_int(CurrentStatement(), index, value));
}

void TSQLiteDB::BindInt64(int index, int64_t value) {
  CheckLock();
  Check(sqlite3_bind_int64(CurrentStatement(), index, value));
}

void TSQLiteDB::BindDouble(int index, double value) {
  CheckLock();
  Check(sqlite3_bind_double(CurrentStatement(), index, value));
}

void TSQLiteDB::BindBool(int index, bool value) { BindInt(index, value ? 1 : 0); }

void TSQLiteDB::BindText(int index, std::string_view value) { BindTextOrNull(index, value, FEmptyStrAsNull); }

void TSQLiteDB::BindTextOrNull(int index, std::string_view value, bool asNull) {
  CheckLock();
  // The text is cut at its first NUL before the test for empty: "ab\0cd" is bound as "ab", and a
  // text that starts with NUL counts as empty.
  value = value.substr(0, value.find('\0'));
  if (value.empty() && asNull) return BindNull(index);
  Check(sqlite3_bind_text(CurrentStatement(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

// With FZeroDateAsNull a zero date is stored as NULL, which GetDate reads back as 0, so the value
// survives the round trip.
void TSQLiteDB::BindDate(int index, TDateTime value) {
  if (value == 0 && FZeroDateAsNull) return BindNull(index);
  BindText(index, FormatDBDateTime(value, false));
}

// Midnight is also 0 and becomes NULL under the same setting; GetTime turns it back into 0.
void TSQLiteDB::BindTime(int index, TDateTime value) {
  if (value == 0 && FZeroDateAsNull) return BindNull(index);
  BindText(index, FormatDBTime(value));
}

void TSQLiteDB::BindDateTime(int index, TDateTime value) {
  if (value == 0 && FZeroDateAsNull) return BindNull(index);
  BindText(index, FormatDBDateTime(value, true));
}

int TSQLiteDB::ColumnCount() {
  CheckLock();
  return static_cast<int>(FColumnNames.size());
}

// Answers -1 for an unknown name, which the getters read as NULL. With columns Day, DataIn and
// DataOut read in that order, each lookup hits at the first try, and after DataOut the guess wraps
// to Day for the next row.
int TSQLiteDB::ColumnIndex(std::string_view name) {
  CheckLock();
  // Rows are usually read column after column: with unique names, try the next one first.
  const size_t count = FColumnNames.size();
  if (FHasUniqueColumns && FNextColumn < count && AsciiEqualNoCase(FColumnNames[FNextColumn], name)) {
    const size_t found = FNextColumn;
    FNextColumn = found + 1 < count ? found + 1 : 0;
    return static_cast<int>(found);
  }
  for (size_t i = 0; i < count; ++i) {
    if (AsciiEqualNoCase(FColumnNames[i], name)) {
      FNextColumn = i + 1 < count ? i + 1 : 0;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Getters: a missing statement or column reads as SQL NULL (sqlite3_column_* answer NULL values for
// positions out of range, but must not see a null statement).
int32_t TSQLiteDB::GetInt(int column) {
  CheckLock();
  return FStatement ? sqlite3_column_int(FStatement.get(), column) : 0;
}

int64_t TSQLiteDB::GetInt64(int column) {
  CheckLock();
  return FStatement ? sqlite3_column_int64(FStatement.get(), column) : 0;
}

double TSQLiteDB::GetDouble(int column) {
  CheckLock();
  return FStatement ? sqlite3_column_double(FStatement.get(), column) : 0;
}

std::string TSQLiteDB::GetText(int column) {
  CheckLock();
  if (!FStatement) return {};
  // Text before length: sqlite3_column_text may convert the value, and sqlite3_column_bytes then
  // counts the converted text. Using that count keeps NUL characters inside the text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement.get(), column));
  if (!text) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(FStatement.get(), column))};
}

bool TSQLiteDB::IsNull(int column) {
  CheckLock();
  return !FStatement || sqlite3_column_type(FStatement.get(), column) == SQLITE_NULL;
}

TDateTime TSQLiteDB::GetDate(int column) {
  if (IsNull(column)) return 0;
  // The whole part of a TDateTime is the day, so a stored time of day is dropped.
  return std::trunc(ParseDBDateTime(GetText(column)));
}

TDateTime TSQLiteDB::GetTime(int column) {
  if (IsNull(column)) return 0;
  const TDateTime time = ParseDBTime(GetText(column));
  return time - std::trunc(time);
}

TDateTime TSQLiteDB::GetDateTime(int column) {
  if (IsNull(column)) return 0;
  return ParseDBDateTime(GetText(column));
}

// Copies the main database page by page with SQLite's backup interface, replacing what the target
// file held. The target has its own connection, which is closed by its owner if an error is thrown
// on the way.
void TSQLiteDB::BackupTo(const std::string& fileName, bool vacuum) {
  sqlite3* raw = nullptr;
  const int openRc = sqlite3_open_v2(fileName.c_str(), &raw, kOpenFlags, nullptr);
  TConnection target(raw);
  if (!raw) RaiseError(SQLITE_NOMEM, nullptr);
  if (openRc != SQLITE_OK) RaiseError(openRc, sqlite3_errmsg(raw));
  sqlite3_busy_timeout(raw, kBackupBusyTimeoutMs);
  // VACUUM rebuilds the indexes of the copy, which fails if one uses a collation the connection
  // does not know.
  RegisterCollations(raw);

  sqlite3_backup* backup = sqlite3_backup_init(raw, "main", FHandle.get(), "main");
  if (!backup) {
    const int rc = sqlite3_errcode(raw);
    RaiseError(rc != SQLITE_OK ? rc : SQLITE_ERROR, sqlite3_errmsg(raw));
  }
  // -1 copies all remaining pages in one step. The backup is finished before the result is tested,
  // so that it is freed on failure too.
  const int stepRc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (stepRc != SQLITE_DONE) RaiseError(stepRc, sqlite3_errmsg(raw));

  if (vacuum) {
    char* message = nullptr;
    const int rc = sqlite3_exec(raw, "VACUUM", nullptr, nullptr, &message);
    if (rc != SQLITE_OK) RaiseFreedError(rc, message);
  }
  // Unlike sqlite3_close_v2 this call reports a connection that cannot be closed, so the backup
  // succeeds only once the file is really closed.
  const int closeRc = sqlite3_close(target.release());
  if (closeRc != SQLITE_OK) RaiseError(closeRc, nullptr);
}

// Replaces the live database with fileName in stages: copy, quick check, trial open, rename,
// reopen. The source is only read, and until the rename a failure leaves the live file as it was.
void TSQLiteDB::RestoreFrom(const std::string& fileName) {
  if (FFileName.empty() || FFileName == ":memory:")
    throw ESQLiteException("Cannot restore '" + fileName + "': the database is kept in memory");
  const std::filesystem::path live(FFileName);
  // The copy is made in the live file's folder because rename replaces a file in one step only
  // within the same file system.
  std::string temp = (live.parent_path() / (live.filename().string() + ".restore-XXXXXX")).string();
  // mkstemp fills in the X characters and creates the file, which reserves the name; the copy then
  // opens it again by name.
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw ESQLiteException("Cannot restore '" + fileName + "': " + std::strerror(errno));
  close(fd);
  try {
    if (!CopyFileContents(fileName, temp))
      throw ESQLiteException("Cannot restore '" + fileName + "': " + std::strerror(errno));
    // Only a sound SQLite file may replace the live database.
    if (const auto [rc, problem] = QuickCheck(temp); rc != SQLITE_OK)
      throw ESQLiteException("Cannot restore '" + fileName + "': " + problem, rc);
  } catch (...) {
    RemoveDatabaseFiles(temp);
    throw;
  }

  // Kept apart because the trial Open below sets FFileName to the temporary file.
  const std::string liveName = FFileName;
  CloseForRestore(temp);
  // The copy is opened as the live database will be, so that what AfterOpen refuses (a migration
  // that fails, a version it cannot use) fails while the live file is still untouched.
  std::optional<std::string> problem;
  int code = 0;
  try {
    Open(temp);
    // Closing the last connection lets SQLite fold a write-ahead log into the database file; the
    // rename below moves that file alone.
    CloseForRestore(temp);
  } catch (const ESQLiteException& e) {
    problem = e.what();
    code = e.Code();
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem) {
    // A trial open that threw may have left its connection open; it is closed before its files are
    // deleted and the live database is opened again.
    FHandle.reset();
    RemoveDatabaseFiles(temp);
    Open(liveName);
    throw ESQLiteException("Cannot restore '" + fileName + "': " + *problem, code);
  }
  const bool isReplaced = rename(temp.c_str(), liveName.c_str()) == 0;
  // Saved at once, since the cleanup and the reopening below may change errno.
  const int renameError = errno;
  if (!isReplaced) RemoveDatabaseFiles(temp);
  FsyncFolder(live.parent_path());
  // Opens whatever now has the live name: the restored copy, or the old database when the rename
  // failed. The object is thus usable again before that failure is thrown.
  Open(liveName);
  if (!isReplaced) throw ESQLiteException("Cannot restore '" + fileName + "': " + std::strerror(renameError));
}

void TSQLiteDB::CloseForRestore(const std::string& temp) {
  FStatement.reset();
  DiscardTable();
  // sqlite3_close refuses while something still uses the connection and then leaves it open, so
  // the handle is given up only after success. On failure the temporary files are removed and the
  // database stays open.
  const int closeRc = sqlite3_close(FHandle.get());
  if (closeRc != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(FHandle.get());
    RemoveDatabaseFiles(temp);
    RaiseError(closeRc, message.c_str());
  }
  (void)FHandle.release();
  FInTransaction = false;
}

// ---- TSQLiteDBEx -------------------------------------------------------------------------------

TSQLiteDBEx::~TSQLiteDBEx() {
  // Destroying a held std::mutex is undefined; let go of what this thread still holds.
  if (FOwner.load() == ThreadTag() && FDepth > 0) {
    FOwner.store(nullptr);
    FDepth = 0;
    FSection.unlock();
  }
}

// A thread that already owns the lock only raises the depth, so nested calls do not block; two
// calls need two Unlock calls. The owner test needs no lock, because FOwner can equal this
// thread's tag only if this thread stored it.
void TSQLiteDBEx::Lock() {
  const auto self = ThreadTag();
  if (FOwner.load() != self) {
    FSection.lock();
    FOwner.store(self);
  }
  ++FDepth;
  ++FLockCount;
}

void TSQLiteDBEx::Unlock() {
  // Counted down even for a call that does not match a Lock, so a surplus Unlock can bring the
  // count below zero, which CheckLock reports as unbalanced.
  --FLockCount;
  if (FOwner.load() != ThreadTag() || FDepth == 0) return;
  if (--FDepth == 0) {
    // Cleared while the mutex is still held; done afterwards, it could wipe out the tag of the
    // next owner.
    FOwner.store(nullptr);
    FSection.unlock();
  }
}

void TSQLiteDBEx::CheckLock() {
  // Runs for every getter: the usual case costs two relaxed loads.
  if (FLockCount.load(std::memory_order_relaxed) > 0 &&
      FOwner.load(std::memory_order_relaxed) == ThreadTag())
    return;
  // The slower path finds out which error to report: a negative count means surplus Unlock calls,
  // otherwise this thread does not hold the lock.
  const int count = FLockCount.load();
  if (count < 0) throw ESQLiteException(kUnbalanced);
  if (count == 0 || FOwner.load() != ThreadTag()) throw ESQLiteException(kNeedsLock);
}

// ---- Scopes ------------------------------------------------------------------------------------

TSQLiteStatement::~TSQLiteStatement() {
  if (FClosed) return;
  try {
    FDB.CloseStatement();
  } catch (const ESQLiteException&) {
    // Already unwinding, or the caller chose not to hear about the last step.
  }
}

// Marked closed first, so that the destructor does not close again when CloseStatement throws.
// Calling this explicitly is how a failed last Step reaches the caller.
void TSQLiteStatement::Close() {
  FClosed = true;
  FDB.CloseStatement();
}

// Leaving the scope without Commit, by a return or an exception, undoes the work.
TSQLiteTransaction::~TSQLiteTransaction() {
  if (FDone) return;
  try {
    FDB.Rollback();
  } catch (const ESQLiteException&) {
    // Unwinding already; SQLite ends the transaction when the connection closes.
  }
}

void TSQLiteTransaction::Commit() {
  // Set before the attempt, because a failed TSQLiteDB::Commit already rolls back and the
  // destructor must not do so a second time.
  FDone = true;
  FDB.Commit();
}
