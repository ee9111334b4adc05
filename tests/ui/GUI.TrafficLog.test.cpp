/*
 * Checks the traffic log's pieces: SumNewest adds up recent samples, TrafficLogLine turns a time
 * and two amounts into one line of text, and AppendTrafficLog adds that line to a file. The time
 * is passed in as a value, so the expected text is fixed, and the files go below the fixture's
 * temporary folder.
 */
#include "GUI.TrafficLog.h"

#include <clocale>
#include <filesystem>

#include <gtest/gtest.h>

#include "Core.Utils.h"
#include "Reporting.CSV.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

class TTrafficLogTest : public TBrimletTest {};

TEST_F(TTrafficLogTest, SumsTheNewestSecondsOfThePeriodAndAtMostTheHistory) {
  TSpeedHistory history;
  // The newest sample is 100, so three seconds give 100 + 99 + 98 = 297, and the whole history 100
  // * 101 / 2 = 5050.
  for (uint64_t value = 1; value <= 100; ++value) history.Push(value);
  EXPECT_EQ(SumNewest(history, 3), 100u + 99 + 98);
  EXPECT_EQ(SumNewest(history, 3600), 5050u);  // a period longer than the history sums what it holds
  EXPECT_EQ(SumNewest(history, 0), 0u);
}

TEST_F(TTrafficLogTest, LinesAreAppendedInTheLocalesFormsFromOneReadingOfTheClock) {
  const TDateTime now = EncodeDateTime(2026, 12, 19, 10, 15, 7);
  const auto file = TempPath() / "traffic.log";
  AppendTrafficLog(file.string(), TrafficLogLine(now, 3000, 500, LocaleListSeparator()));
  AppendTrafficLog(file.string(), TrafficLogLine(now, 1, 2, ','));
  EXPECT_EQ(ReadFileText(file), "12/19/26,10:15:07,3000,500\r\n12/19/26,10:15:07,1,2\r\n");
  // Masking with all and comparing for equality pins the mode to 0600: one extra group or other
  // bit fails the test.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A locale with a decimal comma separates with semicolons.
  const std::string locales = (TempPath() / "locales").string();
  std::filesystem::create_directories(locales);
  ASSERT_NO_FATAL_FAILURE(CompileLocale(locales, "de_DE"));
  const TScopedEnv env({{"LOCPATH", locales}, {"LC_ALL", "de_DE.UTF-8"}});
  // The program runs in the locale of its environment, as the application object sets it up.
  ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
  const std::string line = TrafficLogLine(now, 3000, 500, LocaleListSeparator());
  // setlocale acts on the whole process, so C is restored before the check and later tests do not
  // inherit German forms.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(line, "19.12.2026;10:15:07;3000;500\r\n");
}

TEST_F(TTrafficLogTest, AMissingFolderIsAnErrorNamingTheFile) {
  const std::string file = (TempPath() / "missing" / "traffic.log").string();
  try {
    AppendTrafficLog(file, "x\r\n");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write the traffic log '" + file + "': No such file or directory");
  }
}

}  // namespace
