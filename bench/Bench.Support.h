#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// Runs a program from an argument vector (no shell) and waits; throws std::runtime_error naming it
// when it cannot start or ends with an error (the namespace set-ups need root and iproute2).
void RunCommand(const std::vector<std::string>& argv);
// The same with its output thrown away; its exit status, -1 when it did not start or end normally.
int RunQuietly(const std::vector<std::string>& argv);

// Moves the calling process into a network namespace of its own with loopback up, so that the
// connection tables it reads hold only its own sockets; false without the rights (not root).
bool EnterOwnNetNs();

// count veth pairs between two network namespaces of this program's own, near ends v<i> and far ends
// p<i> (with 198.18.<i>.1/24 and .2/24 when addressed), and a temporary folder; the calling thread
// joins the near namespace. Both namespaces and the folder go on destruction. Needs root.
class TVethWorld final {
public:
  TVethWorld(const std::string& prefix, int count, bool addressed);
  ~TVethWorld();
  TVethWorld(const TVethWorld&) = delete;
  TVethWorld& operator=(const TVethWorld&) = delete;

  [[nodiscard]] const std::string& Near() const { return FNear; }
  [[nodiscard]] const std::string& Far() const { return FFar; }
  [[nodiscard]] const std::string& Folder() const { return FFolder; }

  static constexpr const char* kIp = "/usr/sbin/ip";

private:
  std::string FNear;
  std::string FFar;
  std::string FFolder;
};

// "ss -tanp" listing the same sockets, the yardstick of the connection table benchmarks.
void BM_SsTanp(benchmark::State& state);

// Prints as usual and keeps each benchmark's median real time, by function name.
class TMedianReporter final : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override;
  std::map<std::string, double> Medians;
};
