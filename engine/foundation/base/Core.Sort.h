#pragma once

#include <string>
#include <string_view>
#include <vector>

// String orders in which embedded numbers compare by value. Pure functions; any thread.

// Separators NaturalCompare recognises inside numbers with decimals.
struct TNumberSeparators {
  std::string Decimal = ".";
  std::string Thousands;  // empty: none
};

// The decimal and thousands separators of the user's locale (LC_NUMERIC from the environment).
[[nodiscard]] TNumberSeparators LocaleNumberSeparators();

enum class TNaturalMode { nmWholeNumbers, nmDecimals };

// -1, 0 or 1. Runs of digits compare by value (with decimals and thousands separators in nmDecimals);
// equal values with more characters, leading zeros or blanks included, come later. Other text
// compares by the locale's collation (LC_COLLATE), case-sensitive; digits come before letters. When
// nothing decides, the shorter text (in bytes) comes first.
[[nodiscard]] int NaturalCompare(std::string_view s1, std::string_view s2, TNaturalMode mode,
                                 const TNumberSeparators& separators);
[[nodiscard]] int NaturalCompare(std::string_view s1, std::string_view s2, TNaturalMode mode);

// Sorts list in place in NaturalCompare's order with the locale's separators; stable.
void NaturalSort(std::vector<std::string>& list, TNaturalMode mode);

// The list columns' default order: 0 when both are empty, an empty text first; otherwise runs of
// digits compare by numeric value and the rest case-insensitively (UTF-8, simple case folding).
[[nodiscard]] int CompareLogical(std::string_view s1, std::string_view s2);
