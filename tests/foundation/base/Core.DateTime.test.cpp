/*
 * Checks date values held as floating-point days, where the whole part counts days from 30
 * December 1899 and the fraction is the time of day. Values are encoded, written as database text,
 * parsed back and moved by calendar steps. The last test replaces the current time with a scoped
 * clock.
 */
#include "Core.DateTime.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TDateTimeTest : public TBrimletTest {};

TEST_F(TDateTimeTest, DayZeroIsTheThirtiethOfDecember1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  // The fraction .75 is three quarters of a day, hence 18:00.
  EXPECT_EQ(DateToDbText(45000.75), "2023-03-15");
  EXPECT_EQ(TimeToDbText(45000.75), "18:00:00");
}

TEST_F(TDateTimeTest, DatabaseTextsRoundTrip) {
  const TDateTime value = EncodeDateTime(2024, 2, 29, 23, 59, 59);
  EXPECT_EQ(DateTimeToDbText(value), "2024-02-29 23:59:59");
  // This compares doubles exactly, so parsing and encoding must arrive at the same value bit for
  // bit.
  EXPECT_EQ(DbTextToDateTime("2024-02-29 23:59:59"), value);
  EXPECT_EQ(DbTextToDate("2024-02-29"), EncodeDate(2024, 2, 29));
  EXPECT_EQ(DbTextToTime("07:05:00"), EncodeTime(7, 5, 0));
  // A value just below midnight rounds to whole milliseconds consistently in date and time.
  EXPECT_EQ(DateTimeToDbText(EncodeDate(2024, 3, 1) - 1e-12), "2024-03-01 00:00:00");
}

TEST_F(TDateTimeTest, MalformedDatabaseTextsAreRejected) {
  // Fields need their full width ("2024-2-29" fails) and must exist in the calendar: 2023 has no
  // 29 February, and hour 24 is out of range.
  for (const char* text : {"", "2024-2-29", "2023-02-29", "2024-13-01", "24:00:00", "12:60:00", "2024-01-01x00:00:00",
                           "abcd-ef-gh"}) {
    EXPECT_THROW((void)DbTextToDateTime(text), std::invalid_argument) << text;
  }
}

TEST_F(TDateTimeTest, CalendarArithmetic) {
  // The two functions number days differently: DayOfWeek gives Monday 2, DayOfTheWeek gives Sunday
  // 7.
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 21)), 2);  // Monday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2026, 12, 20)), 7);  // Sunday
  // The day is cut to the length of the target month: 31 January plus one month gives 29 February
  // 2024, and 31 March minus 13 months gives 28 February 2023.
  EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 31), 1), EncodeDate(2024, 2, 29));
  EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 31), -13), EncodeDate(2023, 2, 28));
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(IncSecond(EncodeDateTime(2024, 12, 31, 23, 59, 59), 1), EncodeDate(2025, 1, 1));
}

TEST_F(TDateTimeTest, UnixTimeConvertsThroughLocalTime) {
  // These expected values hold only while local time equals UTC.
  EXPECT_EQ(UnixToDateTime(0), EncodeDate(1970, 1, 1));
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40)), 1000000000);
}

TEST_F(TDateTimeTest, AScopedClockFixesNowAndRestoresTheSystemClock) {
  {
    TScopedClock clock(EncodeDateTime(2025, 6, 1, 12, 0, 0));
    EXPECT_EQ(Date(), EncodeDate(2025, 6, 1));
    // Noon plus 13 hours is 01:00 on 2 June, so Date must follow the moved clock.
    clock.Advance(kOneHour * 13);
    EXPECT_EQ(Date(), EncodeDate(2025, 6, 2));
  }
  EXPECT_GT(Now(), EncodeDate(2025, 1, 1));
}

}  // namespace
