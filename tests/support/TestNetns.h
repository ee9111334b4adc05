#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs a command from an argument vector (absolute path, no shell) and returns what it printed;
// throws std::runtime_error with the command and its output when it fails.
std::string RunCommand(const std::vector<std::string>& argv);

// A thread that joins the named network namespace (/run/netns/<name>) and then runs body there.
// A failure to join, or an exception from body, is recorded as a test failure.
[[nodiscard]] std::thread StartInNetns(const std::string& name, std::function<void()> body);
void RunInNetns(const std::string& name, std::function<void()> body);

// Two fresh network namespaces joined by a veth pair: end A "veth0" with 10.199.0.1/24, fd99::1/64 and
// hardware address 02:00:00:00:00:0a, end B "veth1" with 10.199.0.2/24, fd99::2/64 and
// 02:00:00:00:00:0b; loopback up in both, and each side's default routes lead to the other end. Both
// namespaces (and so the pair) are removed on destruction, also when a test fails. Needs root and
// iproute2; throws std::runtime_error naming what failed otherwise.
class TVethPair final {
public:
  struct TEnd {
    std::string Namespace;
    std::string Interface;
    std::string IPv4;
    std::string IPv6;
    std::string HWAddr;
  };

  TVethPair();
  ~TVethPair();
  TVethPair(const TVethPair&) = delete;
  TVethPair& operator=(const TVethPair&) = delete;

  [[nodiscard]] const TEnd& A() const { return FA; }
  [[nodiscard]] const TEnd& B() const { return FB; }

private:
  TEnd FA;
  TEnd FB;
  std::vector<std::string> FCreated;
};
