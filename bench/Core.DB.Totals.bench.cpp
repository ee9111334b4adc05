// Totals queries over ten years of hourly usage (five adapters, two users: 876,000 USAGE rows) and
// the applications of one month (200 of them), each beside the same SQL run through the bare SQLite
// C API on a second connection to the same file. Goal: within 1.1x of the bare figures.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include "Core.DB.h"
#include "Core.Settings.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDays = 3650;
constexpr int kApplications = 200;
// The position decides the row id in the new database: "eth0" gets 1 and "apps" gets 5, and Fill
// relies on these numbers when it writes usage.
const char* const kAdapters[] = {"eth0", "eth1", "wlan0", "router", "apps"};  // "apps" is the applications item
const char* const kUsers[] = {"alice", "bob"};

// Without a GROUP BY this gives exactly one row, even for an empty range; COALESCE then turns the
// NULL sums and days into 0.
const std::string kTotalsSql =
    "SELECT\n"
    "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
    "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
    "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
    "COALESCE(MAX(DAY), 0) AS DAY_HI\n"
    "FROM USAGE_WITH_STATUS\n"
    "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n"
    "AND STATUS <> 'I'";
// One row per application with usage in the range, largest total first, so its cost includes
// grouping and sorting as well as summing.
const std::string kProcessSql =
    "SELECT FILE_NAME, FILE_DESC, EXCLUDED, \n"
    "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
    "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
    "COALESCE(SUM(DATA_IN + DATA_OUT), 0) AS DATA_BOTH,\n"
    "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
    "COALESCE(MAX(DAY), 0) AS DAY_HI\n"
    "FROM PROCESS_USAGE_WITH_STATUS\n"
    "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n"
    "AND STATUS <> 'I'\n"
    "GROUP BY PROCESS_ID\n"
    "ORDER BY DATA_BOTH DESC";

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The database of the benchmark, built once in a temporary data folder.
struct TBenchDatabase {
  fs::path Folder;
  sqlite3* Raw = nullptr;

  // The order matters: the folder and the environment variable come before the first call of DB(),
  // and the bare connection is opened after Fill has committed, because a read-only open does not
  // create a file.
  TBenchDatabase() {
    Folder = fs::temp_directory_path() / ("brimlet-bench-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    ::setenv("XDG_DATA_HOME", Folder.c_str(), 1);
    // Fixed start days keep the month and year ranges independent of stored settings.
    Settings().WeekStartsOn = 1;
    Settings().MonthStartsOn = 1;
    Fill(DB());
    if (sqlite3_open_v2(DB().FileName().c_str(), &Raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      Fail("cannot open the bare connection");
    // Like the program's connection: the grouping of GetProcessUsage is sensitive to where temporary
    // tables live.
    sqlite3_exec(Raw, "PRAGMA temp_store = 2", nullptr, nullptr, nullptr);
  }
  // Both connections are closed before the folder that holds their file is removed. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~TBenchDatabase() {
    sqlite3_close(Raw);
    FreeDB();
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  // Everything goes into one transaction; committing hundreds of thousands of inserts one at a
  // time would make the set-up very slow.
  static void Fill(TBrimletDB& db) {
    const TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    for (const char* adapter : kAdapters) {
      // Values are bound and executed through db, not through the statement object, so a statement
      // is closed before the next one is prepared.
      TSQLiteStatement insert(db, "INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES (?, ?, ?, 1)");
      db.BindText(1, adapter);
      // Only "apps" gets kind 3; the four others get 0.
      db.BindInt(2, std::string(adapter) == "apps" ? 3 : 0);
      db.BindText(3, adapter);
      db.ExecPrepared();
      insert.Close();
    }
    for (const char* user : kUsers) {
      TSQLiteStatement insert(db, "INSERT INTO USER (NAME) VALUES (?)");
      db.BindText(1, user);
      db.ExecPrepared();
      insert.Close();
    }
    const TDateTime today = Date();
    {
      TSQLiteStatement insert(db, "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                  "VALUES (?, ?, ?, ?, ?, ?)");
      // Days run backwards from today, so the current month and year are filled up to now. The
      // loops write 3650 * 24 * 5 * 2 = 876,000 rows.
      for (int day = 0; day < kDays; ++day) {
        // The day is bound once for the 240 rows that share it, which relies on SQLite keeping
        // bindings when a statement is run again.
        db.BindDate(3, today - day);
        for (int hour = 0; hour < 24; ++hour)
          for (int adapter = 1; adapter <= 5; ++adapter)
            for (int user = 1; user <= 2; ++user) {
              db.BindInt(1, adapter);
              db.BindInt(2, user);
              db.BindInt(4, hour);
              // The amounts vary with day, hour and adapter: today at hour 23 for adapter 5 gives
              // 1000 + 0 + 115 = 1115.
              db.BindInt64(5, 1000 + day + hour * adapter);
              db.BindInt64(6, 100 + hour * user);
              db.ExecPrepared();
            }
      }
      insert.Close();
    }
    // These ids feed the cross join below. It covers today and the 30 days before it: 31 * 24
    // hours * 2 users = 1,488 usage rows, times 200 applications = 297,600 rows.
    for (int app = 0; app < kApplications; ++app) {
      TSQLiteStatement insert(db, "INSERT INTO PROCESS (FILE_NAME, FILE_DESC) VALUES (?, ?)");
      db.BindText(1, "/usr/bin/app" + std::to_string(app));
      db.BindText(2, "Application " + std::to_string(app));
      db.ExecPrepared();
      insert.Close();
    }
    // Every application in every hour of the last 31 days, for both users of the applications item.
    db.Exec("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) "
            "SELECT U.ID, P.ID, P.ID * 10 + U.HOUR, P.ID + U.HOUR FROM USAGE U, PROCESS P "
            "WHERE U.ADAPTER_ID = 5 AND U.DAY >= date('now', 'localtime', '-30 days')");
    transaction.Commit();
  }
};

// Built by the first caller and destroyed at program exit. The benchmarks call it ahead of their
// timing loops so that filling the tables is not measured; a run whose filter selects none of them
// never builds it.
TBenchDatabase& Database() {
  static TBenchDatabase database;
  return database;
}

// The same statement through the C API: prepare, bind the day range, read every row, finalize.
void RunBare(const std::string& sql, TDateTime from, TDateTime to) {
  sqlite3_stmt* statement = nullptr;
  // Preparing is repeated on each call, so the bare figure includes compiling the SQL.
  if (sqlite3_prepare_v2(Database().Raw, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail("prepare");
  const std::string lo = DateToDbText(from);
  const std::string hi = DateToDbText(to);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call.
  sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":DAY_LO"), lo.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":DAY_HI"), hi.c_str(), -1, SQLITE_TRANSIENT);
  int64_t sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Columns are read both as integer and as text, which charges the conversions to the bare side
    // too. The sum has no meaning, since a file name starting with "/" counts as 0; it only keeps
    // the reads from being optimized away.
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      sum += sqlite3_column_int64(statement, column);
      benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
    }
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(statement);
}

TPeriodRange Period(uint8_t kind) { return Settings().GetPeriodRange(kind); }

void BM_MonthTotals(benchmark::State& state) {
  Database();
  for (auto _ : state) {
    // The range is worked out inside the loop and counts towards this figure, whereas the bare
    // twin computes it once beforehand.
    const TPeriodRange range = Period(kPeriodMonth);
    benchmark::DoNotOptimize(DB().GetUsageTotals(THourStatus::hsIgnoreHour, "", range.FromDate, range.ToDate, ""));
  }
}
void BM_MonthTotalsBare(benchmark::State& state) {
  Database();
  const TPeriodRange range = Period(kPeriodMonth);
  for (auto _ : state) RunBare(kTotalsSql, range.FromDate, range.ToDate);
}

void BM_YearTotals(benchmark::State& state) {
  Database();
  for (auto _ : state) {
    const TPeriodRange range = Period(kPeriodYear);
    benchmark::DoNotOptimize(DB().GetUsageTotals(THourStatus::hsIgnoreHour, "", range.FromDate, range.ToDate, ""));
  }
}
void BM_YearTotalsBare(benchmark::State& state) {
  Database();
  const TPeriodRange range = Period(kPeriodYear);
  for (auto _ : state) RunBare(kTotalsSql, range.FromDate, range.ToDate);
}

void BM_AllTimeTotals(benchmark::State& state) {
  Database();
  for (auto _ : state) benchmark::DoNotOptimize(DB().GetAllTimeTotals(THourStatus::hsIgnoreHour, "", Date(), ""));
}
void BM_AllTimeTotalsBare(benchmark::State& state) {
  Database();
  // A start of 0 puts the lower bound before the oldest filled day, so the whole table is summed.
  for (auto _ : state) RunBare(kTotalsSql, 0, Date());
}

void BM_ProcessUsage(benchmark::State& state) {
  Database();
  // Here both twins compute the range outside the loop, so only the query is compared.
  const TPeriodRange range = Period(kPeriodMonth);
  for (auto _ : state)
    benchmark::DoNotOptimize(DB().GetProcessUsage(THourStatus::hsIgnoreHour, "", range.FromDate, range.ToDate, ""));
}
void BM_ProcessUsageBare(benchmark::State& state) {
  Database();
  const TPeriodRange range = Period(kPeriodMonth);
  for (auto _ : state) RunBare(kProcessSql, range.FromDate, range.ToDate);
}

}  // namespace

// The repetitions are what make the library produce a median, which TRatioReporter needs, and the
// millisecond unit matches the "ms" it prints.
#define BRIMLET_TOTALS_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)

// The twins are paired by name alone: a benchmark without a partner called the same plus "Bare"
// gets no ratio line.
BRIMLET_TOTALS_BENCH(BM_MonthTotals);
BRIMLET_TOTALS_BENCH(BM_MonthTotalsBare);
BRIMLET_TOTALS_BENCH(BM_YearTotals);
BRIMLET_TOTALS_BENCH(BM_YearTotalsBare);
BRIMLET_TOTALS_BENCH(BM_AllTimeTotals);
BRIMLET_TOTALS_BENCH(BM_AllTimeTotalsBare);
BRIMLET_TOTALS_BENCH(BM_ProcessUsage);
BRIMLET_TOTALS_BENCH(BM_ProcessUsageBare);

// Prints the console figures, then each query's median over the median of its bare twin.
class TRatioReporter final : public benchmark::ConsoleReporter {
public:
  // Aggregates arrive as extra runs after the repetitions. The function name carries no repetition
  // suffix, so it serves as a plain key.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.aggregate_name == "median") FMedians[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  // The ratios wait until here because a query and its twin are reported in separate calls.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, median] : FMedians) {
      // Bare entries are only looked up from their partner. "BM_YearTotals" finds
      // "BM_YearTotalsBare", and medians of 3.3 ms and 3.0 ms print a ratio of 1.100.
      if (name.ends_with("Bare")) continue;
      const auto bare = FMedians.find(name + "Bare");
      if (bare != FMedians.end() && bare->second > 0)
        std::printf("%-20s median %8.3f ms, bare %8.3f ms, ratio %.3f\n", name.c_str(), median, bare->second,
                    median / bare->second);
    }
  }

private:
  std::map<std::string, double> FMedians;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Passed explicitly to the run so that it takes the place of the default console reporter.
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
