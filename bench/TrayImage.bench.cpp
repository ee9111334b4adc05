// Rendering one tray image of each kind, as the one-second tick does.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "GUI.TrayGraph.h"
#include "GUI.TrayIconImage.h"

namespace {

constexpr int kIconSize = 22;

void BM_ProgramIcon(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const TTrayIconState iconState{.HasError = state.range(1) != 0};
  for (auto _ : state) benchmark::DoNotOptimize(RenderTrayIconImage(kind, QSize(kIconSize, kIconSize), iconState));
}
// Runs six cases: each of the three kinds without and with the error state.
BENCHMARK(BM_ProgramIcon)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"kind", "error"});

void BM_TrayGraph(benchmark::State& state) {
  TSpeedHistory in, out;
  // Fills both histories completely with fixed, scattered values, so every run draws the same
  // graph. Received values stay below 200000 and sent values below 50000.
  for (uint64_t i = 0; i < TSpeedHistory::kSize; ++i) {
    in.Push((i * 7919) % 200000);
    out.Push((i * 104729) % 50000);
  }
  TTrayGraph graph;
  TTrayGraphStyle style;
  style.Kind = static_cast<int>(state.range(0));
  style.BackColor = 0x00202020;
  style.TextColor = 0x00FFFFFF;
  style.RecvColor = 0x0000C000;
  style.SendColor = 0x000000E0;
  graph.SetStyle(style);
  graph.SetSize(QSize(kIconSize, kIconSize));
  // Style and size are set once outside the loop, so an iteration covers only handing over the
  // data and obtaining the image.
  for (auto _ : state) {
    graph.SetData(in, out);  // copies both histories, as every tick does
    benchmark::DoNotOptimize(graph.Image().constBits());
  }
}
BENCHMARK(BM_TrayGraph)->Arg(3)->Arg(4)->Arg(5)->ArgName("kind");

}  // namespace

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which picks its platform plugin when constructed. The final
  // 0 keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt removes the arguments it recognises from argc and argv, and the benchmark library then
  // parses the rest.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
