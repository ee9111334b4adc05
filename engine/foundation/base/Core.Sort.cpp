/*
 * Compares texts so that the numbers inside them count by value, in two independent ways.
 * NaturalCompare reads numbers as doubles and hands the text between them to strcoll;
 * CompareLogical compares digit runs as text and other characters in lower case. Both walk byte
 * positions and step over whole UTF-8 characters with NextChar. strcoll and towlower follow the
 * locale the process has set, whereas the number separators are read from the environment's
 * locale.
 */
#include "Core.Sort.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <utility>

#include <langinfo.h>
#include <locale.h>

#include "Core.UTF8.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strcoll and compare promise only a sign, while callers here return exactly -1, 0 or 1.
int Sign(int value) { return (value > 0) - (value < 0); }

// The character at pos, moving pos past it; a malformed byte stands for itself.
char32_t NextChar(std::string_view s, size_t& pos) {
  // Read first, because DecodeUTF8 moves pos even when it fails.
  const auto lead = static_cast<unsigned char>(s[pos]);
  return DecodeUTF8(s, pos).value_or(lead);
}

bool StartsWith(std::string_view s, size_t pos, std::string_view part) {
  // An empty part never matches, which is how a locale without a thousands separator turns
  // grouping off.
  return !part.empty() && s.substr(pos, part.size()) == part;
}

bool ThreeDigitsAt(std::string_view s, size_t pos) {
  return pos + 3 <= s.size() && IsDigit(s[pos]) && IsDigit(s[pos + 1]) && IsDigit(s[pos + 2]);
}

struct TNumber {
  double Value = 0;
  size_t Length = 0;  // bytes read
};

// pos is at a digit.
TNumber ReadNumber(std::string_view s, size_t pos, TNaturalMode mode, const TNumberSeparators& separators) {
  // With "," and "." as separators, 1,234.5 reads as 1, then 1234, then 1234.5 with Length 7. In
  // 1,23 the comma is not followed by three digits, so reading stops at 1 with Length 1.
  TNumber number;
  size_t i = pos;
  double fractionScale = 0;  // 0 while before the decimal separator
  while (i < s.size()) {
    if (IsDigit(s[i])) {
      const int digit = s[i] - '0';
      if (fractionScale == 0) {
        number.Value = number.Value * 10 + digit;
      } else {
        fractionScale /= 10;
        number.Value += digit * fractionScale;
      }
      ++i;
      continue;
    }
    if (mode != TNaturalMode::nmDecimals) break;
    const bool afterDigit = i > pos && IsDigit(s[i - 1]);
    if (fractionScale == 0 && afterDigit && StartsWith(s, i, separators.Thousands) &&
        ThreeDigitsAt(s, i + separators.Thousands.size())) {
      i += separators.Thousands.size();
      continue;
    }
    // The separator counts only with a digit behind it; the full stop in "7." stays text.
    const size_t afterDecimal = i + separators.Decimal.size();
    if (fractionScale == 0 && StartsWith(s, i, separators.Decimal) && afterDecimal < s.size() &&
        IsDigit(s[afterDecimal])) {
      // Marks the fraction as begun; the first digit after it divides this to 0.1.
      fractionScale = 1;
      i = afterDecimal;
      continue;
    }
    break;
  }
  number.Length = i - pos;
  return number;
}

size_t SkipBlanks(std::string_view s, size_t& pos) {
  const size_t start = pos;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  return pos - start;
}

// Empty when pos is at a digit or at the end.
std::string_view TextRun(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end < s.size() && !IsDigit(s[end])) ++end;
  return s.substr(pos, end - pos);
}

int Collate(std::string_view a, std::string_view b) {
  const std::string left(a), right(b);  // strcoll needs terminated texts
  return Sign(std::strcoll(left.c_str(), right.c_str()));
}

std::string LocaleText(locale_t locale, nl_item item) {
  const char* text = nl_langinfo_l(item, locale);
  return text ? text : "";
}

}  // namespace

TNumberSeparators LocaleNumberSeparators() {
  const locale_t locale = newlocale(LC_NUMERIC_MASK, "", nullptr);
  // An unavailable locale falls back to "." and no thousands separator.
  if (locale == nullptr) return {};
  std::string decimal = LocaleText(locale, RADIXCHAR);
  std::string thousands = LocaleText(locale, THOUSEP);
  // Frees the storage behind the locale's texts, so both must already be copied into strings.
  freelocale(locale);
  if (decimal.empty()) return {".", std::move(thousands)};
  return {std::move(decimal), std::move(thousands)};
}

int NaturalCompare(std::string_view s1, std::string_view s2, TNaturalMode mode, const TNumberSeparators& separators) {
  size_t i = 0, j = 0;
  while (i < s1.size() && j < s2.size()) {
    // The counts are kept because blanks decide between equal numbers below.
    const size_t blanks1 = SkipBlanks(s1, i);
    const size_t blanks2 = SkipBlanks(s2, j);
    if (i < s1.size() && j < s2.size() && IsDigit(s1[i]) && IsDigit(s2[j])) {
      const TNumber n1 = ReadNumber(s1, i, mode, separators);
      const TNumber n2 = ReadNumber(s2, j, mode, separators);
      if (n1.Value != n2.Value) return n1.Value < n2.Value ? -1 : 1;
      // Equal values: fewer characters first, so 7 before 007 and 1 before " 1".
      const size_t count1 = blanks1 + n1.Length, count2 = blanks2 + n2.Length;
      if (count1 != count2) return count1 < count2 ? -1 : 1;
      i += n1.Length;
      j += n2.Length;
      continue;
    }
    // If just one side is at a digit, its run is empty and sorts before the other's text. On a tie
    // each side advances by one character, not by the run, so blanks and numbers are looked for
    // again at the next position.
    if (const int order = Collate(TextRun(s1, i), TextRun(s2, j)); order != 0) return order;
    // Skipping blanks may have reached the end, hence the bounds checks.
    if (i < s1.size()) NextChar(s1, i);
    if (j < s2.size()) NextChar(s2, j);
  }
  if (s1.size() != s2.size()) return s1.size() < s2.size() ? -1 : 1;
  return 0;
}

int NaturalCompare(std::string_view s1, std::string_view s2, TNaturalMode mode) {
  return NaturalCompare(s1, s2, mode, LocaleNumberSeparators());
}

void NaturalSort(std::vector<std::string>& list, TNaturalMode mode) {
  // Fetched once for the whole sort; the overload without separators would open a locale for each
  // comparison.
  const TNumberSeparators separators = LocaleNumberSeparators();
  std::stable_sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
    return NaturalCompare(a, b, mode, separators) < 0;
  });
}

int CompareLogical(std::string_view s1, std::string_view s2) {
  if (s1.empty() || s2.empty()) return s1.empty() ? (s2.empty() ? 0 : -1) : 1;
  size_t i = 0, j = 0;
  while (i < s1.size() && j < s2.size()) {
    if (IsDigit(s1[i]) && IsDigit(s2[j])) {
      // Compare digit runs by value without converting: leading zeros off, then length, then digits.
      while (i + 1 < s1.size() && s1[i] == '0' && IsDigit(s1[i + 1])) ++i;
      while (j + 1 < s2.size() && s2[j] == '0' && IsDigit(s2[j + 1])) ++j;
      // The loops above keep the last zero, so 000 is compared as 0.
      size_t end1 = i, end2 = j;
      while (end1 < s1.size() && IsDigit(s1[end1])) ++end1;
      while (end2 < s2.size() && IsDigit(s2[end2])) ++end2;
      const auto digits1 = s1.substr(i, end1 - i), digits2 = s2.substr(j, end2 - j);
      // Without leading zeros a longer run is the larger number: 007 becomes 7 and sorts before
      // 10. No value is computed, so runs of any length compare exactly.
      if (digits1.size() != digits2.size()) return digits1.size() < digits2.size() ? -1 : 1;
      if (const int order = digits1.compare(digits2); order != 0) return Sign(order);
      // Zeros dropped earlier do not break a tie: a007 and a7 compare as 0.
      i = end1;
      j = end2;
      continue;
    }
    // A digit facing a non-digit also ends here and is ordered by character code, so 1 comes
    // before a but after a hyphen.
    const auto c1 = static_cast<wint_t>(std::towlower(static_cast<wint_t>(NextChar(s1, i))));
    const auto c2 = static_cast<wint_t>(std::towlower(static_cast<wint_t>(NextChar(s2, j))));
    if (c1 != c2) return c1 < c2 ? -1 : 1;
  }
  // All compared parts were equal, so the text with something left comes later.
  if (i < s1.size()) return 1;
  if (j < s2.size()) return -1;
  return 0;
}
