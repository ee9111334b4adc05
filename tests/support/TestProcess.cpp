/*
 * Starts, signals and reaps child processes, and uses them to run a virtual X server and to
 * compile locales. Waiting polls without blocking and stores the exit result once; later waits
 * return it, and the destructor takes it as the sign that nothing is left to kill. The X server
 * reports its display number through a pipe whose write end it inherits.
 */
#include "TestProcess.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                             const std::filesystem::path& outputFile, int inheritedFd) {
  // An inherited entry is dropped when extraEnv names it, and the second loop adds the non-empty
  // replacements. With LANG=C inherited, {LANG, "de"} gives LANG=de and {LANG, ""} leaves no LANG.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!extraEnv.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : extraEnv)
    if (!value.empty()) env.push_back(name + "=" + value);
  std::vector<char*> argvPtrs, envPtrs;
  for (const auto& a : argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envPtrs.push_back(const_cast<char*>(e.c_str()));
  argvPtrs.push_back(nullptr);
  envPtrs.push_back(nullptr);
  const std::string output = outputFile.empty() ? "/dev/null" : outputFile.string();

  // The strings and pointer arrays are ready before the fork, since allocating in the child of a
  // multi-threaded process can deadlock.
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    // Changes the child's descriptor flags only; the parent's descriptor stays close-on-exec for
    // other children.
    if (inheritedFd >= 0) fcntl(inheritedFd, F_SETFD, 0);
    // In a process group of its own the child does not get signals meant for the test's group,
    // such as Ctrl+C in a terminal.
    setpgid(0, 0);
    execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
}

TChildProcess::~TChildProcess() {
  // Once FStatus is set the child has been reaped and its process id may be reused, so it must not
  // be signalled.
  if (FPid > 0 && !FStatus) {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
}

void TChildProcess::Signal(int signal) const { kill(FPid, signal); }

// A zero time-out still checks once, which makes it a test for whether the child has ended.
std::optional<int> TChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FStatus) {
    int status = 0;
    const pid_t rc = waitpid(FPid, &status, WNOHANG);
    if (rc == FPid) {
      // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return FStatus;
}

TXvfb::TXvfb(const std::vector<std::string>& screens) {
  const std::filesystem::path xvfb = "/usr/bin/Xvfb";
  if (!std::filesystem::exists(xvfb)) throw std::runtime_error("Xvfb is missing: install the Debian package xvfb");
  // With -displayfd the server claims a free number itself and writes it once it accepts clients, so
  // parallel tests cannot pick the same one.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{xvfb.string(), "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp"};
  for (size_t i = 0; i < screens.size(); ++i) argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
  FServer.emplace(argv, std::map<std::string, std::string>{}, std::filesystem::path{}, ready[1]);
  // With the parent's write end closed, a server that dies early shows up as end of file instead
  // of using up the time-out.
  close(ready[1]);
  std::string number;
  pollfd fd{ready[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The number may arrive in pieces, and only the newline proves it complete: "99" and a newline
  // become ":99".
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended
    number.append(buffer, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    FServer.reset();
    throw std::runtime_error("Xvfb did not start");
  }
  FDisplay = ":" + number.substr(0, number.find('\n'));
}

TXvfb::~TXvfb() {
  if (FServer) {
    // SIGTERM lets the server remove its lock file and socket. If it is still running after five
    // seconds, the FServer member's destructor kills it.
    FServer->Signal(SIGTERM);
    FServer->Wait(std::chrono::seconds(5));
  }
}

void CompileLocale(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path output = folder / (name + ".UTF-8");
  TChildProcess localedef({"/usr/bin/localedef", "-i", name, "-f", "UTF-8", output.string()});
  (void)localedef.Wait(std::chrono::seconds(60));
  // Judged by the folder and not by the exit code, because localedef can exit non-zero over mere
  // warnings.
  ASSERT_TRUE(std::filesystem::is_directory(output)) << "localedef could not build " << name
                                                      << ": install libc-bin and locales";
}
