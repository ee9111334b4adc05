#include "Core.SNMP.h"

#include <gtest/gtest.h>

namespace {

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
  TCommInfo shortPass = V3(1, "short", "");
  TCommInfo transport;
  InitCommInfo(transport);
  transport.Target = "unix:/tmp/agent";
  struct TCase {
    const char* name;
    TCommInfo ci;
    const char* message;
  } cases[] = {
      {"3DES", tripleDes, "3DES privacy is not supported by this program's SNMP library; choose DES or AES"},
      {"short password", shortPass, "Couldn't make the SNMPv3 authentication key (the password needs at least 8 characters)"},
      {"other transport", transport, "The SNMP target 'unix:/tmp/agent' is not a host name or address"},
  };
  for (auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.ci.Target.empty()) row.ci.Target = "127.0.0.1:9";
    TSnmpCounters counters;
    try {
      (void)SnmpGetCounters(row.ci, "wan", counters);
      ADD_FAILURE() << "no error";
    } catch (const ESNMPError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

TEST(TSnmpQueriesTest, AnEmptyTargetFindsNothingWithoutError) {
  TCommInfo ci;
  InitCommInfo(ci);
  TSnmpCounters counters;
  EXPECT_FALSE(SnmpGetCounters(ci, "wan", counters));
  std::vector<std::string> names{"stale"};
  EXPECT_FALSE(SnmpGetInterfaces(ci, names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
