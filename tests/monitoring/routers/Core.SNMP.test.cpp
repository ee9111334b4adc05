/*
 * Checks the SNMP client without a real agent: first which settings it accepts or refuses, then
 * its table walk against a TFakeAgent whose handler builds the replies. Walk plays a correct
 * three-row table, and the tests wrap or replace it to add a misbehaviour such as an error status,
 * an OID that does not advance or a wrong column. They then look at the state left in TCommInfo:
 * an OID ending in a row number is a cached row, a bare column means that the next call walks from
 * the start.
 */
#include "Core.SNMP.h"

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "FakeAgent.support.h"

namespace {

// Target and the two algorithm types stay as InitCommInfo leaves them; a test that needs others
// sets them afterwards.
TCommInfo V3(uint8_t authPriv, const std::string& authPass, const std::string& privPass) {
  TCommInfo ci;
  InitCommInfo(ci);
  ci.Version = 3;
  ci.UserName = "admin";
  ci.AuthPriv = authPriv;
  ci.AuthPass = authPass;
  ci.PrivPass = privPass;
  return ci;
}

TEST(TSnmpQueriesTest, SettingsAreCompleteForTheirVersionAndSecurityLevel) {
  TCommInfo v1;
  InitCommInfo(v1);
  TCommInfo noCommunity = v1;
  noCommunity.Community.clear();
  TCommInfo noUser = V3(0, "", "");
  noUser.UserName.clear();
  TCommInfo v4 = v1;
  v4.Version = 4;
  // Level 0 needs a user name alone, level 1 the authentication password too, and level 2 both
  // passwords. Level 3 is refused even with everything filled in.
  struct TCase {
    const char* name;
    TCommInfo ci;
    bool valid;
  } cases[] = {
      {"defaults", v1, true},
      {"no community", noCommunity, false},
      {"v3 without user", noUser, false},
      {"noAuthNoPriv", V3(0, "", ""), true},
      {"authNoPriv without password", V3(1, "", ""), false},
      {"authNoPriv", V3(1, "authpass1", ""), true},
      {"authPriv without privacy password", V3(2, "authpass1", ""), false},
      {"authPriv", V3(2, "authpass1", "privpass1"), true},
      {"unknown level", V3(3, "authpass1", "privpass1"), false},
      {"unknown version", v4, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsCommInfoValid(row.ci), row.valid);
  }
}

// Settings that cannot work fail before anything is sent, with a message naming the cause.
TEST(TSnmpQueriesTest, UnusableSettingsFailWithAClearError) {
  TCommInfo tripleDes = V3(2, "authpass1", "privpass1");
  tripleDes.PrivType = 1;
  // Five characters, below the minimum of eight that the message names.
  TCommInfo shortPass = V3(1, "short", "");
  TCommInfo unknownAuth = V3(1, "authpass1", "");
  unknownAuth.AuthType = 2;
  TCommInfo unknownPriv = V3(2, "authpass1", "privpass1");
  unknownPriv.PrivType = 5;
  TCommInfo transport;
  InitCommInfo(transport);
  transport.Target = "unix:/tmp/agent";
  struct TCase {
    const char* name;
    TCommInfo ci;
    const char* message;
  } cases[] = {
      {"3DES", tripleDes, "3DES privacy is not supported by this program's SNMP library; choose DES or AES"},
      {"unknown authentication", unknownAuth, "Unknown SNMPv3 authentication type 2"},
      {"unknown privacy", unknownPriv, "Unknown SNMPv3 privacy type 5"},
      {"short password", shortPass, "Couldn't make the SNMPv3 authentication key (the password needs at least 8 characters)"},
      {"other transport", transport, "The SNMP target 'unix:/tmp/agent' is not a host name or address"},
  };
  for (auto& row : cases) {
    SCOPED_TRACE(row.name);
    // An empty target returns false without an error, which would hide the message under test, so
    // records without one get an address. The transport row keeps its own target, as that is what
    // must be refused.
    if (row.ci.Target.empty()) row.ci.Target = "127.0.0.1:9";
    TSnmpCounters counters;
    try {
      (void)SnmpGetCounters(row.ci, "wan", counters);
      ADD_FAILURE() << "no error";
    } catch (const ESNMPError& e) {
      // The full text is compared, so rewording a message means changing it here too.
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

TEST(TSnmpQueriesTest, AnEmptyTargetFindsNothingWithoutError) {
  TCommInfo ci;
  InitCommInfo(ci);
  TSnmpCounters counters;
  EXPECT_FALSE(SnmpGetCounters(ci, "wan", counters));
  // Starts with an entry to show that the list is emptied even when the call returns false.
  std::vector<std::string> names{"stale"};
  EXPECT_FALSE(SnmpGetInterfaces(ci, names));
  EXPECT_TRUE(names.empty());
}

}  // namespace

namespace {

using TOid = TFakeAgent::TOid;

// Nine numbers long, so in a table OID index 9 is the column and index 10 the row.
const TOid kEntry{1, 3, 6, 1, 2, 1, 2, 2, 1};
constexpr uint32_t kColumns[] = {2, 10, 16, 11, 12, 17, 18};  // in request order

// For example, Cell(10, 2) is 1.3.6.1.2.1.2.2.1.10.2.
TOid Cell(uint32_t column, uint32_t row) {
  TOid oid = kEntry;
  oid.push_back(column);
  oid.push_back(row);
  return oid;
}

// A three-row interface table ("if1".."if3", every counter row * 1000) that walks like an agent:
// each requested OID is followed by the next row of its column; past the last row comes an OID
// outside the table.
TFakeAgent::TReply Walk(const TFakeAgent::TRequest& request) {
  TFakeAgent::TReply reply;
  // 0xA5 is GetBulk; Get (0xA0) and GetNext (0xA1) make one pass over their OIDs.
  const int repetitions = request.PduType == 0xA5 ? request.MaxRepetitions : 1;
  // Holds one OID per requested column, moved forward in place so that the next repetition goes on
  // from it.
  std::vector<TOid> cursor = request.Oids;
  for (int r = 0; r < repetitions; ++r)
    for (TOid& oid : cursor) {
      // Requests must name at least a column, as index 9 is read here.
      const uint32_t column = oid[kEntry.size()];
      uint32_t row = 1;
      // Get answers the named row itself; the others start at row 1 from a bare column and
      // otherwise step on by one. GetNext for column 10, row 2 gives row 3 and the value 3000.
      if (request.PduType == 0xA0)
        row = oid.back();
      else if (oid.size() > kEntry.size() + 1)
        row = oid.back() + 1;
      if (row > 3) {
        // The cursor stays on row 3, so later repetitions end here too: a GetBulk of 50 from the
        // bare columns gives 3 rows and then 47 passes of this OID.
        reply.Bindings.push_back({{1, 3, 6, 1, 2, 1, 31, 1}, std::string()});
        continue;
      }
      oid = Cell(column, row);
      if (column == 2)
        reply.Bindings.push_back({oid, "if" + std::to_string(row)});
      else
        reply.Bindings.push_back({oid, row * 1000});
    }
  return reply;
}

TCommInfo FakeTarget(const TFakeAgent& agent) {
  TCommInfo ci;
  InitCommInfo(ci);
  ci.Target = agent.Target();
  // Version 2 lets the walk begin with GetBulk.
  ci.Version = 2;
  return ci;
}

TEST(TSnmpWalkTest, TooBigLowersTheBulkSizeInStepsOfTenThenWalksWithGetNext) {
  // Declared before the agent, so they outlive the handler that writes to them.
  std::vector<int> bulkSizes;
  int getNexts = 0;
  TFakeAgent agent([&](const TFakeAgent::TRequest& request) {
    if (request.PduType == 0xA5) {
      bulkSizes.push_back(request.MaxRepetitions);
      return TFakeAgent::TReply{1, {}};  // tooBig
    }
    getNexts += request.PduType == 0xA1;
    return Walk(request);
  });
  TCommInfo ci = FakeTarget(agent);
  TSnmpCounters counters;
  ASSERT_TRUE(SnmpGetCounters(ci, "if2", counters));
  // Five refusals bring the size from 50 down to 10; the next step gives 0, which stands for
  // walking with GetNext.
  EXPECT_EQ(bulkSizes, (std::vector<int>{50, 40, 30, 20, 10}));
  EXPECT_EQ(ci.MaxRepetitions, 0);
  // One GetNext for if1 and one for if2, where the walk ends.
  EXPECT_EQ(getNexts, 2);
  EXPECT_EQ(counters.InOctets, 2000u);
  // Columns 11 and 12 are added: 2000 + 2000.
  EXPECT_EQ(counters.InPackets, 4000u);
  EXPECT_EQ(ci.DescrOID, "1.3.6.1.2.1.2.2.1.2.2");
}

// One row per reply, so a walk needs a request per row.
TFakeAgent::TReply WalkOneRow(TFakeAgent::TRequest request) {
  // As a GetNext the request gets one repetition whatever its MaxRepetitions, while the row still
  // advances. The parameter is a copy, so the handler's own request is unchanged.
  request.PduType = 0xA1;
  return Walk(request);
}

// Replies that would walk forever or read the wrong column end the walk.
TEST(TSnmpWalkTest, BrokenWalkRepliesEndTheWalk) {
  struct TCase {
    const char* name;
    std::function<TFakeAgent::TReply(const TFakeAgent::TRequest&)> handler;
    // The exact number of requests the agent must have seen when the client gives up.
    int requests;
  } cases[] = {
      {"OIDs that stop moving forward after the first row",
       [](const TFakeAgent::TRequest& request) {
         TFakeAgent::TReply reply = WalkOneRow(request);
         // The first request has bare columns, ten numbers long, and is answered properly. The
         // second carries row numbers and gets its own OIDs back, so the walk must stop after 2
         // requests.
         if (request.Oids[0].size() > kEntry.size() + 1)
           for (size_t i = 0; i < reply.Bindings.size(); ++i) reply.Bindings[i].Oid = request.Oids[i];
         return reply;
       },
       2},
      {"a column whose number only starts with the requested one",
       [](const TFakeAgent::TRequest& request) {
         TFakeAgent::TReply reply = WalkOneRow(request);
         // Binding 1 belongs to column 10, the second one requested. As text,
         // 1.3.6.1.2.1.2.2.1.100 starts with 1.3.6.1.2.1.2.2.1.10, so a comparison that ignores
         // the following dot would accept it.
         reply.Bindings[1].Oid[kEntry.size()] = 100;  // ifInOctets (10) read from column 100
         return reply;
       },
       1},
      {"no complete row", [](const TFakeAgent::TRequest&) { return TFakeAgent::TReply{0, {}}; }, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TFakeAgent agent(row.handler);
    TCommInfo ci = FakeTarget(agent);
    TSnmpCounters counters;
    // No row has this name, so a match cannot be what ends the walk.
    EXPECT_FALSE(SnmpGetCounters(ci, "if9", counters));
    EXPECT_EQ(agent.Requests(), row.requests);
    EXPECT_FALSE(ci.Cached);
    EXPECT_EQ(ci.DescrOID, "1.3.6.1.2.1.2.2.1.2");
  }
}

TEST(TSnmpWalkTest, AnErrorAnswerToTheCachedRowDropsTheCache) {
  // Atomic because the test sets it while the agent may read it on another thread.
  std::atomic<bool> failGets{false};
  TFakeAgent agent([&](const TFakeAgent::TRequest& request) {
    // Failing Get alone leaves the walk working, which the last query needs.
    if (request.PduType == 0xA0 && failGets) return TFakeAgent::TReply{2, {}};  // noSuchName
    return Walk(request);
  });
  TCommInfo ci = FakeTarget(agent);
  TSnmpCounters counters;
  ASSERT_TRUE(SnmpGetCounters(ci, "if3", counters));
  // The first call walked; this one reads the cached row with a Get.
  ASSERT_TRUE(SnmpGetCounters(ci, "if3", counters));
  EXPECT_TRUE(ci.Cached);
  failGets = true;
  // The failing call does not walk again itself; it reports false and leaves that to the next
  // poll.
  EXPECT_FALSE(SnmpGetCounters(ci, "if3", counters));
  EXPECT_FALSE(ci.Cached);
  EXPECT_EQ(ci.InOctetsOID, "1.3.6.1.2.1.2.2.1.10");
  EXPECT_TRUE(SnmpGetCounters(ci, "if3", counters)) << "the next poll walks again";
}

}  // namespace
