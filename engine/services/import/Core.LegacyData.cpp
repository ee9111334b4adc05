/*
 * Copies the hourly usage rows of the older SQLite file into the current database.
 * ImportOldDatabase opens the file through TImport, lets CheckOldFile vet it and only then starts
 * a transaction on FDB. Names go into USER first, because the usage insert finds each USER_ID by
 * name. SQLite errors while opening or checking the file become ELegacyData through Refuse; later
 * ones pass through unchanged.
 */
#include "Core.LegacyData.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "General.SQLiteDB.h"
#include "OSUtil.h"

namespace {

// The range of dates the database's date texts can hold (years 1 to 9999).
constexpr int64_t kFirstDay = -693593;
// Both bounds are accepted: 2958465 is imported, while 2958466 makes ImportOldDatabase refuse the
// file before the commit.
constexpr int64_t kLastDay = 2958465;

// The older file, opened for reading only and without schema work.
class TImport final : public TSQLiteDB {
public:
  explicit TImport(const std::string& fileName) { Open(fileName, true); }

protected:
  void AfterOpen() override {}
};

[[noreturn]] void Refuse(const std::string& fileName, const std::string& why) {
  throw ELegacyData("The database of the older version " + fileName + " cannot be imported: " + why);
}

// Fails for a damaged file and for one that lacks the usage columns read below.
void CheckOldFile(TImport& old) {
  try {
    old.GetTable("PRAGMA quick_check");
    const std::string result = old.GetTableCell(1);
    old.FreeTable();
    if (result != "ok") Refuse(old.FileName(), "it is damaged (" + result + ").");
    std::vector<std::string> columns;
    // UPPER makes the match below independent of letter case. A missing USAGE table yields no rows
    // here, so the first column looked for already refuses the file.
    TSQLiteStatement statement(old, "SELECT UPPER(name) FROM pragma_table_info('USAGE')");
    while (old.Step()) columns.push_back(old.GetText(0));
    statement.Close();
    for (const char* column : {"USER_NAME", "DAY", "HOUR", "DATA_IN", "DATA_OUT"})
      if (std::find(columns.begin(), columns.end(), column) == columns.end())
        Refuse(old.FileName(), "it is not a usage database of the older version.");
  } catch (const ESQLiteException& e) {
    Refuse(old.FileName(), e.what());
  }
}

}  // namespace

std::string LegacyDBFileName() {
  return OSUtilInstance().GetCommonDataPath("Marlinstock", "Brimlet") + "/Brimlet.DB";
}

TLegacyData::TLegacyData(TSQLiteDBEx& db, std::string fileName) : FDB(db), FFileName(std::move(fileName)) {}

bool TLegacyData::ImportOldDatabase() {
  const TSQLiteLock lock(FDB);
  std::error_code error;
  // With the error_code overload a missing file or an unreadable path does not throw; it counts as
  // nothing to import.
  if (!std::filesystem::is_regular_file(FFileName, error)) return false;
  std::unique_ptr<TImport> old;
  try {
    old = std::make_unique<TImport>(FFileName);
  } catch (const ESQLiteException& e) {
    Refuse(FFileName, e.what());
  }
  CheckOldFile(*old);

  std::vector<std::string> users;
  {
    TSQLiteStatement statement(*old, "SELECT DISTINCT USER_NAME FROM USAGE");
    while (old->Step()) users.push_back(old->GetText(0));
    statement.Close();
  }

  TSQLiteTransaction transaction(FDB);
  if (!users.empty()) {
    // A name that conflicts with an existing row is skipped, and the lookup by NAME below finds
    // that row instead.
    TSQLiteStatement insert(FDB, "INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
    for (const std::string& user : users) {
      FDB.BindTextByName("NAME", user);
      FDB.ExecPrepared();
    }
    insert.Close();
  }
  // An update in place keeps the row's ID, so the applications booked to it stay.
  TSQLiteStatement insert(FDB,
                          "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                          "((SELECT ID FROM ADAPTER WHERE ACTIVE = 1 LIMIT 1), (SELECT ID FROM USER WHERE NAME = ?), "
                          "?, ?, ?, ?) ON CONFLICT(ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET "
                          "DATA_IN = excluded.DATA_IN, DATA_OUT = excluded.DATA_OUT");
  TSQLiteStatement rows(*old, "SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT FROM USAGE");
  while (old->Step()) {
    // Read as 64 bits so that the range test sees the stored number before the cast to TDateTime.
    const int64_t day = old->GetInt64(1);
    if (day < kFirstDay || day > kLastDay) Refuse(FFileName, "a day lies outside the calendar (" + std::to_string(day) + ").");
    // Columns read count from 0 and parameters from 1; parameter 1 feeds the USER_ID subquery, and
    // the adapter takes none.
    FDB.BindText(1, old->GetText(0));
    FDB.BindDate(2, static_cast<TDateTime>(day));
    FDB.BindInt(3, old->GetInt(2));
    FDB.BindInt64(4, old->GetInt64(3));
    FDB.BindInt64(5, old->GetInt64(4));
    FDB.ExecPrepared();
  }
  rows.Close();
  insert.Close();
  transaction.Commit();
  return true;
}
