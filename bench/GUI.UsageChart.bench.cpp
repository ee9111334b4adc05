// One repaint of a usage chart of 31 days, wide enough to show them all, rendered into an image on
// the offscreen platform. Report the median: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true.
#include <cstdlib>
#include <random>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "Core.Settings.h"
#include "GUI.UsageChart.h"

namespace {

void BM_PaintMonth(benchmark::State& state) {
  TSettings& settings = Settings();
  settings.BackColor = 0xFFFFFF;
  settings.TextColor = 0x000000;
  settings.RecvColor = 0x0000C0;
  settings.SendColor = 0x00A000;
  TUsageChart chart;
  chart.SetChartType(static_cast<TUsageChartType>(state.range(0)));
  chart.OnFormatValue = [](std::string& text, uint64_t value) { text = std::to_string(value >> 20) + " MB"; };
  std::mt19937 random(3);
  std::uniform_int_distribution<uint64_t> bytes(0, 8'000'000'000ull);
  for (int day = 1; day <= 31; ++day) chart.AddPoint("Mar " + std::to_string(day), bytes(random), bytes(random) / 5);
  chart.resize(1700, 300);
  QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
  chart.render(&image);  // the first paint measures the labels
  for (auto _ : state) {
    chart.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(BM_PaintMonth)->ArgName("type")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
