/*
 * Runs the adapter list against real kernel interfaces: UDP datagrams sent inside a network
 * namespace move the interface counters, and the tests follow the bytes through Update into the
 * histories, the aggregate and, after Save, the database. Each Update pushes one sample, so the
 * order of sending and updating decides the slot in which traffic shows up. The router test needs
 * no traffic and puts a fake device behind an item instead.
 */
#include "Core.AdapterList.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "TestNetNs.h"
#include "TestSupport.h"

namespace {

// Asks ip every 20 ms until the link reports state UP. After ten seconds without that it throws,
// so a link that never comes up fails the test instead of hanging it.
void WaitUntilUp(const TNetNs& ns, const std::string& link) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RunIp({"-n", ns.Name(), "-o", "link", "show", link}).find("state UP") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(link + " did not come up");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Adds only the Count filled slots, in signed 64 bits so that the sum compares directly with a
// value read from the database.
int64_t SumOf(const TSpeedHistory& history) {
  int64_t sum = 0;
  for (int32_t i = 0; i < history.Count; ++i) sum += static_cast<int64_t>(history.GetSample(i));
  return sum;
}

// Each test samples on a fresh thread inside the namespace (RunInNetNs): the interface list keeps
// its sockets in the namespace a thread first enumerated in.
class TAdapterListPeerTest : public TBrimletTest {
protected:
  ~TAdapterListPeerTest() override { FreeDB(); }

  // The list keeps ownership. The pointer holds as long as the item stays in the list, and is null
  // when no item has that name.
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
  RunInNetNs(FPair.A().Ns, [&] {
    SendUdp(FPair.B().IPv4, 5001, 1, 1);  // a counter of 0 is no reading: give the baseline one
    FList.Update();
    TAdapterItemEx* veth = Find(FPair.A().Interface);
    ASSERT_NE(veth, nullptr);
    EXPECT_TRUE(veth->Active());  // it has a gateway

    SendUdp(FPair.B().IPv4, 5001, kPayload, kDatagrams);
    FList.Update();
    // With the baseline this makes three samples, which is the Count checked below. Bytes counted
    // after the previous Update still get into the total.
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
    // For 200 datagrams of 1000 bytes the range runs from 200000 to 200000 + 200 * 42 + 4096 =
    // 212496.
    EXPECT_LE(stored, sent + kDatagrams * kFrameOverhead + 4096);  // plus ARP and neighbour discovery
    // Samples and pending amounts grow by the same differences, so the sum has to match the stored
    // row exactly, whatever the header overhead was.
    EXPECT_EQ(SumOf(FList.OutAggregate), stored);
    EXPECT_EQ(FList.OutAggregate.Count, 3);
  });
}

TEST_F(TAdapterListPeerTest, NewInterfacesAreActiveOnlyWithAGatewayAndAVanishedOneFallsSilent) {
  // Beside veth0 (which has a gateway) an interface without one.
  FPair.A().Ns.Ip({"link", "add", "extra0", "type", "veth", "peer", "name", "extra1"});
  // A veth end gets its carrier only while its peer is up, so both ends are raised before the
  // wait.
  FPair.A().Ns.Ip({"link", "set", "extra1", "up"});
  FPair.A().Ns.Ip({"link", "set", "extra0", "up"});
  FPair.A().Ns.Ip({"addr", "add", "10.77.0.1/24", "dev", "extra0"});
  // No host owns this address, so nobody would answer ARP for it. The fixed neighbour entry lets
  // the datagrams leave extra0 all the same.
  FPair.A().Ns.Ip({"neigh", "add", "10.77.0.9", "lladdr", "02:00:00:00:00:99", "dev", "extra0"});
  WaitUntilUp(FPair.A().Ns, "extra0");
  RunInNetNs(FPair.A().Ns, [&] {
    SendUdp("10.77.0.9", 5001, 1, 1);  // a counter of 0 is no reading
    FList.Update();
    TAdapterItemEx* extra = Find("extra0");
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(extra->Active());
    ASSERT_NE(Find(FPair.A().Interface), nullptr);
    EXPECT_TRUE(Find(FPair.A().Interface)->Active());

    // Activated by hand, the interface joins the aggregate even without a gateway.
    extra->SetActive(true);
    SendUdp("10.77.0.9", 5001, 500, 4);
    FList.Update();
    ASSERT_GT(extra->OutHistory.GetSample(0), 0u);
    ASSERT_EQ(FList.OutAggregate.GetSample(0),
              extra->OutHistory.GetSample(0) + Find(FPair.A().Interface)->OutHistory.GetSample(0));

    // The item stays in the list after its interface is gone, so extra can still be read below.
    // The next Update pushes a 0 and moves the last real sample to slot 1.
    FPair.A().Ns.Ip({"link", "del", "extra0"});
    const uint64_t lastSecond = extra->OutHistory.GetSample(0);
    FList.Update();
    EXPECT_EQ(extra->OutHistory.GetSample(0), 0u);
    EXPECT_EQ(extra->OutHistory.GetSample(1), lastSecond);
    EXPECT_EQ(FList.OutAggregate.GetSample(0), Find(FPair.A().Interface)->OutHistory.GetSample(0));
  });
}

// A router whose error flag the test sets.
class TErrorDevice final : public TAdapterDevice {
public:
  // Static because the factory makes the device and the item owns it; the test sets the flag
  // without needing a pointer to the object.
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
  // Has to be in place before SetActive, which is the call that asks the factory for a device.
  SetDeviceFactory([](TAdapterKind) { return std::make_unique<TErrorDevice>(); });
  auto router = std::make_unique<TAdapterItemEx>();
  router->Kind = TAdapterKind::akSNMP;
  router->Name = "router";
  FList.Add(std::move(router)).SetActive(true);
  RunInNetNs(FPair.A().Ns, [&] {
    TErrorDevice::Error = true;
    FList.Update();
    EXPECT_TRUE(FList.HasError);
    TErrorDevice::Error = false;
    // The flag is worked out anew in each Update: once the device recovers, one more Update clears
    // it.
    FList.Update();
    EXPECT_FALSE(FList.HasError);
    });
  // FList is a fixture member and outlives this body, so the router and its device are dropped
  // here, before the factory is taken away.
  FList.Clear();
  SetDeviceFactory(nullptr);
}

// Every sample, the count and the push count of two histories.
void ExpectSameHistory(const TSpeedHistory& actual, const TSpeedHistory& expected) {
  EXPECT_EQ(actual.Count, expected.Count);
  EXPECT_EQ(actual.Pushes, expected.Pushes);
  // Goes through all kSize slots, not just the Count filled ones, so a leftover value in an unused
  // slot is noticed too. It stops at the first difference to keep the output to one message.
  for (int32_t i = 0; i < TSpeedHistory::kSize; ++i)
    if (actual.GetSample(i) != expected.GetSample(i)) {
      ADD_FAILURE() << "sample " << i << ": " << actual.GetSample(i) << " instead of " << expected.GetSample(i);
      return;
    }
}

TEST_F(TAdapterListPeerTest, TheAggregateAfterEachUpdateIsWhatARebuildGivesThroughActivationsAndResets) {
  FPair.A().Ns.Ip({"link", "add", "extra0", "type", "veth", "peer", "name", "extra1"});
  FPair.A().Ns.Ip({"link", "set", "extra1", "up"});
  FPair.A().Ns.Ip({"link", "set", "extra0", "up"});
  FPair.A().Ns.Ip({"addr", "add", "10.77.0.1/24", "dev", "extra0"});
  FPair.A().Ns.Ip({"neigh", "add", "10.77.0.9", "lladdr", "02:00:00:00:00:99", "dev", "extra0"});
  WaitUntilUp(FPair.A().Ns, "extra0");
  RunInNetNs(FPair.A().Ns, [&] {
    FList.Update();
    TAdapterItemEx* extra = Find("extra0");
    TAdapterItemEx* veth = Find(FPair.A().Interface);
    ASSERT_TRUE(extra && veth);
    extra->SetActive(true);
    // Each entry runs just before the traffic and the Update of its round. The empty ones let a
    // plain second pass after a change, so an aggregate that goes wrong one Update later is caught
    // as well.
    const std::function<void()> steps[] = {
        [] {},
        [] {},
        [&] { extra->SetActive(false); },
        [] {},
        [&] { extra->SetActive(true); },
        [&] { veth->Reset(); },  // as a pause does
        [] {},
        [&] { FList.ResetAll(); },
        [] {},
        [&] { FPair.A().Ns.Ip({"link", "del", "extra0"}); },  // a vanished interface goes on at 0
        [] {},
    };
    int step = 0;
    for (const auto& change : steps) {
      SCOPED_TRACE(step++);
      change();
      SendUdp(FPair.B().IPv4, 5001, 300, 3);
      // step was already raised for this round, so the condition turns false in the round with
      // index 9, the one that deletes extra0 and with it the route to this address.
      if (step < 10) SendUdp("10.77.0.9", 5001, 700, 2);
      FList.Update();
      // The slot-wise sums of the active items, from scratch.
      TSpeedHistory in, out;
      for (const auto& item : FList)
        if (item->Active()) {
          in.Accumulate(item->InHistory);
          out.Accumulate(item->OutHistory);
        }
      ExpectSameHistory(FList.InAggregate, in);
      ExpectSameHistory(FList.OutAggregate, out);
    }
    // Guards against a comparison of nothing but zeros: the last round still sends through the
    // veth pair.
    EXPECT_GT(FList.OutAggregate.GetSample(0), 0u);
  });
}

}  // namespace
