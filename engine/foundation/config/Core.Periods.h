#pragma once

#include <cstdint>
#include <string>

#include "Core.DateTime.h"

// Period codes of GetPeriodRange.
inline constexpr uint8_t kPeriodDay = 0;
inline constexpr uint8_t kPeriodYesterday = 1;
inline constexpr uint8_t kPeriodWeek = 2;
inline constexpr uint8_t kPeriodMonth = 3;  // the accounting month
inline constexpr uint8_t kPeriodYear = 4;

struct TPeriodRange {
  TDateTime FromDate = 0;
  TDateTime ToDate = 0;
  std::string Caption;
};

// Bounds and caption of the period of kind that contains date; yesterday is the day before date's
// day, a day keeps date's time of day. weekStartsOn (1 Monday .. 7 Sunday) and monthStartsOn (the
// first day of the accounting month, 1..31) outside their ranges are clamped into them, and so are
// bounds outside the representable years 1 to 9999. Unknown codes give zeros and an empty caption.
// Any thread.
[[nodiscard]] TPeriodRange GetPeriodRange(uint8_t kind, TDateTime date, int weekStartsOn, int monthStartsOn);
