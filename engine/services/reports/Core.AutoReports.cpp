/*
 * Builds traffic usage reports for the period that ended last and delivers each by mail, to a file
 * or by HTTP POST. CheckAll first dispatches finished runs and then passes each report to Check,
 * which starts a worker when the current period has no successful run yet. The worker calls
 * Execute on private copies of the report and settings, collecting the output in memory before
 * delivering it. Its outcome returns through Completed, which runs as a dispatched completion,
 * updates the listed report and saves the list. The Running flag keeps a report from being started
 * twice, and LastRun holds the start of the period in which it last succeeded.
 */
#include "Core.AutoReports.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core.DB.h"
#include "Core.Format.h"
#include "Core.Formatter.h"
#include "Core.HttpPost.h"
#include "Core.Lang.h"
#include "Core.Mail.h"
#include "Core.Periods.h"
#include "Core.Settings.h"
#include "OSUtil.h"
#include "Reporting.Base.h"
#include "Reporting.CSV.h"

namespace {

constexpr char kTitle[] = "Brimlet";

// Period codes 0, 1, 2 of a report as period kinds of the settings.
uint8_t PeriodKind(uint8_t period) {
  // A code other than 1 or 2 counts as daily, so an unexpected value from the database still gives
  // a usable range.
  switch (period) {
    case 1: return kPeriodWeek;
    case 2: return kPeriodMonth;
    default: return kPeriodDay;
  }
}

// The range of the period that contains day. DateOf drops the time of day first, so the hour of
// the call doesn't matter.
TPeriodRange PeriodRange(const TSettings& settings, uint8_t period, TDateTime day) {
  return GetPeriodRange(PeriodKind(period), DateOf(day), settings.WeekStartsOn, settings.MonthStartsOn);
}

std::string T(std::string_view text) { return Language().Translate(text); }

// Formatted amounts for people, plain numbers for machines.
class TAmountWriter {
public:
  TAmountWriter(TReportWriter& writer, const TSettings& settings) : FWriter(writer), FFormatter(FormatterOf(settings)) {}
  // The writer decides the form, so the table code can pass raw byte counts whatever the report
  // format is.
  void Write(uint64_t bytes) {
    if (FWriter.IsHumanReadable())
      FWriter.WriteValue(FFormatter.FormatVolume("", bytes, 0));
    else
      FWriter.WriteUInt64(bytes);
  }

private:
  TReportWriter& FWriter;
  TFormatter FFormatter;
};

void WriteUsers(TBrimletDB& db, const TPeriodRange& range, TReportWriter& writer, TAmountWriter& amounts) {
  const bool human = writer.IsHumanReadable();
  // Headings for people are translated; the machine names stay fixed, so a program reading the
  // report doesn't depend on the user's language. The order must match the values written for each
  // record below.
  writer.SetColumns(human ? std::vector<std::string>{T("User Name"), T("Date"), T("Received"), T("Sent"), T("Total")}
                          : std::vector<std::string>{"user", "date", "recv", "sent", "total"});
  uint64_t totalIn = 0;
  uint64_t totalOut = 0;
  {
    // Binding, stepping and reading go through db rather than the statement object, so the lock
    // spans them all. The inner block releases it before the summary is written.
    TSQLiteLock lock(db);
    // GROUP BY and ORDER BY name the result columns by position: 3 is USER_NAME and 4 is DAY.
    // Reordering the SELECT list would change the grouping as well as the column indexes read
    // below, which count from 0. BETWEEN includes both end dates.
    TSQLiteStatement statement(db,
                               "SELECT SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT, USER_NAME, DAY "
                               "FROM USAGE_WITH_STATUS WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO AND STATUS <> 'I' "
                               "GROUP BY 3, 4 ORDER BY 3, 4");
    db.BindDateByName("DATE_FROM", range.FromDate);
    db.BindDateByName("DATE_TO", range.ToDate);
    while (db.Step()) {
      const auto dataIn = static_cast<uint64_t>(db.GetInt64(0));
      const auto dataOut = static_cast<uint64_t>(db.GetInt64(1));
      writer.BeginRecord();
      writer.WriteValue(db.GetText(2));
      writer.WriteDate(db.GetDate(3));
      amounts.Write(dataIn);
      amounts.Write(dataOut);
      amounts.Write(dataIn + dataOut);
      writer.EndRecord();
      totalIn += dataIn;
      totalOut += dataOut;
    }
    statement.Close();
  }
  writer.BeginSummary();
  writer.WriteValue(T("Total"));
  // An empty cell under the date column keeps the totals beneath their own headings.
  writer.WriteValue("");
  amounts.Write(totalIn);
  amounts.Write(totalOut);
  amounts.Write(totalIn + totalOut);
  writer.EndSummary();
}

void WriteApplications(TBrimletDB& db, const TPeriodRange& range, TReportWriter& writer, TAmountWriter& amounts) {
  std::vector<TProcessUsageItem> items =
      db.GetProcessUsage(THourStatus::hsIgnoreHour, "", range.FromDate, range.ToDate, "");
  // Excluded items go before the loop that adds up the totals, so the summary matches the rows
  // shown.
  std::erase_if(items, [](const TProcessUsageItem& item) { return item.Excluded; });
  // Largest total first, with ties ordered by description: 300 in and 200 out ties with 400 in and
  // 100 out, both 500, so FileDesc decides.
  std::stable_sort(items.begin(), items.end(), [](const TProcessUsageItem& a, const TProcessUsageItem& b) {
    const uint64_t totalA = a.DataIn + a.DataOut;
    const uint64_t totalB = b.DataIn + b.DataOut;
    return totalA != totalB ? totalA > totalB : a.FileDesc < b.FileDesc;
  });
  writer.SetColumns(writer.IsHumanReadable()
                        ? std::vector<std::string>{T("Application"), T("Received"), T("Sent"), T("Total")}
                        : std::vector<std::string>{"app", "recv", "sent", "total"});
  uint64_t totalIn = 0;
  uint64_t totalOut = 0;
  for (const TProcessUsageItem& item : items) {
    writer.BeginRecord();
    writer.WriteValue(item.FileDesc);
    amounts.Write(item.DataIn);
    amounts.Write(item.DataOut);
    amounts.Write(item.DataIn + item.DataOut);
    writer.EndRecord();
    totalIn += item.DataIn;
    totalOut += item.DataOut;
  }
  writer.BeginSummary();
  writer.WriteValue(T("Total"));
  amounts.Write(totalIn);
  amounts.Write(totalOut);
  amounts.Write(totalIn + totalOut);
  writer.EndSummary();
}

// The locale's weekday names from the LC_TIME the environment names.
std::string WeekdayName(TDateTime now, bool full) {
  tm parts = DateTimeToTm(now);
  // tm_wday counts from 0 at Sunday, hence the one taken off DayOfWeek.
  parts.tm_wday = DayOfWeek(now) - 1;
  char buffer[128];
  const locale_t locale = newlocale(LC_TIME_MASK, "", nullptr);
  // Without a locale object the process's current locale supplies the name. strftime returns 0
  // when the name doesn't fit, and the string built from that length is then empty.
  const size_t n = locale ? strftime_l(buffer, sizeof buffer, full ? "%A" : "%a", &parts, locale)
                          : std::strftime(buffer, sizeof buffer, full ? "%A" : "%a", &parts);
  if (locale) freelocale(locale);
  return std::string(buffer, n);
}

std::string Padded(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Expects the token in lower case and without its percent signs. Months use "m" and minutes "n",
// so the two can't be confused. The final return serves "ss", and would also take a token missing
// from the tests above it. The year 2005 gives "05" for "yy" and "2005" for "yyyy".
std::string DateToken(std::string_view token, TDateTime now) {
  const TDateParts date = DecodeDate(now);
  const TTimeParts time = DecodeTime(now);
  if (token == "y" || token == "yy") return Padded(date.Year % 100);
  if (token == "yyyy") return std::to_string(date.Year);
  if (token == "m") return std::to_string(date.Month);
  if (token == "mm") return Padded(date.Month);
  if (token == "mmm" || token == "mmmm") return FormatDateTime(token, now);
  if (token == "d") return std::to_string(date.Day);
  if (token == "dd") return Padded(date.Day);
  if (token == "ddd") return WeekdayName(now, false);
  if (token == "dddd") return WeekdayName(now, true);
  if (token == "h") return std::to_string(time.Hour);
  if (token == "hh") return Padded(time.Hour);
  if (token == "n") return std::to_string(time.Minute);
  if (token == "nn") return Padded(time.Minute);
  if (token == "s") return std::to_string(time.Second);
  return Padded(time.Second);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so pattern must already be in lower case. Bytes outside A to Z are
// compared unchanged.
bool MatchesIgnoringCase(std::string_view text, size_t pos, std::string_view pattern) {
  if (pos + pattern.size() > text.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (LowerAscii(text[pos + i]) != pattern[i]) return false;
  return true;
}

// Written beside the target and renamed over it, so no half-written report carries its name.
void WriteFileAtomically(const std::string& path, const std::string& data) {
  const auto fail = [&path](const std::string& why) {
    throw EAutoReportException("Couldn't write the report file '" + path + "': " + why);
  };
  // mkstemp fills in the six X characters in place, so this string then holds the real temporary
  // name. Keeping it in the target's directory matters because rename can't move a file across
  // file systems.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) fail(std::strerror(errno));
  // Like a file the user saves: readable as the umask allows, not only by the owner.
  const mode_t mask = umask(0);
  umask(mask);
  // mkstemp creates the file for its owner alone. With a umask of 022 this widens the mode to
  // 0644.
  fchmod(fd, 0666 & ~mask);
  size_t written = 0;
  // write may take fewer bytes than asked for, so the loop continues from what has been written;
  // an interruption by a signal is simply retried.
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close and unlink can overwrite errno before the message is built.
      const int error = errno;
      close(fd);
      unlink(temporary.c_str());
      fail(std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail(std::strerror(error));
  }
  // Replaces an existing report of that name in one step. It follows the fsync so that the final
  // name isn't given to data that has yet to reach the disk.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail(std::strerror(error));
  }
}

void DeliverByMail(const TAutoReport& report, const TSettings& settings, const std::string& data) {
  static constexpr const char* kPeriods[] = {"Daily", "Weekly", "Monthly"};
  // The attachment keeps a pointer to this stream, so it has to outlive the SendMail call.
  std::istringstream stream(data);
  TMail mail;
  mail.Body = {std::string("Brimlet ") + T("Reports"), T(kPeriods[std::min<uint8_t>(report.Period, 2)])};
  mail.Recipients = report.Target;
  mail.Subject = std::string("Brimlet ") + T("Reports");
  mail.Attachments = {MakeMailFile(stream, std::string("Brimlet") + ReportExtension(report.Format),
                                   ReportContentType(report.Format))};
  // HTML and plain text can be read in the mail itself and go as alternative bodies; CSV, XML and
  // JSON go as attachments.
  mail.Alternative = report.Format == TAutoReportFormat::rfHTM || report.Format == TAutoReportFormat::rfTXT;
  std::string error;
  if (!SendMail(TMailAccount::FromSettings(settings), mail, error)) throw EAutoReportException(error);
}

void DeliverByPost(const TAutoReport& report, const std::string& data) {
  const THttpResult result =
      HttpPost(report.Target, std::string(ReportContentType(report.Format)) + "; charset=utf-8", data);
  // Codes 200 to 204 count as delivered; a redirect such as 302 is a failure, as is a request that
  // didn't complete.
  if (result.Completed && result.Code >= 200 && result.Code <= 204) return;
  throw EAutoReportException(
      Format("HTTP POST %s: %d %s", {UrlForDisplay(report.Target), static_cast<int64_t>(result.Code), result.Text}));
}

}  // namespace

// Used for both mail parts and POST bodies. The return after the switch covers a value outside the
// enumeration; ReportExtension falls back to text in the same way, so the two agree.
const char* ReportContentType(TAutoReportFormat format) {
  switch (format) {
    case TAutoReportFormat::rfHTM: return "text/html";
    case TAutoReportFormat::rfCSV: return "text/csv";
    case TAutoReportFormat::rfTXT: return "text/plain";
    case TAutoReportFormat::rfXML: return "application/xml";
    case TAutoReportFormat::rfJSON: return "application/json";
  }
  return "text/plain";
}

const char* ReportExtension(TAutoReportFormat format) {
  switch (format) {
    case TAutoReportFormat::rfHTM: return ".htm";
    case TAutoReportFormat::rfCSV: return ".csv";
    case TAutoReportFormat::rfTXT: return ".txt";
    case TAutoReportFormat::rfXML: return ".xml";
    case TAutoReportFormat::rfJSON: return ".json";
  }
  return ".txt";
}

// Replaces placeholders such as %yyyy%, in upper or lower case: on 5 March 2024
// "usage-%yyyy%-%mm%.csv" becomes "usage-2024-03.csv". Each token is matched with both percent
// signs, so %y% isn't found inside %yy%, and an unknown name stays as it is.
std::string ExpandDatePlaceholders(const std::string& text, TDateTime now) {
  if (text.find('%') == std::string::npos) return text;
  static constexpr std::string_view kTokens[] = {"y", "yy", "yyyy", "m",   "mm",   "mmm", "mmmm", "d", "dd",
                                                 "ddd", "dddd", "h", "hh", "n", "nn", "s", "ss"};
  std::string result = text;
  for (const std::string_view token : kTokens) {
    const std::string pattern = "%" + std::string(token) + "%";
    std::string replacement;
    for (size_t pos = 0; (pos = result.find('%', pos)) != std::string::npos;) {
      if (!MatchesIgnoringCase(result, pos, pattern)) {
        // Moves on by one character only, since the percent sign that closes one name may open the
        // next: in "%a%d%" the match for %d% starts at the second sign.
        ++pos;
        continue;
      }
      if (replacement.empty()) replacement = DateToken(token, now);
      result.replace(pos, pattern.size(), replacement);
      // Skips the inserted text so that this pass doesn't scan it again.
      pos += replacement.size();
    }
  }
  return result;
}

// Check compares this date with LastRun to decide whether a report is due.
TDateTime TAutoReport::GetCurrentPeriodStart(const TSettings& settings, TDateTime today) const {
  return PeriodRange(settings, Period, today).FromDate;
}

// The first day of the next period, unlike GetCurrentPeriodStart: a ToDate of 5 March gives 6
// March.
TDateTime TAutoReport::GetPeriodStart(const TSettings& settings, TDateTime today) const {
  return DateOf(PeriodRange(settings, Period, today).ToDate) + 1;
}

void TAutoReport::BuildTables(TBrimletDB& db, const TSettings& settings, TDateTime today,
                              TReportWriter& writer) const {
  // The day before the current period starts lies in the previous one, so a report covers a
  // finished period. With months starting on the 1st, a monthly report made on 15 March 2024 steps
  // back from 1 March to 29 February and covers all of February.
  const TPeriodRange range = PeriodRange(settings, Period, GetCurrentPeriodStart(settings, today) - 1);
  const std::string caption = DateOf(range.FromDate) == DateOf(range.ToDate)
                                  ? FormatShortDate(range.FromDate)
                                  : FormatShortDate(range.FromDate) + " - " + FormatShortDate(range.ToDate);
  TAmountWriter amounts(writer, settings);
  writer.BeginTable("usage", caption);
  WriteUsers(db, range, writer, amounts);
  writer.EndTable();
  if (settings.TrackMode == 1) {
    writer.BeginTable("apps", T("Applications"));
    WriteApplications(db, range, writer, amounts);
    writer.EndTable();
  }
}

// Exceptions from building or delivering end up in ErrorText with a false result, which lets the
// worker pass the failure on to Completed.
bool TAutoReport::Execute(TBrimletDB& db, const TSettings& settings, TDateTime now) {
  try {
    ErrorText.clear();
    std::ostringstream stream;
    {
      // The writer refers to the stream, so it is finished and destroyed before the text is taken.
      // An error up to here means nothing has been delivered.
      const auto writer = CreateReportWriter(Format, stream, kTitle);
      BuildTables(db, settings, DateOf(now), *writer);
      writer->Finish();
    }
    const std::string data = stream.str();
    switch (Output) {
      case kReportByMail: DeliverByMail(*this, settings, data); break;
      case kReportToFile:
        // Date placeholders are expanded before the environment, so text that comes from a
        // variable isn't searched for them.
        WriteFileAtomically(OSUtilInstance().ExpandEnvironment(ExpandDatePlaceholders(Target, now)), data);
        break;
      case kReportByPost: DeliverByPost(*this, data); break;
      default: throw EAutoReportException("Unknown report output " + std::to_string(Output));
    }
    return true;
  } catch (const std::exception& error) {
    ErrorText = error.what();
  } catch (...) {
    ErrorText = "Unknown error while making the report";
  }
  return false;
}

void TAutoReports::Load(TSQLiteDBEx& db) {
  // Rows are gathered in a local list, so an exception while reading leaves Items as it was. The
  // final move destroys the old reports, and pointers obtained from Find go with them.
  std::vector<std::unique_ptr<TAutoReport>> items;
  TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT * FROM AUTOREPORT ORDER BY PERIOD");
  while (db.Step()) {
    auto report = std::make_unique<TAutoReport>();
    report->Name = db.GetTextByName("NAME");
    report->Output = static_cast<uint8_t>(db.GetIntByName("OUTPUT"));
    report->Period = static_cast<uint8_t>(db.GetIntByName("PERIOD"));
    const int format = db.GetIntByName("FORMAT");
    // The number is checked before the cast because the column could hold one without an
    // enumerator; 9, for example, becomes plain text.
    report->Format = format >= 0 && format <= 4 ? static_cast<TAutoReportFormat>(format) : TAutoReportFormat::rfTXT;
    report->Target = db.GetTextByName("TARGET");
    report->LastRun = db.GetDateByName("LAST_RUN");
    items.push_back(std::move(report));
  }
  statement.Close();
  Items = std::move(items);
}

void TAutoReports::Save(TSQLiteDBEx& db) const {
  TSQLiteLock lock(db);
  TSQLiteTransaction transaction(db);
  // One prepared statement is bound and executed again for each report, and the rows are committed
  // together at the end.
  TSQLiteStatement statement(db,
                             "INSERT OR REPLACE INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT , TARGET, LAST_RUN) "
                             "VALUES (:NAME, :OUTPUT, :PERIOD, :FORMAT , :TARGET, :LAST_RUN)");
  for (const auto& report : Items) {
    db.BindTextByName("NAME", report->Name);
    db.BindIntByName("OUTPUT", report->Output);
    db.BindIntByName("PERIOD", report->Period);
    db.BindIntByName("FORMAT", static_cast<int32_t>(report->Format));
    db.BindTextByName("TARGET", report->Target);
    // LAST_RUN is NOT NULL: a report that never ran keeps day 0 as a date text.
    db.BindTextByName("LAST_RUN", DateToDbText(report->LastRun));
    db.ExecPrepared();
  }
  statement.Close();
  transaction.Commit();
}

void TAutoReports::CheckAll(TBrimletDB& db, const TSettings& settings, TDateTime now) {
  // Comes before the checks so that finished runs have cleared Running and set LastRun. Otherwise
  // a finished report would be passed over as still running until a later call.
  FWorkers.Dispatch();
  for (const auto& report : Items) Check(*report, db, settings, now);
}

void TAutoReports::Check(TAutoReport& report, TBrimletDB& db, const TSettings& settings, TDateTime now) {
  const TDateTime from = report.GetCurrentPeriodStart(settings, DateOf(now));
  // A report is due when the current period starts on another day than the one in LastRun. For
  // weeks starting on Monday, a LastRun of 4 March 2024 means nothing happens until 11 March, when
  // the run covers 4 to 10 March.
  if (report.Running || DayNumber(from) == DayNumber(report.LastRun)) return;
  report.Running = true;
  // The run owns copies: the user may edit or delete the report, or change settings, meanwhile.
  auto run = std::make_shared<TAutoReport>(report);
  auto runSettings = std::make_shared<const TSettings>(settings);
  try {
    // The outer function runs on the worker and the returned one in Dispatch, so the list itself
    // is changed away from the worker. Both use this object and db by reference, and these must
    // outlive them. Since from is fixed here, a completion handled after a new period has begun
    // still leaves that period due.
    FWorkers.Run("AutoReport", [this, run, runSettings, &db, from]() -> std::function<void()> {
      const bool success = run->Execute(db, *runSettings, Now());
      return [this, run, from, success, &db] { Completed(*run, from, success, db); };
    });
  } catch (...) {
    // No completion will come from a thread that didn't start, and a flag left set would make
    // Check skip this report from then on.
    report.Running = false;
    throw;
  }
}

void TAutoReports::Completed(const TAutoReport& run, TDateTime periodMark, bool success, TSQLiteDBEx& db) {
  // Looked up by name because run is a copy and the original may have been destroyed in the
  // meantime.
  TAutoReport* report = Find(run.Name);
  if (report == nullptr) return;  // deleted while it ran
  report->Running = false;
  // Copied on success too, which clears the message of an earlier failure.
  report->ErrorText = run.ErrorText;
  if (!success) return;  // the next check tries again
  // Stores the start of the period rather than the time of the run, because Check compares it with
  // a period start.
  report->LastRun = periodMark;
  Save(db);
}

// Matches the exact name and returns the first hit or null. Items keeps ownership of the report.
TAutoReport* TAutoReports::Find(const std::string& name) const {
  for (const auto& report : Items)
    if (report->Name == name) return report.get();
  return nullptr;
}

// On return the workers have finished, but their results reach Running and LastRun only when the
// completions are dispatched.
void TAutoReports::WaitForRuns() { FWorkers.WaitAll(); }

TAutoReports& GetAutoReports() {
  // The initializer runs once, on the first call, so CSVEncoding is set before a caller can use
  // the reports.
  static TAutoReports reports = [] {
    CSVEncoding = 1;  // reports are read by other programs, which expect UTF-8
    return TAutoReports();
  }();
  return reports;
}
