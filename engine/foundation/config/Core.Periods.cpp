/*
 * Turns a date and a period code into bounds and a caption. Weeks and accounting months may start
 * on a chosen day, so their start can lie in the calendar week or month before the date. Their
 * bounds are worked out first and then held within the years 1 to 9999.
 */
#include "Core.Periods.h"

#include <algorithm>

#include "Core.Format.h"

namespace {

// The first day of the accounting month that starts in the month of x.
TDateTime MonthStart(TDateTime x, int firstDay) {
  const TDateParts p = DecodeDate(x);
  return EncodeDate(p.Year, p.Month, std::min(firstDay, DaysInMonth(p.Year, p.Month)));
}

// The same for the month months away; the first or last representable day when that month is not.
TDateTime MonthStart(TDateTime x, int months, int firstDay) {
  const TDateParts p = DecodeDate(x);
  // Months counted from year 0: January 2024 less one is 24287, which splits into year 2023 and
  // month 12.
  const int index = p.Year * 12 + (p.Month - 1) + months;
  if (index < 12) return EncodeDate(1, 1, 1);
  // One day past the end, so that the caller's step back for ToDate gives 31 December 9999.
  if (index >= 10000 * 12) return EncodeDate(9999, 12, 31) + 1;
  return MonthStart(EncodeDate(index / 12, index % 12 + 1, 1), firstDay);
}

}  // namespace

TPeriodRange GetPeriodRange(uint8_t kind, TDateTime date, int weekStartsOn, int monthStartsOn) {
  const TDateTime firstDay = EncodeDate(1, 1, 1);
  const TDateTime lastDay = EncodeDate(9999, 12, 31);
  const TDateTime day = DateOf(date);
  TPeriodRange range;
  switch (kind) {
    case kPeriodDay:
      range.FromDate = range.ToDate = date;
      range.Caption = FormatShortDate(date);
      break;
    case kPeriodYesterday:
      range.FromDate = range.ToDate = std::max(day - 1, firstDay);
      range.Caption = FormatShortDate(range.FromDate);
      break;
    case kPeriodWeek: {
      const int first = std::clamp(weekStartsOn, 1, 7);
      // Back to Monday, then forward to the chosen start. With Sunday (7), a Wednesday first drops
      // seven days and so lands on the Sunday three days before it.
      const auto weekStart = [first](TDateTime x) { return DateOf(x) - (DayOfTheWeek(x) - 1) + (first - 1); };
      const TDateTime from = DayOfTheWeek(day) < first ? weekStart(day - 7) : weekStart(day);
      range.FromDate = std::max(from, firstDay);
      range.ToDate = std::min(from + 6, lastDay);
      range.Caption = FormatDateTime("mmmm, dd yyyy", range.FromDate) + " - " +
                      FormatDateTime("mmmm, dd yyyy", range.ToDate);
      break;
    }
    case kPeriodMonth: {
      const int first = std::clamp(monthStartsOn, 1, 31);
      // With a start on the 15th, 10 March belongs to the month from 15 February to 14 March.
      const int offset = day < MonthStart(day, first) ? -1 : 0;
      range.FromDate = MonthStart(day, offset, first);
      range.ToDate = std::min(MonthStart(day, offset + 1, first) - 1, lastDay);
      range.Caption = FormatDateTime("mmmm yyyy", range.FromDate);
      break;
    }
    case kPeriodYear: {
      const int year = YearOf(day);
      range.FromDate = EncodeDate(year, 1, 1);
      // The year ends at its last millisecond, while week and month give the start of their last
      // day.
      range.ToDate = EncodeDateTime(year, 12, 31, 23, 59, 59, 999);
      range.Caption = FormatDateTime("yyyy", range.FromDate);
      break;
    }
    default:
      break;
  }
  return range;
}
