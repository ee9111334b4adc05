/*
 * Checks how command line switches decide on a normal start, and that background mode is undone
 * for the whole process. The switch tests are a plain table. The other test compares nice values
 * of single threads, since Linux keeps one for each thread.
 */
#include "GUI.Program.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

struct TSwitchCase {
  const char* Name;
  std::vector<std::string> Args;
  bool HasInstall;
  bool StartsNormally;
};

TEST(GUIProgramTest, SwitchTable) {
  const TSwitchCase cases[] = {
      // name                      arguments (0 is the program)             install start
      {"dash", {"brimlet", "-install"}, true, false},
      {"slash", {"brimlet", "/install"}, true, false},
      {"capitals", {"brimlet", "-Install"}, false, true},
      {"trailing letters", {"brimlet", "-installx"}, false, true},
      {"no switch character", {"brimlet", "install"}, false, true},
      {"double dash", {"brimlet", "--install"}, false, true},
      {"program path never tested", {"-install"}, false, true},
      {"uninstall", {"brimlet", "/uninstall"}, false, false},
      {"install with uninstall", {"brimlet", "-uninstall", "-install"}, true, false},
      {"auto with install", {"brimlet", "-auto", "/install"}, true, false},
      {"auto alone", {"brimlet", "-auto"}, false, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(HasSwitch(row.Args, "install"), row.HasInstall);
    EXPECT_EQ(MaintenanceAllowsStart(row.Args), row.StartsNormally);
  }
  EXPECT_TRUE(HasSwitch({"brimlet", "/auto"}, "auto"));
}

TEST(GUIProgramTest, BackgroundModeIsLeftByEveryThreadStartedMeanwhile) {
  const auto niceOf = [](pid_t tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); };
  // Taken before the mode changes, since the test process may itself run with a nice value other
  // than 0.
  const int before = niceOf(gettid());
  EnterBackgroundMode();
  std::atomic<pid_t> workerTid{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {  // like the election thread, started during the start-up
    workerTid = gettid();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (workerTid == 0) std::this_thread::yield();
  // Lowering a nice value again normally needs privileges, so 19 is expected only as root. The
  // return to the old value is checked for every user.
  if (geteuid() == 0) {
    EXPECT_EQ(niceOf(gettid()), 19);
    EXPECT_EQ(niceOf(workerTid), 19);
  }
  LeaveBackgroundMode();
  EXPECT_EQ(niceOf(gettid()), before);
  EXPECT_EQ(niceOf(workerTid), before);
  // The worker is released only after the last reading, because its thread id must still exist for
  // getpriority. The checks above don't return early, so join is reached.
  done = true;
  worker.join();
}

}  // namespace
