// The usage statistics window over ten years of hourly usage of four adapters and two users
// (350,400 USAGE rows), on the offscreen platform: opening it on a page (created, the page chosen,
// shown and painted), filling the shown page again, switching to a page from the one before it
// (Per Day, Per Month, Per Year in turn), and the General page's timed refresh. The rows counter is
// the number of top-level rows the page shows, its Total row included. Report the medians:
// --benchmark_repetitions=9 --benchmark_report_aggregates_only=true.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.CommonTree.h"
#include "GUI.CommonTreeModel.h"
#include "GUI.UsageFrame.h"
#include "GUI.UsageReport.h"

namespace {

struct TBenchData {
  std::filesystem::path Folder;
  std::unique_ptr<TBrimletDB> DB;
  std::unique_ptr<TScopedClock> Clock;
  TAdapterList Adapters;  // empty: nothing pending to save

  TBenchData() {
    char pattern[] = "/tmp/usage-bench-XXXXXX";
    Folder = mkdtemp(pattern);
    DB = std::make_unique<TBrimletDB>((Folder / "usage.db3").string());
    Clock = std::make_unique<TScopedClock>(EncodeDateTime(2026, 3, 5, 14, 30, 0));
    Settings().WeekStartsOn = 1;
    Settings().MonthStartsOn = 1;
    Settings().SlidingWindowHours = 24;
    Settings().GeneralLeftPane = pmToday;  // the defaults
    Settings().GeneralRightPane = pmSince;
    TSQLiteLock lock(*DB);
    TSQLiteTransaction transaction(*DB);
    DB->Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'A', 1), ('eth1', 0, 'B', 1), "
             "('wlan0', 0, 'C', 1), ('wlan1', 0, 'D', 1)");
    DB->Exec("INSERT INTO USER (NAME) VALUES ('alice'), ('bob')");
    DB->Exec(
        "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < 87599) "
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
        "SELECT A.ID, 1 + (N + A.ID) % 2, date('2016-03-07', '+' || (N / 24) || ' days'), N % 24, "
        "1000 + (N * 7919 + A.ID * 104729) % 5000000, 100 + (N * 31 + A.ID) % 500000 FROM H, ADAPTER A");
    transaction.Commit();
  }
  ~TBenchData() {
    DB.reset();
    std::filesystem::remove_all(Folder);
  }
};

TBenchData& Data() {
  static TBenchData data;
  return data;
}

TfmUsageReport::TPage PageOf(const benchmark::State& state) { return static_cast<TfmUsageReport::TPage>(state.range(0)); }

// Lets the shown window lay out and paint what changed.
void Paint() { QApplication::processEvents(); }

void CountRows(benchmark::State& state, const TfmUsageReport& window, TfmUsageReport::TPage page) {
  const TfmUsageFrame* frame = window.Frame(page);
  state.counters["rows"] = frame != nullptr ? static_cast<double>(frame->List().TreeModel()->Root().Children.size()) : 0;
}

void BM_OpenOnPage(benchmark::State& state) {
  TBenchData& data = Data();
  for (auto _ : state) {
    TfmUsageReport window(*data.DB, Settings(), data.Adapters, Clock());
    window.SetPage(PageOf(state));
    window.show();
    Paint();
    state.PauseTiming();
    CountRows(state, window, PageOf(state));
    state.ResumeTiming();
  }
}

void BM_FillPage(benchmark::State& state) {
  TBenchData& data = Data();
  TfmUsageReport window(*data.DB, Settings(), data.Adapters, Clock());
  window.SetPage(PageOf(state));
  window.show();
  Paint();
  for (auto _ : state) {
    window.RefreshData();
    Paint();
  }
  CountRows(state, window, PageOf(state));
}

// Per Day, Per Month and Per Year in a round: each switch comes from the page before it.
void BM_SwitchPages(benchmark::State& state) {
  TBenchData& data = Data();
  const TfmUsageReport::TPage target = PageOf(state);
  const TfmUsageReport::TPage before = target == TfmUsageReport::tsPerDay    ? TfmUsageReport::tsPerYear
                                       : target == TfmUsageReport::tsPerMonth ? TfmUsageReport::tsPerDay
                                                                              : TfmUsageReport::tsPerMonth;
  TfmUsageReport window(*data.DB, Settings(), data.Adapters, Clock());
  window.show();
  for (auto _ : state) {
    state.PauseTiming();
    window.SetPage(before);
    Paint();
    state.ResumeTiming();
    window.SetPage(target);
    Paint();
  }
  CountRows(state, window, target);
}

void BM_GeneralRefresh(benchmark::State& state) {
  TBenchData& data = Data();
  TfmUsageReport window(*data.DB, Settings(), data.Adapters, Clock());
  window.show();
  Paint();
  for (auto _ : state) {
    window.RefreshData();
    Paint();
  }
}

// The rows of a page without the widgets: kinds 0 days, 2 weeks, 3 months, 4 years.
void BM_Rows(benchmark::State& state) {
  TBenchData& data = Data();
  TUsageReportData report(*data.DB, Settings(), Clock());
  const auto kind = static_cast<uint8_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(kind == kPeriodDay ? report.PerDay({}) : report.PerPeriod(kind, {}));
}

BENCHMARK(BM_Rows)->ArgName("kind")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);
// Pages: 0 General, 1 Per Day, 2 Per Week, 3 Per Month, 4 Per Year.
BENCHMARK(BM_OpenOnPage)->ArgName("page")->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPage)->ArgName("page")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchPages)->ArgName("page")->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneralRefresh)->Unit(benchmark::kMillisecond);

}  // namespace
