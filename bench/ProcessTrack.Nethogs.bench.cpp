// CPU used by per-application tracking during a 20 MB/s TCP transfer, side by side with nethogs
// watching the same transfer: two network namespaces joined by a veth pair, a paced sender in one,
// a receiver plus both trackers in the other. Needs root and nethogs. Prints both figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core.ProcessTrack.Collector.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr int kSeconds = 20;
constexpr size_t kRate = 20'000'000;  // bytes per second
const std::string kNsA = "brlbenchA" + std::to_string(getpid());
const std::string kNsB = "brlbenchB" + std::to_string(getpid());

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool EnterNs(const std::string& name) {
  const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

double CpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0;
  unsigned long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t Receiver() {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5201);
  inet_pton(AF_INET, "198.18.0.1", &address.sin_addr);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) _exit(1);
  const int fd = accept(listener, nullptr, nullptr);
  std::vector<char> buffer(1 << 16);
  while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
  }
  _exit(0);
}

pid_t Sender() {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!EnterNs(kNsB)) _exit(1);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5201);
  inet_pton(AF_INET, "198.18.0.1", &address.sin_addr);
  for (int attempt = 0; connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0; ++attempt) {
    if (attempt > 50) _exit(1);
    std::this_thread::sleep_for(100ms);
  }
  const std::vector<char> chunk(kRate / 100, 'x');  // every 10 ms
  const auto start = steady_clock::now();
  for (int slice = 0; slice < (kSeconds + 2) * 100; ++slice) {
    if (send(fd, chunk.data(), chunk.size(), 0) <= 0) _exit(1);
    std::this_thread::sleep_until(start + milliseconds(10 * (slice + 1)));
  }
  _exit(0);
}

}  // namespace

int main() {
  if (geteuid() != 0 || !Run("command -v nethogs > /dev/null")) {
    std::fprintf(stderr, "needs root and nethogs\n");
    return 1;
  }
  const bool made = Run("ip netns add " + kNsA) && Run("ip netns add " + kNsB) &&
                    Run("ip link add brlveth0 netns " + kNsA + " type veth peer name brlveth1 netns " + kNsB) &&
                    Run("ip -n " + kNsA + " addr add 198.18.0.1/24 dev brlveth0") &&
                    Run("ip -n " + kNsB + " addr add 198.18.0.2/24 dev brlveth1") &&
                    Run("ip -n " + kNsA + " link set brlveth0 up") && Run("ip -n " + kNsB + " link set brlveth1 up") &&
                    Run("ip -n " + kNsA + " link set lo up") && EnterNs(kNsA) && LoadNetFilterLibrary(BRIMLET_NETFILTER_LIBRARY);
  double ours = -1;
  double theirs = -1;
  if (made) {
    const pid_t receiver = Receiver();
    const pid_t nethogs = fork();
    if (nethogs == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/sbin/nethogs", "nethogs", "-t", "-d", "1", "brlveth0", nullptr);
      _exit(127);
    }
    TPlatformProcessCollector collector;
    const pid_t sender = Sender();
    std::this_thread::sleep_for(1500ms);  // connected, both trackers running
    const double ownStart = OwnCpuSeconds();
    const double hogsStart = CpuSecondsOf(nethogs);
    const auto start = steady_clock::now();
    for (int second = 1; second <= kSeconds; ++second) {
      std::this_thread::sleep_until(start + seconds(second));
      collector.Update();
    }
    ours = OwnCpuSeconds() - ownStart;
    theirs = CpuSecondsOf(nethogs) - hogsStart;
    int64_t booked = 0;
    {
      const TProcessTrackLock lock(ProcessTracker());
      for (const auto& [pid, process] : lock.Dict()) {
        int64_t in = 0;
        int64_t out = 0;
        process->GetPendingTraffic(in, out);
        booked += in;
      }
    }
    kill(nethogs, SIGTERM);
    kill(sender, SIGKILL);
    kill(receiver, SIGKILL);
    for (pid_t pid : {nethogs, sender, receiver}) waitpid(pid, nullptr, 0);
    std::printf("transfer: %zu MB/s for %d s; booked to applications: %.1f MB\n", kRate / 1'000'000, kSeconds,
                static_cast<double>(booked) / 1e6);
    std::printf("CPU per second of transfer: library + collector %.2f ms, nethogs %.2f ms\n", ours * 1000 / kSeconds,
                theirs * 1000 / kSeconds);
  }
  Run("ip netns del " + kNsA + " 2> /dev/null");
  Run("ip netns del " + kNsB + " 2> /dev/null");
  return made ? 0 : 1;
}
