// One refresh of the connections window over 4,000 connections of 200 processes (table read, rates
// from the process tracker, flags, model update, selection restore), beside "ss -tanp" listing the
// same sockets. Runs in a network namespace of its own, so both see exactly these sockets.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTimer>

#include "Bench.Support.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "GUI.CommonTree.h"
#include "GUI.NetStat.h"

namespace {

constexpr int kProcesses = 200;
constexpr int kPairsPerProcess = 10;  // 20 connected sockets and a listener each
constexpr const char* kClientAddress = "198.18.0.1";
// Public addresses the listeners stand on, so the client ends have flags to find.
const std::vector<std::string> kServers = {"8.8.8.8", "1.1.1.1", "9.9.9.9", "80.67.169.12", "194.25.0.60",
                                           "133.11.0.1", "200.160.0.10", "77.88.8.8", "130.59.31.80", "114.114.114.114"};

sockaddr_in Address(const std::string& text, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, text.c_str(), &addr.sin_addr);
  return addr;
}

// In a child: a listener on server and its pairs of connected sockets, kept until the child is killed.
[[noreturn]] void HoldConnections(const std::string& server, int ready) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Address(server, 0);
  socklen_t size = sizeof addr;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 64) == 0;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  for (int i = 0; ok && i < kPairsPerProcess; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in source = Address(kClientAddress, 0);
    ok = bind(client, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
         connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && accept(listener, nullptr, nullptr) >= 0;
  }
  const char state = ok ? 1 : 0;
  (void)!write(ready, &state, 1);
  for (;;) pause();
}

std::vector<pid_t> StartHolders() {
  std::vector<pid_t> children;
  for (int k = 0; k < kProcesses; ++k) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) HoldConnections(kServers[static_cast<size_t>(k) % kServers.size()], pipeFds[1]);
    close(pipeFds[1]);
    char state = 0;
    if (read(pipeFds[0], &state, 1) != 1 || state != 1) throw std::runtime_error("a holder could not connect");
    close(pipeFds[0]);
    children.push_back(pid);
  }
  return children;
}

// Every listed connection gets a tracker entry with a second of traffic, as with application monitoring.
void FillTracker(const TNetStat& table) {
  const TProcessTrackLock lock(ProcessTracker());
  uint64_t id = 0;
  for (const TNetStatItem& row : table.Items()) {
    auto& process = lock.Dict()[row.PID];
    if (!process) {
      process = std::make_unique<TProcessItem>();
      process->PID = row.PID;
      process->Path = row.ProcessPath;
    }
    auto connection = std::make_unique<TConnectionItem>(
        nullptr, TConnectionEndpoints{row.LocalAddr, row.RemoteAddr, row.LocalPort, row.RemotePort, 6});
    connection->AddTraffic(static_cast<int64_t>(2000 + id % 5000), static_cast<int64_t>(1000 + id % 3000));
    int64_t in = 0, out = 0;
    connection->TakeSecond(in, out);
    process->Connections.emplace(++id, std::move(connection));
  }
}

TfmNetStat* Window() {
  static TfmNetStat* window = [] {
    auto* made = new TfmNetStat(CreateNetStat(),
                                {std::filesystem::path(BRIMLET_GEOLITE2_COUNTRY).parent_path()});
    made->resize(956, 576);
    made->show();
    FillTracker(made->Rows().Table());
    // A few selected rows to restore.
    auto& list = made->List();
    for (int row = 100; row < 4000; row += 400)
      list.selectionModel()->select(made->Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    made->Timer().stop();
    return made;
  }();
  return window;
}

// What painting one screen of rows asks for: texts, rates, icons and flags.
void ReadCells(TfmNetStat& window, int rows) {
  const TCommonTreeModel& model = window.Model();
  rows = std::min(rows, model.rowCount());
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < NetStatColumn::kCount; ++column) {
      const QModelIndex index = model.index(row, column);
      benchmark::DoNotOptimize(index.data(Qt::DisplayRole));
      benchmark::DoNotOptimize(index.data(Qt::DecorationRole));
    }
}

void BM_RefreshWindow(benchmark::State& state) {
  TfmNetStat& window = *Window();
  for (auto _ : state) {
    window.RefreshList();
    ReadCells(window, 30);
  }
  state.counters["rows"] = static_cast<double>(window.Rows().Count());
  state.counters["selected"] = static_cast<double>(window.SelectedRows().size());
  state.counters["flags"] = static_cast<double>(window.Rows().FlagLookups());
}
BENCHMARK(BM_RefreshWindow)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The same with every row's cells read, as a sort by a rate column or a filter would.
void BM_RefreshWindowAllCells(benchmark::State& state) {
  TfmNetStat& window = *Window();
  for (auto _ : state) {
    window.RefreshList();
    ReadCells(window, 1 << 30);
  }
}
BENCHMARK(BM_RefreshWindowAllCells)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The connection table alone, for the share of the refresh that is reading it.
void BM_TableRefresh(benchmark::State& state) {
  const auto table = CreateNetStat();
  table->SortMode = 1;
  table->HideUnnamed = true;
  table->StateMask = (1u << tsListening) | (1u << tsEstablished);
  for (auto _ : state) {
    table->Refresh();
    benchmark::DoNotOptimize(table->Count());
  }
}
BENCHMARK(BM_TableRefresh)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SsTanp)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!EnterOwnNetNs()) {
    std::fprintf(stderr, "Needs a network namespace of its own (run as root).\n");
    return 1;
  }
  RunQuietly({"/usr/sbin/ip", "addr", "add", std::string(kClientAddress) + "/32", "dev", "lo"});
  for (const auto& server : kServers) RunQuietly({"/usr/sbin/ip", "addr", "add", server + "/32", "dev", "lo"});
  std::vector<pid_t> children;
  try {
    children = StartHolders();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    for (const pid_t pid : children) kill(pid, SIGKILL);
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  Settings().TrackMode = 1;

  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Medians["BM_RefreshWindow"], ss = reporter.Medians["BM_SsTanp"];
  if (ours > 0 && ss > 0)
    std::printf("Window refresh median %.2f ms (all cells %.2f ms; the table alone %.2f ms), ss -tanp median %.2f ms"
                " on the same sockets\n",
                ours, reporter.Medians["BM_RefreshWindowAllCells"], reporter.Medians["BM_TableRefresh"], ss);
  benchmark::Shutdown();
  delete Window();
  for (const pid_t pid : children) kill(pid, SIGKILL);
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);
  return 0;
}
