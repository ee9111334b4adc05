/*
 * Exercises the SNMP client against the agents that TRouterNs and TSnmpd provide, from reading one
 * interface's counters to listing all interfaces. A TCommInfo carries the settings in and keeps
 * state between calls: the session, the request counter and the row found by the last walk. Tests
 * therefore reuse a record to see the cached row read, and build a new one to force a walk.
 * Queries to a TRouterNs go through its Run, after the traffic whose counters they expect.
 */
#include "Core.SNMP.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "SnmpPeer.support.h"
#include "TestNetNs.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono;

constexpr const char* kWan = TRouterNs::kWan;
constexpr int kDatagrams = TRouterNs::kDatagrams;
constexpr uint32_t kFrameBytes = TRouterNs::kFrameBytes;

TCommInfo Info(const std::string& target, int version, const std::string& community = "public") {
  TCommInfo ci;
  InitCommInfo(ci);
  ci.Target = target;
  ci.Version = version;
  ci.Community = community;
  return ci;
}

// By the cases below, authPriv 0 is no security, 1 authentication, 2 authentication and privacy;
// authType 0 is MD5 and 1 SHA; privType 0 is DES, 2 AES, 3 AES-192 and 4 AES-256. Both passwords
// are filled in even for levels that need none, so a test spoils just the one it means to.
TCommInfo V3(const std::string& target, const std::string& user, uint8_t authPriv, uint8_t authType = 0,
             uint8_t privType = 0) {
  TCommInfo ci = Info(target, 3, "");
  ci.UserName = user;
  ci.AuthPriv = authPriv;
  ci.AuthType = authType;
  ci.PrivType = privType;
  ci.AuthPass = TSnmpd::kAuthPass;
  ci.PrivPass = TSnmpd::kPrivPass;
  return ci;
}

// Polls until the agent's interface cache shows the expected counter (it refreshes every few seconds).
bool PollUntil(TCommInfo& ci, uint32_t outOctets, TSnmpCounters& counters) {
  const auto deadline = steady_clock::now() + seconds(15);
  while (steady_clock::now() < deadline) {
    // A failed read is retried like an old value, so a false result may mean either. The match is
    // exact: traffic beyond the expected amount would use up the 15 s and fail.
    if (SnmpGetCounters(ci, kWan, counters) && counters.OutOctets == outOctets) return true;
    std::this_thread::sleep_for(milliseconds(200));
  }
  return false;
}

TEST(TSnmpQueriesTest, EveryVersionAndSecurityLevelReadsTheWanCounters) {
  const TRouterNs router;
  // Sent once before the first poll, so all cases expect the same totals.
  router.SendThroughWan();
  struct TCase {
    const char* name;
    TCommInfo ci;
  };
  const std::string& t = router.Target();
  std::vector<TCase> cases{
      {"v1", Info(t, 1)},
      {"v2c", Info(t, 2)},
      {"v3 noAuthNoPriv", V3(t, "noauth", 0)},
      {"v3 MD5 authNoPriv", V3(t, "md5", 1, 0)},
      {"v3 MD5 DES", V3(t, "md5des", 2, 0, 0)},
      {"v3 SHA AES", V3(t, "shaaes", 2, 1, 2)},
      {"v3 SHA AES-192", V3(t, "sha192", 2, 1, 3)},
      {"v3 SHA AES-256", V3(t, "sha256", 2, 1, 4)},
  };
  router.Run([&] {
    for (auto& row : cases) {
      SCOPED_TRACE(row.name);
      TSnmpCounters counters;
      // ASSERT returns from the lambda alone, which skips the remaining cases.
      ASSERT_TRUE(PollUntil(row.ci, kDatagrams * kFrameBytes, counters));
      EXPECT_EQ(counters.InOctets, 0u);
      EXPECT_EQ(counters.OutPackets, static_cast<uint32_t>(kDatagrams));
      EXPECT_TRUE(row.ci.Cached);
      // The session (v3: the discovered engine and its localised keys) serves the next polls.
      const TSnmpSession* session = row.ci.Session.Session.get();
      ASSERT_TRUE(SnmpGetCounters(row.ci, kWan, counters));
      EXPECT_EQ(row.ci.Session.Session.get(), session);
      std::vector<std::string> values;
      EXPECT_TRUE(SnmpGetSystemInfo(row.ci, values));
      EXPECT_FALSE(values.empty());
    }
  });
}

TEST(TSnmpQueriesTest, WrongCredentialsFailWithinTheTimeOut) {
  const TRouterNs router;
  const std::string& t = router.Target();
  // User and algorithms are right and one password is wrong, so each of these two records has a
  // single reason to fail.
  TCommInfo wrongAuth = V3(t, "shaaes", 2, 1, 2);
  wrongAuth.AuthPass = "wrongpass1";
  TCommInfo wrongPriv = V3(t, "shaaes", 2, 1, 2);
  wrongPriv.PrivPass = "wrongpass1";
  struct TCase {
    const char* name;
    TCommInfo ci;
  };
  std::vector<TCase> cases{
      {"community", Info(t, 2, "private")},
      {"v1 community", Info(t, 1, "private")},
      {"authentication pass phrase", wrongAuth},
      {"privacy pass phrase", wrongPriv},
      {"unknown user", V3(t, "nobody", 0)},
  };
  router.Run([&] {
    for (auto& row : cases) {
      SCOPED_TRACE(row.name);
      // Two time-outs of 1000 ms make 2000 ms, so the limit of 2500 ms leaves 500 ms of slack.
      const auto start = steady_clock::now();
      TSnmpCounters counters;
      // Bad credentials give a plain false; an ESNMPError would escape and fail the test.
      EXPECT_FALSE(SnmpGetCounters(row.ci, kWan, counters));
      // One request (v3: the engine probe and the request) of 1000 ms each at most.
      EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
    }
  });
}

// Each record brings its own keys although the library keeps one user per engine and name.
TEST(TSnmpQueriesTest, AV3PasswordCorrectedOrBrokenLaterIsTheOneUsed) {
  const TSnmpd snmpd;
  std::vector<std::string> values;
  // The one good pair stands between bad ones: it must work after two failures, and its success
  // must not let the next bad pair through, as keys left over from an earlier record would.
  for (const auto& [authPass, privPass, answers] :
       {std::tuple{"wrongpass1", TSnmpd::kPrivPass, false}, {TSnmpd::kAuthPass, "wrongpass1", false},
        {TSnmpd::kAuthPass, TSnmpd::kPrivPass, true}, {"wrongpass1", TSnmpd::kPrivPass, false},
        {TSnmpd::kAuthPass, "wrongpass1", false}}) {
    TCommInfo ci = V3(snmpd.Target(), "shaaes", 2, 1, 2);
    ci.AuthPass = authPass;
    ci.PrivPass = privPass;
    EXPECT_EQ(SnmpGetSystemInfo(ci, values), answers) << authPass << " " << privPass;
  }
  TCommInfo good = V3(snmpd.Target(), "shaaes", 2, 1, 2);
  // Copied before the first query, so both records have equal settings and neither has been used.
  TCommInfo same = good;
  EXPECT_TRUE(SnmpGetSystemInfo(good, values));
  EXPECT_TRUE(SnmpGetSystemInfo(same, values));  // equal settings share the user
  // Asked again to show that the second record did not disturb the user they share.
  EXPECT_TRUE(SnmpGetSystemInfo(good, values));
}

TEST(TSnmpQueriesTest, WalksEndWhereARestrictedViewEndsInsideTheTable) {
  // The community sees the first row's name and status and ifDescr of every row, nothing else.
  const TRouterNs router(3, 0,
                         "view part included .1.3.6.1.2.1.2.2.1.2\n"
                         "view part included .1.3.6.1.2.1.2.2.1.8.1\n"
                         "rocommunity part default -V part\n");
  router.Run([&] {
    for (const int version : {1, 2}) {
      SCOPED_TRACE(version);
      TCommInfo ci = Info(router.Target(), version, "part");
      std::vector<std::string> names;
      // Row 2 has a readable name but no status, so the list ends after the loopback; a partial
      // table still counts as success.
      EXPECT_TRUE(SnmpGetInterfaces(ci, names));
      EXPECT_EQ(names, std::vector<std::string>{"lo"});
      // RequestID goes up by one per request sent, so the difference counts requests.
      const int32_t before = ci.RequestID;
      TSnmpCounters counters;
      // No counter column is visible here, so not even the first row is complete and nothing may
      // be cached. The walk has to give up within two requests instead of reading on.
      EXPECT_FALSE(SnmpGetCounters(ci, kWan, counters));
      EXPECT_FALSE(ci.Cached);
      EXPECT_LE(ci.RequestID - before, 2);
    }
  });
}

TEST(TSnmpQueriesTest, ALongTableIsWalkedOnceThenTheCachedRowIsRead) {
  // Row 81 of 120: loopback, 79 dummies, the WAN interface, 39 dummies.
  const TRouterNs router(79, 39);
  router.SendThroughWan();
  router.Run([&] {
    TCommInfo ci = Info(router.Target(), 2);
    TSnmpCounters counters;
    ASSERT_TRUE(PollUntil(ci, kDatagrams * kFrameBytes, counters));
    // The cached OID is the column with the row number appended.
    EXPECT_EQ(ci.DescrOID, "1.3.6.1.2.1.2.2.1.2.81");

    ci = Info(router.Target(), 2);  // walk again from the start
    int32_t before = ci.RequestID;
    ASSERT_TRUE(SnmpGetCounters(ci, kWan, counters));
    // The agent cuts each GetBulk reply to its message size (about 15 rows of seven columns here).
    EXPECT_GE(ci.RequestID - before, 2);
    EXPECT_LE(ci.RequestID - before, 8);
    before = ci.RequestID;
    ASSERT_TRUE(SnmpGetCounters(ci, kWan, counters));
    EXPECT_EQ(ci.RequestID - before, 1) << "the cached row alone";

    // Version 1 has no GetBulk, so reaching row 81 takes 81 requests.
    TCommInfo v1 = Info(router.Target(), 1);
    before = v1.RequestID;
    ASSERT_TRUE(SnmpGetCounters(v1, kWan, counters));
    EXPECT_EQ(v1.RequestID - before, 81) << "one row per GetNext";

    std::stop_source stop;
    // Requested before the call, so the walk must notice it ahead of its first request.
    stop.request_stop();
    TCommInfo stopped = Info(router.Target(), 1);
    EXPECT_FALSE(SnmpGetCounters(stopped, kWan, counters, stop.get_token()));
    EXPECT_EQ(stopped.RequestID, 0) << "a stopped walk sends nothing more";

    std::vector<std::string> names;
    ASSERT_TRUE(SnmpGetInterfaces(ci, names));
    EXPECT_EQ(names.size(), 120u);
    // The list counts from 0 and the table from 1, so index 80 is row 81.
    EXPECT_EQ(names[80], kWan);
  });
}

TEST(TSnmpQueriesTest, AnInterfaceThatLeavesItsRowDropsTheCacheAndIsNotFound) {
  const TRouterNs router(2, 2);
  // Declared outside Run because the row cached in the first Run is what the second has to find
  // outdated.
  std::vector<TCommInfo> polls{Info(router.Target(), 1), Info(router.Target(), 2)};
  router.Run([&] {
    for (TCommInfo& ci : polls) {
      TSnmpCounters counters;
      ASSERT_TRUE(SnmpGetCounters(ci, "d1", counters));
      ASSERT_EQ(ci.DescrOID, "1.3.6.1.2.1.2.2.1.2.3");
    }
  });
  // The row stays, holding another name.
  router.Ip({"link", "set", "d1", "down"});
  router.Ip({"link", "set", "d1", "name", "x1"});
  router.Run([&] {
    for (TCommInfo& ci : polls) {
      SCOPED_TRACE(ci.Version);
      TSnmpCounters counters;
      // The agent may give the old name until it refreshes, so polls that still succeed are
      // tolerated for up to 15 s per record.
      const auto deadline = steady_clock::now() + seconds(15);
      bool dropped = false;
      while (!dropped && steady_clock::now() < deadline) {
        // A false result alone is not enough: the record must also have forgotten the row.
        dropped = !SnmpGetCounters(ci, "d1", counters) && !ci.Cached;
        if (!dropped) std::this_thread::sleep_for(milliseconds(200));
      }
      EXPECT_TRUE(dropped);
      // Back to the bare column, from which the next call walks the table again.
      EXPECT_EQ(ci.DescrOID, "1.3.6.1.2.1.2.2.1.2");
      EXPECT_FALSE(SnmpGetCounters(ci, "d1", counters)) << "the walk reaches the end of the table";
    }
  });
}

TEST(TSnmpQueriesTest, CountersAbove2To31AreReadUnsigned) {
  // Without dummies the WAN interface is row 2, after the loopback. Column 10 holds the octets
  // received, 11 and 12 the two packet counts that are added up.
  const TRouterNs router(0, 0,
                         "override .1.3.6.1.2.1.2.2.1.10.2 counter 4000000000\n"
                         "override .1.3.6.1.2.1.2.2.1.11.2 counter 4294967295\n"
                         "override .1.3.6.1.2.1.2.2.1.12.2 counter 2\n");
  router.Run([&] {
    TCommInfo ci = Info(router.Target(), 2);
    TSnmpCounters counters;
    ASSERT_TRUE(SnmpGetCounters(ci, kWan, counters)) << router.Log();
    // Read as a signed 32-bit number this would be -294967296.
    EXPECT_EQ(counters.InOctets, 4000000000u);
    // 4294967295 + 2 = 4294967297, which leaves 1 after taking off 2^32 = 4294967296.
    EXPECT_EQ(counters.InPackets, 1u) << "sums wrap modulo 2^32";
  });
}

}  // namespace
