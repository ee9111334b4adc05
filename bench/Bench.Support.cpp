/*
 * Starts programs with posix_spawn, waits for them, and builds on that to set up and tear down
 * network namespaces through the ip tool. One wrapper turns a bad exit status into an exception,
 * which ends a set-up at its first failing step; the other hands the status back. The world's
 * constructor creates two namespaces, links them pair by pair and joins the near one last, and its
 * destructor deletes them along with the folder.
 */
#include "Bench.Support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The exit status of the program, -1 when it did not start or end normally.
int Spawn(const std::vector<std::string>& argv, bool isQuiet) {
  // The pointers borrow the strings' buffers, so argv has to outlive the spawn; the list ends with
  // the null that exec expects.
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (isQuiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  // posix_spawn returns an error number, 0 for success, and only then is there a child to wait
  // for. A child killed by a signal fails WIFEXITED and so gives -1.
  const bool isRun = posix_spawn(&pid, ptrs[0], &actions, nullptr, ptrs.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  posix_spawn_file_actions_destroy(&actions);
  return isRun ? WEXITSTATUS(status) : -1;
}

}  // namespace

void RunCommand(const std::vector<std::string>& argv) {
  if (Spawn(argv, false) != 0)
    throw std::runtime_error("'" + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") +
                             " ...' failed (root and iproute2 are needed)");
}

int RunQuietly(const std::vector<std::string>& argv) { return Spawn(argv, true); }

bool EnterOwnNetNs() {
  // A new network namespace starts with its loopback down.
  return unshare(CLONE_NEWNET) == 0 && RunQuietly({"/usr/sbin/ip", "link", "set", "lo", "up"}) == 0;
}

TVethWorld::TVethWorld(const std::string& prefix, int count, bool addressed)
    : FNear(prefix + "-" + std::to_string(getpid())), FFar(FNear + "-far") {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char folder[] = "/tmp/brimlet-bench-XXXXXX";
  if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
  FFolder = folder;
  RunCommand({kIp, "netns", "add", FNear});
  RunCommand({kIp, "netns", "add", FFar});
  for (int i = 0; i < count; ++i) {
    const std::string near = "v" + std::to_string(i);
    const std::string far = "p" + std::to_string(i);
    RunCommand({kIp, "-n", FNear, "link", "add", near, "type", "veth", "peer", "name", far, "netns", FFar});
    if (addressed) {
      const std::string subnet = "198.18." + std::to_string(i);
      RunCommand({kIp, "-n", FNear, "addr", "add", subnet + ".1/24", "dev", near});
      RunCommand({kIp, "-n", FFar, "addr", "add", subnet + ".2/24", "dev", far});
    }
    RunCommand({kIp, "-n", FNear, "link", "set", near, "up"});
    RunCommand({kIp, "-n", FFar, "link", "set", far, "up"});
  }
  // setns moves only the calling thread; threads it starts later inherit the namespace. Membership
  // does not depend on the descriptor, which can be closed afterwards.
  const int fd = open(("/run/netns/" + FNear).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot join " + FNear);
  close(fd);
}

TVethWorld::~TVethWorld() {
  // The catch sits inside the loop, so a failure on the first name still lets the second be
  // deleted and no exception leaves the destructor.
  for (const auto& name : {FNear, FFar}) {
    try {
      RunCommand({kIp, "netns", "delete", name});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(FFolder, ec);
}

void BM_SsTanp(benchmark::State& state) {
  for (auto _ : state)
    if (RunQuietly({"/usr/bin/ss", "-tanp"}) != 0) state.SkipWithError("ss -tanp failed");
}

void TMedianReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& run : runs)
    if (run.aggregate_name == "median") Medians[run.run_name.function_name] = run.GetAdjustedRealTime();
  ConsoleReporter::ReportRuns(runs);
}
