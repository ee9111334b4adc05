// CPU time of the speed bars' animation: a shown 30 x 150 panel gets new targets for both bars every
// second, from the first moment measured, while the event loop runs for five seconds; the figure is
// the process's CPU time over the wall time, in percent of one core, at the default five steps a
// second and at 25 (the target: at most 0.1 %), with the main thread's share of it and the frames
// each bar painted per second. Median of three runs.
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

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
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
  std::mt19937 random(3);
  std::uniform_int_distribution<uint64_t> rate(0, 10'000'000);
  const bool moving = state.range(2) != 0;
  const auto next = [&] {
    panel.SetInValue(moving ? rate(random) : 5'000'000);
    panel.SetOutValue(moving ? rate(random) : 2'000'000);
  };
  if (!moving) {  // at rest from the start
    next();
    for (uint32_t i = 0; i < steps; ++i) {
      panel.RecvMover().Step();
      panel.SendMover().Step();
    }
  }
  if (state.range(1) != 0) panel.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();  // the first paint is not the animation's
  double percent = 0;
  double mainPercent = 0;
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
    const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double mainStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    paints.Paints = 0;
    next();
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1000);
    loop.exec();
    const double wallSeconds = wall.nsecsElapsed() / 1e9;
    percent = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / wallSeconds * 100;
    mainPercent = (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainStart) / wallSeconds * 100;
    framesPerSecond = paints.Paints / 2.0 / wallSeconds;
  }
  state.counters["cpu_percent_of_core"] = percent;
  state.counters["main_thread_percent"] = mainPercent;  // the rest is the movers' threads
  state.counters["frames_per_second"] = framesPerSecond;  // per bar
}

// Hidden, the threads still count their steps but queue and paint nothing: their share alone. Not
// moving (the same values every second), the bars are at rest after the first second.
BENCHMARK(BM_BarsAnimation)
    ->ArgNames({"steps_per_second", "shown", "moving"})
    ->Args({5, 1, 1})
    ->Args({25, 1, 1})
    ->Args({25, 0, 1})
    ->Args({25, 1, 0})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
