/*
 * Tests the uptime monitor without a network: a scripted ping supplies the answers, a settable
 * clock the date, and a temporary database receives the rows. The fixture's Start wires these
 * together with 40 ms passes, and tests then poll with WaitFor until the wanted state or row
 * appears. Resetting the monitor stops it and writes an open outage, so tests do that before
 * reading final values. One last test covers the TUptime wrapper that creates and destroys the
 * monitor.
 */
#include "Core.Uptime.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "Core.DateTime.h"
#include "Core.Settings.h"
#include "NetUtil.Ping.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Answers from a script: each pass takes the next row (one answer per target, nullopt for none);
// once the script is used up the last row repeats.
class TScriptedPing final : public TPing {
public:
  explicit TScriptedPing(std::shared_ptr<std::deque<std::vector<std::optional<uint32_t>>>> script)
      : FScript(std::move(script)) {}

  std::optional<TPingReply> Ping(const TIPAddr&, uint32_t) override {
    std::lock_guard lock(FLock);
    // A row is dropped only at the start of a pass, not before the very first one, and never when
    // it is the last. With rows {30, 20} and {none, 50}, calls 1 and 2 give 30 and 20; call 3
    // drops the first row and gives none; call 4 gives 50.
    if (FIndex == 0 && FScript->size() > 1 && FStarted) FScript->pop_front();
    FStarted = true;
    const auto& row = FScript->front();
    const auto answer = row[FIndex];
    // Rows must not be empty and need one answer per target, or passes and rows drift apart.
    FIndex = (FIndex + 1) % row.size();
    if (!answer) return std::nullopt;
    return TPingReply{*answer, 64};
  }
  std::optional<THWAddr> ResolveHWAddr(const TIPAddr&) override { return std::nullopt; }

private:
  std::mutex FLock;
  std::shared_ptr<std::deque<std::vector<std::optional<uint32_t>>>> FScript;
  size_t FIndex = 0;
  bool FStarted = false;
};

class TUptimeTest : public TBrimletTest {
protected:
  TBrimletDB FDB{(TempPath() / "uptime.db3").string()};
  std::atomic<int> FNotified{0};
  // Filled by the monitor's error callback, so it is read and written under FErrorLock.
  std::vector<std::string> FErrors;
  std::mutex FErrorLock;

  // The caller keeps listeners because the monitor is given a reference to it. Tests declare it
  // before the monitor, so it is destroyed after it.
  std::unique_ptr<TUptimeMonitor> Start(std::vector<std::vector<std::optional<uint32_t>>> script,
                                        TNotifyList<TUptimeMonitor>& listeners) {
    auto shared = std::make_shared<std::deque<std::vector<std::optional<uint32_t>>>>(script.begin(), script.end());
    TUptimeOptions options;
    // Two documentation addresses, one per IP version, which is why the scripts have two answers
    // in each row.
    options.Targets = ParseUptimeHosts("192.0.2.1 2001:db8::1");
    options.PassIntervalMs = 40;
    options.PingTimeoutMs = 10;
    listeners.Add([this](TUptimeMonitor&) { ++FNotified; });
    auto monitor = std::make_unique<TUptimeMonitor>(
        FDB, options, [] { return true; }, listeners, std::make_unique<TScriptedPing>(shared),
        [this](const std::string& message) {
          std::lock_guard lock(FErrorLock);
          FErrors.push_back(message);
        });
    monitor->Start();
    return monitor;
  }

  // Gives the condition about 3 s, checking every 10 ms, then evaluates it once more for the
  // assertion. The condition must therefore be repeatable.
  void WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 300 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(condition());
  }

  // The statement is closed before the lock goes, so it never stays open while the monitor uses
  // the database.
  int64_t Count(const std::string& table) {
    TSQLiteLock lock(FDB);
    TSQLiteStatement statement(FDB, "SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(FDB.Step());
    const int64_t n = FDB.GetInt64(0);
    statement.Close();
    return n;
  }
};

TEST(ParseUptimeHostsTest, ListsIPv4FirstAndRefusesNonAddresses) {
  // The IPv6 address comes first and the separators are mixed on purpose: the result must be
  // reordered, with the two IPv4 addresses keeping their order.
  const auto hosts = ParseUptimeHosts("2620:fe::fe, 1.1.1.1  8.8.8.8");
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(IPAddrToStr(hosts[0]), "1.1.1.1");
  EXPECT_EQ(IPAddrToStr(hosts[1]), "8.8.8.8");
  EXPECT_EQ(IPAddrToStr(hosts[2]), "2620:fe::fe");
  EXPECT_EQ(ParseUptimeHosts(kDefaultUptimeHosts).size(), 6u);
  EXPECT_THROW((void)ParseUptimeHosts("1.1.1.1 resolver.example"), std::invalid_argument);
}

TEST_F(TUptimeTest, NoAnswerFromTheFirstPassIsOfflineWithoutRows) {
  TNotifyList<TUptimeMonitor> listeners;
  auto monitor = Start({{std::nullopt, std::nullopt}}, listeners);
  WaitFor([&] { return monitor->State() == TUptimeState::usOffline; });
  // INT32_MAX is the value for "no answer", so it compares as worse than any real time.
  EXPECT_EQ(monitor->LastBest(), INT32_MAX);
  EXPECT_EQ(Count("UPTIME"), 0);
  monitor.reset();  // an outage still open when the monitor stops is written up to then
  EXPECT_EQ(Count("DOWNTIME"), 1);
}

TEST_F(TUptimeTest, HourRowKeepsTheBestAndSumsThePassesBest) {
  // A quarter past the hour is far from an hour change, so every pass of this short test lands in
  // the same row.
  const TScopedClock clock(EncodeDateTime(2026, 3, 4, 10, 15, 0));
  TNotifyList<TUptimeMonitor> listeners;
  auto monitor = Start({{30, 20}, {std::nullopt, 50}, {40, 45}}, listeners);
  WaitFor([&] {
    TSQLiteLock lock(FDB);
    TSQLiteStatement statement(FDB, "SELECT PING_COUNT FROM UPTIME");
    // Three passes use up the whole script; more may follow before the monitor stops, so the sum
    // below depends on the count.
    const bool done = FDB.Step() && FDB.GetInt(0) >= 3;
    statement.Close();
    return done;
  });
  monitor.reset();
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT FROM UPTIME");
  ASSERT_TRUE(FDB.Step());
  EXPECT_EQ(FDB.GetText(0), "2026-03-04");
  EXPECT_EQ(FDB.GetInt(1), 10);
  const int count = FDB.GetInt(4);
  // The best per pass is 20, then 50 (a missing answer is ignored), then 40. The lowest of them is
  // 20.
  EXPECT_EQ(FDB.GetInt(2), 20);
  // 20 + 50 + 40, then 40 for every repeat of the last row.
  EXPECT_EQ(FDB.GetInt(3), 110 + 40 * (count - 3));
  // A second step finds nothing: the passes were added to one row, not stored one by one.
  EXPECT_FALSE(FDB.Step());
  statement.Close();
  EXPECT_EQ(Count("DOWNTIME"), 0);
}

TEST_F(TUptimeTest, AnOutageAcrossMidnightIsStoredUnderItsDetectionDayWithItsFullLength) {
  // One second before midnight, so the outage is detected on the 4th and ends on the 5th.
  TScopedClock clock(EncodeDateTime(2026, 3, 4, 23, 59, 59));
  TNotifyList<TUptimeMonitor> listeners;
  auto monitor = Start({{10, 10}, {std::nullopt, std::nullopt}}, listeners);
  WaitFor([&] { return monitor->State() == TUptimeState::usOffline; });
  // Read before the clock is moved, to compare with the stored start.
  const TDateTime detected = monitor->StateTime();
  clock.Set(EncodeDateTime(2026, 3, 5, 0, 0, 2));  // the wall clock passes midnight
  // Real time has to pass here, because setting the wall clock adds nothing to the outage's
  // length. 1.6 s is enough for at least one whole second.
  std::this_thread::sleep_for(1600ms);
  // Stopping closes the outage and writes its row; no pass with an answer ever ends it.
  monitor.reset();
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT DAY, STARTED, DURATION FROM DOWNTIME");
  ASSERT_TRUE(FDB.Step());
  EXPECT_EQ(FDB.GetText(0), "2026-03-04");
  EXPECT_EQ(FDB.GetText(1), TimeToDbText(detected));
  // The length comes from the monotonic clock, not from the wall clock's jump.
  EXPECT_GE(FDB.GetInt(2), 1);
  // The upper bound leaves room for a slow machine.
  EXPECT_LE(FDB.GetInt(2), 3);
  statement.Close();
}

TEST_F(TUptimeTest, ADatabaseErrorIsReportedOnceAndLaterPassesStillWrite) {
  {
    TSQLiteLock lock(FDB);
    // With the table renamed, the monitor's writes fail while the database itself stays usable.
    FDB.Exec("ALTER TABLE UPTIME RENAME TO UPTIME_AWAY");
  }
  TNotifyList<TUptimeMonitor> listeners;
  auto monitor = Start({{10, 10}}, listeners);
  // 300 ms holds about seven passes of 40 ms, so an error reported on each pass would show up as
  // several entries.
  std::this_thread::sleep_for(300ms);  // several passes fail
  {
    TSQLiteLock lock(FDB);
    FDB.Exec("ALTER TABLE UPTIME_AWAY RENAME TO UPTIME");
  }
  // A row appears only if the monitor kept trying after the failures.
  WaitFor([&] { return Count("UPTIME") == 1; });
  // Stops the monitor before the errors are counted, so none can be added afterwards.
  monitor.reset();
  std::lock_guard lock(FErrorLock);
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_NE(FErrors[0].find("The uptime log could not be written: "), std::string::npos) << FErrors[0];
}

TEST_F(TUptimeTest, EnablingTwiceStartsOneMonitorAndDisablingStopsIt) {
  TUptime uptime(FDB, [] { return false; });  // not primary: the monitor idles
  uptime.SetOptions({ParseUptimeHosts("192.0.2.1"), 40, 10});
  uptime.SetEnabled(true);
  const TUptimeMonitor* first = uptime.Monitor();
  ASSERT_NE(first, nullptr);
  // The same pointer afterwards proves the running monitor was kept and not replaced.
  uptime.SetEnabled(true);
  EXPECT_EQ(uptime.Monitor(), first);
  const auto started = std::chrono::steady_clock::now();
  uptime.SetEnabled(false);
  // Disabling waits for the monitor to stop; the bound shows that this does not drag on.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(uptime.Monitor(), nullptr);
}

}  // namespace
