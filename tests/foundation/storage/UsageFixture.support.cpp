/*
 * Puts a small, known usage database under a fixed clock and gives the storage tests short ways to
 * fill it. The constructor sets the calendar settings, drops the open database and seeds a fresh
 * one; the destructor drops it again and restores the settings. Each helper takes the database
 * lock itself, so tests call them without holding anything.
 */
#include "UsageFixture.support.h"

// FSavedSettings takes its copy in the initialiser list, before the body changes a setting, so the
// destructor can put the old values back.
TUsageFixture::TUsageFixture() : FClock(EncodeDateTime(2024, 3, 5, 14, 30, 0)), FSavedSettings(Settings()) {
  Settings().WeekStartsOn = 1;
  Settings().MonthStartsOn = 1;
  Settings().SlidingWindowHours = 24;
  FreeDB();
  Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'Wired', 1), ('wlan0', 0, 'Wireless', 1), "
       "('old0', 0, 'Gone', 0), ('apps', 3, 'Applications', 1)");
  // The doubled quote is SQL's escape; the stored name is O'Brien.
  Exec("INSERT INTO USER (NAME) VALUES ('alice'), ('O''Brien')");
}

TUsageFixture::~TUsageFixture() {
  FreeDB();
  Settings() = FSavedSettings;
}

void TUsageFixture::Exec(const std::string& sql) {
  const TSQLiteLock lock(DB());
  DB().Exec(sql);
}

void TUsageFixture::AddRow(const std::string& day, int hour, const std::string& adapter, const std::string& user,
                           uint64_t dataIn) {
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  // Ids are looked up by name, so the adapter and user must already exist; an unknown name makes
  // its subquery yield NULL.
  TSQLiteStatement statement(
      db, "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
          "((SELECT ID FROM ADAPTER WHERE NAME = :ADAPTER), (SELECT ID FROM USER WHERE NAME = :USER), :DAY, :HOUR, "
          ":DATA_IN, :DATA_OUT)");
  db.BindTextByName("ADAPTER", adapter);
  db.BindTextByName("USER", user);
  db.BindTextByName("DAY", day);
  db.BindIntByName("HOUR", hour);
  db.BindInt64ByName("DATA_IN", static_cast<int64_t>(dataIn));
  db.BindInt64ByName("DATA_OUT", static_cast<int64_t>(dataIn * 10));
  db.ExecPrepared();
  statement.Close();
}

void TUsageFixture::AddProcessRow(const std::string& day, int hour, const std::string& user,
                                  const std::string& fileName, const std::string& fileDesc, bool excluded,
                                  uint64_t dataIn, uint64_t dataOut) {
  // The hour's apps row has to exist before PROCESS_USAGE can refer to it. Its own amounts stay 0.
  AddRow(day, hour, "apps", user, 0);
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  {
    TSQLiteStatement statement(db, "INSERT OR IGNORE INTO PROCESS (FILE_NAME, FILE_DESC, EXCLUDED) VALUES (?, ?, ?)");
    db.BindText(1, fileName);
    db.BindText(2, fileDesc);
    db.BindBool(3, excluded);
    db.ExecPrepared();
    statement.Close();
  }
  // Binding goes through db, not the statement object, so the first statement is closed before
  // this one is prepared.
  TSQLiteStatement statement(
      db, "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES ("
          "(SELECT U.ID FROM USAGE U JOIN USER US ON US.ID = U.USER_ID JOIN ADAPTER A ON A.ID = U.ADAPTER_ID "
          "WHERE A.NAME = 'apps' AND US.NAME = ? AND U.DAY = ? AND U.HOUR = ?), "
          "(SELECT ID FROM PROCESS WHERE FILE_NAME = ?), ?, ?)");
  db.BindText(1, user);
  db.BindText(2, day);
  db.BindInt(3, hour);
  db.BindText(4, fileName);
  db.BindInt64(5, static_cast<int64_t>(dataIn));
  db.BindInt64(6, static_cast<int64_t>(dataOut));
  db.ExecPrepared();
  statement.Close();
}

void TUsageFixture::SetHourStatus(int weekDay, int hour, const std::string& status) {
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  // An UPDATE adds nothing: an hour without a row in HOUR stays unset.
  TSQLiteStatement statement(db, "UPDATE HOUR SET STATUS = :STATUS WHERE WEEK_DAY = :WEEK_DAY AND HOUR_DAY = :HOUR");
  db.BindTextByName("STATUS", status);
  db.BindIntByName("WEEK_DAY", weekDay);
  db.BindIntByName("HOUR", hour);
  db.ExecPrepared();
  statement.Close();
}
