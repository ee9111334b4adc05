#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Core.DateTime.h"

struct TSettings;

// Texts for rates, amounts, dates and durations, alike in every window, tool tip and report.
// Reads its settings on every call, so a changed setting shows at the next text; numbers use the
// locale's separators and unit names are translated. Decimals round half to even.
class TFormatter final {
public:
  // Over the main thread's Settings().
  TFormatter();
  // Over other settings, such as a worker thread's snapshot; settings must outlive the formatter.
  explicit TFormatter(const TSettings& settings);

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
  [[nodiscard]] const TSettings& Current() const;
  [[nodiscard]] std::string ScaledText(double x, const char* unit) const;
  [[nodiscard]] std::string FixedText(double x, const char* unit) const;

  const TSettings* FSettings;  // nullptr: the singleton
};

// The main thread's formatter.
[[nodiscard]] TFormatter& Formatter();
// GetVolumeBase of Settings().
[[nodiscard]] uint64_t GetVolumeBase();
