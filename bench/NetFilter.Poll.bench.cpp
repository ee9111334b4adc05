// One poll of the packet-filter library over 4,000 TCP sockets held by 200 processes, in a network
// namespace of its own (needs root). Prints the CPU time of the polling thread.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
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

// A child holding kConnectionsPerProcess established connections to itself until killed.
pid_t StartHolder(int ready) {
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
  pause();
  _exit(0);
}

struct TLibrary {
  int (*Init)(const char*, TNfEventHandler*) = nullptr;
  void (*Free)() = nullptr;
  int (*PollOnce)() = nullptr;
};

void BM_PollOf4000Sockets(benchmark::State& state, const TLibrary* library) {
  for (auto _ : state) benchmark::DoNotOptimize(library->PollOnce());
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
    std::fprintf(stderr, "needs root for a network namespace of its own\n");
    return 1;
  }
  void* handle = dlopen(BRIMLET_NETFILTER_LIBRARY, RTLD_NOW);
  if (!handle) return 1;
  TLibrary library;
  library.Init = reinterpret_cast<decltype(library.Init)>(dlsym(handle, "nf_init"));
  library.Free = reinterpret_cast<decltype(library.Free)>(dlsym(handle, "nf_free"));
  library.PollOnce = reinterpret_cast<decltype(library.PollOnce)>(dlsym(handle, "brimletnf_pollOnce"));
  if (!library.Init || !library.Free || !library.PollOnce) return 1;

  int ready[2];
  if (pipe(ready) != 0) return 1;
  std::vector<pid_t> holders;
  for (int i = 0; i < kProcesses; ++i) holders.push_back(StartHolder(ready[1]));
  for (int i = 0; i < kProcesses; ++i) {
    char byte;
    if (read(ready[0], &byte, 1) != 1) return 1;
  }
  TNfEventHandler handler{};
  library.Init("Brimlet", &handler);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // every socket mapped to its process

  benchmark::RegisterBenchmark("NetFilterPoll/200x20sockets", BM_PollOf4000Sockets, &library)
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
