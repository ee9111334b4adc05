// CPU time of the speed bars' animation: a shown 30 x 150 panel gets new targets for both bars every
// second, from the first moment measured, while the event loop runs for five seconds; the figure is
// the process's CPU time over the wall time, in percent of one core, at the default five steps a
// second and at 25 (the target: at most 0.1 %). Median of three runs.
#include <cstdlib>
#include <ctime>
#include <random>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include "GUI.Anibars.h"

namespace {

// Counts the paints of the bars, to show the frames measured are the animation's.
class TPaintCounter final : public QObject {
public:
  int Paints = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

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
  TPaintCounter paints;
  panel.RecvBar()->installEventFilter(&paints);
  panel.SendBar()->installEventFilter(&paints);
  if (state.range(1) != 0) panel.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();  // the first paint is not the animation's
  std::mt19937 random(3);
  std::uniform_int_distribution<uint64_t> rate(0, 10'000'000);
  const auto next = [&] {
    panel.SetInValue(rate(random));
    panel.SetOutValue(rate(random));
  };
  double percent = 0;
  double framesPerSecond = 0;
  for (auto _ : state) {
    QEventLoop loop;
    QTimer tick;
    int seconds = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      if (++seconds == 5) loop.quit();
      next();
    });
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = CpuSeconds();
    paints.Paints = 0;
    next();
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1000);
    loop.exec();
    const double wallSeconds = wall.nsecsElapsed() / 1e9;
    percent = (CpuSeconds() - cpuStart) / wallSeconds * 100;
    framesPerSecond = paints.Paints / 2.0 / wallSeconds;
  }
  state.counters["cpu_percent_of_core"] = percent;
  state.counters["frames_per_second"] = framesPerSecond;  // per bar
}

// Hidden, the steps still run but nothing is painted: the share of the threads and the queue alone.
BENCHMARK(BM_BarsAnimation)
    ->ArgNames({"steps_per_second", "shown"})
    ->Args({5, 1})
    ->Args({25, 1})
    ->Args({25, 0})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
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
