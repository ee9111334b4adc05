// One tick of the taskbar graph: UpdateData, then the repaint it asks for, rendered into an image on
// the offscreen platform, for a wide and an upright widget, opaque and translucent. Report the
// median: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true.
#include <cstdlib>
#include <random>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "Core.Settings.h"
#include "GUI.Taskbar.Form.h"

namespace {

void BM_UpdateAndPaint(benchmark::State& state) {
  const bool vertical = state.range(0) != 0;
  const bool translucent = state.range(1) != 0;
  TSettings& settings = Settings();
  settings.LineType = 0;
  settings.RecvColor = 0x0000FF;
  settings.SendColor = 0x00FF00;
  settings.BackColor = 0x202020;
  settings.GradientColor = 0x404040;
  settings.EnableGradient = true;
  settings.Transparent = translucent;
  settings.TaskAnchor = 2;
  settings.Hidden.MeanSamples = 5;
  std::mt19937 random(7);
  std::uniform_int_distribution<uint64_t> rate(0, 2'000'000);
  TSpeedHistory in{}, out{};
  for (int i = 0; i < 3600; ++i) {
    in.Push(rate(random));
    out.Push(rate(random) / 4);
  }
  TfmTaskbar form(vertical, translucent);
  form.SetSource(&in, &out);
  form.resize(vertical ? QSize(56, 120) : QSize(120, 30));
  form.RenderFrame();  // the first paint finds the graph's room
  QImage image(form.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    in.Push(rate(random));
    out.Push(rate(random) / 4);
    form.UpdateData();
    form.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(BM_UpdateAndPaint)
    ->ArgNames({"vertical", "translucent"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
