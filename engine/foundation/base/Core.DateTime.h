#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Days since 30 December 1899 in local time; the fraction is the time of day.
using TDateTime = double;

inline constexpr double kMSecsPerDay = 86400000.0;
inline constexpr double kSecsPerDay = 86400.0;
inline constexpr double kOneHour = 1.0 / 24.0;
inline constexpr double kOneMinute = 1.0 / 1440.0;
inline constexpr double kOneSecond = 1.0 / 86400.0;

struct TDateParts {
  int Year = 1899;
  int Month = 12;  // 1..12
  int Day = 30;    // 1..31
};

struct TTimeParts {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MSec = 0;
};

// Source of "now". The program uses the system clock; tests install a fixed one with TScopedClock.
class TClock {
public:
  virtual ~TClock() = default;
  [[nodiscard]] virtual TDateTime Now() const;
};

// The clock in force; never null.
[[nodiscard]] const TClock& Clock();
// Replaces the clock in force (nullptr restores the system clock) and returns the previous one.
const TClock* SetClock(const TClock* clock);

[[nodiscard]] TDateTime Now();
[[nodiscard]] TDateTime Date();  // today at 00:00

[[nodiscard]] bool IsLeapYear(int year);
[[nodiscard]] int DaysInMonth(int year, int month);
[[nodiscard]] bool IsValidDate(int year, int month, int day);
// Throws std::invalid_argument for a date or time that does not exist.
[[nodiscard]] TDateTime EncodeDate(int year, int month, int day);
[[nodiscard]] TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
[[nodiscard]] TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
[[nodiscard]] TDateParts DecodeDate(TDateTime value);
[[nodiscard]] TTimeParts DecodeTime(TDateTime value);

[[nodiscard]] TDateTime DateOf(TDateTime value);  // whole days, time dropped
[[nodiscard]] TDateTime TimeOf(TDateTime value);  // fraction only
[[nodiscard]] int64_t DayNumber(TDateTime value);  // whole days since 30 December 1899
[[nodiscard]] int YearOf(TDateTime value);
[[nodiscard]] int MonthOf(TDateTime value);
[[nodiscard]] int DayOf(TDateTime value);
[[nodiscard]] int HourOf(TDateTime value);
[[nodiscard]] int MinuteOf(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
[[nodiscard]] int DayOfWeek(TDateTime value);
// 1 = Monday ... 7 = Sunday.
[[nodiscard]] int DayOfTheWeek(TDateTime value);
// Adds months, clamping the day to the target month's length.
[[nodiscard]] TDateTime IncMonth(TDateTime value, int months);
[[nodiscard]] TDateTime IncDay(TDateTime value, int days);
[[nodiscard]] TDateTime IncHour(TDateTime value, int64_t hours);
[[nodiscard]] TDateTime IncSecond(TDateTime value, int64_t seconds);
[[nodiscard]] int64_t SecondsBetween(TDateTime a, TDateTime b);  // |a - b| rounded to whole seconds

// Local-time conversion to and from the Unix epoch.
[[nodiscard]] TDateTime UnixToDateTime(time_t unixTime);
[[nodiscard]] time_t DateTimeToUnix(TDateTime value);

// The database's fixed texts, independent of the locale.
[[nodiscard]] std::string DateToDbText(TDateTime value);      // "yyyy-mm-dd"
[[nodiscard]] std::string TimeToDbText(TDateTime value);      // "hh:nn:ss"
[[nodiscard]] std::string DateTimeToDbText(TDateTime value);  // "yyyy-mm-dd hh:nn:ss"
// Parse the texts above; throw std::invalid_argument naming the text when it is malformed.
// DbTextToDateTime also accepts a date alone or a time alone.
[[nodiscard]] TDateTime DbTextToDate(std::string_view text);
[[nodiscard]] TDateTime DbTextToTime(std::string_view text);
[[nodiscard]] TDateTime DbTextToDateTime(std::string_view text);

// The broken-down form strftime takes (tm_yday and tm_isdst are left 0).
[[nodiscard]] tm DateTimeToTm(TDateTime value);

// The locale's short time format (hours and minutes), from LC_TIME.
[[nodiscard]] std::string FormatShortTime(TDateTime value);
// The locale's date format and its time format with seconds, from LC_TIME.
[[nodiscard]] std::string FormatShortDate(TDateTime value);
[[nodiscard]] std::string FormatLongTime(TDateTime value);

// Installs a fixed "now" for the life of the object; the previous clock comes back on destruction.
class TScopedClock final : public TClock {
public:
  explicit TScopedClock(TDateTime now);
  ~TScopedClock() override;
  TScopedClock(const TScopedClock&) = delete;
  TScopedClock& operator=(const TScopedClock&) = delete;

  [[nodiscard]] TDateTime Now() const override { return FNow.load(); }
  void Set(TDateTime now) { FNow.store(now); }
  void Advance(TDateTime delta) { FNow.store(FNow.load() + delta); }

private:
  std::atomic<TDateTime> FNow;
  const TClock* FPrevious;
};
