#include <benchmark/benchmark.h>

#include "NetUtil.IfList.h"

// The adapter registry builds a fresh interface list on every one-second tick.
static void BM_CreateIfList(benchmark::State& state) {
  size_t count = 0;
  for (auto _ : state) {
    const auto list = CreateIfList();
    count = list->Count();
    benchmark::DoNotOptimize(count);
  }
  state.counters["interfaces"] = static_cast<double>(count);
}
BENCHMARK(BM_CreateIfList)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
