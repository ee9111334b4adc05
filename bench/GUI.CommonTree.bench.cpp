// The common list with 100,000 rows of four columns: filling the model, applying a filter, sorting
// by a column in natural order and exporting to CSV, with a view attached, on the offscreen platform.
// Report the median: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "GUI.CommonTree.h"

namespace {

// Builds one table of row texts with a fixed seed and measures four list operations on it. Each
// benchmark makes its own TListFixture, whose constructor fills the model before the timed loop
// starts. Texts() therefore pays for the generation outside any measurement. Filtering and sorting
// change the list, so those two loops put it back with the timer paused.
constexpr int kRows = 100'000;

struct TRowTexts {
  std::vector<std::vector<QString>> Rows;
};

const TRowTexts& Texts() {
  static const TRowTexts texts = [] {
    TRowTexts result;
    std::mt19937 random(11);
    std::uniform_int_distribution<uint32_t> bytes(0, 4'000'000'000u);
    std::vector<int> order(kRows);
    for (int i = 0; i < kRows; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (const int i : order)
      result.Rows.push_back({QStringLiteral("process %1.exe").arg(i), QString::number(bytes(random)),
                             QStringLiteral("10.%1.%2.%3:443").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255),
                             QStringLiteral("2026-03-%1 12:00:00").arg(i % 28 + 1, 2, 10, QLatin1Char('0'))});
    return result;
  }();
  return texts;
}

// Clearing first makes this repeatable: the rows are replaced, not appended.
void Fill(TCommonTreeModel& model) {
  model.Clear();
  model.BeginUpdate();
  for (const auto& row : Texts().Rows) model.AddNode(nullptr, row);
  model.EndUpdate();
}

class TListFixture {
public:
  TListFixture() {
    FTree.TreeModel()->SetColumns(
        {QStringLiteral("Application"), QStringLiteral("Bytes"), QStringLiteral("Remote"), QStringLiteral("Time")});
    FTree.Setup(0x37);
    FTree.resize(600, 400);
    Fill(*FTree.TreeModel());
  }
  TCommonTree FTree;
};

void BM_Fill(benchmark::State& state) {
  TListFixture list;
  for (auto _ : state) Fill(*list.FTree.TreeModel());
}

void BM_Filter(benchmark::State& state) {
  TListFixture list;
  for (auto _ : state) {
    // The text occurs in the addresses 10.1.2.x and 10.1.20.x to 10.1.29.x, 11 * 256 = 2,816 rows.
    list.FTree.ApplyFilter(QStringLiteral("10.1.2"));
    state.PauseTiming();
    list.FTree.ApplyFilter(QString());
    state.ResumeTiming();
  }
}

void BM_Sort(benchmark::State& state) {
  TListFixture list;
  const int column = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Without the refill below, later passes would sort rows already in order.
    list.FTree.sortByColumn(column, Qt::AscendingOrder);
    state.PauseTiming();
    Fill(*list.FTree.TreeModel());  // back to the random order
    state.ResumeTiming();
  }
}

void BM_ExportCsv(benchmark::State& state) {
  TListFixture list;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "brimlet-list-bench.csv";
  for (auto _ : state) list.FTree.ExportToFile(file);
  // Every pass writes the same path, so one removal after the loop is enough and stays untimed.
  std::filesystem::remove(file);
}

BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort)->ArgName("column")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

}  // namespace
