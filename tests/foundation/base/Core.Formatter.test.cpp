/*
 * Checks how speeds, volumes, durations and dates become display text under given settings and
 * locales. The fixture holds one settings object and one formatter made from it; tests change the
 * settings and then call the formatter again. Tables cover unit choice, rounding and grouping. The
 * locale tests first compile a locale into the temporary directory, then direct the C library to
 * it.
 */
#include "Core.Formatter.h"

#include <clocale>
#include <filesystem>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Core.Format.h"
#include "Core.Settings.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

// The defaults that matter here, as Load gives them.
TSettings DefaultSettings() {
  TSettings s;
  s.DisplayUnit = 1;
  s.DisplayFormat = 2;
  s.VolumeUnit = 0;
  s.Hidden.ThousandSeparator = true;
  s.Hidden.NumberOfDecimals = 0;
  s.Hidden.VolumeMult = 0;
  return s;
}

// S must stay declared before F, since members are initialised in that order and F is made from S.
// Tests alter S after F exists and expect the next call to follow, so F has to see the current
// settings and not a snapshot.
class TFormatterTest : public TBrimletTest {
protected:
  TSettings S = DefaultSettings();
  TFormatter F = FormatterOf(S);
};

// With display unit 1 the bytes are multiplied by 8 and divided in steps of 1000: 1250000 bytes
// are 10,000,000 bits, so "10 Mbit". With unit 0 the steps are 1024. The unit is chosen before
// rounding, so 1048575 bytes stay in KB and show as "1,024 KB". Zero decimals means automatic: one
// place below 10, none from 10 on. Unknown units or formats give an empty text.
TEST_F(TFormatterTest, RatesPickTheirUnitAndDecimals) {
  struct {
    const char* name;
    uint8_t displayUnit;
    uint8_t displayFormat;
    int32_t decimals;
    uint64_t bytesPerSecond;
    const char* expected;
  } const cases[] = {
      // name                         unit fmt dec  bytes/s         text
      {"defaults, 10 Mbit",             1, 2, 0, 1250000,         "10 Mbit"},
      {"defaults, 1.0 Mbit",            1, 2, 0, 125000,          "1.0 Mbit"},
      {"bits, automatic kbit",          1, 0, 0, 1000,            "8.0 kbit"},
      {"bits, automatic Gbit",          1, 0, 0, 2000000000,      "16 Gbit"},
      {"bytes, just below 1 MB",        0, 0, 0, 1048575,         "1,024 KB"},
      {"bytes, 1 MB",                   0, 0, 0, 1048576,         "1.0 MB"},
      {"bytes, no bytes unit",          0, 0, 0, 100,             "0.1 KB"},
      {"bytes, 3.24 MB",                0, 2, 0, 3397386,         "3.2 MB"},
      {"bytes, 12.6 MB",                0, 2, 0, 13212057,        "13 MB"},
      {"bytes, 10.5 KB ties to even",   0, 1, 0, 10752,           "10 KB"},
      {"bytes, 11.5 KB ties to even",   0, 1, 0, 11776,           "12 KB"},
      {"bytes, automatic TB",           0, 0, 0, 1099511627776,   "1.0 TB"},
      {"three decimals below 10",       0, 0, 3, 2048,            "2.000 KB"},
      {"three decimals from 10",        1, 2, 3, 1250000,         "10.000 Mbit"},
      {"negative decimals: automatic",  1, 2, -1, 125000,         "1.0 Mbit"},
      {"unknown format",                0, 7, 0, 2048,            ""},
      {"unknown unit",                  2, 0, 0, 2048,            ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // All three settings are written for each row, so no row depends on the one before it.
    S.DisplayUnit = row.displayUnit;
    S.DisplayFormat = row.displayFormat;
    S.Hidden.NumberOfDecimals = row.decimals;
    EXPECT_EQ(F.FormatSpeed("", row.bytesPerSecond, 0), row.expected);
  }
}

// The unit is chosen by powers of 1024 even when the divisor is 1000. 1000000 bytes are below 1024
// * 1024, so they stay in KB and 1000000 / 1000 shows as "1,000 KB". Fixed units take two
// decimals: 1610612736 / 1024^3 is "1.50 GB". Volume unit 4 shows the bytes undivided.
TEST_F(TFormatterTest, AmountsStepAt1024WhateverTheDivisor) {
  struct {
    const char* name;
    uint8_t volumeUnit;
    uint8_t volumeMult;
    bool grouped;
    uint64_t bytes;
    const char* expected;
  } const cases[] = {
      // name                      unit mult group bytes           text
      {"1000: below a kilobyte",     0, 1, true,  1023,            "1,023 bytes"},
      {"1000: one kilobyte",         0, 1, true,  1024,            "1.0 KB"},
      {"1000: MB only from 1024^2",  0, 1, true,  1000000,         "1,000 KB"},
      {"1024: gigabytes",            0, 0, true,  5368709120,      "5.0 GB"},
      {"bytes unit, not grouped",    4, 0, false, 1234567,         "1234567 bytes"},
      {"bytes unit, grouped",        4, 0, true,  1234567,         "1,234,567 bytes"},
      {"fixed GB, two decimals",     1, 0, true,  1610612736,      "1.50 GB"},
      {"fixed MB, 1000",             2, 1, true,  2500000,         "2.50 MB"},
      {"fixed KB, grouped",          3, 0, true,  1048576,         "1,024.00 KB"},
      {"fixed TB",                   5, 0, false, 1099511627776,   "1.00 TB"},
      {"unknown unit",               6, 0, true,  1,               ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    S.VolumeUnit = row.volumeUnit;
    S.Hidden.VolumeMult = row.volumeMult;
    S.Hidden.ThousandSeparator = row.grouped;
    EXPECT_EQ(F.FormatVolume("", row.bytes, 0), row.expected);
  }
}

// An amount below the minimum in the last argument gives an empty text without even the prefix: 10
// against 11 is dropped, while 10 against 0 is shown. Otherwise prefix and text are joined by one
// space.
TEST_F(TFormatterTest, PrefixAndMinimum) {
  S.DisplayUnit = 0;
  S.DisplayFormat = 0;
  EXPECT_EQ(F.FormatSpeed("▼", 0, 1), "");
  EXPECT_EQ(F.FormatSpeed("▼", 2048, 0), "▼ 2.0 KB");
  EXPECT_EQ(F.FormatVolume("∑", 10, 11), "");
  EXPECT_EQ(F.FormatVolume("∑", 10, 0), "∑ 10 bytes");
}

TEST_F(TFormatterTest, VolumeBaseFollowsTheMultiplier) {
  // Multiplier 2 is neither of the two known choices and gives base 0, so a caller must not divide
  // by the result unchecked.
  for (const auto& [mult, base] : {std::pair{0, 1024}, {1, 1000}, {2, 0}}) {
    S.Hidden.VolumeMult = static_cast<uint8_t>(mult);
    EXPECT_EQ(F.GetVolumeBase(), static_cast<uint64_t>(base)) << mult;
  }
}

// The hours field appears from 3600 seconds on and is not carried into days: 360000 seconds are
// 100 hours.
TEST_F(TFormatterTest, Durations) {
  EXPECT_EQ(F.FormatDuration(59), "00:59");
  EXPECT_EQ(F.FormatDuration(3599), "59:59");
  EXPECT_EQ(F.FormatDuration(3600), "01:00:00");
  EXPECT_EQ(F.FormatDuration(360000), "100:00:00");
}

TEST_F(TFormatterTest, RelativeDatesNameTodayAndYesterday) {
  // At half past midnight, 23:59 of the evening before is only 31 minutes ago but still counts as
  // yesterday. The comparison goes by calendar day, not by elapsed time, and noon, still ahead of
  // this clock, is already today.
  const TScopedClock clock(EncodeDateTime(2026, 12, 21, 0, 30, 0));
  EXPECT_EQ(F.FormatDate(true, EncodeDateTime(2026, 12, 20, 23, 59, 0)), "Yesterday");
  EXPECT_EQ(F.FormatDate(true, EncodeDateTime(2026, 12, 21, 12, 0, 0)), "Today");
  EXPECT_EQ(F.FormatDate(true, EncodeDate(2026, 12, 19)), "12/19/26");  // the C locale's short date
  EXPECT_EQ(F.FormatDate(false, EncodeDateTime(2026, 12, 20, 23, 59, 0)), "12/20/26");
  EXPECT_EQ(F.FormatDateAndTime(true, EncodeDateTime(2026, 12, 21, 9, 5, 0)), "Today 09:05");
}

TEST_F(TFormatterTest, NumbersAndDatesUseTheLocaleOfTheEnvironment) {
  // A fatal failure inside a helper leaves only the helper, so the macro is needed to end the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(CompileLocale(TempPath(), "de_DE"));
  // LOCPATH makes the C library look for locales in the temporary directory, and LC_ALL overrides
  // the other locale variables. F was built before this point, so its next call must pick up the
  // new locale.
  const TScopedEnv env({{"LOCPATH", TempPath().string()}, {"LC_ALL", "de_DE.UTF-8"}});
  S.DisplayUnit = 0;
  S.DisplayFormat = 1;
  // 1536 / 1024 is 1.5, written with the German decimal comma.
  EXPECT_EQ(F.FormatSpeed("", 1536, 0), "1,5 KB");
  S.VolumeUnit = 4;
  EXPECT_EQ(F.FormatVolume("", 1234567, 0), "1.234.567 bytes");
  EXPECT_EQ(FormatDateTime("mmmm yyyy", EncodeDate(2024, 3, 5)), "März 2024");
}

TEST_F(TFormatterTest, MonthNamesAreTheStandAloneForms) {
  // Russian, Polish and Czech decline month names; a caption such as "March 2024" takes the
  // nominative, not the genitive of "5 March".
  ASSERT_NO_FATAL_FAILURE(CompileLocale(TempPath(), "ru_RU"));
  const TScopedEnv env({{"LOCPATH", TempPath().string()}, {"LC_ALL", "ru_RU.UTF-8"}});
  EXPECT_EQ(FormatDateTime("mmmm yyyy", EncodeDate(2024, 3, 5)), "Март 2024");
}

TEST_F(TFormatterTest, TimesShowHoursAndMinutesInTheLocalesTimeFormat) {
  // Time formats spelled as "%r" (en_US) or with a seconds suffix (ja_JP) lose their seconds too.
  const struct {
    const char* locale;
    const char* expected;
  } cases[] = {{"en_US", "Today 02:05 PM"}, {"ja_JP", "Today 14\u6642" "05\u5206"}, {"de_DE", "Today 14:05"}};
  const TScopedClock clock(EncodeDateTime(2026, 12, 21, 0, 30, 0));
  const TScopedEnv env({{"LOCPATH", TempPath().string()}});
  // setlocale changes the whole process, and an ASSERT in the loop returns early. The destructor
  // puts LC_TIME back to "C" on either way out, so later tests do not inherit a foreign time
  // format.
  struct TRestoreLocale {
    ~TRestoreLocale() { std::setlocale(LC_TIME, "C"); }
  } const restore;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.locale);
    // The locale has to be compiled before setlocale asks for it by name; otherwise setlocale
    // returns null.
    ASSERT_NO_FATAL_FAILURE(CompileLocale(TempPath(), row.locale));
    ASSERT_NE(std::setlocale(LC_TIME, (std::string(row.locale) + ".UTF-8").c_str()), nullptr);
    // The time given has 7 seconds, which must not show in any of the three formats.
    EXPECT_EQ(F.FormatDateAndTime(true, EncodeDateTime(2026, 12, 21, 14, 5, 7)), row.expected);
  }
}

}  // namespace
