// CPU used by per-application tracking during a 20 MB/s TCP transfer, side by side with nethogs
// watching the same transfer: two network namespaces joined by a veth pair, a paced sender in one,
// a receiver, nethogs and the whole program (offscreen, a new user's data folder, tracking
// applications) in the other. The library and collector also run in this process, so that their
// share shows. Needs root and nethogs. Prints every figure.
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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core.DB.h"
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

// The program as a new user starts it who chose to track applications; its output goes to log.
pid_t StartProgram(const std::filesystem::path& home, const std::filesystem::path& log) {
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('TrackMode', 1)");
  }
  FreeDB();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(out, 1);
  dup2(out, 2);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("HOME", home.c_str(), 1);
  execl(BRIMLET_PROGRAM, "brimlet", nullptr);
  _exit(127);
}

// The program's packet-filter library runs once its poll thread is there.
bool WaitForLibraryThread(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::string name;
      std::ifstream(task.path() / "comm") >> name;
      if (name == "brimlet-nf") return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// What the program booked to applications, from its database once it ended.
double BookedByProgram() {
  double booked = 0;
  try {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    TSQLiteStatement statement(db, "SELECT TOTAL(DATA_IN) FROM PROCESS_USAGE");
    if (db.Step()) booked = db.GetDouble(0);
    statement.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reading the program's database: %s\n", e.what());
  }
  FreeDB();
  return booked;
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
  char folder[] = "/tmp/brlbench.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::filesystem::path home = folder;
  setenv("HOME", folder, 1);  // the program's data and settings, and this process's view of them
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // Namespaces with TCP connection tables of their own, as large as the host's: other users' sockets
  // on a shared machine would otherwise be walked by every tracker's reads and counted here.
  std::string entries;
  std::ifstream("/proc/sys/net/ipv4/tcp_ehash_entries") >> entries;
  const std::string ownTable =
      "unshare -n sh -c 'sysctl -qw net.ipv4.tcp_child_ehash_entries=" + entries + " && ip netns add ";
  const bool made = Run(ownTable + kNsA + "'") && Run(ownTable + kNsB + "'") &&
                    Run("ip link add brlveth0 netns " + kNsA + " type veth peer name brlveth1 netns " + kNsB) &&
                    Run("ip -n " + kNsA + " addr add 198.18.0.1/24 dev brlveth0") &&
                    Run("ip -n " + kNsB + " addr add 198.18.0.2/24 dev brlveth1") &&
                    Run("ip -n " + kNsA + " link set brlveth0 up") && Run("ip -n " + kNsB + " link set brlveth1 up") &&
                    Run("ip -n " + kNsA + " link set lo up") && EnterNs(kNsA) && LoadNetFilterLibrary(BRIMLET_NETFILTER_LIBRARY);
  double ours = -1;
  double theirs = -1;
  double program = -1;
  if (made) {
    const pid_t brimlet = StartProgram(home, home / "brimlet.log");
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
    if (!WaitForLibraryThread(brimlet)) std::fprintf(stderr, "the program does not track applications\n");
    std::this_thread::sleep_for(1500ms);  // its first poll made
    const pid_t sender = Sender();
    std::this_thread::sleep_for(1500ms);  // connected, every tracker running
    const double ownStart = OwnCpuSeconds();
    const double hogsStart = CpuSecondsOf(nethogs);
    const double programStart = CpuSecondsOf(brimlet);
    const auto start = steady_clock::now();
    for (int second = 1; second <= kSeconds; ++second) {
      std::this_thread::sleep_until(start + seconds(second));
      collector.Update();
    }
    ours = OwnCpuSeconds() - ownStart;
    theirs = CpuSecondsOf(nethogs) - hogsStart;
    program = CpuSecondsOf(brimlet) - programStart;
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
    std::this_thread::sleep_for(2500ms);  // the program polled the end of the transfer
    kill(brimlet, SIGTERM);               // and saves what it booked on the way out
    int status = 0;
    waitpid(brimlet, &status, 0);
    for (pid_t pid : {nethogs, sender, receiver}) waitpid(pid, nullptr, 0);
    std::printf("transfer: %zu MB/s for %d s; booked to applications: %.1f MB here, %.1f MB by the program (exit %d)\n",
                kRate / 1'000'000, kSeconds, static_cast<double>(booked) / 1e6, BookedByProgram() / 1e6,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("CPU per second of transfer: whole program %.2f ms, nethogs %.2f ms (library + collector alone %.2f ms)\n",
                program * 1000 / kSeconds, theirs * 1000 / kSeconds, ours * 1000 / kSeconds);
  }
  Run("ip netns del " + kNsA + " 2> /dev/null");
  Run("ip netns del " + kNsB + " 2> /dev/null");
  std::filesystem::remove_all(home);
  return made ? 0 : 1;
}
