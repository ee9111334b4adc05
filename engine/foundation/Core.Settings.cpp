/*
 * Derives working values from the stored settings: a fixed scale in the display's unit or in
 * bytes, and the date range and caption of a period. Settings gives direct access to the one
 * mutable object, while SettingsSnapshot hands out a shared read-only object under gSnapshotLock.
 * The user password is kept only as a hash, and an empty hash means that no password is set.
 */
#include "Core.Settings.h"

#include <algorithm>
#include <mutex>

#include "Core.Format.h"
#include "Core.Secrets.h"
#include "OSUtil.h"

namespace {

TSettings* gSettings = nullptr;  // the singleton once created

std::mutex gSnapshotLock;  // guards gSnapshot
// Starts as a default-constructed object, so a reader gets a valid pointer even before other
// settings are put here.
std::shared_ptr<const TSettings> gSnapshot = std::make_shared<const TSettings>();

// The first day of the accounting month that starts in the month of x.
TDateTime MonthStart(TDateTime x, int firstDay) {
  const TDateParts p = DecodeDate(x);
  // A first day beyond the month's end becomes its last day: 31 gives 28 in February 2023.
  return EncodeDate(p.Year, p.Month, std::min(firstDay, DaysInMonth(p.Year, p.Month)));
}

// Units 0 and 1 count bytes in steps of 1024, and units 2 and 3 count bits in steps of 1000. An
// unknown unit gives 0, which makes the whole scale 0.
uint64_t UnitMultiplier(uint8_t unit) {
  switch (unit) {
    case 0: return 1024;
    case 1: return 1048576;
    case 2: return 1000;
    case 3: return 1000000;
    default: return 0;
  }
}

}  // namespace

TSystemTraits TSystemTraits::FromSystem() {
  const TOSUtil& os = OSUtilInstance();
  TSystemTraits traits;
  traits.IsDarkTheme = os.IsDarkTheme();
  traits.FirstDayOfWeek = os.GetFirstDayOfWeek();
  return traits;
}

void TSettings::SetUserPassword(std::string_view password) {
  // An empty password is stored as empty text, not as a hash, because CheckUserPassword takes
  // empty text to mean that any password passes.
  UserPass = password.empty() ? std::string() : HashPassword(password);
}

bool TSettings::CheckUserPassword(std::string_view password) const {
  return UserPass.empty() || VerifyPassword(password, UserPass);
}

uint64_t TSettings::GetFixedScale() const {
  if (!FixedScale) return 0;
  // Widening the value first makes the multiplication 64-bit.
  const uint64_t base = uint64_t{FixedScaleValue} * UnitMultiplier(FixedScaleUnit);
  const bool isByteUnit = FixedScaleUnit <= 1;
  // Converts only when the scale and the display differ in kind. A value of 5 in unit 1 is
  // 5,242,880 bytes, or 41,943,040 bits when DisplayUnit is 1; 8 in unit 2 is 8000 bits, or 1000
  // bytes when DisplayUnit is 0.
  if (isByteUnit && DisplayUnit == 1) return base * 8;
  if (!isByteUnit && DisplayUnit == 0) return base / 8;
  return base;
}

uint64_t TSettings::GetFixedScaleBytes() const {
  const uint64_t base = uint64_t{FixedScaleValue} * UnitMultiplier(FixedScaleUnit);
  return FixedScaleUnit >= 2 ? base / 8 : base;
}

TPeriodRange TSettings::GetPeriodRange(uint8_t kind, TDateTime date) const {
  // A date of 0 stands for today.
  const TDateTime day = date == 0 ? Date() : date;
  TPeriodRange range;
  switch (kind) {
    case kPeriodDay:
      range.FromDate = range.ToDate = day;
      range.Caption = FormatShortDate(day);
      break;
    case kPeriodYesterday:
      // Counts back from today and ignores the date argument.
      range.FromDate = range.ToDate = Date() - 1;
      range.Caption = FormatShortDate(range.FromDate);
      break;
    case kPeriodWeek: {
      const int firstDay = std::clamp(WeekStartsOn, 1, 7);
      const auto weekStart = [firstDay](TDateTime x) { return DateOf(x) - (DayOfTheWeek(x) - 1) + (firstDay - 1); };
      // A day numbered below the first day belongs to the week that began in the previous calendar
      // week. With firstDay 7 and a day numbered 3, the range starts three days earlier.
      range.FromDate = DayOfTheWeek(day) < firstDay ? weekStart(day - 7) : weekStart(day);
      range.ToDate = range.FromDate + 6;
      range.Caption = FormatDateTime("mmmm, dd yyyy", range.FromDate) + " - " +
                      FormatDateTime("mmmm, dd yyyy", range.ToDate);
      break;
    }
    case kPeriodMonth: {
      const int firstDay = std::clamp(MonthStartsOn, 1, 31);
      // Before this month's start day the period began last month. With first day 31, 15 March
      // 2023 falls in 28 February to 30 March. Each period ends the day before the next start, so
      // periods neither overlap nor leave gaps.
      if (DateOf(day) < MonthStart(day, firstDay)) {
        range.FromDate = MonthStart(IncMonth(day, -1), firstDay);
        range.ToDate = MonthStart(day, firstDay) - 1;
      } else {
        range.FromDate = MonthStart(day, firstDay);
        range.ToDate = MonthStart(IncMonth(day, 1), firstDay) - 1;
      }
      range.Caption = FormatDateTime("mmmm yyyy", range.FromDate);
      break;
    }
    case kPeriodYear: {
      const int year = YearOf(day);
      range.FromDate = EncodeDate(year, 1, 1);
      range.ToDate = EncodeDateTime(year, 12, 31, 23, 59, 59, 999);
      range.Caption = FormatDateTime("yyyy", range.FromDate);
      break;
    }
    default:
      break;
  }
  return range;
}

TSettings& Settings() {
  static TSettings settings;
  // The comma expression sets gSettings while a once-only static is initialised, so the pointer
  // stays null until the first call.
  [[maybe_unused]] static const bool registered = (gSettings = &settings, true);
  return settings;
}

std::shared_ptr<const TSettings> SettingsSnapshot() {
  // The lock is needed only while the pointer is copied. The caller's copy then keeps its snapshot
  // alive even if gSnapshot is replaced.
  std::lock_guard lock(gSnapshotLock);
  return gSnapshot;
}
