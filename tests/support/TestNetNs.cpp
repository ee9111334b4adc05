/*
 * Builds throwaway network namespaces with the ip tool and runs test code inside them. Commands go
 * through one fork-and-exec helper that turns an unsuccessful exit into an exception, while
 * threads switch namespace directly with setns or unshare. Membership belongs to a thread, so an
 * entering object must be destroyed on the thread that made it. The veth pair gets both namespaces
 * from its members, then creates the link, then addresses and routes, and last polls until both
 * ends are up.
 */
#include "TestNetNs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr const char* kIp = "/usr/sbin/ip";

// Captures standard output only; the child's error text goes to the test's own standard error. A
// failed exec ends as exit code 127 and so reaches the caller as the exception below.
std::string RunArgv(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The copy made by dup2 is not close-on-exec and survives execv, while both original pipe ends
    // close by themselves.
    dup2(output[1], STDOUT_FILENO);
    execv(ptrs[0], ptrs.data());
    _exit(127);
  }
  // Without this the parent would hold a write end itself, and read would never report the end of
  // the output.
  close(output[1]);
  std::string text;
  char buffer[4096];
  // Drain the pipe before waitpid: a child that prints more than the pipe holds blocks until
  // someone reads, and would never exit.
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    throw std::runtime_error("'" + command + "' failed (is iproute2 installed and are we root?)");
  }
  return text;
}

int OpenOrThrow(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("opening " + path + " failed: " + std::strerror(errno));
  return fd;
}

}  // namespace

std::string RunIp(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kIp};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunArgv(argv);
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

// Uses thread-self because namespaces differ per thread; /proc/self would name the main thread's
// namespace, the wrong one to return to.
TEnterNetNs::TEnterNetNs(const TNetNs& ns) : FOriginal(OpenOrThrow("/proc/thread-self/ns/net")) {
  const int target = OpenOrThrow("/run/netns/" + ns.Name());
  const int rc = setns(target, CLONE_NEWNET);
  close(target);
  if (rc != 0) {
    // No destructor runs for an object whose constructor throws, so the saved descriptor is closed
    // here.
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

std::thread StartInNetNs(const TNetNs& ns, std::function<void()> body) {
  // ns is captured by reference and must outlive the thread. An exception leaving a thread
  // function would terminate the process, hence the catch.
  return std::thread([&ns, body = std::move(body)] {
    try {
      const TEnterNetNs enter(ns);
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "In network namespace " << ns.Name() << ": " << e.what();
    }
  });
}

void RunInNetNs(const TNetNs& ns, std::function<void()> body) { StartInNetNs(ns, std::move(body)).join(); }

TVethPair::TVethPair() {
  // One command run in A creates both ends and puts the peer straight into B.
  FA.Ns.Ip({"link", "add", FA.Interface, "address", FA.HWAddr, "type", "veth", "peer", "name", FB.Interface,
            "address", FB.HWAddr, "netns", FB.Ns.Name()});
  for (const auto& [self, peer] : {std::pair{&FA, &FB}, std::pair{&FB, &FA}}) {
    self->Ns.Ip({"link", "set", "lo", "up"});
    self->Ns.Ip({"addr", "add", self->IPv4 + "/24", "dev", self->Interface});
    self->Ns.Ip({"addr", "add", self->IPv6 + "/64", "dev", self->Interface, "nodad"});
    self->Ns.Ip({"link", "set", self->Interface, "up"});
    self->Ns.Ip({"route", "add", "default", "via", peer->IPv4});
    self->Ns.Ip({"-6", "route", "add", "default", "via", peer->IPv6});
  }
  // The kernel reports the carrier asynchronously; tests expect both ends up.
  for (const TEnd* end : {&FA, &FB}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RunIp({"-n", end->Ns.Name(), "-o", "link", "show", end->Interface}).find("state UP") ==
           std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error(end->Interface + " in " + end->Ns.Name() + " did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The socket stays unconnected, so Linux does not report a port-unreachable answer as an error on
// a later send. A count of zero sends nothing.
void SendUdp(const std::string& ipv4, uint16_t port, size_t bytes, int count) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) throw std::runtime_error("not an IPv4 address: " + ipv4);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket failed: ") + std::strerror(errno));
  const std::string payload(bytes, 'x');
  for (int i = 0; i < count; ++i) {
    if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(bytes)) {
      // Keep the message before close, which may change errno.
      const std::string error = std::strerror(errno);
      close(fd);
      throw std::runtime_error("sending to " + ipv4 + " failed: " + error);
    }
  }
  close(fd);
}
