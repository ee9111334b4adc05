/*
 * Tests how a network is recognised and whether it may be counted. A fingerprint tells when the
 * interface configuration changed, a monitor thread resolves gateways to hardware addresses, and a
 * dictionary matches those addresses with stored networks and their enabled flag. Interface list
 * and resolver are injected into the monitor, so no real network is needed. The dictionary tests
 * use a database of their own and look at its rows directly, which shows not only the answers but
 * also when something is written.
 */
#include "Core.NetSelection.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "TestIfList.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

TIPAddr Addr(const char* text) {
  TIPAddr addr;
  EXPECT_TRUE(StrToIPAddr(text, addr));
  return addr;
}

std::unique_ptr<TIfList> OneInterface(uint32_t mask, const char* gateway = "198.18.0.1") {
  auto list = std::make_unique<TFixedIfList>();
  TIfItem& item = list->FindOrAdd("eth0");
  item.IPv4Addrs = {htonl(0xC6120002)};
  item.IPv4Masks = {mask};
  item.Gateways = {Addr(gateway)};
  return list;
}

TEST(ConfigFingerprintTest, EveryAddressMaskAndGatewayCounts) {
  const uint32_t base = ConfigFingerprint(*OneInterface(htonl(0xFFFFFF00)));
  EXPECT_EQ(ConfigFingerprint(*OneInterface(htonl(0xFFFFFF00))), base);
  EXPECT_NE(ConfigFingerprint(*OneInterface(htonl(0xFFFF0000))), base);  // only the mask
  EXPECT_NE(ConfigFingerprint(*OneInterface(htonl(0xFFFFFF00), "198.18.0.9")), base);
  auto withV6 = OneInterface(htonl(0xFFFFFF00));
  // FindOrAdd returns the existing eth0 here, so the IPv6 address is the only difference from the
  // base.
  withV6->FindOrAdd("eth0").IPv6Addrs = {Addr("fd00:1::2").Address};
  EXPECT_NE(ConfigFingerprint(*withV6), base);
}

TEST(NetConfigMonitorTest, AGatewayUnresolvedAtTheChangeIsTriedAgainOnLaterPasses) {
  std::atomic<int> attempts{0};
  const THWAddr gatewayHw{2, 0, 0, 0, 0, 0x0b};
  TNetConfigMonitor monitor([] { return OneInterface(htonl(0xFFFFFF00)); },
                            [&](const TIPAddr&) -> std::optional<THWAddr> {
                              // Attempts 1 and 2 find nothing and attempt 3 succeeds, although the
                              // interface list stays the same on every pass.
                              if (++attempts < 3) return std::nullopt;  // answers ARP late
                              return gatewayHw;
                            });
  std::atomic<int> changes{0};
  monitor.OnChange.Add([&](TNetConfigMonitor&) { ++changes; });
  EXPECT_TRUE(monitor.GetGateways().empty());  // before the first pass
  monitor.Start();
  // Allows about six seconds, enough for several passes of the monitor's thread.
  for (int i = 0; i < 60 && monitor.GetGateways().empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(monitor.GetGateways(), std::vector<THWAddr>{gatewayHw});
  EXPECT_EQ(changes.load(), 2);  // the change, then the late resolution
  EXPECT_EQ(monitor.Fingerprint(), ConfigFingerprint(*OneInterface(htonl(0xFFFFFF00))));
}

class TNetSelectionTest : public TBrimletTest {
protected:
  TBrimletDB FDB{(TempPath() / "net.db3").string()};
  const THWAddr kHome{2, 0, 0, 0, 0, 1};
  const THWAddr kCafe{2, 0, 0, 0, 0, 2};
  const TDateTime kToday = EncodeDate(2026, 5, 6);

  std::string Row(const THWAddr& hw) {
    TSQLiteLock lock(FDB);
    TSQLiteStatement statement(FDB, "SELECT ENABLED, LAST_SEEN, IFNULL(NAME, '') FROM GATEWAY WHERE HWADDR = :HW");
    FDB.BindTextByName("HW", HWAddrToHex(hw));
    // Gives enabled flag, day and quoted name, for example "0 2026-05-06 ''", or "none" when the
    // address has no row.
    std::string row = FDB.Step() ? std::to_string(FDB.GetInt(0)) + " " + FDB.GetText(1) + " '" + FDB.GetText(2) + "'" : "none";
    statement.Close();
    return row;
  }
  void Exec(const std::string& sql) {
    TSQLiteLock lock(FDB);
    FDB.Exec(sql);
  }
};

TEST_F(TNetSelectionTest, ANewNetworkIsStoredDisabledAndCountsOnlyOnceEnabled) {
  TNetSelectionDict dict;
  dict.Load(FDB);
  EXPECT_TRUE(dict.Items().empty());
  dict.Save(FDB);  // nothing to write
  EXPECT_FALSE(dict.UpdateCurrent(FDB, {}, kToday));  // no gateway: not allowed
  // An unknown gateway is added to dictionary and table at once, but disabled, so the answer is
  // still no.
  EXPECT_FALSE(dict.UpdateCurrent(FDB, {kHome}, kToday));
  EXPECT_EQ(Row(kHome), "0 2026-05-06 ''");
  dict.Find(kHome)->Enabled = true;
  dict.Find(kHome)->Name = "Home";
  // Changes made through Find exist only in memory until this call.
  dict.Save(FDB);
  EXPECT_TRUE(dict.UpdateCurrent(FDB, {kHome}, kToday));

  TNetSelectionDict reloaded;
  reloaded.Load(FDB);
  ASSERT_NE(reloaded.Find(kHome), nullptr);
  EXPECT_TRUE(reloaded.Find(kHome)->Enabled);
  EXPECT_EQ(reloaded.Find(kHome)->Name, "Home");
  // The address was just loaded, and a second entry for it is refused.
  EXPECT_THROW(reloaded.Add({"", kHome, false, kToday}), std::invalid_argument);
}

TEST_F(TNetSelectionTest, AKnownNetworkIsWrittenOncePerDayAndLaterGatewaysAreNotVisited) {
  TNetSelectionDict dict;
  dict.Add({"Home", kHome, true, kToday});
  dict.Save(FDB);
  // A write would put the dictionary's name back over this one.
  Exec("UPDATE GATEWAY SET NAME = 'marker'");
  // The added 0.7 is 16:48 on the same day, so last seen does not change. kHome is enabled and
  // settles the answer, which ends the walk before kCafe.
  EXPECT_TRUE(dict.UpdateCurrent(FDB, {kHome, kCafe}, kToday + 0.7));
  EXPECT_EQ(Row(kHome), "1 2026-05-06 'marker'");  // same day: no write
  EXPECT_EQ(Row(kCafe), "none");                   // after the enabled one: not visited
  EXPECT_EQ(dict.Find(kCafe), nullptr);
  // The added 1.2 is 04:48 on the next day. The write covers the name as well, so the marker
  // disappears.
  EXPECT_TRUE(dict.UpdateCurrent(FDB, {kHome}, kToday + 1.2));
  EXPECT_EQ(Row(kHome), "1 2026-05-07 'Home'");  // the first tick of a new day
}

TEST(IsNetworkAllowedTest, OnlySelectionOneAsksTheNetworks) {
  // The callback says no, so a yes can only mean that it had no influence.
  for (const uint8_t selection : {0, 2, 7}) EXPECT_TRUE(IsNetworkAllowed(selection, [] { return false; }));
  EXPECT_FALSE(IsNetworkAllowed(1, [] { return false; }));
  EXPECT_TRUE(IsNetworkAllowed(1, [] { return true; }));
}

}  // namespace
