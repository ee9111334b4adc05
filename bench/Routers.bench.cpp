// Router polls against real peers: snmpd on loopback and in a namespace with a 120-row interface
// table, miniupnpd in three namespaces. Needs root, snmpd, miniupnpd and nftables.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "Core.SNMP.h"
#include "Core.UPnP.h"
#include "HttpStub.support.h"
#include "SnmpPeer.support.h"
#include "UPnPPeer.support.h"

namespace {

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

// One UPnP device poll: the four SOAP queries.
void BM_UPnPPoll(benchmark::State& state) {
  static TUPnPGateway gateway;
  const TEnterNetNs enter(gateway.Lan());
  static std::optional<TUPnPServiceItem> item = []() -> std::optional<TUPnPServiceItem> {
    TUPnPDiscovery discovery(TUPnPTiming{100, 10, std::chrono::seconds(300)});
    discovery.Start();
    for (int i = 0; i < 200; ++i) {
      for (const auto& [usn, list] : discovery.Routers())
        if (!list.Services.empty()) return list.Services.begin()->second;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }();
  if (!item) {
    state.SkipWithError("the gateway was not found");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetTotalBytesSent(*item) + GetTotalBytesReceived(*item) + GetTotalPacketsSent(*item) +
                             GetTotalPacketsReceived(*item));
  }
}
BENCHMARK(BM_UPnPPoll)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The same four queries against a minimal HTTP server on loopback that answers at once (its own
// thread's CPU counts too).
void BM_UPnPPollLoopbackStub(benchmark::State& state) {
  THttpStub stub("127.0.0.1", [](const std::string&) {
    return THttpStub::TResponse{200, "<r><NewTotalBytesSent>1</NewTotalBytesSent></r>"};
  });
  const TUPnPServiceItem item{"id", stub.Url("/ctl"), "stub"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetTotalBytesSent(item) + GetTotalBytesReceived(item) + GetTotalPacketsSent(item) +
                             GetTotalPacketsReceived(item));
  }
}
BENCHMARK(BM_UPnPPollLoopbackStub)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
