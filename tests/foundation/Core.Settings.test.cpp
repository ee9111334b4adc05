/*
 * Checks the settings' calculations: period ranges with their captions, the fixed graph scale and
 * the application password. The range and scale tests walk through tables, writing a row's inputs
 * into one settings object and comparing what it derives. Because that object is reused, a row has
 * to set each input that its result depends on.
 */
#include "Core.Settings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TSettingsTest : public TBrimletTest {};

TDateTime D(int y, int m, int d) { return EncodeDate(y, m, d); }

// A week begins on the latest start day at or before the date and lasts seven days; start 1 is
// Monday and 7 is Sunday. An accounting month begins on day M, or on the last day of a shorter
// month, and ends the day before the next start. With M 31, 30 April is itself a start because
// April has 30 days; the next start is 31 May, so the range ends on 30 May. The year row ends at
// the last millisecond of its last day, while week and month rows end at midnight of theirs.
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
    // The exact comparison also fails if part of the added 0.75 day is left in the bound.
    EXPECT_EQ(range.FromDate, row.from);
    EXPECT_EQ(range.ToDate, row.to);
  }
}

TEST_F(TSettingsTest, DayYesterdayAndCaptions) {
  // Fixes the current time, which the calls without a date and the yesterday range depend on. The
  // day after a leap day also makes yesterday cross a month end.
  const TScopedClock clock(EncodeDateTime(2024, 3, 1, 10, 0, 0));
  TSettings settings;
  settings.WeekStartsOn = 1;
  settings.MonthStartsOn = 1;

  // Without a date the range is today's, with the 10:00 of the clock removed.
  TPeriodRange range = settings.GetPeriodRange(kPeriodDay);
  EXPECT_EQ(range.FromDate, D(2024, 3, 1));
  EXPECT_EQ(range.ToDate, D(2024, 3, 1));
  EXPECT_EQ(range.Caption, "03/01/24");
  const TDateTime withTime = EncodeDateTime(2024, 2, 3, 14, 30, 0);
  // A date passed in for a day keeps its time, unlike the week and month bounds above.
  EXPECT_EQ(settings.GetPeriodRange(kPeriodDay, withTime).FromDate, withTime);

  // The date from 2020 is ignored: yesterday is counted from the clock, so 1 March 2024 gives 29
  // February.
  range = settings.GetPeriodRange(kPeriodYesterday, D(2020, 1, 1));
  EXPECT_EQ(range.FromDate, D(2024, 2, 29));
  EXPECT_EQ(range.ToDate, D(2024, 2, 29));

  // 1 March 2024 is a Friday, so its Monday week starts in February and the caption names both
  // months.
  EXPECT_EQ(settings.GetPeriodRange(kPeriodWeek, D(2024, 3, 1)).Caption, "February, 26 2024 - March, 03 2024");
  EXPECT_EQ(settings.GetPeriodRange(kPeriodMonth, D(2024, 3, 1)).Caption, "March 2024");
  EXPECT_EQ(settings.GetPeriodRange(kPeriodYear, D(2024, 3, 1)).Caption, "2024");

  // A kind with no range of its own gives zero bounds and an empty caption, not an error.
  range = settings.GetPeriodRange(5, D(2024, 3, 1));
  EXPECT_EQ(range.FromDate, 0);
  EXPECT_EQ(range.ToDate, 0);
  EXPECT_EQ(range.Caption, "");
}

// GetFixedScaleBytes answers in bytes; GetFixedScale gives the same amount in bits when
// DisplayUnit is 1. Units 0 and 1 multiply bytes by 1024 and 1048576, while units 2 and 3 multiply
// bits by 1000 and 1000000. So 10 in unit 3 is 10000000 bits, or 1250000 bytes, and 5 in unit 0 is
// 5120 bytes, or 40960 bits. The row with 4000000000 needs 64-bit arithmetic throughout, and unit
// 4 yields 0.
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
    // The casts print the units as numbers; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << row.value << " unit " << int(row.unit) << " display " << int(row.displayUnit));
    settings.FixedScaleValue = row.value;
    settings.FixedScaleUnit = row.unit;
    settings.DisplayUnit = row.displayUnit;
    settings.FixedScale = true;
    EXPECT_EQ(settings.GetFixedScale(), row.scale);
    EXPECT_EQ(settings.GetFixedScaleBytes(), row.bytes);
    // Switching the fixed scale off zeroes only GetFixedScale; the byte value still follows the
    // stored number and unit.
    settings.FixedScale = false;
    EXPECT_EQ(settings.GetFixedScale(), 0u);
    EXPECT_EQ(settings.GetFixedScaleBytes(), row.bytes);
  }
}

TEST_F(TSettingsTest, ApplicationPasswordIsKeptAsASaltedHash) {
  TSettings settings;
  // With no password set, any input passes.
  EXPECT_TRUE(settings.CheckUserPassword("anything"));
  settings.SetUserPassword("s3cret");
  EXPECT_TRUE(settings.HasUserPassword());
  EXPECT_EQ(settings.UserPass.find("s3cret"), std::string::npos);
  EXPECT_TRUE(settings.CheckUserPassword("s3cret"));
  EXPECT_FALSE(settings.CheckUserPassword("s3creT"));
  // Once a password is set, empty input must fail; it is not treated as having no password.
  EXPECT_FALSE(settings.CheckUserPassword(""));
  TSettings other;
  other.SetUserPassword("s3cret");
  EXPECT_NE(other.UserPass, settings.UserPass);  // salted
  // Setting an empty password removes the protection instead of storing a hash of nothing.
  settings.SetUserPassword("");
  EXPECT_FALSE(settings.HasUserPassword());
}

}  // namespace
