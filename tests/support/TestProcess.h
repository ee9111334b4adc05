#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A child process started from an argument vector (no shell), killed on destruction if still running.
// extraEnv adds or replaces variables; an empty value removes the variable. inheritedFd, when not -1,
// stays open in the child under its number even if it is close-on-exec here.
class TChildProcess final {
public:
  TChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
                const std::filesystem::path& outputFile = {}, int inheritedFd = -1);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return FPid; }
  void Signal(int signal) const;
  // Exit code (or 128 + signal) once the child ended within the time-out, else nullopt.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
};

// An Xvfb server on a display number it picked itself, ready when the constructor returns; stopped on
// destruction. One X screen per entry of `screens` ("WIDTHxHEIGHTxDEPTH").
// Throws std::runtime_error naming the package when Xvfb is missing or does not come up.
class TXvfb final {
public:
  explicit TXvfb(const std::vector<std::string>& screens = {"1280x800x24"});
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  [[nodiscard]] const std::string& Display() const { return FDisplay; }

private:
  std::string FDisplay;
  std::optional<TChildProcess> FServer;
};

// Compiles a locale from the system's sources into folder (for LOCPATH), as folder/NAME.UTF-8; the
// image has only C. A failure is a test failure naming the packages.
void CompileLocale(const std::filesystem::path& folder, const std::string& name);
