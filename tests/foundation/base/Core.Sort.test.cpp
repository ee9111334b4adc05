#include "Core.Sort.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TSortTest : public TBrimletTest {};

TEST_F(TSortTest, NaturalCompareOrdersNumbersByValue) {
  const TNumberSeparators english{".", ","};
  struct TRow {
    const char* S1;
    const char* S2;
    TNaturalMode Mode;
    int Expected;
  };
  constexpr auto kWhole = TNaturalMode::nmWholeNumbers;
  constexpr auto kDecimals = TNaturalMode::nmDecimals;
  const TRow rows[] = {
      // s1          s2        mode       result
      {"eth10", "eth9", kWhole, 1},
      {"a2", "a10", kWhole, -1},
      {"7", "007", kWhole, -1},         // equal values: fewer characters first
      {"1", " 1", kWhole, -1},          // a leading blank counts as a character
      {"a 2", "a10", kWhole, 1},        // "a " is compared with "a" before any digit
      {"1,234.5", "999", kDecimals, 1}, // thousands and decimal separators read
      {"1,234.5", "999", kWhole, -1},   // whole numbers: 1 against 999
      {"1.5", "1.25", kDecimals, 1},
      {"1,23", "2", kDecimals, -1},     // a separator without three digits ends the number
      {"x1", "xa", kWhole, -1},         // digits before letters
      {"abc", "abc", kWhole, 0},
      {"ab", "abc", kWhole, -1},
      {"", "a", kWhole, -1},
      {"", "", kWhole, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.S1) + " / " + row.S2);
    EXPECT_EQ(NaturalCompare(row.S1, row.S2, row.Mode, english), row.Expected);
    EXPECT_EQ(NaturalCompare(row.S2, row.S1, row.Mode, english), -row.Expected);
  }
}

TEST_F(TSortTest, NaturalCompareUsesTheGivenSeparators) {
  const TNumberSeparators german{",", "."};
  EXPECT_EQ(NaturalCompare("1.234,5", "999", TNaturalMode::nmDecimals, german), 1);
  EXPECT_EQ(NaturalCompare("2,5", "2,25", TNaturalMode::nmDecimals, german), 1);
}

TEST_F(TSortTest, NaturalSortSortsInterfaceNames) {
  std::vector<std::string> names{"eth10", "eth2", "Port 1", "eth1", "lo", "eth02"};
  NaturalSort(names, TNaturalMode::nmWholeNumbers);
  // The C locale collates by bytes, so upper case comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"Port 1", "eth1", "eth2", "eth02", "eth10", "lo"}));
}

TEST_F(TSortTest, CompareLogicalTable) {
  struct TRow {
    const char* S1;
    const char* S2;
    int Expected;
  };
  const TRow rows[] = {
      {"", "x", -1},
      {"", "", 0},
      {"File10", "file9", 1},   // digits by value, letters without case
      {"file2", "FILE2", 0},
      {"a01", "a1", 0},         // leading zeros do not change the value
      {"a1b", "a1c", -1},
      {"x99999999999999999999", "x100000000000000000000", -1},  // beyond 64 bits
      {"ab", "abc", -1},
      {"10", "9a", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.S1) + " / " + row.S2);
    EXPECT_EQ(CompareLogical(row.S1, row.S2), row.Expected);
    EXPECT_EQ(CompareLogical(row.S2, row.S1), -row.Expected);
  }
}

}  // namespace
