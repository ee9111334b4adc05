/*
 * Runs the SNMP and UPnP router devices against real network traffic inside test namespaces and
 * compares their counters with the exact number of bytes sent. Settings go in as JSON, a polling
 * thread started inside the right namespace reads the router, and the tests wait on the device's
 * counters until the traffic shows up. The UPnP fixture first waits for discovery to find the
 * gateway, since its tests need the UDN and name found there. The last test follows the same bytes
 * further, through an adapter list into the usage table.
 */
#include "Core.Monitoring.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Secrets.h"
#include "SnmpPeer.support.h"
#include "TestNetNs.h"
#include "TestSupport.h"
#include "UPnPPeer.support.h"

namespace {

using namespace std::chrono;

bool WaitFor(const std::function<bool()>& condition, seconds timeout = seconds(15)) {
  const auto deadline = steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping; a false result comes at most about one 50 ms step late.
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

class TRouterDeviceTest : public TBrimletTest {
protected:
  // Members of a derived fixture, such as the discovery, are already destroyed when this body
  // runs, so the database is freed after them.
  ~TRouterDeviceTest() override { FreeDB(); }

  TSecretBox FBox{TempPath() / "key"};
};

TEST_F(TRouterDeviceTest, AnSnmpDevicePublishesTheWanCounters) {
  const TRouterNs router;
  router.SendThroughWan();
  TSNMPConfig config(&FBox);
  config.CommInfo.Target = router.Target();
  config.CommInfo.Version = 2;
  config.WanIfName = TRouterNs::kWan;
  // Kept in a variable because the device must later give back exactly this text, sealed values
  // included.
  const std::string text = config.SaveToJSON();
  TSNMPDevice device(&FBox);
  device.SetConfig(text);
  router.Run([&] { device.StartPolling(); });  // its thread polls from inside the namespace
  // Equality, not a lower bound: a single additional frame counted on the WAN interface would make
  // this wait run out.
  EXPECT_TRUE(WaitFor([&] { return device.GetCounters().OutOctets == TRouterNs::kDatagrams * TRouterNs::kFrameBytes; }));
  EXPECT_EQ(device.GetCounters().OutPackets, static_cast<uint32_t>(TRouterNs::kDatagrams));
  EXPECT_FALSE(device.IsError());
  EXPECT_EQ(device.GetConfig(), text);
  EXPECT_EQ(device.ToString(), router.Target() + " wan0");
}

TEST_F(TRouterDeviceTest, UnusableSnmpSettingsRaiseTheErrorFlag) {
  TSNMPConfig config(&FBox);
  config.CommInfo.Target = "127.0.0.1:9";
  config.CommInfo.Version = 3;
  config.CommInfo.UserName = "admin";
  config.CommInfo.AuthPriv = 2;
  config.CommInfo.PrivType = 1;  // 3DES
  config.CommInfo.AuthPass = config.CommInfo.PrivPass = "password1";
  config.WanIfName = "wan";
  TSNMPDevice device(&FBox);
  device.SetConfig(config.SaveToJSON());
  device.StartPolling();
  // Three seconds is less than five unanswered polls at one a second would take, so the flag has
  // to come from the settings themselves and not from missed answers.
  EXPECT_TRUE(WaitFor([&] { return device.IsError(); }, seconds(3)));
}

class TUPnPDeviceTest : public TRouterDeviceTest {
protected:
  TUPnPDeviceTest() {
    RunInNetNs(FGateway.Lan(), [&] {
      FDiscovery = std::make_unique<TUPnPDiscovery>(TUPnPTiming{100, 10, seconds(300)});
      FDiscovery->Start();
    });
    // The gtest ASSERT macros return from the function and so cannot be used in a constructor; a
    // failed discovery is recorded here and the test body still runs.
    EXPECT_TRUE(WaitFor([&] {
      for (const auto& [usn, list] : FDiscovery->Routers())
        for (const auto& [udn, item] : list.Services) {
          // The first service of any router is taken, which is enough because the namespace holds
          // just the one gateway.
          FUdn = udn;
          FName = item.FriendlyName;
          return true;
        }
      return false;
    }));
  }

  // Sends count datagrams of 1,000 bytes from the LAN host to the far host, through the gateway.
  void Transfer(int count = 1000) const {
    RunInNetNs(FGateway.Lan(), [count] { SendUdp(TUPnPGateway::kFarHost, 9, 1000, count); });
  }

  // The sum is 1042 bytes, so the 1000 datagrams of a default Transfer make 1,042,000 bytes.
  static constexpr int64_t kOneDatagram = 1000 + 8 + 20 + 14;  // payload, UDP, IPv4, Ethernet
  static constexpr int64_t kTransferred = 1000 * kOneDatagram;

  // Declared before the discovery, so it is destroyed after it: the discovery works inside this
  // gateway's LAN namespace.
  TUPnPGateway FGateway;
  std::unique_ptr<TUPnPDiscovery> FDiscovery;
  std::string FUdn;
  std::string FName;
};

TEST_F(TUPnPDeviceTest, AUPnPDeviceAdoptsTheNewUdnOfItsRouterAndCountsATransfer) {
  TUPnPDevice device(FDiscovery.get());
  TUPnPConfig config;
  // Matches no router on the LAN, so only the friendly name can lead the device to the gateway.
  config.Udn = "uuid:before-the-reboot";
  config.FriendlyName = FName;
  device.SetConfig(config.SaveToJSON());
  RunInNetNs(FGateway.Lan(), [&] { device.StartPolling(); });
  config.Udn = FUdn;
  EXPECT_TRUE(WaitFor([&] { return device.GetConfig() == config.SaveToJSON(); }));
  Transfer(1);  // a fresh WAN side has sent nothing yet
  // The ARP request goes out first: wait for the datagram itself, or it lands in the transfer.
  EXPECT_TRUE(WaitFor([&] { return device.GetCounters().OutOctets >= kOneDatagram; }));
  // Everything from here on is measured as a difference, which leaves out the first datagram and
  // its ARP traffic.
  const uint32_t before = device.GetCounters().OutOctets;
  Transfer();
  EXPECT_TRUE(WaitFor([&] { return device.GetCounters().OutOctets - before >= kTransferred; }));
  EXPECT_LE(device.GetCounters().OutOctets - before, kTransferred + 200);  // one ARP exchange
  EXPECT_FALSE(device.IsError());
  EXPECT_EQ(device.ToString(), FName);
}

TEST_F(TUPnPDeviceTest, TheRouterItemsUsageRowRecordsATransfer) {
  RegisterRemoteDevice(TAdapterKind::akUPnP, [this] { return std::make_unique<TUPnPDevice>(FDiscovery.get()); });
  InstallDeviceFactory();
  TUPnPConfig config;
  config.Udn = FUdn;
  config.FriendlyName = FName;
  TAdapterList list;
  auto router = std::make_unique<TAdapterItemEx>();
  router->Kind = TAdapterKind::akUPnP;
  router->Name = config.SaveToJSON();
  router->Description = FName;
  // The list owns the item from here on; this reference is good until list.Clear().
  TAdapterItemEx& item = list.Add(std::move(router));
  RunInNetNs(FGateway.Lan(), [&] { item.SetActive(true); });
  ASSERT_NE(item.Device(), nullptr);
  Transfer(1);  // a counter of 0 is no reading: give the baseline one
  ASSERT_TRUE(WaitFor([&] { return item.Device()->GetCounters().OutOctets >= kOneDatagram; }));
  list.Update();  // the baseline
  const uint32_t before = item.Device()->GetCounters().OutOctets;
  Transfer();
  ASSERT_TRUE(WaitFor([&] { return item.Device()->GetCounters().OutOctets - before >= kTransferred; }));
  // The first Update set the starting point, so this one books the difference, and Save brings it
  // to the database that is queried next.
  list.Update();
  list.Save();

  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT SUM(DATA_OUT) FROM USAGE JOIN ADAPTER ON ADAPTER.ID = ADAPTER_ID WHERE NAME = :NAME");
  db.BindTextByName("NAME", config.SaveToJSON());
  ASSERT_TRUE(db.Step());
  const int64_t stored = db.GetInt64(0);
  statement.Close();
  EXPECT_GE(stored, kTransferred);
  EXPECT_LE(stored, kTransferred + 200);
  list.Clear();
  // The registered lambda captured this fixture, so the installed factory is emptied before the
  // fixture goes away.
  SetDeviceFactory({});
}

}  // namespace
