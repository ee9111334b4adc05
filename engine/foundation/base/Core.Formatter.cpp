/*
 * Builds display text for rates, amounts, dates and durations. The rate and amount methods choose
 * a unit and a divisor from the options, then pass the scaled double to ScaledText or FixedText,
 * which build a pattern and hand it to Format with the translated unit name. Options come through
 * Current() at each use and are not held, so building one text can call the source function
 * several times. No method changes the object.
 */
#include "Core.Formatter.h"

#include <utility>

#include "Core.Format.h"
#include "Core.Lang.h"

namespace {

constexpr uint64_t kKilo = 1024;
constexpr uint64_t kMega = kKilo * 1024;
constexpr uint64_t kGiga = kMega * 1024;
constexpr uint64_t kTera = kGiga * 1024;

std::string WithPrefix(std::string_view prefix, std::string text) {
  if (prefix.empty()) return text;
  return std::string(prefix) + ' ' + text;
}

}  // namespace

TFormatter::TFormatter(const TFormatOptions& options) : FOptions(options) {}
TFormatter::TFormatter(std::function<TFormatOptions()> source) : FSource(std::move(source)) {}

TFormatOptions TFormatter::Current() const { return FSource ? FSource() : FOptions; }

uint64_t TFormatter::GetVolumeBase() const {
  switch (Current().VolumeMult) {
    case 0: return 1024;
    case 1: return 1000;
    default: return 0;
  }
}

char TFormatter::GetNumberFormatChar() const { return Current().ThousandSeparator ? 'n' : 'f'; }

std::string TFormatter::GetRateFormat(double x) const {
  // A negative count (a bad stored value) falls back to the automatic rule.
  const int32_t decimals = Current().NumberOfDecimals;
  // Decided on x before rounding: under the automatic rule 9.97 gets "%.1f %s" and shows as 10.0,
  // while 10 gets "%.0f %s" and shows as 10.
  const std::string digits = decimals > 0 ? std::to_string(decimals) : (x < 10 ? "1" : "0");
  return "%." + digits + GetNumberFormatChar() + " %s";
}

std::string TFormatter::GroupDigits(std::string_view digits) const {
  if (!Current().ThousandSeparator) return std::string(digits);
  // The leading :: is needed, since the plain name would find this member instead of the free
  // function.
  return ::GroupDigits(digits, LocaleFormatSettings().ThousandSeparator);
}

std::string TFormatter::ScaledText(double x, const char* unit) const {
  return Format(GetRateFormat(x), {x, Language().Translate(unit)});
}

std::string TFormatter::FixedText(double x, const char* unit) const {
  // Two decimals whatever NumberOfDecimals says; that option reaches only texts built through
  // GetRateFormat.
  return Format(std::string("%.2") + GetNumberFormatChar() + " %s", {x, Language().Translate(unit)});
}

std::string TFormatter::FormatByteRate(uint64_t value) const {
  struct TUnit {
    const char* Name;
    uint64_t Divisor;
  };
  static constexpr TUnit kUnits[] = {{"KB", kKilo}, {"MB", kMega}, {"GB", kGiga}, {"TB", kTera}};
  const uint8_t format = Current().DisplayFormat;
  size_t unit = 0;
  // Formats 1 to 3 map to indexes 0 to 2, so TB is reached only by the automatic choice. Automatic
  // with 1536 gives index 0 and 1536 / 1024 = 1.5, shown as 1.5 KB; values under 1024 also stay in
  // KB, as 512 gives 0.5 KB.
  if (format >= 1 && format <= 3)
    unit = format - 1;
  else if (format == 0)
    unit = value < kMega ? 0 : value < kGiga ? 1 : value < kTera ? 2 : 3;
  else
    return {};
  return ScaledText(static_cast<double>(value) / static_cast<double>(kUnits[unit].Divisor), kUnits[unit].Name);
}

std::string TFormatter::FormatBitRate(uint64_t value) const {
  static constexpr const char* kNames[] = {"kbit", "Mbit", "Gbit"};
  static constexpr double kDivisors[] = {1e3, 1e6, 1e9};
  const uint8_t format = Current().DisplayFormat;
  size_t unit = 0;
  // Bit units step by 1000 and not 1024, in the thresholds as in the divisors: 1500000 becomes 1.5
  // Mbit.
  if (format >= 1 && format <= 3)
    unit = format - 1;
  else if (format == 0)
    unit = value < 1000000 ? 0 : value < 1000000000 ? 1 : 2;
  else
    return {};
  return ScaledText(static_cast<double>(value) / kDivisors[unit], kNames[unit]);
}

std::string TFormatter::FormatSpeed(std::string_view prefix, uint64_t value, uint64_t minValue) const {
  // The threshold is compared in bytes per second, also when the text will be in bits.
  if (value < minValue) return {};
  std::string text;
  switch (Current().DisplayUnit) {
    case 0: text = FormatByteRate(value); break;
    case 1: text = FormatBitRate(value * 8); break;
    // Leaves before WithPrefix, so an unknown unit gives an empty text and not a lone prefix.
    default: return {};
  }
  return WithPrefix(prefix, std::move(text));
}

std::string TFormatter::FormatVolume(std::string_view prefix, uint64_t value, uint64_t minValue) const {
  if (value < minValue) return {};
  // Doubles keep the fraction in the divisions below.
  const double base = static_cast<double>(GetVolumeBase());
  const double v = static_cast<double>(value);
  // Byte amounts stay whole numbers: they are grouped as digits and bypass the decimal patterns.
  const auto bytesText = [&] { return GroupDigits(std::to_string(value)) + ' ' + Language().Translate("bytes"); };
  std::string text;
  switch (Current().VolumeUnit) {
    case 1: text = FixedText(v / (base * base * base), "GB"); break;
    case 2: text = FixedText(v / (base * base), "MB"); break;
    case 3: text = FixedText(v / base, "KB"); break;
    case 4: text = bytesText(); break;
    case 5: text = FixedText(v / (base * base * base * base), "TB"); break;
    // With VolumeMult 1, 1000000 is still below kMega and shows as 1000 KB, while 1048576 shows as
    // 1.0 MB. Unlike the fixed units, these texts follow the decimals rule for rates.
    case 0:
      // The unit steps at powers of 1024 whatever the divisor.
      if (value < kKilo)
        text = bytesText();
      else if (value < kMega)
        text = ScaledText(v / base, "KB");
      else if (value < kGiga)
        text = ScaledText(v / (base * base), "MB");
      else if (value < kTera)
        text = ScaledText(v / (base * base * base), "GB");
      else
        text = ScaledText(v / (base * base * base * base), "TB");
      break;
    default: return {};
  }
  return WithPrefix(prefix, std::move(text));
}

std::string TFormatter::FormatDate(bool relative, TDateTime value) const {
  if (relative) {
    const TDateTime day = DateOf(value);
    // Read once, so both comparisons use the same day even when midnight passes between them.
    const TDateTime today = Date();
    if (day == today) return Language().Translate("Today");
    if (day == today - 1) return Language().Translate("Yesterday");
  }
  return FormatShortDate(value);
}

std::string TFormatter::FormatDateAndTime(bool relative, TDateTime value) const {
  return FormatDate(relative, value) + ' ' + FormatShortTime(value);
}

std::string TFormatter::FormatDuration(int32_t seconds) const {
  // 3725 seconds split into 1, 2 and 5 and give 01:02:05; 125 seconds have no hour part and give
  // 02:05.
  const int32_t h = seconds / 3600;
  const int32_t m = (seconds % 3600) / 60;
  const int32_t s = seconds % 60;
  if (h <= 0) return Format("%.2d:%.2d", {m, s});
  return Format("%.2d:%.2d:%.2d", {h, m, s});
}
