/*
 * Checks TSettings in two parts. The first works on objects in memory: period ranges, the fixed
 * graph scale and the application password. The second saves to and loads from a real database in
 * the fixture's data folder, then reads the CONFIG table with plain SQL to see the stored form of
 * a value as well as the value loaded back. Load also takes system traits that choose some
 * defaults, and it touches the shared language, while the Settings() singleton publishes a
 * snapshot for other threads; tests that change such shared state put it back.
 */
#include "Core.Settings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TSettingsTest : public TBrimletTest {};

TDateTime D(int y, int m, int d) { return EncodeDate(y, m, d); }

// Week and month starts outside their range are clamped: weekday 9 acts as 7 and month day 0 as 1.
// A start day the month lacks moves to its last day: with 31, a period starts on 30 April and ends
// on 30 May, the day before 31 May.
TEST_F(TSettingsTest, WeekAndAccountingMonthRanges) {
  struct {
    const char* name;
    uint8_t kind;
    int week, month;
    TDateTime date, from, to;
  } const cases[] = {
      // name                                  kind         W  M   date             from             to
      {"Monday week, a Sunday",                kPeriodWeek, 1, 1,  D(2024, 3, 10),  D(2024, 3, 4),   D(2024, 3, 10)},
      {"Monday week, a Monday",                kPeriodWeek, 1, 1,  D(2024, 3, 4),   D(2024, 3, 4),   D(2024, 3, 10)},
      {"Sunday week, a Saturday",              kPeriodWeek, 7, 1,  D(2024, 3, 9),   D(2024, 3, 3),   D(2024, 3, 9)},
      {"Sunday week, a Sunday",                kPeriodWeek, 7, 1,  D(2024, 3, 10),  D(2024, 3, 10),  D(2024, 3, 16)},
      {"week across the year end",             kPeriodWeek, 1, 1,  D(2025, 1, 1),   D(2024, 12, 30), D(2025, 1, 5)},
      {"week start out of range is clamped",   kPeriodWeek, 9, 1,  D(2024, 3, 9),   D(2024, 3, 3),   D(2024, 3, 9)},
      {"M 15, before the start",               kPeriodMonth, 1, 15, D(2024, 3, 10), D(2024, 2, 15),  D(2024, 3, 14)},
      {"M 15, on the start",                   kPeriodMonth, 1, 15, D(2024, 3, 15), D(2024, 3, 15),  D(2024, 4, 14)},
      {"M 31, April has 30 days",              kPeriodMonth, 1, 31, D(2024, 4, 30), D(2024, 4, 30),  D(2024, 5, 30)},
      {"M 31, across the year end",            kPeriodMonth, 1, 31, D(2024, 1, 30), D(2023, 12, 31), D(2024, 1, 30)},
      {"M 31, leap February",                  kPeriodMonth, 1, 31, D(2024, 3, 15), D(2024, 2, 29),  D(2024, 3, 30)},
      {"M 31, common February",                kPeriodMonth, 1, 31, D(2023, 2, 28), D(2023, 2, 28),  D(2023, 3, 30)},
      {"M 1, calendar month",                  kPeriodMonth, 1, 1,  D(2024, 2, 29), D(2024, 2, 1),   D(2024, 2, 29)},
      {"M 0 is clamped to 1",                  kPeriodMonth, 1, 0,  D(2024, 2, 10), D(2024, 2, 1),   D(2024, 2, 29)},
      {"year",                                 kPeriodYear, 1, 1,  D(2024, 7, 4),   D(2024, 1, 1),
       EncodeDateTime(2024, 12, 31, 23, 59, 59, 999)},
  };
  TSettings settings;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    settings.WeekStartsOn = row.week;
    settings.MonthStartsOn = row.month;
    // A time of day on the date must not move the bounds.
    const TPeriodRange range = settings.GetPeriodRange(row.kind, row.date + 0.75);
    EXPECT_EQ(DateToDbText(range.FromDate), DateToDbText(row.from));
    EXPECT_EQ(range.FromDate, row.from);
    // Week and month ranges end at midnight on their last day, while a year ends at its last
    // millisecond; code comparing times with ToDate must allow for both.
    EXPECT_EQ(range.ToDate, row.to);
  }
}

TEST_F(TSettingsTest, DayYesterdayAndCaptions) {
  const TScopedClock clock(EncodeDateTime(2024, 3, 1, 10, 0, 0));
  TSettings settings;
  settings.WeekStartsOn = 1;
  settings.MonthStartsOn = 1;

  // Without a date argument the range is taken from the clock.
  TPeriodRange range = settings.GetPeriodRange(kPeriodDay);
  EXPECT_EQ(range.FromDate, D(2024, 3, 1));
  EXPECT_EQ(range.ToDate, D(2024, 3, 1));
  EXPECT_EQ(range.Caption, "03/01/24");
  const TDateTime withTime = EncodeDateTime(2024, 2, 3, 14, 30, 0);
  // A day range keeps the time of day it was given, unlike the week and month ranges above, which
  // drop it.
  EXPECT_EQ(settings.GetPeriodRange(kPeriodDay, withTime).FromDate, withTime);

  // Through TSettings, yesterday follows the clock and ignores the date passed: 1 March 2024 gives
  // 29 February, not the last day of 2019.
  range = settings.GetPeriodRange(kPeriodYesterday, D(2020, 1, 1));
  EXPECT_EQ(range.FromDate, D(2024, 2, 29));
  EXPECT_EQ(range.ToDate, D(2024, 2, 29));

  // 1 March 2024 is a Friday, so its Monday week begins in February and the caption names both
  // ends.
  EXPECT_EQ(settings.GetPeriodRange(kPeriodWeek, D(2024, 3, 1)).Caption, "February, 26 2024 - March, 03 2024");
  EXPECT_EQ(settings.GetPeriodRange(kPeriodMonth, D(2024, 3, 1)).Caption, "March 2024");
  EXPECT_EQ(settings.GetPeriodRange(kPeriodYear, D(2024, 3, 1)).Caption, "2024");

  // Kind 5 is not a known period: both bounds come back as 0 and nothing is thrown.
  range = settings.GetPeriodRange(5, D(2024, 3, 1));
  EXPECT_EQ(range.FromDate, 0);
  EXPECT_EQ(range.ToDate, 0);
  EXPECT_EQ(range.Caption, "");
}

// Units 0 and 1 count in steps of 1024 bytes, 2 and 3 in thousands and millions of bits. 10 of
// unit 3 is 10000000 bits, or 1250000 bytes; display unit 1 asks for bits and 0 for bytes. Unit 4
// is unknown and gives 0.
TEST_F(TSettingsTest, FixedScaleInRateUnitsAndBytes) {
  struct {
    uint32_t value;
    uint8_t unit, displayUnit;
    uint64_t scale, bytes;
  } const cases[] = {
      // value  unit  display  scale            bytes
      {10,      3,    1,       10000000,        1250000},
      {10,      3,    0,       1250000,         1250000},
      {10000,   3,    1,       10000000000,     1250000000},
      {5,       0,    1,       40960,           5120},
      {5,       1,    0,       5242880,         5242880},
      {12,      2,    0,       1500,            1500},
      {4000000000u, 1, 1,      4000000000ull * 1048576 * 8, 4000000000ull * 1048576},
      {10,      4,    1,       0,               0},
  };
  TSettings settings;
  for (const auto& row : cases) {
    // The casts matter: a uint8_t would be streamed as a character, not as a number.
    SCOPED_TRACE(testing::Message() << row.value << " unit " << int(row.unit) << " display " << int(row.displayUnit));
    settings.FixedScaleValue = row.value;
    settings.FixedScaleUnit = row.unit;
    settings.DisplayUnit = row.displayUnit;
    settings.FixedScale = true;
    EXPECT_EQ(settings.GetFixedScale(), row.scale);
    EXPECT_EQ(settings.GetFixedScaleBytes(), row.bytes);
    // Switching the fixed scale off zeroes GetFixedScale, but GetFixedScaleBytes goes on
    // converting the configured value.
    settings.FixedScale = false;
    EXPECT_EQ(settings.GetFixedScale(), 0u);
    EXPECT_EQ(settings.GetFixedScaleBytes(), row.bytes);
  }
}

TEST_F(TSettingsTest, ApplicationPasswordIsKeptAsASaltedHash) {
  TSettings settings;
  // With no password set, the check lets any input through.
  EXPECT_TRUE(settings.CheckUserPassword("anything"));
  settings.SetUserPassword("s3cret");
  EXPECT_TRUE(settings.HasUserPassword());
  EXPECT_EQ(settings.UserPass.find("s3cret"), std::string::npos);
  EXPECT_TRUE(settings.CheckUserPassword("s3cret"));
  EXPECT_FALSE(settings.CheckUserPassword("s3creT"));
  EXPECT_FALSE(settings.CheckUserPassword(""));
  // A second object hashes the same password to a different text, so stored hashes cannot be
  // compared with each other; use CheckUserPassword.
  TSettings other;
  other.SetUserPassword("s3cret");
  EXPECT_NE(other.UserPass, settings.UserPass);  // salted
  settings.SetUserPassword("");
  EXPECT_FALSE(settings.HasUserPassword());
}

}  // namespace

#include <set>
#include <thread>

#include <sqlite3.h>

#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.Secrets.h"

namespace {

// Settings against a real usage database in the fixture's data folder.
class TSettingsStoreTest : public TBrimletTest {
protected:
  // Several date defaults are taken from the current time, so the clock is fixed to make them
  // predictable.
  TSettingsStoreTest() : FClock(EncodeDateTime(2025, 1, 1, 8, 15, 0)) {}
  // Load can switch the program-wide language, so English is selected again for the tests that
  // follow.
  ~TSettingsStoreTest() override { Language().Select("English"); }

  TBrimletDB& Db() {
    // Opened on first use and reopened after FDB.reset(), which lets a test close the file and go
    // on with the same data.
    if (!FDB) FDB = std::make_unique<TBrimletDB>((DataHome() / "Brimlet.db3").string());
    return *FDB;
  }

  // Runs sql on the database; the first column of the first row, "NULL" for SQL NULL.
  std::string Query(const std::string& sql) {
    const TSQLiteLock lock(Db());
    TSQLiteStatement statement(Db(), sql);
    // A marker for no row at all, distinct from "NULL" for a row that holds no value.
    std::string result = "<none>";
    if (Db().Step()) result = Db().IsNull(0) ? "NULL" : Db().GetText(0);
    statement.Close();
    return result;
  }
  std::string Stored(const std::string& key) {
    return Query("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = '" + key + "'");
  }
  // typeof shows the storage class SQLite really chose, after the column's affinity was applied to
  // the value written.
  std::string StoredType(const std::string& key) {
    return Query("SELECT typeof(PARAM_VALUE) FROM CONFIG WHERE PARAM_NAME = '" + key + "'");
  }
  void Exec(const std::string& sql) {
    const TSQLiteLock lock(Db());
    Db().Exec(sql);
  }

  // Starts from a new object each time, so the result reflects the database and the traits, not
  // values left from an earlier load. On an empty database this also creates the CONFIG table,
  // which tests that insert rows by hand rely on.
  TSettings Loaded(const TSystemTraits& traits = {}) {
    TSettings settings;
    settings.Load(Db(), traits);
    return settings;
  }

  // Members are destroyed in reverse order: the database closes first, while the clock is still
  // fixed.
  TScopedClock FClock;
  std::unique_ptr<TBrimletDB> FDB;
};

TEST_F(TSettingsStoreTest, TheKeyTableHasEveryKeyOnce) {
  const auto names = TSettings::ParamNames();
  // Adding or removing a setting means changing this number; the set below would come out smaller
  // if a name were listed twice.
  EXPECT_EQ(names.size(), 114u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names.front(), "CurrLang");
  EXPECT_EQ(names.back(), "CustomRanges");

  // Save writes one row per key, and nothing else.
  TSettings settings = Loaded();
  settings.Save(Db());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM CONFIG"), std::to_string(names.size()));
}

TEST_F(TSettingsStoreTest, AnEmptyDatabaseGivesTheDefaults) {
  // Default traits mean a light theme and unscaled sizes.
  const TSettings light = Loaded();
  EXPECT_FALSE(light.DarkMode);
  EXPECT_TRUE(light.UseDock);
  EXPECT_EQ(light.TaskWidth, 120);
  EXPECT_EQ(light.TaskAnchor, 2);
  EXPECT_EQ(light.IgnoreColor, 0xDCB4B4u);
  EXPECT_EQ(light.OnPeakColor, 0x6EDCFAu);
  EXPECT_EQ(light.FixedScaleUnit, 3);
  EXPECT_EQ(light.DisplayUnit, 1);
  EXPECT_EQ(light.DisplayFormat, 2);
  EXPECT_EQ(light.FontName, "default");
  EXPECT_EQ(light.ColorScheme, "Citrus");
  EXPECT_EQ(light.BackColor, 0x808080u);
  EXPECT_EQ(light.RecvColor, 0x00A5FFu);
  EXPECT_EQ(light.SendColor, 0x32CD9Au);
  EXPECT_EQ(light.TextColor, 0xFFFFFFu);
  // The gradient colour is derived from the background colour, so it follows the scheme.
  EXPECT_EQ(light.GradientColor, GetGradientColor(0x808080));
  EXPECT_EQ(light.WeekStartsOn, 1);
  EXPECT_EQ(light.MonthStartsOn, 1);
  EXPECT_EQ(light.GeneralRightPane, 5);
  EXPECT_EQ(light.SlidingWindowHours, 24);
  EXPECT_EQ(light.CustomDateFrom, EncodeDate(2025, 1, 1));
  EXPECT_EQ(light.UpdateLastAutoCheck, EncodeDate(2025, 1, 1));
  EXPECT_EQ(light.QuotaNextNotify, EncodeDateTime(2025, 1, 1, 8, 15, 0));
  EXPECT_EQ(light.QuotaNotifyThreshold, 75);
  EXPECT_EQ(light.QuotaReminderType, 1);
  EXPECT_EQ(light.NotifyHours, 2);
  EXPECT_TRUE(light.SmtpAuto);
  EXPECT_FALSE(light.HasUserPassword());
  EXPECT_TRUE(light.Hidden.ThousandSeparator);
  EXPECT_EQ(light.Hidden.MeanSamples, 5u);
  EXPECT_TRUE(light.Hidden.SmoothGraph);
  EXPECT_TRUE(light.Hidden.OriginAxis);
  EXPECT_EQ(light.Hidden.GraphDataPeriod, 1);
  EXPECT_EQ(Language().CurrentName(), "English");

  // Traits replace defaults: the dark theme picks another scheme, the first weekday is taken over,
  // and sizes scale with the DPI over 96. Width is 120 * 144 / 96 = 180, and a height of 75 at 120
  // DPI corresponds to 60 at 96.
  const TSettings dark = Loaded({.IsDarkTheme = true, .FirstDayOfWeek = 7, .DpiX = 144, .DpiY = 120});
  EXPECT_TRUE(dark.DarkMode);
  EXPECT_EQ(dark.ColorScheme, "Sunset");
  EXPECT_EQ(dark.BackColor, 0x000000u);
  EXPECT_EQ(dark.RecvColor, 0x006FFFu);
  EXPECT_EQ(dark.GradientColor, RGB(64, 64, 64));
  EXPECT_EQ(dark.WeekStartsOn, 7);
  EXPECT_EQ(dark.TaskWidth, 180);
  EXPECT_EQ(dark.TaskHeight, 75);
}

TEST_F(TSettingsStoreTest, EverySettingRoundTripsInItsStoredForm) {
  TSettings settings = Loaded();
  settings.DarkMode = true;
  settings.TaskMonitor = "HDMI-1";
  settings.TaskWidth = -5;
  settings.GraphHotkey = 0xC07B;  // Ctrl+Alt+F12
  // Above the largest signed 32-bit value, so it comes back intact only if it is handled as
  // unsigned or wider on the whole way.
  settings.FixedScaleValue = 4000000000u;
  settings.ColorScheme = "Ocean";
  settings.BackColor = 0xFFFFFF;
  // A date without a time is stored as the date alone; the next field has a time and keeps it in
  // its text.
  settings.CustomDateFrom = EncodeDate(2024, 2, 29);
  settings.CustomDateTo = EncodeDateTime(2024, 2, 29, 14, 30, 0);
  // This date is stored as a whole day number, 45658 for 1 January 2025, not as text like the
  // custom dates.
  settings.UpdateLastAutoCheck = EncodeDate(2025, 1, 1);
  settings.QuotaNextNotify = EncodeDateTime(2025, 3, 4, 5, 6, 7);
  settings.NotifyActions = 1 | 4 | 16;
  settings.NotifyExecFile = "/usr/bin/notify-send";
  settings.SmtpHost = "smtp.example.org";
  settings.SmtpPass = "mail-pass";
  settings.SetUserPassword("app-pass");
  settings.Hidden.VolumeMult = 1;
  settings.Hidden.GraphDataFile = "/tmp/log.csv";
  settings.Hidden.CustomRanges = "10.0.0.0-10.255.255.255";
  settings.Quota.Kind = 2;
  settings.Quota.OnPeakAllowance = 50;
  settings.Quota.OffPeakAllowance = 4000000000u;
  settings.Save(Db());

  EXPECT_EQ(Stored("DarkMode"), "1");
  EXPECT_EQ(StoredType("DarkMode"), "integer");
  EXPECT_EQ(Stored("TaskWidth"), "-5");
  EXPECT_EQ(Stored("GraphHotkey"), "49275");
  EXPECT_EQ(Stored("FixedScaleValue"), "4000000000");
  EXPECT_EQ(Stored("BackColor"), "16777215");
  EXPECT_EQ(StoredType("BackColor"), "integer");
  EXPECT_EQ(Stored("CustomDateFrom"), "2024-02-29");
  EXPECT_EQ(Stored("CustomDateTo"), "2024-02-29 14:30:00");
  EXPECT_EQ(Stored("UpdateLastAutoCheck"), "45658");
  EXPECT_EQ(StoredType("UpdateLastAutoCheck"), "integer");
  EXPECT_EQ(Stored("CurrLang"), "English");
  EXPECT_EQ(Stored("QuotaKind"), "2");
  EXPECT_EQ(Stored("QuotaOffPeakAllowance"), "4000000000");
  // A text left empty still gets its row, with NULL as the value.
  EXPECT_EQ(Stored("BackImageFileName"), "NULL");

  // Reads into a new object, so equality shows that the values passed through the database.
  const TSettings loaded = Loaded();
  EXPECT_EQ(loaded, settings);
  EXPECT_TRUE(loaded.CheckUserPassword("app-pass"));
  EXPECT_EQ(loaded.Quota.Kind, 2);
  EXPECT_EQ(loaded.Quota.OnPeakAllowance, 50u);
  EXPECT_EQ(loaded.Quota.OffPeakAllowance, 4000000000u);
}

TEST_F(TSettingsStoreTest, EmptyTextsAreStoredAsNullAndReadBackAsTheDefault) {
  TSettings settings = Loaded();
  settings.FontName = "";
  settings.ColorScheme = "";
  settings.Save(Db());
  EXPECT_EQ(Stored("FontName"), "NULL");
  EXPECT_EQ(Stored("ColorScheme"), "NULL");
  // Loading with the dark theme shows that NULL takes the default valid at load time: Sunset, not
  // the Citrus of the first load.
  const TSettings loaded = Loaded({.IsDarkTheme = true});
  EXPECT_EQ(loaded.FontName, "default");
  EXPECT_EQ(loaded.ColorScheme, "Sunset");
}

TEST_F(TSettingsStoreTest, NumericTextsAreStoredAsNumbersAndReadBackAsText) {
  TSettings settings = Loaded();
  // SQLite turns a text that looks like a number into one in a column with numeric affinity: "12"
  // becomes an integer, and "1.50" a real whose trailing zero is lost.
  settings.FontName = "12";
  settings.SmtpUser = "1.50";
  settings.Save(Db());
  EXPECT_EQ(StoredType("FontName"), "integer");
  EXPECT_EQ(StoredType("SmtpUser"), "real");
  const TSettings loaded = Loaded();
  EXPECT_EQ(loaded.FontName, "12");
  EXPECT_EQ(loaded.SmtpUser, "1.5");  // the column's numeric affinity keeps the number, not the text
}

TEST_F(TSettingsStoreTest, ValuesThatDoNotReadAsTheirKindGiveTheDefault) {
  (void)Loaded();  // creates the schema
  // Written past TSettings to plant values Save would not produce: words where numbers belong, a
  // month 13, a fraction, and numbers too large or negative for their fields.
  Exec("INSERT INTO CONFIG VALUES ('MonthStartsOn', 'abc'), ('DarkMode', 'yes'), ('CustomDateFrom', '2024-13-01'),"
       " ('UpdateLastAutoCheck', 'soon'), ('DisplayUnit', 0.9), ('TaskAnchor', 258), ('FixedScaleValue', -1),"
       " ('ColorScheme', 'Nope'), ('Unrelated', 'kept')");
  const TSettings loaded = Loaded();
  // Text that is no number gives the default, and an impossible date gives the clock's day.
  // Numbers are converted instead: 0.9 becomes 0, 258 is 0x102 and keeps 2 in 8 bits, and -1 wraps
  // to 0xFFFFFFFF.
  EXPECT_EQ(loaded.MonthStartsOn, 1);
  EXPECT_FALSE(loaded.DarkMode);
  EXPECT_EQ(loaded.CustomDateFrom, EncodeDate(2025, 1, 1));
  EXPECT_EQ(loaded.UpdateLastAutoCheck, EncodeDate(2025, 1, 1));
  EXPECT_EQ(loaded.DisplayUnit, 0);       // a real is truncated
  EXPECT_EQ(loaded.TaskAnchor, 2);        // an 8-bit field keeps the low bits
  EXPECT_EQ(loaded.FixedScaleValue, 0xFFFFFFFFu);
  EXPECT_EQ(loaded.ColorScheme, "Nope");  // kept, but the colours fall back to the theme's scheme
  EXPECT_EQ(loaded.BackColor, 0x808080u);
  // Save rewrites the known keys, so the unreadable MonthStartsOn becomes 1, while a row with an
  // unknown name is left alone.
  loaded.Save(Db());
  EXPECT_EQ(Stored("Unrelated"), "kept");
  EXPECT_EQ(Stored("MonthStartsOn"), "1");
}

TEST_F(TSettingsStoreTest, PasswordsNeverReachTheFileInClearText) {
  TSettings settings = Loaded();
  settings.SmtpPass = "Correct-Horse-7";
  settings.SmtpRelayKey = "Relay-Key-3";
  settings.SetUserPassword("Battery-Staple-9");
  settings.Save(Db());
  // The mail password and relay key have to be handed on later, so they are sealed and can be
  // opened; the application password only needs checking and is hashed.
  EXPECT_TRUE(Stored("SmtpPass").starts_with("v1:"));
  EXPECT_TRUE(Stored("SmtpRelayKey").starts_with("v1:"));
  EXPECT_TRUE(Stored("UserPass").starts_with("pbkdf2-sha256$"));
  // Closes the database before its file is read as raw bytes; the later Loaded() calls open it
  // again.
  FDB.reset();
  const std::string file = ReadFileText(DataHome() / "Brimlet.db3");
  EXPECT_EQ(file.find("Correct-Horse-7"), std::string::npos);
  EXPECT_EQ(file.find("Battery-Staple-9"), std::string::npos);
  EXPECT_EQ(file.find("Relay-Key-3"), std::string::npos);
  EXPECT_EQ(Loaded().SmtpPass, "Correct-Horse-7");
  EXPECT_EQ(Loaded().SmtpRelayKey, "Relay-Key-3");
}

TEST_F(TSettingsStoreTest, ClearPasswordsFromAnOlderStoreAreProtectedAtTheNextSave) {
  (void)Loaded();
  // Puts both passwords in the table as clear text, without the prefixes that Save writes.
  Exec("INSERT INTO CONFIG VALUES ('SmtpPass', 'old-mail'), ('UserPass', 'old-app')");
  const TSettings loaded = Loaded();
  // A value without the prefix is taken as the password itself, so existing logins go on working
  // before anything is rewritten.
  EXPECT_EQ(loaded.SmtpPass, "old-mail");
  EXPECT_TRUE(loaded.CheckUserPassword("old-app"));
  EXPECT_FALSE(loaded.CheckUserPassword("old-ap"));
  // No password was set again: an ordinary load and save is enough to convert both rows, and the
  // mail password still reads back the same.
  loaded.Save(Db());
  EXPECT_TRUE(Stored("SmtpPass").starts_with("v1:"));
  EXPECT_TRUE(Stored("UserPass").starts_with("pbkdf2-sha256$"));
  EXPECT_EQ(Loaded().SmtpPass, "old-mail");
}

TEST_F(TSettingsStoreTest, AFailedSaveLeavesEveryRowAsItWas) {
  TSettings settings = Loaded();
  settings.Save(Db());
  // Makes the database refuse a single row, so that Save fails although the other rows are
  // acceptable. The trigger comes after the first save, which had to fill the table.
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON CONFIG WHEN NEW.PARAM_NAME = 'SmtpConn'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  settings.FontName = "Changed";
  settings.SmtpConn = 2;
  EXPECT_THROW(settings.Save(Db()), ESQLiteException);
  // The font name had changed too but keeps its stored value: the rows are written together or not
  // at all.
  EXPECT_EQ(Stored("FontName"), "default");
  EXPECT_EQ(Stored("SmtpConn"), "0");
  // The exception path must also release the lock and end the transaction, or later work on this
  // connection would run inside the failed save.
  EXPECT_EQ(Db().LockCount(), 0);
  EXPECT_FALSE(Db().InTransaction());
}

TEST_F(TSettingsStoreTest, AStoredLanguageWithoutACatalogueLeavesTheCurrentOne) {
  (void)Loaded();
  Exec("INSERT INTO CONFIG VALUES ('CurrLang', 'Klingon')");
  const TSettings loaded = Loaded();
  // An unknown language is no error; the selected one stays.
  EXPECT_EQ(Language().CurrentName(), "English");
  // Save writes the name of the language in use, so the unusable name is replaced.
  loaded.Save(Db());
  EXPECT_EQ(Stored("CurrLang"), "English");
}

TEST_F(TSettingsStoreTest, WorkerThreadsSeeTheSingletonAsOfItsLastLoadOrSave) {
  TSettings& settings = Settings();
  // Load on the singleton publishes the first snapshot.
  settings.Load(Db(), {});
  EXPECT_EQ(SettingsSnapshot()->FontName, "default");
  settings.FontName = "Mono";
  // A change to the singleton stays invisible to snapshot readers until Save publishes it.
  EXPECT_EQ(SettingsSnapshot()->FontName, "default");
  // The copy writes its font to the same table, yet the snapshot does not move: publishing depends
  // on which object is saved, not on the database contents.
  TSettings scratch = settings;
  scratch.FontName = "Scratch";
  scratch.Save(Db());  // a scratch object publishes nothing
  EXPECT_EQ(SettingsSnapshot()->FontName, "default");
  settings.Save(Db());
  std::string seen;
  // join makes the thread's write to seen complete before it is read below.
  std::thread([&seen] { seen = SettingsSnapshot()->FontName; }).join();
  EXPECT_EQ(seen, "Mono");
  // The singleton outlives the test, so its fields go back to those of a new object.
  settings = TSettings();
}

}  // namespace
