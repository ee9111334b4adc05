#pragma once

#include <cstdint>
#include <string>

#include "Core.DateTime.h"
#include "Core.Settings.h"

class TBrimletDB;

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

// A quota definition evaluated against the usage database, with the settings it depends on (week
// and month starts, the sliding window, the volume base and the reminder threshold). db and
// settings must outlive the object. Any thread, given its own settings (such as a snapshot).
class TQuota final {
public:
  TQuota(const TQuotaDefinition& definition, TBrimletDB& db, const TSettings& settings);

  // The allowances in bytes: the amounts times the unit (MB, GB, TB by the settings' volume base).
  [[nodiscard]] TQuotaAmounts GetAllowance() const;
  // The current period: the week or accounting month of the settings' GetPeriodRange for weekly and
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

private:
  TQuotaDefinition FDefinition;
  TBrimletDB& FDB;
  const TSettings& FSettings;
};
