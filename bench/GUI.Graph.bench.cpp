// One repaint of a 400 x 150 graph window holding a full hour, in each drawing style, rendered into
// an image on the offscreen platform. Report the median: --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true.
#include <cstdlib>
#include <random>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "Core.Settings.h"
#include "GUI.Graph.h"

namespace {

// Fills two histories with repeatable random rates, hands them to a graph window through its
// OnGetData callback and times render() into one reused image. The shared settings are written
// before ApplySettings, and the data is loaded once before the loop, so a pass only draws.
void BM_Repaint(benchmark::State& state) {
  TSettings& settings = Settings();
  settings.LineType = static_cast<uint8_t>(state.range(0));
  settings.RecvColor = 0x0000FF;
  settings.SendColor = 0x00FF00;
  settings.BackColor = 0xFFFFFF;
  settings.GradientColor = 0xFFAAAA;
  settings.EnableGradient = true;
  settings.MinuteTicks = true;
  settings.GraphLineStep = 1;
  settings.Hidden.SmoothGraph = state.range(1) != 0;
  settings.Hidden.MeanSamples = 5;
  TfmGraph graph("bench");
  graph.resize(400, 150);
  graph.ApplySettings();
  std::mt19937 random(7);
  std::uniform_int_distribution<uint64_t> rate(0, 2'000'000);
  TSpeedHistory in{}, out{};
  // 3600 samples are one hour at one per second; sent rates stay at or below 500,000, a quarter of
  // the received maximum.
  for (int i = 0; i < 3600; ++i) {
    in.Push(rate(random));
    out.Push(rate(random) / 4);
  }
  // The callback holds references to in and out, which outlive its use here, and assigns copies to
  // the graph's histories.
  graph.OnGetData = [&](TSpeedHistory& inData, TSpeedHistory& outData) {
    inData = in;
    outData = out;
  };
  graph.UpdateData();
  QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    graph.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(BM_Repaint)
    ->ArgNames({"style", "smooth"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
