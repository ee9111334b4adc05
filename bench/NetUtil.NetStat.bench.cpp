// The connection table with 2,000 open TCP connections on loopback, against "ss -tanp" listing the
// same table. Runs in a network namespace of its own when it may, so both see exactly these sockets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "NetUtil.NetStat.h"

extern char** environ;

namespace {

constexpr int kConnections = 2000;
// Not 127.0.0.1, which the table leaves out.
constexpr const char* kAddress = "127.0.0.2";

int Run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

void BM_SsTanp(benchmark::State& state) {
  for (auto _ : state)
    if (Run({"/usr/bin/ss", "-tanp"}) != 0) state.SkipWithError("ss -tanp failed");
}
BENCHMARK(BM_SsTanp)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's median real time.
class TMedianReporter final : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.aggregate_name == "median") Medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Medians;
};

}  // namespace

int main(int argc, char** argv) {
  // A namespace of our own, so that both listings hold just these connections.
  if (unshare(CLONE_NEWNET) == 0)
    Run({"/usr/sbin/ip", "link", "set", "lo", "up"});
  else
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
