// One poll of the packet-filter library over 4,000 TCP sockets held by 200 processes, each with a
// flow bound as the collector binds them, in a network namespace of its own (needs root). Prints the
// CPU time of the polling thread: with no socket new, with one process replacing a connection before
// every poll (a browser), and that of the kernel's socket dump alone for comparison.
// The namespace gets a connection table of its own, as large as the host's: other users' sockets on
// a shared machine (in any namespace) would otherwise be walked by every dump and counted here.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "NetFilter.API.h"

namespace {

constexpr int kProcesses = 200;
constexpr int kConnectionsPerProcess = 10;  // both ends in the process: 20 sockets each

bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  const bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  close(fd);
  return ok;
}

// A child holding kConnectionsPerProcess established connections to itself until killed. Each byte
// read from command replaces one more connection of its own, and is answered on ready.
pid_t StartHolder(int ready, int command) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 64) != 0) _exit(1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::vector<int> sockets;
  for (int i = 0; i < kConnectionsPerProcess; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) _exit(1);
    sockets.push_back(client);
    sockets.push_back(accept(listener, nullptr, nullptr));
    (void)!write(sockets.back(), "x", 1);
  }
  (void)!write(ready, "r", 1);
  if (command < 0) pause();
  int extra[2] = {-1, -1};
  char byte;
  while (read(command, &byte, 1) == 1) {
    for (int& fd : extra)
      if (fd >= 0) close(fd);
    extra[0] = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(extra[0], reinterpret_cast<sockaddr*>(&address), size) != 0) _exit(1);
    extra[1] = accept(listener, nullptr, nullptr);
    (void)!write(ready, "r", 1);
  }
  _exit(0);
}

// Enters a new network namespace whose TCP connection table is its own and as large as the host's.
bool EnterOwnTable() {
  std::string entries;
  std::ifstream("/proc/sys/net/ipv4/tcp_ehash_entries") >> entries;
  if (unshare(CLONE_NEWNET) != 0) return false;
  std::ofstream("/proc/sys/net/ipv4/tcp_child_ehash_entries") << entries;  // for the next namespace
  return unshare(CLONE_NEWNET) == 0;
}

struct TLibrary {
  int (*Init)(const char*, TNfEventHandler*) = nullptr;
  void (*Free)() = nullptr;
  int (*PollOnce)() = nullptr;
  int (*AddFlow)(TNfFlowCtlData*, TNfFlowCtlHandle*) = nullptr;
  int (*BindTcpFlow)(TNfEndpointId, TNfFlowCtlHandle) = nullptr;
};

TLibrary gLibrary;

// What the collector does for a counted connection.
void OnConnected(TNfEndpointId id, TNfTcpConnInfo*) {
  TNfFlowCtlData limits{};
  TNfFlowCtlHandle handle = 0;
  if (gLibrary.AddFlow(&limits, &handle) == kNfStatusSuccess) gLibrary.BindTcpFlow(id, handle);
}

void BM_PollOf4000Sockets(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gLibrary.PollOnce());
}

struct TChurn {
  int Command = -1;  // of the last holder started
  int Ready = -1;
};

void BM_PollWithANewConnection(benchmark::State& state, TChurn churn) {
  for (auto _ : state) {
    state.PauseTiming();
    char byte = 'n';
    if (write(churn.Command, &byte, 1) != 1 || read(churn.Ready, &byte, 1) != 1) state.SkipWithError("holder gone");
    state.ResumeTiming();
    benchmark::DoNotOptimize(gLibrary.PollOnce());
  }
}

// The TCP dump with tcp_info that every poll makes, read and thrown away.
void BM_KernelDumpAlone(benchmark::State& state) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  std::vector<char> buffer(64 * 1024);
  size_t sockets = 0;
  for (auto _ : state) {
    struct {
      nlmsghdr Header;
      inet_diag_req Body;
    } request{};
    request.Header.nlmsg_len = sizeof request;
    request.Header.nlmsg_type = TCPDIAG_GETSOCK;
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.Body.idiag_family = AF_INET;
    request.Body.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    request.Body.idiag_states = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 9) | (1u << 11);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    sockets = 0;
    for (bool done = false; !done;) {
      const ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
      if (size <= 0) break;
      auto left = static_cast<uint32_t>(size);
      for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
           message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) done = true;
        else ++sockets;
      }
    }
  }
  state.counters["sockets"] = static_cast<double>(sockets);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (!EnterOwnTable() || !LoopbackUp()) {
    std::fprintf(stderr, "needs root for a network namespace of its own\n");
    return 1;
  }
  void* handle = dlopen(BRIMLET_NETFILTER_LIBRARY, RTLD_NOW);
  if (!handle) return 1;
  TLibrary& library = gLibrary;
  library.Init = reinterpret_cast<decltype(library.Init)>(dlsym(handle, "nf_init"));
  library.Free = reinterpret_cast<decltype(library.Free)>(dlsym(handle, "nf_free"));
  library.PollOnce = reinterpret_cast<decltype(library.PollOnce)>(dlsym(handle, "brimletnf_pollOnce"));
  library.AddFlow = reinterpret_cast<decltype(library.AddFlow)>(dlsym(handle, "nf_addFlowCtl"));
  library.BindTcpFlow = reinterpret_cast<decltype(library.BindTcpFlow)>(dlsym(handle, "nf_setTCPFlowCtl"));
  if (!library.Init || !library.Free || !library.PollOnce || !library.AddFlow || !library.BindTcpFlow) return 1;

  int ready[2];
  int command[2];
  int churnReady[2];
  if (pipe(ready) != 0 || pipe(command) != 0 || pipe(churnReady) != 0) return 1;
  std::vector<pid_t> holders;
  for (int i = 0; i < kProcesses; ++i)
    holders.push_back(i + 1 < kProcesses ? StartHolder(ready[1], -1) : StartHolder(churnReady[1], command[0]));
  for (int i = 0; i < kProcesses; ++i) {
    char byte;
    if (read(i + 1 < kProcesses ? ready[0] : churnReady[0], &byte, 1) != 1) return 1;
  }
  TNfEventHandler handler{};
  handler.TcpConnected = OnConnected;
  library.Init("Brimlet", &handler);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // every socket mapped and bound

  benchmark::RegisterBenchmark("NetFilterPoll/200x20sockets", BM_PollOf4000Sockets)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(15)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("NetFilterPoll/200x20sockets+1new", BM_PollWithANewConnection,
                               TChurn{command[1], churnReady[0]})
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(15)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("KernelDumpAlone/200x20sockets", BM_KernelDumpAlone)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(15)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  library.Free();
  for (pid_t pid : holders) kill(pid, SIGKILL);
  for (pid_t pid : holders) waitpid(pid, nullptr, 0);
  return 0;
}
