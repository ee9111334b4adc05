/*
 * Checks the pattern formatter against tables of patterns, arguments and expected texts, then the
 * exact error messages for patterns that do not fit. Separators are passed in explicitly, so the
 * results do not depend on a locale. Digit grouping is also tested alone.
 */
#include "Core.Format.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TFormatTest : public TBrimletTest {};

TEST_F(TFormatTest, ConversionsFollowThePatternTable) {
  // The decimal separator comes first, then the one for thousands; the German row at the end swaps
  // them.
  const TFormatSettings comma{".", ","};
  // Each row formats its own text while the table is built, because argument counts and types
  // differ. An explicit index also moves the position for what follows: after "%0:s" a plain "%s"
  // takes argument 1, giving "b a b".
  struct {
    const char* pattern;
    std::string expected;
    std::string actual;
  } const cases[] = {
      {"%d", "-42", Format("%d", {-42}, comma)},
      {"%.2d:%.2d", "05:-07", Format("%.2d:%.2d", {5, -7}, comma)},
      {"%u of %x", "7 of FF", Format("%u of %x", {7u, 255}, comma)},
      {"%f", "3.14", Format("%f", {3.14159}, comma)},
      {"%.1f tie to even", "0.2", Format("%.1f", {0.25}, comma)},
      {"%.0n tie to even", "1,234,568", Format("%.0n", {1234567.5}, comma)},
      {"%.2n negative", "-1,000.50", Format("%.2n", {-1000.5}, comma)},
      {"%.1f negative zero", "0.0", Format("%.1f", {-0.01}, comma)},
      {"%5s|%-5s|%.2s", "   ab|ab   |ab", Format("%5s|%-5s|%.2s", {"ab", "ab", "abc"}, comma)},
      {"%1:s %0:s %s", "b a b", Format("%1:s %0:s %s", {"a", "b"}, comma)},
      {"%d%%", "80%", Format("%d%%", {80}, comma)},
      {"%.1f with an integer", "3.0", Format("%.1f", {3}, comma)},
      {"%.2n German", "1.234,50", Format("%.2n", {1234.5}, TFormatSettings{",", "."})},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(row.actual, row.expected);
  }
}

TEST_F(TFormatTest, PatternsThatDoNotFitTheirArgumentsThrow) {
  // Every pattern gets the same single text argument "x", so "%d" fails on its type, "%s %s" on
  // the second argument and "%5:s" on index 5.
  struct {
    const char* pattern;
    const char* error;
  } const cases[] = {
      {"%d", "Format '%d': an integer argument is expected"},
      {"%s %s", "Format '%s %s': too few arguments"},
      {"%q", "Format '%q': unknown conversion"},
      {"50%", "Format '50%': incomplete conversion"},
      {"%5:s", "Format '%5:s': too few arguments"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.pattern);
    try {
      (void)Format(row.pattern, {std::string_view("x")});
      // Without this line a call that does not throw would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EFormatError& e) {
      EXPECT_STREQ(e.what(), row.error);
    }
  }
}

TEST_F(TFormatTest, DigitsAreGroupedInThreesFromTheRight) {
  EXPECT_EQ(GroupDigits("1234567", ","), "1,234,567");
  EXPECT_EQ(GroupDigits("123", ","), "123");
  // The sign is not counted as a digit, and the separator may be several bytes long in UTF-8.
  EXPECT_EQ(GroupDigits("-1234", "\u202F"), "-1\u202F234");
  EXPECT_EQ(GroupDigits("", ","), "");
}

}  // namespace
