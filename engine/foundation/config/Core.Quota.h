#pragma once

#include <cstdint>
#include <string>

#include "Core.DateTime.h"

struct TQuotaAmounts {
  uint64_t OnPeak = 0;   // the whole amount of a flat quota
  uint64_t OffPeak = 0;  // 0 for a flat quota
};

struct TQuotaPeriod {
  TDateTime FromDate = 0;
  TDateTime ToDate = 0;
};

// The outcome of CheckUsage: the used percentages as text ("80%", or "40% peak / 90% off-peak")
// and whether a reminder is due (a percentage reached QuotaNotifyThreshold).
struct TQuotaCheck {
  std::string Text;
  bool IsReminderDue = false;
};

// The user's traffic quota. Values outside the ranges below are read as the nearest valid one.
// Main thread only; TSettings::Load fills the fields and
// TSettings::Save stores them.
class TQuota final {
public:
  TQuota() = default;
  TQuota(const TQuota&) = delete;
  TQuota& operator=(const TQuota&) = delete;

  uint8_t Kind = 0;     // 0 daily, 1 weekly, 2 monthly, 3 the last SlidingWindowHours hours
  uint8_t Hours = 0;    // 0 flat rate, 1 separate peak and off-peak allowances
  uint8_t Traffic = 0;  // 0 all traffic, 1 received only, 2 sent only
  uint8_t Unit = 0;     // unit of the allowances: 0 MB, 1 GB, 2 TB
  uint32_t OffPeakAllowance = 0;  // in Unit; used only when Hours is 1
  uint32_t OnPeakAllowance = 0;   // in Unit; the whole allowance of a flat quota

  // The allowances in bytes: the amounts times the unit (MB, GB, TB by GetVolumeBase).
  [[nodiscard]] TQuotaAmounts GetAllowance() const;
  // The current period: the week or accounting month of Settings().GetPeriodRange for weekly and
  // monthly quotas, today for daily and sliding-window quotas.
  [[nodiscard]] TQuotaPeriod GetPeriod() const;
  // Bytes used in the period (the sliding window for kind 3), of every user and adapter, in the
  // chosen direction; a flat quota counts every hour that is not ignored into OnPeak. Holds the
  // database lock for all its queries; throws ESQLiteException when one fails.
  [[nodiscard]] TQuotaAmounts GetUsage() const;
  // "Today" (translated) for a daily quota, "mmm dd - mmm dd" for weekly and monthly ones, the
  // translated "Last %d hours" for the sliding window.
  [[nodiscard]] std::string GetPeriodText() const;
  // For example "Type: Monthly, Hours: Flat rate, Traffic: All traffic, 50 GB" (translated).
  [[nodiscard]] std::string GetDescription() const;
  // Percentages rounded half to even; a zero allowance counts as 100%.
  [[nodiscard]] TQuotaCheck CheckUsage() const;
};

// The program's quota, created with every field zero on first use.
[[nodiscard]] TQuota& Quota();
