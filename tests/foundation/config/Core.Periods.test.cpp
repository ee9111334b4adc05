/*
 * Checks the ranges GetPeriodRange gives for a period kind, a date, a first weekday and a first
 * day of the month. One test walks a table of dates at both ends of the calendar, where a plain
 * calculation would step outside years 1 to 9999; the other shows that the free function takes its
 * day from the date argument even when the clock is set elsewhere.
 */
#include "Core.Periods.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TPeriodsTest : public TBrimletTest {};

TDateTime D(int y, int m, int d) { return EncodeDate(y, m, d); }

TEST_F(TPeriodsTest, RangesAtTheEndsOfTheCalendarStayInsideIt) {
  const TDateTime lastMoment = EncodeDateTime(9999, 12, 31, 23, 59, 59);
  struct {
    const char* name;
    uint8_t kind;
    int week, month;
    TDateTime date, from, to;
  } const cases[] = {
      {"last month",                  kPeriodMonth, 1, 1,  lastMoment,       D(9999, 12, 1),  D(9999, 12, 31)},
      {"last month from the 15th",    kPeriodMonth, 1, 15, D(9999, 12, 20),  D(9999, 12, 15), D(9999, 12, 31)},
      {"month before the last start", kPeriodMonth, 1, 15, D(9999, 12, 10),  D(9999, 11, 15), D(9999, 12, 14)},
      {"last year",                   kPeriodYear,  1, 1,  lastMoment,       D(9999, 1, 1),
       EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)},
      {"last week",                   kPeriodWeek,  1, 1,  lastMoment,       D(9999, 12, 27), D(9999, 12, 31)},
      {"first month from the 15th",   kPeriodMonth, 1, 15, D(1, 1, 5),       D(1, 1, 1),      D(1, 1, 14)},
      {"first week",                  kPeriodWeek,  7, 1,  D(1, 1, 1),       D(1, 1, 1),      D(1, 1, 6)},
      {"the day before the first",    kPeriodYesterday, 1, 1, D(1, 1, 1),    D(1, 1, 1),      D(1, 1, 1)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TPeriodRange range;
    ASSERT_NO_THROW(range = GetPeriodRange(row.kind, row.date, row.week, row.month));
    // Compared as text first so that a mismatch prints as a readable date; the next check compares
    // the exact value.
    EXPECT_EQ(DateToDbText(range.FromDate), DateToDbText(row.from));
    EXPECT_EQ(range.FromDate, row.from);
    EXPECT_EQ(range.ToDate, row.to);
    EXPECT_FALSE(range.Caption.empty());
  }
}

TEST_F(TPeriodsTest, DependsOnlyOnItsArguments) {
  const TScopedClock clock(EncodeDateTime(2024, 3, 1, 10, 0, 0));
  // The fixed clock would give 29 February 2024; 31 December 2019 comes from the date passed in.
  const TPeriodRange yesterday = GetPeriodRange(kPeriodYesterday, EncodeDateTime(2020, 1, 1, 8, 0, 0), 1, 1);
  EXPECT_EQ(yesterday.FromDate, D(2019, 12, 31));
  EXPECT_EQ(yesterday.ToDate, D(2019, 12, 31));
  // 20 January lies past the 15th, so the month runs from 15 January to 14 February and takes its
  // caption from the month it starts in.
  const TPeriodRange month = GetPeriodRange(kPeriodMonth, D(2020, 1, 20), 1, 15);
  EXPECT_EQ(month.FromDate, D(2020, 1, 15));
  EXPECT_EQ(month.ToDate, D(2020, 2, 14));
  EXPECT_EQ(month.Caption, "January 2020");
}

}  // namespace
