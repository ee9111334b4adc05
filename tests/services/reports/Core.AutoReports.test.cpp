#include "Core.AutoReports.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "Reporting.Base.h"
#include "UsageFixture.support.h"

namespace {

// The fixture's clock stands on Tuesday 5 March 2024, 14:30; weeks start on Monday.
class TAutoReportTest : public TUsageFixture {
protected:
  TAutoReportTest() {
    AddRow("2024-03-04", 10, "eth0", "alice", 100);      // yesterday
    AddRow("2024-03-04", 11, "wlan0", "alice", 20);
    AddRow("2024-03-04", 12, "eth0", "O'Brien", 7);
    AddRow("2024-03-03", 10, "eth0", "alice", 1000);     // Sunday: last week
    AddRow("2024-03-05", 10, "eth0", "alice", 5000);     // today: not yet reported
    AddRow("2024-03-04", 13, "old0", "alice", 99999);    // inactive adapter
    SetHourStatus(1, 12, "I");                           // Monday noon is ignored
  }

  static TAutoReport Report(uint8_t period, TAutoReportFormat format) {
    TAutoReport report;
    report.Name = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    report.Period = period;
    report.Format = format;
    return report;
  }

  static std::string Build(const TAutoReport& report, TDateTime today) {
    std::ostringstream stream;
    {
      const auto writer = CreateReportWriter(report.Format, stream, "Brimlet");
      report.BuildTables(DB(), Settings(), today, *writer);
      writer->Finish();
    }
    return stream.str();
  }

  static nlohmann::json Tables(const TAutoReport& report, TDateTime today) {
    TAutoReport json = report;
    json.Format = TAutoReportFormat::rfJSON;
    return nlohmann::json::parse(Build(json, today));
  }

  static int RowCount() {
    const TSQLiteLock lock(DB());
    DB().GetTable("SELECT COUNT(*) FROM AUTOREPORT");
    const int n = std::stoi(DB().GetTableCell(1));
    DB().FreeTable();
    return n;
  }
};

TEST_F(TAutoReportTest, DatePlaceholdersTakeTheDeliveryTime) {
  const TDateTime now = EncodeDateTime(2025, 3, 5, 14, 7, 9);  // a Wednesday
  const struct {
    const char* Pattern;
    const char* Expected;
  } cases[] = {
      {"usage-%yyyy%-%mm%-%dd%.htm", "usage-2025-03-05.htm"},
      {"%MM%|%YYYY%|%Dd%", "03|2025|05"},
      {"%y%-%yy%-%m%-%d%", "25-25-3-5"},
      {"%mmm% %mmmm% %ddd% %dddd%", "Mar March Wed Wednesday"},
      {"%h%:%hh%:%n%:%nn%:%s%:%ss%", "14:14:7:07:9:09"},
      {"100% %x% %%dd%%", "100% %x% %05%"},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Pattern);
    EXPECT_EQ(ExpandDatePlaceholders(row.Pattern, now), row.Expected);
  }
}

TEST_F(TAutoReportTest, ADailyReportCoversYesterdayWithoutIgnoredHours) {
  SetNow(EncodeDateTime(2024, 3, 5, 0, 0, 30));  // just after midnight
  const nlohmann::json tables = Tables(Report(0, TAutoReportFormat::rfJSON), Date())["tables"];
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]["id"], "usage");
  EXPECT_EQ(tables[0]["caption"], FormatShortDate(EncodeDate(2024, 3, 4)));
  EXPECT_EQ(tables[0]["records"], nlohmann::json::parse(
                                      R"([{"user":"alice","date":"2024-03-04","recv":120,"sent":1200,"total":1320}])"));
  EXPECT_EQ(tables[0]["summary"],
            nlohmann::json::parse(R"({"user":"Total","date":"","recv":120,"sent":1200,"total":1320})"));
}

TEST_F(TAutoReportTest, WeeklyAndMonthlyReportsCoverThePeriodBefore) {
  AddRow("2024-02-26", 9, "eth0", "alice", 3);   // Monday of last week
  AddRow("2024-02-25", 9, "eth0", "alice", 4);   // the week before
  AddRow("2024-02-15", 9, "eth0", "alice", 5);   // accounting month from 15 January
  AddRow("2024-02-14", 9, "eth0", "alice", 6);   // the month before
  Settings().MonthStartsOn = 15;
  const struct {
    const char* Name;
    uint8_t Period;
    TDateTime From, To;
    uint64_t Received;
  } cases[] = {
      {"weekly", 1, EncodeDate(2024, 2, 26), EncodeDate(2024, 3, 3), 3 + 1000},
      {"monthly", 2, EncodeDate(2024, 1, 15), EncodeDate(2024, 2, 14), 6},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    const nlohmann::json usage = Tables(Report(row.Period, TAutoReportFormat::rfJSON), Date())["tables"][0];
    EXPECT_EQ(usage["caption"], FormatShortDate(row.From) + " - " + FormatShortDate(row.To));
    EXPECT_EQ(usage["summary"]["recv"], row.Received);
  }
}

TEST_F(TAutoReportTest, TrackingApplicationsAddsTheirTableWithoutExcludedOnes) {
  AddProcessRow("2024-03-04", 15, "alice", "/usr/bin/b", "Browser", false, 10, 5);
  AddProcessRow("2024-03-04", 16, "alice", "/usr/bin/a", "Archiver", false, 10, 5);
  AddProcessRow("2024-03-04", 17, "alice", "/usr/bin/x", "Hidden", true, 1000, 0);
  Settings().TrackMode = 1;
  const nlohmann::json tables = Tables(Report(0, TAutoReportFormat::rfJSON), Date())["tables"];
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[1]["id"], "apps");
  EXPECT_EQ(tables[1]["caption"], "Applications");
  EXPECT_EQ(tables[1]["records"], nlohmann::json::parse(R"([{"app":"Archiver","recv":10,"sent":5,"total":15},
                                                             {"app":"Browser","recv":10,"sent":5,"total":15}])"));
  EXPECT_EQ(tables[1]["summary"], nlohmann::json::parse(R"({"app":"Total","recv":20,"sent":10,"total":30})"));
}

TEST_F(TAutoReportTest, PeopleGetTranslatedHeadingsAndFormattedAmounts) {
  const std::string text = Build(Report(0, TAutoReportFormat::rfTXT), Date());
  EXPECT_NE(text.find("User Name"), std::string::npos) << text;
  EXPECT_NE(text.find("120 bytes"), std::string::npos) << text;
}

TEST_F(TAutoReportTest, AFileReportIsWrittenUnderTheExpandedPathWithTheWritersOutput) {
  SetNow(EncodeDateTime(2025, 3, 5, 9, 0, 0));
  const TScopedEnv env({{"REPORT_DIR", TempPath().string()}});
  TAutoReport report = Report(0, TAutoReportFormat::rfHTM);
  report.Output = kReportToFile;
  report.Target = "$REPORT_DIR/usage-%yyyy%-%mm%-%dd%.htm";
  ASSERT_TRUE(report.Execute(DB(), Settings(), Now())) << report.ErrorText;
  const auto file = TempPath() / "usage-2025-03-05.htm";
  EXPECT_EQ(ReadFileText(file), Build(report, Date()));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TempPath()))
    if (entry.path().filename() != "data") names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"usage-2025-03-05.htm"}) << "nothing half-written stays behind";

  report.Target = (TempPath() / "missing" / "r.htm").string();
  EXPECT_FALSE(report.Execute(DB(), Settings(), Now()));
  EXPECT_EQ(report.ErrorText, "Couldn't write the report file '" + report.Target + "': No such file or directory");
}

TEST_F(TAutoReportTest, ListsLoadWhatTheySaved) {
  TAutoReports reports;
  auto report = std::make_unique<TAutoReport>(Report(2, TAutoReportFormat::rfXML));
  report->Output = kReportByPost;
  report->Target = "https://example.org/in";
  report->LastRun = EncodeDate(2024, 2, 1);
  reports.Items.push_back(std::move(report));
  reports.Items.push_back(std::make_unique<TAutoReport>(Report(0, TAutoReportFormat::rfCSV)));
  reports.Items.back()->Name = "{00000000-0000-0000-0000-000000000001}";
  reports.Items.back()->Target = "ann@example.org";
  reports.Save(DB());
  TAutoReports loaded;
  loaded.Load(DB());
  ASSERT_EQ(loaded.Items.size(), 2u);
  EXPECT_EQ(loaded.Items[0]->Period, 0) << "ordered by period";
  EXPECT_EQ(loaded.Items[0]->LastRun, 0);
  const TAutoReport& monthly = *loaded.Items[1];
  EXPECT_EQ(monthly.Name, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(monthly.Output, kReportByPost);
  EXPECT_EQ(monthly.Format, TAutoReportFormat::rfXML);
  EXPECT_EQ(monthly.Target, "https://example.org/in");
  EXPECT_EQ(monthly.LastRun, EncodeDate(2024, 2, 1));
}

TEST_F(TAutoReportTest, ARunStartsOncePerPeriodAndRetriesAfterAFailure) {
  TAutoReports reports;
  reports.Items.push_back(std::make_unique<TAutoReport>(Report(0, TAutoReportFormat::rfCSV)));
  TAutoReport& report = *reports.Items.back();
  report.Output = kReportToFile;
  report.Target = (TempPath() / "missing" / "r.csv").string();
  EXPECT_EQ(report.GetPeriodStart(Settings(), Date()), EncodeDate(2024, 3, 6));

  reports.CheckAll(DB(), Settings(), Now());  // a new report runs at once
  EXPECT_TRUE(report.Running);
  reports.WaitForRuns();
  reports.CheckAll(DB(), Settings(), Now());  // completes the failed run and starts it again
  EXPECT_TRUE(report.Running);
  EXPECT_EQ(report.LastRun, 0);
  EXPECT_NE(report.ErrorText, "");

  report.Target = (TempPath() / "r.csv").string();  // the user mends the target meanwhile
  reports.WaitForRuns();
  reports.Workers().Dispatch();
  EXPECT_FALSE(report.Running);
  reports.CheckAll(DB(), Settings(), Now());  // the second failure ends; the third run succeeds
  reports.WaitForRuns();
  reports.Workers().Dispatch();
  EXPECT_FALSE(report.Running);
  EXPECT_EQ(report.ErrorText, "");
  EXPECT_EQ(report.LastRun, EncodeDate(2024, 3, 5));
  EXPECT_EQ(RowCount(), 1);
  EXPECT_TRUE(std::filesystem::exists(TempPath() / "r.csv"));

  reports.CheckAll(DB(), Settings(), Now());
  EXPECT_FALSE(report.Running) << "this period is done";
  SetNow(EncodeDateTime(2024, 3, 6, 0, 1, 0));
  reports.CheckAll(DB(), Settings(), Now());
  EXPECT_TRUE(report.Running) << "the next period is due";
  reports.WaitForRuns();
}

TEST_F(TAutoReportTest, AReportDeletedDuringItsRunIsNotSavedBack) {
  TAutoReports reports;
  reports.Items.push_back(std::make_unique<TAutoReport>(Report(0, TAutoReportFormat::rfCSV)));
  reports.Items.back()->Output = kReportToFile;
  reports.Items.back()->Target = (TempPath() / "r.csv").string();
  reports.CheckAll(DB(), Settings(), Now());
  reports.Items.clear();
  reports.WaitForRuns();
  reports.Workers().Dispatch();
  EXPECT_EQ(RowCount(), 0);
}

}  // namespace
