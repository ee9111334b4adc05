#include "Core.MultiSync.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestNetNs.h"

namespace {

using namespace std::chrono;

// One contestant in a process of its own: it reports 'P' on its status pipe when it becomes
// primary and 'E' when it ended cleanly after its control pipe was closed.
class TContestant final {
public:
  TContestant() {
    int control[2];
    int status[2];
    if (pipe(control) != 0 || pipe(status) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) RunChild(control[0], status[1]);
    close(control[0]);
    close(status[1]);
    FControl = control[1];
    FStatus = status[0];
  }
  ~TContestant() {
    if (FControl >= 0) close(FControl);
    close(FStatus);
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  TContestant(const TContestant&) = delete;
  TContestant& operator=(const TContestant&) = delete;

  // The next report within the time-out, or nothing.
  std::optional<char> NextReport(milliseconds timeout) {
    pollfd fd{FStatus, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char report = 0;
    if (read(FStatus, &report, 1) != 1) return std::nullopt;
    return report;
  }
  void Kill() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  void AskToEnd() {
    close(FControl);
    FControl = -1;
  }

private:
  [[noreturn]] static void RunChild(int control, int status) {
    // Keep only our two pipe ends: an inherited write end would hide the parent's close from us,
    // or another contestant's from it.
    control = fcntl(control, F_DUPFD, 1000);
    status = fcntl(status, F_DUPFD, 1000);
    close_range(3, 999, 0);
    {
      TMultiSync sync;
      for (;;) {
        if (sync.Primary()) {
          [[maybe_unused]] const auto n = write(status, "P", 1);
          break;
        }
        pollfd fd{control, POLLIN, 0};
        if (poll(&fd, 1, 10) > 0) break;  // the parent closed the control pipe
      }
      pollfd fd{control, POLLIN, 0};
      poll(&fd, 1, -1);
    }
    [[maybe_unused]] const auto n = write(status, "E", 1);
    _exit(0);
  }

  pid_t FPid = -1;
  int FControl = -1;
  int FStatus = -1;
};

TEST(TMultiSyncTest, ExactlyOneProcessIsPrimaryAndAKilledPrimaryHandsOver) {
  const TEnterNetNs isolated;  // the lock's name is per network namespace
  TContestant first;
  ASSERT_EQ(first.NextReport(seconds(5)), 'P');
  TContestant second;
  EXPECT_EQ(second.NextReport(milliseconds(500)), std::nullopt);

  const auto killed = steady_clock::now();
  first.Kill();
  ASSERT_EQ(second.NextReport(seconds(5)), 'P');
  EXPECT_LT(steady_clock::now() - killed, seconds(1));  // woken by the kernel, not by a retry timer
}

TEST(TMultiSyncTest, AWaitingInstanceEndsAtOnceWithoutEverBeingPrimary) {
  const TEnterNetNs isolated;
  TContestant primary;
  ASSERT_EQ(primary.NextReport(seconds(5)), 'P');
  TContestant waiting;
  EXPECT_EQ(waiting.NextReport(milliseconds(200)), std::nullopt);
  waiting.AskToEnd();
  EXPECT_EQ(waiting.NextReport(seconds(1)), 'E');

  primary.AskToEnd();
  EXPECT_EQ(primary.NextReport(seconds(1)), 'E');
}

TEST(TMultiSyncTest, AReleasedLockGoesToTheNextInstanceInTheSameProcess) {
  const TEnterNetNs isolated;
  auto first = std::make_unique<TMultiSync>();
  while (!first->Primary()) std::this_thread::sleep_for(milliseconds(5));
  TMultiSync second;
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(second.Primary());
  first.reset();
  const auto deadline = steady_clock::now() + seconds(2);
  while (!second.Primary() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(second.Primary());
}

// Runs an election in a child process whose eventfd calls the kernel refuses (a seccomp filter),
// so the election's first system call fails inside its thread; returns what the child saw.
std::string FailedElection() {
  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(report[0]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_eventfd2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(2);
    std::string seen;
    {
      TMultiSync sync;
      const auto deadline = steady_clock::now() + seconds(2);
      while ((seen = sync.Error()).empty() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
      seen = (sync.Primary() ? "primary: " : "idle: ") + seen;
    }
    [[maybe_unused]] const auto n = write(report[1], seen.data(), seen.size());
    _exit(0);
  }
  close(report[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return seen;
}

TEST(TMultiSyncTest, AnElectionThatFailsKeepsItsReasonAndNeverBecomesPrimary) {
  const TEnterNetNs isolated;
  EXPECT_EQ(FailedElection(),
            "idle: Creating an event for the named lock 'Global\\TMultiSyncBrimlet' failed: Too many open files");
}

}  // namespace
