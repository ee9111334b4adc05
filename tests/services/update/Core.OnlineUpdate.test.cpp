/*
 * Tests the update check in three layers: the version comparison alone, one blocking check against
 * a local HTTP server, and the checker object that runs checks in the background and reports
 * through OnResult. The fixture's server answers with whatever body and status the test stored
 * last and keeps the request target for inspection. Those fields are shared with the server's
 * thread and guarded by one mutex. Background results are counted in atomics that the tests poll.
 */
#include "Core.OnlineUpdate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestHttpServer.h"

namespace {

using namespace std::chrono_literals;

TEST(IsNewerVersionTest, ComparesTrimmedCaseInsensitiveAndDottedNumbers) {
  struct TRow {
    const char* Remote;
    const char* Local;
    bool Newer;
  };
  // Dotted numbers are compared part by part, so 1.10 beats 1.9 because 10 is more than 9. In the
  // last row the empty middle part means the text is not dotted numbers, so being different is
  // enough to count as newer.
  const TRow rows[] = {
      {"1.2.3", "1.2.3", false},      // equal
      {"1.2.3\n", "1.2.3", false},    // trailing line break
      {" 1.2.3 \r\n", "1.2.3", false},// surrounding blanks
      {"V1.2b", "v1.2B", false},      // letter case only
      {"1.2.4", "1.2.3", true},       // higher
      {"1.10", "1.9", true},          // numbers, not text
      {"1.2.2", "1.2.3", false},      // lower is no update
      {"1.2", "1.2.0", false},        // missing parts are zeros
      {"2.0-beta", "1.9", true},      // not dotted numbers: any difference counts
      {"1..2", "1.2", true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Remote) + " vs " + row.Local);
    EXPECT_EQ(IsNewerVersion(row.Remote, row.Local), row.Newer);
  }
}

class TOnlineUpdateTest : public ::testing::Test {
protected:
  // Guards the three fields below, which the handler uses on the server's thread.
  std::mutex FLock;
  std::string FBody = "1.0.0";
  int FStatus = 200;
  std::string FLastTarget;

  // Declared last so that the fields its handler uses exist before the server thread starts, and
  // so that the thread is joined before they are destroyed.
  TTestHttpServer FServer{[this](const TTestHttpRequest& request) {
    std::lock_guard lock(FLock);
    FLastTarget = request.Target;
    return TTestHttpServer::Reply(FStatus, FBody);
  }};

  // The inner block releases the mutex before the check starts. The check blocks until the server
  // replies, and the handler needs the same mutex to build that reply.
  TUpdateCheck Run(const std::string& body, int status = 200) {
    {
      std::lock_guard lock(FLock);
      FBody = body;
      FStatus = status;
    }
    return RunUpdateCheck(FServer.Url("/version.txt"), "1.0.0");
  }
};

TEST_F(TOnlineUpdateTest, RemoteRepliesGiveTheirResults) {
  struct TRow {
    const char* Name;
    std::string Body;
    int Status;
    TUpdateResult Result;
    std::string Shown;
  };
  // The status outranks the body: 1.2.0 sent with 404 is unreadable. A body of blanks trims to
  // nothing and is unreadable too. The page is not dotted numbers and so counts as an update; its
  // shown text is cut to 64 characters, 15 of tags plus 49 of x.
  const TRow rows[] = {
      {"equal", "1.0.0", 200, TUpdateResult::urUpToDate, "1.0.0"},
      {"equal but case and newline", "1.0.0\r\n", 200, TUpdateResult::urUpToDate, "1.0.0"},
      {"higher", "1.2.0\n", 200, TUpdateResult::urUpdateFound, "1.2.0"},
      {"lower", "0.9.9", 200, TUpdateResult::urUpToDate, "0.9.9"},
      {"not found", "1.2.0", 404, TUpdateResult::urRemoteUnreadable, ""},
      {"empty", " \n", 200, TUpdateResult::urRemoteUnreadable, ""},
      {"html body shown as its text, capped", "<html><body><b>" + std::string(100, 'x') + "</b></body></html>", 200,
       TUpdateResult::urUpdateFound, "<html><body><b>" + std::string(49, 'x')},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TUpdateCheck check = Run(row.Body, row.Status);
    EXPECT_EQ(check.Result, row.Result) << check.Error;
    EXPECT_EQ(check.RemoteVersion, row.Shown);
    EXPECT_EQ(check.LocalVersion, "1.0.0");
  }
}

TEST_F(TOnlineUpdateTest, RequestCarriesTheVersionAndARandomNumber) {
  (void)Run("1.0.0");
  std::lock_guard lock(FLock);
  const std::string prefix = "/version.txt?ver=1.0.0&random=";
  ASSERT_TRUE(FLastTarget.starts_with(prefix)) << FLastTarget;
  const std::string random = FLastTarget.substr(prefix.size());
  // Needed beside the digit check, because all_of is true for an empty string.
  EXPECT_FALSE(random.empty());
  EXPECT_TRUE(std::ranges::all_of(random, [](char c) { return c >= '0' && c <= '9'; })) << FLastTarget;
}

TEST_F(TOnlineUpdateTest, OversizedBodyIsUnreadable) {
  // The body is all digits and would pass as a version number, so only its 200 KiB can make it
  // unreadable.
  const TUpdateCheck check = Run(std::string(200 * 1024, '1'));
  EXPECT_EQ(check.Result, TUpdateResult::urRemoteUnreadable);
  EXPECT_EQ(check.Error, "The version file is larger than 64 KiB");
}

TEST(OnlineUpdateSourceTest, NoAddressMeansNoSourceAndNoLocalVersionIsReported) {
  EXPECT_EQ(RunUpdateCheck("", "1.0").Result, TUpdateResult::urNoSource);
  // An empty local version is reported as such, not as a remote that could not be read.
  EXPECT_EQ(RunUpdateCheck("http://127.0.0.1:9/v", "").Result, TUpdateResult::urLocalUnreadable);
}

TEST_F(TOnlineUpdateTest, AutoCheckRunsAfterMoreThanSevenDays) {
  // Declared before the updater, so it is still there while the updater is being destroyed.
  std::atomic<int> done{0};
  TOnlineUpdate updater(FServer.Url("/v"), "", "1.0.0");
  updater.OnResult = [&](const TUpdateCheck&, bool silent) {
    EXPECT_TRUE(silent);
    ++done;
  };
  // Dates count in days, with the time of day as the fraction.
  const TDateTime today = 46000;
  updater.LastCheck = today - 8;
  EXPECT_FALSE(updater.RunAutoCheck(today + 0.5));  // AutoCheck off
  updater.AutoCheck = true;
  updater.LastCheck = today - 7;
  // Only whole days count: 7.99 days have passed, but the dates lie 7 apart, which is not more
  // than 7. With 8 days between the dates, the check below starts just after midnight.
  EXPECT_FALSE(updater.RunAutoCheck(today + 0.99));
  updater.LastCheck = today - 8;
  // True means only that a check was started; its result comes later through OnResult, so the loop
  // waits up to 5 s for it.
  EXPECT_TRUE(updater.RunAutoCheck(today + 0.01));
  for (int i = 0; i < 500 && done == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), 1);
}

TEST_F(TOnlineUpdateTest, OverlappingChecksEachComplete) {
  std::atomic<int> done{0};
  {
    TOnlineUpdate updater(FServer.Url("/v"), "", "1.0.0");
    updater.OnResult = [&](const TUpdateCheck& check, bool) {
      EXPECT_EQ(check.Result, TUpdateResult::urUpToDate);
      ++done;
    };
    // The calls do not wait for each other, while the server takes one connection at a time, so
    // later checks queue behind earlier ones and none may be dropped.
    for (int i = 0; i < 4; ++i) updater.Check(false);
    for (int i = 0; i < 500 && done < 4; ++i) std::this_thread::sleep_for(10ms);
  }
  // Read after the updater is gone, when a surplus report would have been counted as well.
  EXPECT_EQ(done.load(), 4);
}

TEST(OnlineUpdateStallTest, DestroyingTheCheckerAbortsAStalledTransferQuickly) {
  std::mutex lock;
  std::condition_variable cond;
  bool release = false;
  TTestHttpServer server([&](const TTestHttpRequest&) {
    std::unique_lock guard(lock);
    // Holds the reply until the test releases it, with 20 s as a bound should the test never get
    // there. The empty string then closes the connection without an answer.
    cond.wait_for(guard, 20s, [&] { return release; });
    return std::string();
  });
  std::atomic<bool> called{false};
  const auto started = std::chrono::steady_clock::now();
  {
    TOnlineUpdate updater(server.Url("/v"), "", "1.0.0");
    updater.OnResult = [&](const TUpdateCheck&, bool) { called = true; };
    updater.Check(false);
    // The server counts a request before calling the handler, so a count above zero means that the
    // transfer is now stalled. Leaving the block then destroys the updater in the middle of it.
    while (server.Requests() == 0 && std::chrono::steady_clock::now() - started < 5s)
      std::this_thread::sleep_for(10ms);
  }
  // Taken before the release, so the server cannot have ended the transfer itself.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard guard(lock);
    // Has to happen before the server is destroyed, since its destructor joins the thread that
    // waits in the handler.
    release = true;
  }
  cond.notify_all();
  EXPECT_LT(elapsed, 3s);
  EXPECT_FALSE(called.load());  // a stopped check reports nothing
}

}  // namespace
