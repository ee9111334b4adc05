// The connection table with 2,000 open TCP connections on loopback, against "ss -tanp" listing the
// same table. Runs in a network namespace of its own when it may, so both see exactly these sockets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Bench.Support.h"
#include "NetUtil.NetStat.h"

namespace {

constexpr int kConnections = 2000;
// Not 127.0.0.1, which the table leaves out.
constexpr const char* kAddress = "127.0.0.2";

sockaddr_in Address(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, kAddress, &addr.sin_addr);
  return addr;
}

// Opens the connections; their descriptors stay open for the life of the process.
void OpenConnections() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Address(0);
  socklen_t size = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4096) != 0)
    throw std::runtime_error("cannot listen on " + std::string(kAddress));
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  for (int i = 0; i < kConnections; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in source = Address(0);
    if (client < 0 || bind(client, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        accept(listener, nullptr, nullptr) < 0)
      throw std::runtime_error("cannot open connection " + std::to_string(i));
  }
}

void BM_CreateNetStat(benchmark::State& state) {
  const auto table = CreateNetStat();
  for (auto _ : state) {
    table->Refresh();
    benchmark::DoNotOptimize(table->Count());
  }
  size_t owned = 0;
  for (const auto& item : table->Items()) owned += item.PID == static_cast<uint32_t>(getpid());
  state.counters["rows"] = static_cast<double>(table->Count());
  state.counters["owned"] = static_cast<double>(owned);
}
BENCHMARK(BM_CreateNetStat)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SsTanp)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A namespace of our own, so that both listings hold just these connections.
  if (!EnterOwnNetNs())
    std::printf("No network namespace of our own (not root?); measuring in the current one.\n");
  OpenConnections();

  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Medians["BM_CreateNetStat"], ss = reporter.Medians["BM_SsTanp"];
  if (ours > 0 && ss > 0)
    std::printf("CreateNetStat median %.2f ms, ss -tanp median %.2f ms, ratio %.2f (below 1: faster than ss)\n",
                ours, ss, ours / ss);
  benchmark::Shutdown();
  return 0;
}
