#pragma once

#include <string>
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

// Runs "ip args..." in the caller's namespace; throws std::runtime_error when it fails.
void RunIp(const std::vector<std::string>& args);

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
