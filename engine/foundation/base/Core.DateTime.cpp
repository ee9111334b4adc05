/*
 * Turns day-count doubles into calendar dates, clock times, weekdays, Unix times and texts, and
 * back. Decoding first rounds the value to whole milliseconds and then splits it with a floor
 * division, so the date and the time of one value come from the same rounded instant, before
 * 1899-12-30 too. Encoding and parsing check their input and throw std::invalid_argument when it
 * does not exist. The current time comes from one process-wide clock pointer that can be swapped.
 * The short and long display texts follow the process locale, the database texts do not.
 */
#include "Core.DateTime.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <langinfo.h>

namespace {

const TClock kSystemClock;
// Holds a borrowed pointer: whoever installs a clock keeps it alive until another one has replaced
// it.
std::atomic<const TClock*> gClock{&kSystemClock};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  y -= m <= 2;
  // A 400-year era always has 146097 days. The adjustment for negative years makes the division
  // round down, so yoe stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306; doe is then 135080, and 4 * 146097 +
  // 135080 - 719468 gives 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year. For -25569 it finds era 4, doe
// 109511, yoe 299 and doy 304, which gives mp 9 and so 30 December 1899.
TDateParts CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365; without these corrections the
  // last days of some years would land in the next one.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

// 1899-12-30 counted from 1970-01-01.
const int64_t kEpochOffsetDays = DaysFromCivil(1899, 12, 30);

// Whole milliseconds since 1899-12-30 00:00, so that date and time parts always agree.
int64_t TotalMSecs(TDateTime value) {
  // Rounds rather than truncates, because most times of day have no exact binary fraction and
  // would otherwise come out a millisecond early.
  return std::llround(value * kMSecsPerDay);
}

// Division that rounds down, where C++ rounds toward zero. For -21600000 ms (value -0.25) and a
// day's length it gives -1, leaving 64800000 ms: 18:00 on 1899-12-29.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

[[noreturn]] void BadText(std::string_view what, std::string_view text) {
  throw std::invalid_argument("Invalid " + std::string(what) + " text '" + std::string(text) + "'");
}

// Reads exactly `width` digits at `pos`.
int ReadDigits(std::string_view text, size_t pos, size_t width, std::string_view what) {
  // Checked before the loop so that indexing stays inside the view.
  if (pos + width > text.size()) BadText(what, text);
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') BadText(what, text);
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

TDateTime ParseDate(std::string_view text, std::string_view all) {
  // The length test comes first, since the separator tests index fixed positions. `all` is the
  // caller's complete text, used for the error message when `text` is just a part of it.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') BadText("date", all);
  const int y = ReadDigits(text, 0, 4, "date");
  const int m = ReadDigits(text, 5, 2, "date");
  const int d = ReadDigits(text, 8, 2, "date");
  if (!IsValidDate(y, m, d)) BadText("date", all);
  return EncodeDate(y, m, d);
}

TDateTime ParseTime(std::string_view text, std::string_view all) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') BadText("time", all);
  const int h = ReadDigits(text, 0, 2, "time");
  const int n = ReadDigits(text, 3, 2, "time");
  const int s = ReadDigits(text, 6, 2, "time");
  // ReadDigits yields no negative numbers, so upper bounds are enough.
  if (h > 23 || n > 59 || s > 59) BadText("time", all);
  return EncodeTime(h, n, s);
}

}  // namespace

TDateTime TClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Rounding down keeps the remaining milliseconds in 0..999 for instants before 1970 as well.
  // They are added separately because UnixToDateTime takes whole seconds.
  const time_t secs = static_cast<time_t>(FloorDiv(ms, 1000));
  return UnixToDateTime(secs) + static_cast<double>(ms - static_cast<int64_t>(secs) * 1000) / kMSecsPerDay;
}

const TClock& Clock() { return *gClock.load(); }

const TClock* SetClock(const TClock* clock) {
  // One atomic exchange, so the returned pointer is exactly the clock this call displaced.
  return gClock.exchange(clock ? clock : &kSystemClock);
}

TDateTime Now() { return Clock().Now(); }
TDateTime Date() { return DateOf(Now()); }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A length of 0 for a month that does not exist means no day can match it, and guards the table
  // index.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) throw std::invalid_argument("Invalid date");
  // 1899-12-30 gives 0 and 1970-01-01 gives 25569, as kEpochOffsetDays is -25569.
  return static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffsetDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw std::invalid_argument("Invalid time");
  // At most 86399999, which fits an int. 18:00 gives 64800000 / 86400000 = 0.75.
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  // The time is added even when the date is negative: 1899-12-29 18:00 is -1 + 0.75 = -0.25, the
  // form DecodeTime and DayNumber expect.
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec);
}

TDateParts DecodeDate(TDateTime value) {
  return CivilFromDays(DayNumber(value) + kEpochOffsetDays);
}

TTimeParts DecodeTime(TDateTime value) {
  const int64_t total = TotalMSecs(value);
  // Milliseconds since midnight, 0..86399999, for negative values too.
  int64_t ms = total - FloorDiv(total, 86400000) * 86400000;
  TTimeParts t;
  t.MSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  t.Second = static_cast<int>(ms % 60);
  ms /= 60;
  t.Minute = static_cast<int>(ms % 60);
  t.Hour = static_cast<int>(ms / 60);
  return t;
}

int64_t DayNumber(TDateTime value) { return FloorDiv(TotalMSecs(value), 86400000); }
TDateTime DateOf(TDateTime value) { return static_cast<double>(DayNumber(value)); }
TDateTime TimeOf(TDateTime value) {
  const int64_t total = TotalMSecs(value);
  return static_cast<double>(total - FloorDiv(total, 86400000) * 86400000) / kMSecsPerDay;
}
int YearOf(TDateTime value) { return DecodeDate(value).Year; }
int MonthOf(TDateTime value) { return DecodeDate(value).Month; }
int DayOf(TDateTime value) { return DecodeDate(value).Day; }
int HourOf(TDateTime value) { return DecodeTime(value).Hour; }
int MinuteOf(TDateTime value) { return DecodeTime(value).Minute; }

int DayOfWeek(TDateTime value) {
  // 1899-12-30 was a Saturday.
  const int64_t d = DayNumber(value);
  // Day 0 gives 13 % 7 + 1 = 7, Saturday. The added 7 keeps the sum positive for days before it:
  // day -1 gives 12 % 7 + 1 = 6, Friday.
  return static_cast<int>(((d % 7) + 7 + 6) % 7) + 1;
}

int DayOfTheWeek(TDateTime value) {
  const int dow = DayOfWeek(value);
  return dow == 1 ? 7 : dow - 1;
}

TDateTime IncMonth(TDateTime value, int months) {
  const TDateParts p = DecodeDate(value);
  // Months counted from year 0, so a step across a year end needs no special case. 2024-01-31 plus
  // one month has index 24289, hence year 2024, month 2, and the day is clamped to 29. A result
  // outside years 1 to 9999 makes EncodeDate throw.
  int64_t index = static_cast<int64_t>(p.Year) * 12 + (p.Month - 1) + months;
  const int year = static_cast<int>(FloorDiv(index, 12));
  const int month = static_cast<int>(index - static_cast<int64_t>(year) * 12) + 1;
  const int day = std::min(p.Day, DaysInMonth(year, month));
  return EncodeDate(year, month, day) + TimeOf(value);
}

TDateTime IncDay(TDateTime value, int days) { return value + days; }
TDateTime IncHour(TDateTime value, int64_t hours) { return value + static_cast<double>(hours) * kOneHour; }
TDateTime IncSecond(TDateTime value, int64_t seconds) {
  // Adds in whole milliseconds, so repeated steps do not pile up binary rounding errors.
  return static_cast<double>(TotalMSecs(value) + seconds * 1000) / kMSecsPerDay;
}

int64_t SecondsBetween(TDateTime a, TDateTime b) {
  // The division drops a part of a second: 1999 ms apart gives 1.
  return std::llabs(TotalMSecs(a) - TotalMSecs(b)) / 1000;
}

TDateTime UnixToDateTime(time_t unixTime) {
  tm local{};
  localtime_r(&unixTime, &local);
  // tm_sec may be 60 in a leap second, which EncodeTime would reject.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        std::min(local.tm_sec, 59));
}

time_t DateTimeToUnix(TDateTime value) {
  const TDateParts d = DecodeDate(value);
  const TTimeParts t = DecodeTime(value);
  tm local{};
  local.tm_year = d.Year - 1900;
  local.tm_mon = d.Month - 1;
  local.tm_mday = d.Day;
  local.tm_hour = t.Hour;
  local.tm_min = t.Minute;
  local.tm_sec = t.Second;
  // Lets mktime work out whether daylight saving time applies on that date. Milliseconds are lost,
  // as tm has no field for them.
  local.tm_isdst = -1;
  return mktime(&local);
}

std::string DateToDbText(TDateTime value) {
  const TDateParts d = DecodeDate(value);
  char buf[16];
  // Zero padding gives four-digit years a fixed width, so comparing the texts also compares the
  // dates.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
  return buf;
}

std::string TimeToDbText(TDateTime value) {
  const TTimeParts t = DecodeTime(value);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
  return buf;
}

std::string DateTimeToDbText(TDateTime value) { return DateToDbText(value) + ' ' + TimeToDbText(value); }

TDateTime DbTextToDate(std::string_view text) { return ParseDate(text, text); }
TDateTime DbTextToTime(std::string_view text) { return ParseTime(text, text); }

TDateTime DbTextToDateTime(std::string_view text) {
  // The length decides the form: 10 is a date, 8 a time on day 0, 19 both with a blank or "T"
  // between.
  if (text.size() == 10) return ParseDate(text, text);
  if (text.size() == 8) return ParseTime(text, text);
  if (text.size() != 19 || (text[10] != ' ' && text[10] != 'T')) BadText("date-time", text);
  return ParseDate(text.substr(0, 10), text) + ParseTime(text.substr(11), text);
}

tm DateTimeToTm(TDateTime value) {
  const TDateParts d = DecodeDate(value);
  const TTimeParts t = DecodeTime(value);
  tm parts{};
  parts.tm_year = d.Year - 1900;
  parts.tm_mon = d.Month - 1;
  parts.tm_mday = d.Day;
  parts.tm_hour = t.Hour;
  parts.tm_min = t.Minute;
  parts.tm_sec = t.Second;
  // tm counts weekdays from 0 = Sunday, DayOfWeek from 1.
  parts.tm_wday = DayOfWeek(value) - 1;
  return parts;
}

namespace {

std::string FormatLocal(TDateTime value, const std::string& format) {
  const tm parts = DateTimeToTm(value);
  char buf[128];
  // strftime returns 0 when the result does not fit, so an overlong format yields an empty text.
  const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &parts);
  return std::string(buf, n);
}

}  // namespace

std::string FormatShortTime(TDateTime value) {
  // Hours and minutes: the locale's time format with its seconds field dropped. The shorthands
  // "%r" (en_US) and "%T" are spelled out first; the seconds go with the separator before them
  // ("%H:%M:%S") or, in formats like "%H時%M分%S秒", with the blank before them and their suffix.
  std::string format = nl_langinfo(T_FMT);
  // Shorthands must be expanded before the search for seconds, which would not find them inside
  // "%r" or "%T".
  if (const auto pos = format.find("%r"); pos != std::string::npos) {
    const std::string ampm = nl_langinfo(T_FMT_AMPM);
    format.replace(pos, 2, ampm.empty() ? "%I:%M:%S %p" : ampm);
  }
  if (const auto pos = format.find("%T"); pos != std::string::npos) format.replace(pos, 2, "%H:%M:%S");
  size_t pos = format.find("%OS");  // seconds in the locale's own digits (fa_IR)
  const size_t length = pos == std::string::npos ? 2 : 3;
  if (pos == std::string::npos) pos = format.find("%S");
  if (pos != std::string::npos) {
    if (pos > 0 && (format[pos - 1] == ':' || format[pos - 1] == '.')) {
      // The separator goes too: "%I:%M:%S %p" becomes "%I:%M %p".
      format.erase(pos - 1, length + 1);
    } else {
      // The suffix runs to the next conversion or blank, so the AM/PM marker of a 12-hour format
      // is kept.
      size_t end = pos + length;
      while (end < format.size() && format[end] != '%' && format[end] != ' ') ++end;
      while (pos > 0 && format[pos - 1] == ' ') --pos;
      format.erase(pos, end - pos);
    }
  }
  if (format.empty()) format = "%H:%M";
  return FormatLocal(value, format);
}

std::string FormatShortDate(TDateTime value) {
  const std::string format = nl_langinfo(D_FMT);
  return FormatLocal(value, format.empty() ? "%Y-%m-%d" : format);
}

std::string FormatLongTime(TDateTime value) {
  const std::string format = nl_langinfo(T_FMT);
  return FormatLocal(value, format.empty() ? "%H:%M:%S" : format);
}

// FNow is declared before FPrevious and so is set before SetClock makes this object visible to
// other threads. Nested scoped clocks must end in reverse order, because each one puts back the
// clock it found.
TScopedClock::TScopedClock(TDateTime now) : FNow(now), FPrevious(SetClock(this)) {}
TScopedClock::~TScopedClock() { SetClock(FPrevious); }
