#include "Core.Install.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Core.NamedMutex.h"

namespace {

using namespace std::chrono_literals;

// What the fake library's registration functions saw.
int gCalls = 0;
std::string gLastName;
int gStatus = 0;

// Stands in for both registering and unregistering, so gCalls counts either one. It returns the
// status the current row asks for.
int Register(const char* name) {
  ++gCalls;
  gLastName = name;
  return gStatus;
}

TEST(TNetFilterTest, InstallAndUninstallRegisterOnlyWhatTheLibraryOffers) {
  TNetFilterApi missing;
  TNetFilterApi bare;  // loaded, but from a library without the registration functions
  bare.Loaded = true;
  TNetFilterApi complete = bare;
  complete.nf_registerDriver = Register;
  complete.nf_unRegisterDriver = Register;
  TNetFilterApi registerOnly = bare;
  registerOnly.nf_registerDriver = Register;

  struct TCase {
    const char* Name;
    const TNetFilterApi* Api;
    bool Install;
    int Status;
    std::optional<std::string> Message;
    int Calls;
  };
  // The installed row sets status 5 yet expects no message and no call: Install must return before
  // it reaches the library, or the 5 would show up as an error. A missing function is an error for
  // Install but not for Uninstall.
  const TCase cases[] = {
      // name                    library        install status message                                           calls
      {"install, no library", &missing, true, 0,
       "Install driver error: the packet-filter library libbrimletnf.so could not be loaded", 0},
      {"install, no function", &bare, true, 0,
       "Install driver error: the packet-filter library libbrimletnf.so has no nf_registerDriver", 0},
      {"install, installed", &complete, true, 5, std::nullopt, 0},
      {"install, registers", &registerOnly, true, 0, std::nullopt, 1},
      {"install, refused", &registerOnly, true, 5, "Install driver error: 5", 1},
      {"uninstall, no library", &missing, false, 0, std::nullopt, 0},
      {"uninstall, no function", &registerOnly, false, 0, std::nullopt, 0},
      {"uninstall, unregisters", &complete, false, 0, std::nullopt, 1},
      {"uninstall, refused", &complete, false, -3, "Uninstall driver error: -3", 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    gCalls = 0;
    // Cleared for each row, so the name check below can't pass on a name left by an earlier row.
    gLastName.clear();
    gStatus = row.Status;
    EXPECT_EQ(row.Install ? TNetFilter::Install(*row.Api) : TNetFilter::Uninstall(*row.Api), row.Message);
    EXPECT_EQ(gCalls, row.Calls);
    if (row.Calls > 0) {
      EXPECT_EQ(gLastName, "Brimlet");
    }
  }
  // The two tables differ only in nf_unRegisterDriver, so that function decides whether the driver
  // counts as installed.
  EXPECT_TRUE(TNetFilter::IsInstalled(complete));
  EXPECT_FALSE(TNetFilter::IsInstalled(registerOnly));
}

// Whether some owner holds the lock; a probe that wins it lets it go at once.
bool IsHeld(const std::string& name) {
  TNamedMutex probe(name);
  return !probe.TryLock();
}

// Polls every 20 ms until some owner holds the lock, and gives up once the timeout has passed. A
// probe that finds the lock free holds it for a moment itself, so the real owner has to keep
// trying.
bool HeldWithin(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!IsHeld(name)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The process ID keeps test runs that go on at the same time from meeting on one system-wide name.
std::string UniqueName(const char* what) { return std::string("BRLTEST-") + what + "-" + std::to_string(getpid()); }

TEST(TInstallMutexTest, ASecondInstanceInTheProcessSucceedsAndKeepsTheSignalWhenTheFirstEnds) {
  const std::string name = UniqueName("process");
  auto first = std::make_unique<TInstallMutex>(name);
  auto second = std::make_unique<TInstallMutex>(name);
  for (const std::string& lock : {name, "Global\\" + name}) EXPECT_TRUE(IsHeld(lock)) << lock;
  first.reset();
  for (const std::string& lock : {name, "Global\\" + name}) EXPECT_TRUE(HeldWithin(lock, 5s)) << lock;
  second.reset();
  // No waiting here: the destructor must have let both locks go by the time it returns.
  for (const std::string& lock : {name, "Global\\" + name}) EXPECT_FALSE(IsHeld(lock)) << lock;
  EXPECT_NO_THROW(TInstallMutex(std::string(200, 'x')));  // too long for the system: no signal, no error
}

TEST(TInstallMutexTest, AnInstanceInAnotherProcessSucceedsAndTakesOverWhenTheFirstIsKilled) {
  // Built before the fork, so parent and child use the same name although their process IDs
  // differ.
  const std::string name = UniqueName("processes");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const TInstallMutex mutex(name);
    // The byte tells the parent that the child's mutex exists. Without it the parent could create
    // its own first, and no takeover would be tested.
    [[maybe_unused]] const auto n = write(ready[1], "x", 1);
    pause();  // until killed
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  {
    const TInstallMutex mutex(name);
    // SIGKILL runs no destructors, so the child can't release its locks itself; the parent's
    // instance has to gain them from a dead owner.
    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child proves it is gone before the locks are probed, so a held lock can only
    // belong to the parent's instance.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const std::string& lock : {name, "Global\\" + name}) EXPECT_TRUE(HeldWithin(lock, 5s)) << lock;
  }
  for (const std::string& lock : {name, "Global\\" + name}) EXPECT_FALSE(IsHeld(lock)) << lock;
}

}  // namespace
