#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "Core.DateTime.h"

// A pattern that does not fit its arguments: a missing argument, a wrong kind of argument or an
// unknown conversion.
class EFormatError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Separators of numbers. The locale's come from the LC_NUMERIC the environment names (the
// process-wide locale is not consulted); a locale without a thousands separator (C, POSIX) groups
// with ",".
struct TFormatSettings {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
};

[[nodiscard]] TFormatSettings LocaleFormatSettings();

// One argument of Format: a signed or unsigned integer, a floating-point number or a text.
// Texts are borrowed: they must outlive the Format call (they always do in a call expression).
class TFormatArg final {
public:
  template <std::signed_integral T>
  TFormatArg(T value) : FValue(static_cast<int64_t>(value)) {}
  template <std::unsigned_integral T>
  TFormatArg(T value) : FValue(static_cast<uint64_t>(value)) {}
  TFormatArg(double value) : FValue(value) {}
  TFormatArg(std::string_view value) : FValue(value) {}
  TFormatArg(const char* value) : FValue(std::string_view(value)) {}
  TFormatArg(const std::string& value) : FValue(std::string_view(value)) {}

  [[nodiscard]] const std::variant<int64_t, uint64_t, double, std::string_view>& Value() const { return FValue; }

private:
  std::variant<int64_t, uint64_t, double, std::string_view> FValue;
};

using TFormatArgs = std::initializer_list<TFormatArg>;

// Formats a pattern of literal text and conversions "%" [index ":"] ["-"] [width] ["." precision] type,
// with "%%" for a percent sign. Types: d (integer; precision = least digits), u (integer), x (integer
// in upper-case hexadecimal), f (fixed decimals, default 2), n (as f with thousands grouped),
// s (text; precision = most characters). Decimals round the exact binary value to the nearest,
// ties to even. Throws EFormatError when the pattern does not fit the arguments; never reads past them.
[[nodiscard]] std::string Format(std::string_view pattern, TFormatArgs args);
[[nodiscard]] std::string Format(std::string_view pattern, TFormatArgs args, const TFormatSettings& settings);

// Inserts the separator before every group of three digits counted from the right ("1234567" with
// "," gives "1,234,567"); a leading sign stays in front.
[[nodiscard]] std::string GroupDigits(std::string_view digits, std::string_view separator);

// A date in a pattern of yyyy, mmmm (month name), mmm (abbreviated), mm, dd and literal text, with
// the month names of the LC_TIME the environment names.
[[nodiscard]] std::string FormatDateTime(std::string_view pattern, TDateTime value);
