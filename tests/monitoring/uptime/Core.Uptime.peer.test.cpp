/*
 * Runs the uptime monitor with real ICMP over a veth pair and checks that cutting the link
 * produces exactly one stored outage. The test body runs inside one end's namespace and follows
 * the monitor by polling its state, since passes happen in the background. The state must be seen
 * changing before the database is looked at.
 */
#include "Core.Uptime.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "NetUtil.Ping.h"
#include "TestNetNs.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

class TUptimePeerTest : public TBrimletTest {};

int64_t Count(TBrimletDB& db, const std::string& table) {
  // The lock covers both the statement and the read of its result, because the monitor writes
  // through the same db.
  TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(db.Step());
  const int64_t n = db.GetInt64(0);
  statement.Close();
  return n;
}

// Pings the far end of a veth pair as the resolvers; the link going down is the outage.
TEST_F(TUptimePeerTest, LinkDownIsAnOutageLoggedWhenTheLinkComesBack) {
  const TVethPair pair;
  TBrimletDB db((TempPath() / "uptime.db3").string());
  RunInNetNs(pair.A().Ns, [&] {
    if (!CreatePing()->Ping(ParseUptimeHosts(pair.B().IPv4)[0], 1000)) GTEST_SKIP() << "ICMP echo is not permitted here";
    TNotifyList<TUptimeMonitor> listeners;
    TUptimeOptions options{ParseUptimeHosts(pair.B().IPv4 + " " + pair.B().IPv6), 300, 200};
    TUptimeMonitor monitor(db, options, [] { return true; }, listeners, CreatePing(), {});
    monitor.Start();
    // Polls for about 2 s at most and returns the last state seen, so a failed assertion shows the
    // actual value.
    const auto waitState = [&](TUptimeState state) {
      for (int i = 0; i < 100 && monitor.State() != state; ++i) std::this_thread::sleep_for(20ms);
      return monitor.State();
    };
    ASSERT_EQ(waitState(TUptimeState::usOnline), TUptimeState::usOnline);
    EXPECT_GE(Count(db, "UPTIME"), 1);
    // 200 ms is the ping time-out given above, so a best of 200 or more would mean no usable
    // answer.
    EXPECT_LT(monitor.LastBest(), 200);

    pair.A().Ns.Ip({"link", "set", pair.A().Interface, "down"});
    ASSERT_EQ(waitState(TUptimeState::usOffline), TUptimeState::usOffline);
    // The row is written when the outage ends, so there is none yet.
    EXPECT_EQ(Count(db, "DOWNTIME"), 0);
    // Holds the outage past one full second, as DURATION must be at least 1 below.
    std::this_thread::sleep_for(1200ms);
    pair.A().Ns.Ip({"link", "set", pair.A().Interface, "up"});
    // Taking the link down removed the routes through it, so the default route has to be set
    // again.
    pair.A().Ns.Ip({"route", "replace", "default", "via", pair.B().IPv4});
    ASSERT_EQ(waitState(TUptimeState::usOnline), TUptimeState::usOnline);
    ASSERT_EQ(Count(db, "DOWNTIME"), 1);
    TSQLiteLock lock(db);
    TSQLiteStatement statement(db, "SELECT DURATION FROM DOWNTIME");
    ASSERT_TRUE(db.Step());
    EXPECT_GE(db.GetInt(0), 1);
    EXPECT_LE(db.GetInt(0), 4);
    statement.Close();
  });
}

}  // namespace
