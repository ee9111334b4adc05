#include "Bench.Support.h"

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
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (isQuiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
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
  return unshare(CLONE_NEWNET) == 0 && RunQuietly({"/usr/sbin/ip", "link", "set", "lo", "up"}) == 0;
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
