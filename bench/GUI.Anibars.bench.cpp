// CPU time of the speed bars' animation: a shown 30 x 150 panel gets new targets every second while
// the event loop runs for five seconds; the figure is the process's CPU time over the wall time, in
// percent of one core, at the default five steps a second and at 25.
#include <cstdlib>
#include <ctime>
#include <random>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "GUI.Anibars.h"

namespace {

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

void BM_BarsAnimation(benchmark::State& state) {
  const auto steps = static_cast<uint32_t>(state.range(0));
  TBarPanel panel(nullptr, 1000, steps);
  panel.resize(30, 150);
  panel.CreateBars();
  panel.SetBackColor(0x202020);
  panel.SetRecvColor(0x00C000);
  panel.SetSendColor(0x0000C0);
  panel.SetInMax(10'000'000);
  panel.SetOutMax(10'000'000);
  if (state.range(1) != 0) panel.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();  // the first paint is not the animation's
  std::mt19937 random(3);
  std::uniform_int_distribution<uint64_t> rate(0, 10'000'000);
  double percent = 0;
  for (auto _ : state) {
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = CpuSeconds();
    QEventLoop loop;
    QTimer tick;
    int seconds = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      if (++seconds > 5) loop.quit();
      panel.SetInValue(rate(random));
      panel.SetOutValue(rate(random));
    });
    tick.start(1000);
    loop.exec();
    percent = (CpuSeconds() - cpuStart) / (wall.nsecsElapsed() / 1e9) * 100;
  }
  state.counters["cpu_percent_of_core"] = percent;
}

// Hidden, the steps still run but nothing is painted: the share of the threads and the queue alone.
BENCHMARK(BM_BarsAnimation)
    ->ArgNames({"steps_per_second", "shown"})
    ->Args({5, 1})
    ->Args({25, 1})
    ->Args({25, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
