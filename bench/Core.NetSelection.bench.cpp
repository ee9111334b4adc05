/*
 * Times two pieces of periodic network work inside a private namespace that veth pairs join to a
 * far one. After parsing the flags, main builds that world and publishes it through a global
 * pointer before the benchmarks run. One benchmark lists the interfaces and fingerprints their
 * configuration; the other runs an uptime monitor for one pass and reports the duration the
 * monitor measured itself.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>


#include <benchmark/benchmark.h>

#include "Bench.Support.h"

#include "Core.DB.h"
#include "Core.NetSelection.h"
#include "Core.Uptime.h"
#include "NetUtil.IfList.h"
#include "NetUtil.Ping.h"

namespace {

constexpr int kInterfaces = 8;
// Eight addressed veth pairs; the first far end carries the six "resolvers" (three IPv4, three IPv6)
// and is the default gateway. The main thread joins the near namespace.
class TBenchWorld final {
public:
  TBenchWorld() : FVeth("brimlet-netsel", kInterfaces, true) {
    const std::string& near = FVeth.Near();
    const std::string& far = FVeth.Far();
    constexpr const char* kIp = TVethWorld::kIp;
    for (const char* resolver : {"198.19.0.1/32", "198.19.0.2/32", "198.19.0.3/32"})
      RunCommand({kIp, "-n", far, "addr", "add", resolver, "dev", "p0"});
    // "nodad" skips duplicate address detection, during which an IPv6 address stays tentative and
    // cannot be used yet.
    RunCommand({kIp, "-n", near, "-6", "addr", "add", "fd42::1/64", "dev", "v0", "nodad"});
    for (const char* resolver : {"fd42::2/64", "fd42::3/64", "fd42::4/64"})
      RunCommand({kIp, "-n", far, "-6", "addr", "add", resolver, "dev", "p0", "nodad"});
    // The IPv4 resolvers lie outside the pairs' 198.18.x subnets and need this route; the IPv6
    // ones share v0's /64 and are reached directly.
    RunCommand({kIp, "-n", near, "route", "add", "default", "via", "198.18.0.2"});
  }
  [[nodiscard]] const std::string& Folder() const { return FVeth.Folder(); }

private:
  TVethWorld FVeth;
};

const TBenchWorld* World = nullptr;

// What the configuration monitor does each second while nothing changes.
void BM_NetConfigPass(benchmark::State& state) {
  uint32_t fingerprint = 0;
  for (auto _ : state) {
    const auto interfaces = CreateIfList();
    // The XOR only keeps the result in use: two equal passes cancel to 0.
    fingerprint ^= ConfigFingerprint(*interfaces);
  }
  benchmark::DoNotOptimize(fingerprint);
  state.counters["interfaces"] = static_cast<double>(CreateIfList()->Count());
}
BENCHMARK(BM_NetConfigPass)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// One uptime pass against the six answering hosts (the pinging; the hour row's write follows it),
// beside the slowest single reply of the same hosts.
void BM_UptimePass(benchmark::State& state) {
  TBrimletDB db(World->Folder() + "/uptime.db3");
  const auto targets = ParseUptimeHosts("198.19.0.1 198.19.0.2 198.19.0.3 fd42::2 fd42::3 fd42::4");
  double slowestMs = 0;
  for (auto _ : state) {
    const auto ping = CreatePing();
    // Pinged one at a time to find the slowest reply; manual timing keeps this out of the reported
    // time.
    for (const TIPAddr& target : targets) {
      const auto started = std::chrono::steady_clock::now();
      if (!ping->Ping(target, 1000)) throw std::runtime_error("a host did not answer: " + ping->LastError());
      slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::mutex lock;
    std::condition_variable done;
    bool written = false;
    TNotifyList<TUptimeMonitor> listeners;
    listeners.Add([&](TUptimeMonitor&) {
      std::lock_guard guard(lock);
      written = true;
      done.notify_one();
    });
    // The mutex, condition and flag are declared earlier and so outlive the monitor, whose
    // listener uses them.
    TUptimeMonitor monitor(db, {targets, 60000, 1000}, [] { return true; }, listeners, CreatePing(), {});
    monitor.Start();
    // Declared after the monitor, so the mutex is released before the monitor is destroyed.
    std::unique_lock guard(lock);
    // The predicate covers a pass that finished before the wait began.
    done.wait(guard, [&] { return written; });
    // The library expects seconds: 2500 microseconds become 0.0025.
    state.SetIterationTime(static_cast<double>(monitor.LastPassMicroseconds()) / 1e6);
  }
  state.counters["slowest_reply_ms"] = slowestMs;
}
BENCHMARK(BM_UptimePass)->UseManualTime()->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const TBenchWorld world;
  World = &world;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
