#include "Core.NetSelection.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "TestNetNs.h"

namespace {

using namespace std::chrono_literals;

// The far end of a veth pair is the gateway; with ARP off it stays unresolved until it answers.
TEST(NetConfigMonitorPeerTest, FindsTheGatewayHardwareAddressAlsoWhenItAnswersLate) {
  const TVethPair pair;
  pair.B().Ns.Ip({"link", "set", pair.B().Interface, "arp", "off"});
  RunInNetNs(pair.A().Ns, [&] {
    TNetConfigMonitor monitor;
    monitor.Start();
    std::this_thread::sleep_for(2500ms);  // passes that fail to resolve
    EXPECT_TRUE(monitor.GetGateways().empty());
    pair.B().Ns.Ip({"link", "set", pair.B().Interface, "arp", "on"});
    for (int i = 0; i < 50 && monitor.GetGateways().empty(); ++i) std::this_thread::sleep_for(100ms);
    const auto gateways = monitor.GetGateways();
    ASSERT_FALSE(gateways.empty());
    EXPECT_EQ(gateways.front(), StrToHWAddr(pair.B().HWAddr));
  });
}

}  // namespace
