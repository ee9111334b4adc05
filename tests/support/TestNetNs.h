#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A named network namespace ("ip netns add"), removed with its interfaces on destruction.
// Needs root, as the test suite runs.
class TNetNs final {
public:
  TNetNs();
  ~TNetNs();
  TNetNs(const TNetNs&) = delete;
  TNetNs& operator=(const TNetNs&) = delete;

  [[nodiscard]] const std::string& Name() const { return FName; }
  // Runs "ip -n <name> args..."; throws std::runtime_error with the command when it fails.
  void Ip(const std::vector<std::string>& args) const;

private:
  std::string FName;
};

// Runs "ip args..." in the caller's namespace and returns what it printed; throws
// std::runtime_error when it fails.
std::string RunIp(const std::vector<std::string>& args);

// Moves the calling thread into a network namespace for the object's life, then back. Sockets
// made meanwhile stay in that namespace; processes forked meanwhile start in it.
class TEnterNetNs final {
public:
  explicit TEnterNetNs(const TNetNs& ns);
  TEnterNetNs();  // a fresh namespace of its own, gone when the last user leaves it
  ~TEnterNetNs();
  TEnterNetNs(const TEnterNetNs&) = delete;
  TEnterNetNs& operator=(const TEnterNetNs&) = delete;

private:
  int FOriginal;
};

// Sends count UDP datagrams of bytes each to ipv4:port from a socket of the calling thread's
// namespace. Nobody needs to listen; throws std::runtime_error when a send fails.
void SendUdp(const std::string& ipv4, uint16_t port, size_t bytes, int count);

// A thread that enters the namespace and runs body there. A failure to enter, or an exception from
// body, is recorded as a test failure.
[[nodiscard]] std::thread StartInNetNs(const TNetNs& ns, std::function<void()> body);
void RunInNetNs(const TNetNs& ns, std::function<void()> body);

// Two fresh namespaces joined by a veth pair: end A "veth0" with 10.199.0.1/24, fd99::1/64 and hardware
// address 02:00:00:00:00:0a, end B "veth1" with 10.199.0.2/24, fd99::2/64 and 02:00:00:00:00:0b;
// loopback up in both, both ends up when the constructor returns, and each side's default routes
// leading to the other end. Removed with the namespaces.
class TVethPair final {
public:
  struct TEnd {
    TNetNs Ns;
    std::string Interface;
    std::string IPv4;
    std::string IPv6;
    std::string HWAddr;
  };

  TVethPair();
  TVethPair(const TVethPair&) = delete;
  TVethPair& operator=(const TVethPair&) = delete;

  [[nodiscard]] const TEnd& A() const { return FA; }
  [[nodiscard]] const TEnd& B() const { return FB; }

private:
  TEnd FA{{}, "veth0", "10.199.0.1", "fd99::1", "02:00:00:00:00:0a"};
  TEnd FB{{}, "veth1", "10.199.0.2", "fd99::2", "02:00:00:00:00:0b"};
};
