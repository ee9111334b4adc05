/*
 * Joins two fresh network namespaces by a veth pair and runs test code on threads placed inside a
 * namespace given by name. Commands run as child processes with a 30-second limit, their output
 * collected in a file. The pair records each namespace as it is created, so one list drives the
 * cleanup both after a failed setup and at the end of a test.
 */
#include "TestNetns.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestProcess.h"
#include "TestSupport.h"

namespace {

const std::string kIp = "/usr/sbin/ip";

// Runs in a destructor and in a catch block, where a second exception would terminate the process
// or hide the first one, so a failure is only recorded.
void DeleteNetns(const std::string& name) {
  try {
    RunCommand({kIp, "netns", "del", name});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

void Ip(const std::string& netns, std::vector<std::string> args) {
  args.insert(args.begin(), {kIp, "-n", netns});
  RunCommand(args);
}

void WaitUntilUp(const TVethPair::TEnd& end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RunCommand({kIp, "-n", end.Namespace, "-o", "link", "show", end.Interface}).find("state UP") ==
         std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(end.Interface + " in " + end.Namespace + " did not come up");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string RunCommand(const std::vector<std::string>& argv) {
  const TTempDir temp;
  const auto output = temp / "output";
  TChildProcess child(argv, {}, output);
  // A time-out yields nullopt, which also differs from 0 and is reported as a failure; the child's
  // destructor then kills the process.
  const auto status = child.Wait(std::chrono::seconds(30));
  std::string text = ReadFileText(output);
  if (status != 0) {
    std::string command;
    for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
    throw std::runtime_error("'" + command + "' failed: " + text);
  }
  return text;
}

std::thread StartInNetns(const std::string& name, std::function<void()> body) {
  // The name is copied, so the caller's string may go away while the thread runs.
  return std::thread([name, body = std::move(body)] {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // The thread never switches back: it ends after body, and other threads keep their own
    // namespace.
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "Cannot join network namespace " << name;
      if (fd >= 0) close(fd);
      return;
    }
    close(fd);
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "In network namespace " << name << ": " << e.what();
    }
  });
}

void RunInNetns(const std::string& name, std::function<void()> body) { StartInNetns(name, std::move(body)).join(); }

TVethPair::TVethPair() {
  static std::atomic<int> counter{0};
  // The process id separates parallel test processes and the counter separates pairs within one.
  // In process 4321 the first pair is brimlet-4321-1-a and brimlet-4321-1-b.
  const std::string prefix = "brimlet-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  FA = {prefix + "-a", "veth0", "10.199.0.1", "fd99::1", "02:00:00:00:00:0a"};
  FB = {prefix + "-b", "veth1", "10.199.0.2", "fd99::2", "02:00:00:00:00:0b"};
  try {
    for (const TEnd* end : {&FA, &FB}) {
      RunCommand({kIp, "netns", "add", end->Namespace});
      // Recorded only after the add succeeded, so cleanup does not try to delete a namespace that
      // was never made.
      FCreated.push_back(end->Namespace);
    }
    Ip(FA.Namespace, {"link", "add", FA.Interface, "address", FA.HWAddr, "type", "veth", "peer", "name",
                      FB.Interface, "address", FB.HWAddr, "netns", FB.Namespace});
    for (const auto& [self, peer] : {std::pair{&FA, &FB}, std::pair{&FB, &FA}}) {
      Ip(self->Namespace, {"link", "set", "lo", "up"});
      Ip(self->Namespace, {"addr", "add", self->IPv4 + "/24", "dev", self->Interface});
      Ip(self->Namespace, {"addr", "add", self->IPv6 + "/64", "dev", self->Interface, "nodad"});
      Ip(self->Namespace, {"link", "set", self->Interface, "up"});
      Ip(self->Namespace, {"route", "add", "default", "via", peer->IPv4});
      Ip(self->Namespace, {"-6", "route", "add", "default", "via", peer->IPv6});
    }
    // The kernel reports the carrier asynchronously; tests expect both ends to be up.
    for (const TEnd* end : {&FA, &FB}) WaitUntilUp(*end);
  } catch (...) {
    // The destructor does not run when the constructor throws, so a half-built pair is removed
    // here.
    for (const auto& name : FCreated) DeleteNetns(name);
    throw;
  }
}

TVethPair::~TVethPair() {
  for (const auto& name : FCreated) DeleteNetns(name);
}
