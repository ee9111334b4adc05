// Router polls against real peers: snmpd on loopback and in a namespace with a 120-row interface
// table, miniupnpd in three namespaces. Needs root, snmpd, miniupnpd and nftables.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include <time.h>

#include <benchmark/benchmark.h>

#include "Core.SNMP.h"
#include "Core.UPnP.h"
#include "HttpStub.support.h"
#include "SnmpPeer.support.h"
#include "UPnPPeer.support.h"

namespace {

double CpuMicroseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The polling thread's own CPU time per iteration (what a poll costs the program; the CPU column
// shows the same) beside the whole process's, which adds the in-process stub server's thread.
// snmpd and miniupnpd are child processes and count in neither.
class TCpuCounters final {
public:
  explicit TCpuCounters(benchmark::State& state) : FState(state) { Resume(); }
  ~TCpuCounters() {
    Pause();
    FState.counters["thread_cpu_us"] = benchmark::Counter(FThread, benchmark::Counter::kAvgIterations);
    FState.counters["process_cpu_us"] = benchmark::Counter(FProcess, benchmark::Counter::kAvgIterations);
  }
  TCpuCounters(const TCpuCounters&) = delete;
  TCpuCounters& operator=(const TCpuCounters&) = delete;

  void Pause() {
    FThread += CpuMicroseconds(CLOCK_THREAD_CPUTIME_ID) - FThreadFrom;
    FProcess += CpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID) - FProcessFrom;
  }
  void Resume() {
    FThreadFrom = CpuMicroseconds(CLOCK_THREAD_CPUTIME_ID);
    FProcessFrom = CpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID);
  }

private:
  benchmark::State& FState;
  double FThread = 0;
  double FProcess = 0;
  double FThreadFrom = 0;
  double FProcessFrom = 0;
};

TSnmpd& LoopbackAgent() {
  static TSnmpd agent;
  return agent;
}

TCommInfo V2c(const std::string& target) {
  TCommInfo ci;
  InitCommInfo(ci);
  ci.Target = target;
  ci.Version = 2;
  return ci;
}

void Poll(benchmark::State& state, TCommInfo& ci, const std::string& ifName) {
  TSnmpCounters counters;
  if (!SnmpGetCounters(ci, ifName, counters)) state.SkipWithError("the first poll failed");
  const TCpuCounters cpu(state);
  for (auto _ : state) {
    if (!SnmpGetCounters(ci, ifName, counters) || !ci.Cached) state.SkipWithError("a cached poll failed");
    benchmark::DoNotOptimize(counters);
  }
}

// One cached poll: a single GetRequest of seven bindings.
void BM_SnmpV2cCachedPoll(benchmark::State& state) {
  TCommInfo ci = V2c(LoopbackAgent().Target());
  Poll(state, ci, "lo");
}
BENCHMARK(BM_SnmpV2cCachedPoll)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_SnmpV3AuthPrivCachedPoll(benchmark::State& state) {
  TCommInfo ci = V2c(LoopbackAgent().Target());
  ci.Version = 3;
  ci.UserName = "shaaes";
  ci.AuthPriv = 2;
  ci.AuthType = 1;
  ci.PrivType = 2;
  ci.AuthPass = TSnmpd::kAuthPass;
  ci.PrivPass = TSnmpd::kPrivPass;
  Poll(state, ci, "lo");
}
BENCHMARK(BM_SnmpV3AuthPrivCachedPoll)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The first poll of a new router: session set-up and a GetBulk walk to row 81 of 120.
void BM_SnmpFirstWalkOf120Rows(benchmark::State& state) {
  static TRouterNs router(79, 39);
  const TEnterNetNs enter(router.Ns());
  for (auto _ : state) {
    TCommInfo ci = V2c(router.Target());
    TSnmpCounters counters;
    if (!SnmpGetCounters(ci, TRouterNs::kWan, counters)) state.SkipWithError("the walk failed");
  }
}
BENCHMARK(BM_SnmpFirstWalkOf120Rows)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

TUPnPGateway& Gateway() {
  static TUPnPGateway gateway;
  return gateway;
}

// The gateway's WAN service, found once by discovery from the LAN host; nullptr (the benchmark
// skipped) when it is not found.
const TUPnPServiceItem* GatewayService(benchmark::State& state) {
  static const std::optional<TUPnPServiceItem> item = []() -> std::optional<TUPnPServiceItem> {
    const TEnterNetNs enter(Gateway().Lan());
    TUPnPDiscovery discovery(TUPnPTiming{100, 10, std::chrono::seconds(300)});
    discovery.Start();
    for (int i = 0; i < 200; ++i) {
      for (const auto& [usn, list] : discovery.Routers())
        if (!list.Services.empty()) return list.Services.begin()->second;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }();
  if (!item) state.SkipWithError("the gateway was not found");
  return item ? &*item : nullptr;
}

int64_t PollGateway(TUPnPClient& client, const TUPnPServiceItem& item) {
  return client.GetTotalBytesSent(item) + client.GetTotalBytesReceived(item) + client.GetTotalPacketsSent(item) +
         client.GetTotalPacketsReceived(item);
}

// One UPnP device poll: the four SOAP queries, back to back.
void BM_UPnPPoll(benchmark::State& state) {
  const TUPnPServiceItem* const item = GatewayService(state);
  if (item == nullptr) return;
  const TEnterNetNs enter(Gateway().Lan());
  TUPnPClient client;  // a device keeps one for all its polls
  const TCpuCounters cpu(state);
  for (auto _ : state) benchmark::DoNotOptimize(PollGateway(client, *item));
}
BENCHMARK(BM_UPnPPoll)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The same with a pause of range(0) ms between polls, as a device polls: caches and the peer go
// cold in between, which back-to-back polls hide. Only the polls are timed.
void BM_UPnPPollPaced(benchmark::State& state) {
  const TUPnPServiceItem* const item = GatewayService(state);
  if (item == nullptr) return;
  const TEnterNetNs enter(Gateway().Lan());
  TUPnPClient client;
  TCpuCounters cpu(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PollGateway(client, *item));
    state.PauseTiming();
    cpu.Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    cpu.Resume();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UPnPPollPaced)->Arg(250)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The same four queries against a minimal HTTP server on loopback that answers at once (its thread's
// CPU counts in the process figure only).
void BM_UPnPPollLoopbackStub(benchmark::State& state) {
  THttpStub stub("127.0.0.1", [](const std::string&) {
    return THttpStub::TResponse{200, "<r><NewTotalBytesSent>1</NewTotalBytesSent></r>"};
  });
  const TUPnPServiceItem item{"id", stub.Url("/ctl"), "stub"};
  TUPnPClient client;
  const TCpuCounters cpu(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.GetTotalBytesSent(item) + client.GetTotalBytesReceived(item) +
                             client.GetTotalPacketsSent(item) + client.GetTotalPacketsReceived(item));
  }
}
BENCHMARK(BM_UPnPPollLoopbackStub)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
