#include "Core.AdapterList.h"

#include <string>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "TestNetNs.h"
#include "TestSupport.h"

namespace {

int64_t SumOf(const TSpeedHistory& history) {
  int64_t sum = 0;
  for (int32_t i = 0; i < history.Count; ++i) sum += static_cast<int64_t>(history.GetSample(i));
  return sum;
}

class TAdapterListPeerTest : public TBrimletTest {
protected:
  ~TAdapterListPeerTest() override { FreeDB(); }

  [[nodiscard]] TAdapterItemEx* Find(const std::string& name) const {
    for (const auto& item : FList)
      if (item->Name == name) return item.get();
    return nullptr;
  }

  TVethPair FPair;
  TAdapterList FList;
};

TEST_F(TAdapterListPeerTest, ATransferReachesTheUsageRowAndTheAggregate) {
  constexpr size_t kPayload = 1000;
  constexpr int kDatagrams = 200;
  constexpr int64_t kFrameOverhead = 8 + 20 + 14;  // UDP, IPv4 and Ethernet headers
  const TEnterNetNs inA(FPair.A().Ns);
  FList.Update();  // baseline
  TAdapterItemEx* veth = Find(FPair.A().Interface);
  ASSERT_NE(veth, nullptr);
  EXPECT_TRUE(veth->Active());  // it has a gateway

  SendUdp(FPair.B().IPv4, 5001, kPayload, kDatagrams);
  FList.Update();
  FList.Update();
  FList.Save();

  const int64_t sent = kPayload * kDatagrams;
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT DATA_OUT FROM USAGE JOIN ADAPTER ON ADAPTER.ID = ADAPTER_ID WHERE NAME = :NAME");
  db.BindTextByName("NAME", FPair.A().Interface);
  ASSERT_TRUE(db.Step());
  const int64_t stored = db.GetInt64(0);
  statement.Close();
  EXPECT_GE(stored, sent);
  EXPECT_LE(stored, sent + kDatagrams * kFrameOverhead + 4096);  // plus ARP and neighbour discovery
  EXPECT_EQ(SumOf(FList.OutAggregate), stored);
  EXPECT_EQ(FList.OutAggregate.Count, 3);
}

TEST_F(TAdapterListPeerTest, NewInterfacesAreActiveOnlyWithAGatewayAndAVanishedOneFallsSilent) {
  // Beside veth0 (which has a gateway) an interface without one.
  FPair.A().Ns.Ip({"link", "add", "dummy0", "type", "dummy"});
  FPair.A().Ns.Ip({"link", "set", "dummy0", "up"});
  FPair.A().Ns.Ip({"addr", "add", "10.77.0.1/24", "dev", "dummy0"});
  const TEnterNetNs inA(FPair.A().Ns);
  FList.Update();
  TAdapterItemEx* dummy = Find("dummy0");
  ASSERT_NE(dummy, nullptr);
  EXPECT_FALSE(dummy->Active());
  ASSERT_NE(Find(FPair.A().Interface), nullptr);
  EXPECT_TRUE(Find(FPair.A().Interface)->Active());

  dummy->SetActive(true);
  SendUdp("10.77.0.9", 5001, 500, 4);  // a dummy interface counts what it swallows
  FList.Update();
  ASSERT_GT(dummy->OutHistory.GetSample(0), 0u);
  ASSERT_EQ(FList.OutAggregate.GetSample(0),
            dummy->OutHistory.GetSample(0) + Find(FPair.A().Interface)->OutHistory.GetSample(0));

  FPair.A().Ns.Ip({"link", "del", "dummy0"});
  const uint64_t lastSecond = dummy->OutHistory.GetSample(0);
  FList.Update();
  EXPECT_EQ(dummy->OutHistory.GetSample(0), 0u);
  EXPECT_EQ(dummy->OutHistory.GetSample(1), lastSecond);
  EXPECT_EQ(FList.OutAggregate.GetSample(0), Find(FPair.A().Interface)->OutHistory.GetSample(0));
}

// A router whose error flag the test sets.
class TErrorDevice final : public TAdapterDevice {
public:
  static inline bool Error = false;
  void SetConfig(const std::string&) override {}
  std::string GetConfig() const override { return "router"; }
  void StartPolling() override {}
  void ResetCounters() override {}
  TAdapterCounters GetCounters() const override { return {}; }
  bool IsError() const override { return Error; }
  std::string ToString() const override { return "router"; }
};

TEST_F(TAdapterListPeerTest, AnActiveRouterInErrorRaisesTheErrorFlagForOneUpdate) {
  SetDeviceFactory([](TAdapterKind) { return std::make_unique<TErrorDevice>(); });
  auto router = std::make_unique<TAdapterItemEx>();
  router->Kind = TAdapterKind::akSNMP;
  router->Name = "router";
  FList.Add(std::move(router)).SetActive(true);
  const TEnterNetNs inA(FPair.A().Ns);
  TErrorDevice::Error = true;
  FList.Update();
  EXPECT_TRUE(FList.HasError);
  TErrorDevice::Error = false;
  FList.Update();
  EXPECT_FALSE(FList.HasError);
  FList.Clear();
  SetDeviceFactory(nullptr);
}

}  // namespace
