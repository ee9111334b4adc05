#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Bench.Support.h"

#include "Core.AdapterList.h"
#include "Core.DB.h"

namespace {

constexpr int kInterfaces = 8;

// Eight veth pairs whose near ends sit in a namespace that the main thread joins; a temporary data
// folder holds the database. Everything goes when the program ends.
class TBenchWorld final {
public:
  TBenchWorld() : FNear("brimlet-bench-" + std::to_string(getpid())), FFar(FNear + "-far") {
    char folder[] = "/tmp/brimlet-bench-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    FFolder = folder;
    setenv("XDG_DATA_HOME", FFolder.c_str(), 1);
    RunCommand({kIp, "netns", "add", FNear});
    RunCommand({kIp, "netns", "add", FFar});
    for (int i = 0; i < kInterfaces; ++i) {
      const std::string near = "v" + std::to_string(i);
      const std::string far = "p" + std::to_string(i);
      RunCommand({kIp, "-n", FNear, "link", "add", near, "type", "veth", "peer", "name", far, "netns", FFar});
      RunCommand({kIp, "-n", FNear, "link", "set", near, "up"});
      RunCommand({kIp, "-n", FFar, "link", "set", far, "up"});
    }
    const int fd = open(("/run/netns/" + FNear).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot join " + FNear);
    close(fd);
  }
  ~TBenchWorld() {
    FreeDB();
    for (const auto& name : {FNear, FFar}) {
      try {
        RunCommand({kIp, "netns", "delete", name});
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }

private:
  static constexpr const char* kIp = "/usr/sbin/ip";
  std::string FNear;
  std::string FFar;
  std::string FFolder;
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
