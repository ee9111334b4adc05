#include "TestNetNs.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kIp = "/usr/sbin/ip";

void RunArgv(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv(ptrs[0], ptrs.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    throw std::runtime_error("'" + command + "' failed (is iproute2 installed and are we root?)");
  }
}

int OpenOrThrow(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("opening " + path + " failed: " + std::strerror(errno));
  return fd;
}

}  // namespace

void RunIp(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kIp};
  argv.insert(argv.end(), args.begin(), args.end());
  RunArgv(argv);
}

TNetNs::TNetNs() {
  static std::atomic<int> counter{0};
  FName = "brimlet-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  RunIp({"netns", "add", FName});
}

TNetNs::~TNetNs() {
  try {
    RunIp({"netns", "delete", FName});
  } catch (const std::exception&) {
    // Nothing sensible to do in a destructor; the name is unique per process anyway.
  }
}

void TNetNs::Ip(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"-n", FName};
  all.insert(all.end(), args.begin(), args.end());
  RunIp(all);
}

TEnterNetNs::TEnterNetNs(const TNetNs& ns) : FOriginal(OpenOrThrow("/proc/thread-self/ns/net")) {
  const int target = OpenOrThrow("/run/netns/" + ns.Name());
  const int rc = setns(target, CLONE_NEWNET);
  close(target);
  if (rc != 0) {
    close(FOriginal);
    throw std::runtime_error("entering network namespace " + ns.Name() + " failed: " + std::strerror(errno));
  }
}

TEnterNetNs::TEnterNetNs() : FOriginal(OpenOrThrow("/proc/thread-self/ns/net")) {
  if (unshare(CLONE_NEWNET) != 0) {
    close(FOriginal);
    throw std::runtime_error(std::string("making a network namespace failed: ") + std::strerror(errno));
  }
}

TEnterNetNs::~TEnterNetNs() {
  setns(FOriginal, CLONE_NEWNET);
  close(FOriginal);
}
