#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core.DateTime.h"
#include "Core.Workers.h"
#include "Reporting.Export.h"

class TBrimletDB;
class TReportWriter;
class TSQLiteDBEx;
struct TSettings;

// A run of an automatic report that failed; the message is meant for the user.
class EAutoReportException final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using TAutoReportFormat = TReportFormat;

inline constexpr uint8_t kReportByMail = 0;
inline constexpr uint8_t kReportToFile = 1;
inline constexpr uint8_t kReportByPost = 2;

// A usage report for the previous day (Period 0), week (1) or accounting month (2), delivered once
// per period by mail, to a file or by HTTP POST.
struct TAutoReport {
  std::string Name;  // identity: a GUID's text in braces
  uint8_t Output = kReportByMail;
  uint8_t Period = 0;
  TAutoReportFormat Format = TAutoReportFormat::rfHTM;
  bool Running = false;    // a run is in progress; main thread only
  TDateTime LastRun = 0;   // period start of the last successful run
  std::string Target;      // recipients, file path pattern or URL, by Output
  std::string ErrorText;   // of the last failed run

  // First day of the period that contains today (the report's period kind).
  [[nodiscard]] TDateTime GetCurrentPeriodStart(const TSettings& settings, TDateTime today) const;
  // The due date of the next run: the day after the current period.
  [[nodiscard]] TDateTime GetPeriodStart(const TSettings& settings, TDateTime today) const;
  // Builds the report for the period before the one containing now and delivers it at once on the
  // calling thread. True on success; on any failure false with the message in ErrorText.
  [[nodiscard]] bool Execute(TBrimletDB& db, const TSettings& settings, TDateTime now);
  // The tables of the report for the period before the one containing today.
  void BuildTables(TBrimletDB& db, const TSettings& settings, TDateTime today, TReportWriter& writer) const;
};

// Content type and file extension of a format.
[[nodiscard]] const char* ReportContentType(TAutoReportFormat format);
[[nodiscard]] const char* ReportExtension(TAutoReportFormat format);

// Replaces %y%, %yy%, %yyyy%, %m%, %mm%, %mmm%, %mmmm%, %d%, %dd%, %ddd%, %dddd%, %h%, %hh%, %n%, %nn%,
// %s% and %ss% (case ignored) by that part of now; other text stays.
[[nodiscard]] std::string ExpandDatePlaceholders(const std::string& text, TDateTime now);

// The automatic reports and their runs. Main thread only; each run works on copies of its report
// and settings on a thread of its own, and its completion finds the report by its name again, so a
// report may be removed while it runs.
class TAutoReports final {
public:
  TAutoReports() = default;
  TAutoReports(const TAutoReports&) = delete;
  TAutoReports& operator=(const TAutoReports&) = delete;

  std::vector<std::unique_ptr<TAutoReport>> Items;

  // Replaces the list by the AUTOREPORT rows. Throws ESQLiteException.
  void Load(TSQLiteDBEx& db);
  // Writes every report; rows of reports no longer listed stay. Throws ESQLiteException.
  void Save(TSQLiteDBEx& db) const;
  // Check for every report in list order; first runs the completions of ended runs.
  void CheckAll(TBrimletDB& db, const TSettings& settings, TDateTime now);
  // Starts a run when the report is idle and its current period has not been reported yet.
  void Check(TAutoReport& report, TBrimletDB& db, const TSettings& settings, TDateTime now);
  [[nodiscard]] TAutoReport* Find(const std::string& name) const;
  // Waits until every run has ended (at shutdown, before the database goes); their completions
  // still need the next CheckAll or the poster.
  void WaitForRuns();

  // The runs' threads; the shell sets their poster so completions come back promptly.
  TWorkerSet& Workers() { return FWorkers; }

private:
  void Completed(const TAutoReport& run, TDateTime periodMark, bool success, TSQLiteDBEx& db);

  TWorkerSet FWorkers;
};

// The program's list, created empty on first use (which also makes CSV reports UTF-8).
[[nodiscard]] TAutoReports& GetAutoReports();
