/*
 * Measures usage against an allowance. CheckUsage sets the byte totals of GetUsage against the
 * byte limits of GetAllowance, turns each pair into a percentage and compares it with the reminder
 * threshold. Periods come from the settings, except that a sliding window is counted back from the
 * current time. Stored codes are clamped before they index a table of texts.
 */
#include "Core.Quota.h"

#include <algorithm>
#include <cmath>

#include "Core.DB.h"
#include "Core.Format.h"
#include "Core.Lang.h"

namespace {

// Values the quota dialog never offers are read as the nearest valid one.
uint8_t Clamped(uint8_t value, uint8_t highest) { return std::min(value, highest); }

std::string T(std::string_view text) { return Language().Translate(text); }

uint64_t Direction(uint8_t traffic, const TUsageItem& totals) {
  switch (Clamped(traffic, 2)) {
    case 1: return totals.DataIn;
    case 2: return totals.DataOut;
    default: return totals.GetTotal();
  }
}

// used / allowance as a whole percentage, halves to even; 100 for a zero allowance.
int64_t Percent(uint64_t used, uint64_t allowance) {
  // Also keeps the division defined; a quota without an allowance counts as used up.
  if (allowance == 0) return 100;
  // 1 of 8 bytes is 12.5 and gives 12.
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(used) / static_cast<double>(allowance) * 100.0));
}

}  // namespace

TQuota::TQuota(const TQuotaDefinition& definition, TBrimletDB& db, const TSettings& settings)
    : FDefinition(definition), FDB(db), FSettings(settings) {}

TQuotaAmounts TQuota::GetAllowance() const {
  const uint64_t base = FormatterOf(FSettings).GetVolumeBase();
  // Unit 0 is the base squared and each higher unit multiplies once more, so unit 2 with base 1024
  // is 1024 to the fourth power.
  uint64_t unitSize = base * base;
  for (uint8_t i = 0; i < Clamped(FDefinition.Unit, 2); ++i) unitSize *= base;
  return {FDefinition.OnPeakAllowance * unitSize, FDefinition.OffPeakAllowance * unitSize};
}

TQuotaPeriod TQuota::GetPeriod() const {
  // Kind 3 stays at the day too; GetUsage and GetPeriodText treat it on its own.
  uint8_t period = kPeriodDay;
  if (FDefinition.Kind == 1) period = kPeriodWeek;
  if (FDefinition.Kind == 2) period = kPeriodMonth;
  const TPeriodRange range = FSettings.GetPeriodRange(period);
  return {range.FromDate, range.ToDate};
}

TQuotaAmounts TQuota::GetUsage() const {
  const TQuotaPeriod period = GetPeriod();
  // Taken once, so the on-peak and off-peak windows end at the same moment.
  const TDateTime now = Now();
  // Held over both queries, so a writer that takes this lock cannot change the data between them.
  const TSQLiteLock lock(FDB);
  const auto used = [&](THourStatus filter) {
    const TUsageItem totals = Clamped(FDefinition.Kind, 3) == 3
                                  ? FDB.GetSlidingWindowTotals(filter, "", now, FSettings.SlidingWindowHours, "")
                                  : FDB.GetUsageTotals(filter, "", period.FromDate, period.ToDate, "");
    return Direction(FDefinition.Traffic, totals);
  };
  if (FDefinition.Hours == 0) return {used(THourStatus::hsIgnoreHour), 0};
  return {used(THourStatus::hsOnPeakHour), used(THourStatus::hsOffPeakHour)};
}

std::string TQuota::GetPeriodText() const {
  const TQuotaPeriod period = GetPeriod();
  switch (Clamped(FDefinition.Kind, 3)) {
    case 0: return TFormatter().FormatDate(true, period.FromDate);
    case 3: return Language().TranslateFormat("Last %d hours", {FSettings.SlidingWindowHours});
    default: return FormatDateTime("mmm dd", period.FromDate) + " - " + FormatDateTime("mmm dd", period.ToDate);
  }
}

std::string TQuota::GetDescription() const {
  static const char* const kKinds[] = {"Daily", "Weekly", "Monthly"};
  static const char* const kHours[] = {"Flat rate", "On/Off-peak"};
  static const char* const kTraffic[] = {"All traffic", "Downloads only", "Uploads only"};
  static const char* const kUnits[] = {"MB", "GB", "TB"};
  const uint8_t kind = Clamped(FDefinition.Kind, 3);
  // kKinds has no entry for kind 3, so the choice comes before the lookup.
  const std::string kindText = kind == 3 ? Language().TranslateFormat("Last %d hours", {FSettings.SlidingWindowHours})
                                         : T(kKinds[kind]);
  const std::string unitText = T(kUnits[Clamped(FDefinition.Unit, 2)]);
  std::string text =
      Format("%s: %s, %s: %s, %s: %s, ", {T("Type"), kindText, T("Hours"), T(kHours[Clamped(FDefinition.Hours, 1)]),
                                          T("Traffic"), T(kTraffic[Clamped(FDefinition.Traffic, 2)])});
  if (FDefinition.Hours == 0)
    text += Format("%u %s", {FDefinition.OnPeakAllowance, unitText});
  else
    text += Format("%u/%u %s", {FDefinition.OnPeakAllowance, FDefinition.OffPeakAllowance, unitText});
  return text;
}

TQuotaCheck TQuota::CheckUsage() const {
  const TQuotaAmounts used = GetUsage();
  const TQuotaAmounts allowance = GetAllowance();
  const int64_t peak = Percent(used.OnPeak, allowance.OnPeak);
  const int64_t threshold = FSettings.QuotaNotifyThreshold;
  // Returns before the off-peak share: a flat quota may leave that allowance at 0, which Percent
  // would turn into 100 and so raise a reminder.
  if (FDefinition.Hours == 0) return {Format("%d%%", {peak}), peak >= threshold};
  // One share is enough: 40% and 90% with a threshold of 75 make the reminder due.
  const int64_t offPeak = Percent(used.OffPeak, allowance.OffPeak);
  return {Format("%d%% %s / %d%% %s", {peak, T("peak"), offPeak, T("off-peak")}),
          peak >= threshold || offPeak >= threshold};
}
