#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Core.DateTime.h"

// The settings the texts depend on, as the user settings of the same names hold them.
struct TFormatOptions {
  uint8_t DisplayUnit = 0;        // rates: 0 bytes, 1 bits per second
  uint8_t DisplayFormat = 0;      // rates: 0 automatic, 1 KB/kbit, 2 MB/Mbit, 3 GB/Gbit
  uint8_t VolumeUnit = 0;         // amounts: 0 automatic, 1 GB, 2 MB, 3 KB, 4 bytes, 5 TB
  int32_t NumberOfDecimals = 0;   // decimals of rates; 0 for the automatic rule
  bool ThousandSeparator = false;
  uint8_t VolumeMult = 0;         // 0 divides amounts by 1024, 1 by 1000
};

// Texts for rates, amounts, dates and durations, alike in every window, tool tip and report.
// Reads its options on every call, so a changed setting shows at the next text; numbers use the
// locale's separators and unit names are translated. Decimals round half to even.
class TFormatter final {
public:
  // Over fixed options.
  explicit TFormatter(const TFormatOptions& options = {});
  // Over options that source gives at each call, such as the user settings'; source must stay
  // callable for the life of the formatter.
  explicit TFormatter(std::function<TFormatOptions()> source);

  // "n" when digits are grouped, else "f".
  [[nodiscard]] char GetNumberFormatChar() const;
  // Pattern for a scaled value x: NumberOfDecimals decimals, or one below 10 and none from 10.
  [[nodiscard]] std::string GetRateFormat(double x) const;
  // digits with the locale's thousands separator when ThousandSeparator is on.
  [[nodiscard]] std::string GroupDigits(std::string_view digits) const;

  [[nodiscard]] std::string FormatByteRate(uint64_t bytesPerSecond) const;
  [[nodiscard]] std::string FormatBitRate(uint64_t bitsPerSecond) const;
  // Empty when value < minValue; a non-empty prefix goes in front with a blank.
  [[nodiscard]] std::string FormatSpeed(std::string_view prefix, uint64_t bytesPerSecond, uint64_t minValue) const;
  [[nodiscard]] std::string FormatVolume(std::string_view prefix, uint64_t bytes, uint64_t minValue) const;
  // With relative, "Today" and "Yesterday" (translated) for those days; else the locale's short date.
  [[nodiscard]] std::string FormatDate(bool relative, TDateTime value) const;
  [[nodiscard]] std::string FormatDateAndTime(bool relative, TDateTime value) const;
  // "mm:ss", or "hh:mm:ss" from one hour on (hours may have more digits).
  [[nodiscard]] std::string FormatDuration(int32_t seconds) const;

  // 1024 when VolumeMult is 0, 1000 when it is 1, else 0.
  [[nodiscard]] uint64_t GetVolumeBase() const;

private:
  [[nodiscard]] TFormatOptions Current() const;
  [[nodiscard]] std::string ScaledText(double x, const char* unit) const;
  [[nodiscard]] std::string FixedText(double x, const char* unit) const;

  std::function<TFormatOptions()> FSource;  // empty: FOptions
  TFormatOptions FOptions;
};
