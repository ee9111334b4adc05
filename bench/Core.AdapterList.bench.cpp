#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Bench.Support.h"

#include "Core.AdapterList.h"
#include "Core.DB.h"

namespace {

constexpr int kInterfaces = 8;

// Eight veth pairs whose near ends sit in a namespace that the main thread joins; the temporary
// folder holds the database.
class TBenchWorld final {
public:
  TBenchWorld() : FVeth("brimlet-bench", kInterfaces, false) { setenv("XDG_DATA_HOME", FVeth.Folder().c_str(), 1); }
  ~TBenchWorld() { FreeDB(); }

private:
  TVethWorld FVeth;
};

// The list as a running program has it: every veth end known and active.
void Prepare(TAdapterList& list) {
  list.Update();
  for (const auto& item : list) item->SetActive(true);
  if (list.Count() != kInterfaces) throw std::runtime_error("expected eight interfaces");
}

// One tick's work of the registry: enumerate, sample every item, rebuild the aggregates.
void BM_AdapterListUpdate(benchmark::State& state) {
  TAdapterList list;
  Prepare(list);
  for (auto _ : state) {
    list.Update();
    benchmark::DoNotOptimize(list.InAggregate.GetSample(0));
  }
  state.counters["adapters"] = static_cast<double>(list.Count());
}
BENCHMARK(BM_AdapterListUpdate)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// One minute's save: eight adapter rows, the user and eight USAGE upserts in one transaction.
void BM_AdapterListSave(benchmark::State& state) {
  TAdapterList list;
  Prepare(list);
  for (auto _ : state) {
    for (const auto& item : list) item->SetPending(123456, 7890);
    list.Save();
  }
}
BENCHMARK(BM_AdapterListSave)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const TBenchWorld world;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
