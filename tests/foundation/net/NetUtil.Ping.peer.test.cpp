/*
 * Sends real ICMP echo requests inside test network namespaces and checks replies, timeouts, error
 * texts and hardware address lookup. A veth pair provides a peer that answers, and an unused
 * address in its network provides silence. The last test takes away raw sockets and shows the
 * datagram fallback.
 */
#include "NetUtil.Ping.h"

#include <chrono>
#include <fstream>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestNetNs.h"

namespace {

TIPAddr Addr(const std::string& text) {
  TIPAddr addr;
  EXPECT_TRUE(StrToIPAddr(text, addr)) << text;
  return addr;
}

// Drops CAP_NET_RAW from the calling thread only (capabilities are per thread).
void DropNetRawOnThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the capability interface splits the sets into two 32-bit words, hence two
  // elements; CAP_NET_RAW lies in the first. The current sets are read before writing so the other
  // capabilities stay as they were.
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[0].effective &= ~(1u << CAP_NET_RAW);
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// The calling thread's namespace's groups that may open ICMP datagram sockets.
void SetPingGroupRange(const char* range) {
  // The temporary stream closes at the end of the statement, so the range is in force when this
  // returns.
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << range;
}

TEST(TPingPeerTest, PingsLoopbackAndThePeerAndThenKnowsThePeerHardwareAddress) {
  const TVethPair pair;
  RunInNetNs(pair.A().Ns, [&] {
    const auto ping = CreatePing();
    for (const std::string& address : {std::string("127.0.0.1"), std::string("::1"), pair.B().IPv4, pair.B().IPv6}) {
      SCOPED_TRACE(address);
      const auto reply = ping->Ping(Addr(address), 2000);
      if (!reply && ping->LastError().find("not permitted") != std::string::npos)
        GTEST_SKIP() << ping->LastError();
      ASSERT_TRUE(reply.has_value()) << ping->LastError();
      EXPECT_LT(reply->RTT, 2000u);
      // 64 is the usual Linux starting TTL, and no router lies between to lower it.
      EXPECT_EQ(reply->TTL, 64);
    }
    // The order matters: the pings above made the kernel resolve the peer, and the lookups rely on
    // that neighbour entry.
    const THWAddr peer = StrToHWAddr(pair.B().HWAddr);
    EXPECT_EQ(ping->ResolveHWAddr(Addr(pair.B().IPv4)), peer);
    EXPECT_EQ(ResolveHWAddr(Addr(pair.B().IPv6)), peer);
  });
}

TEST(TPingPeerTest, AnAddressThatDoesNotAnswerTimesOutWithoutANeighbourEntry) {
  const TVethPair pair;
  RunInNetNs(pair.A().Ns, [&] {
    const auto ping = CreatePing();
    const TIPAddr silent = Addr("10.199.0.99");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ping->Ping(silent, 300).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    // A timeout is not an error: the result is empty and so is the error text.
    EXPECT_EQ(ping->LastError(), "");
    EXPECT_FALSE(ping->ResolveHWAddr(silent).has_value());  // still being resolved, or failed
    EXPECT_FALSE(PingHost(TIPAddr{7, {}}, 100).has_value());
  });
}

TEST(TPingPeerTest, WithoutRawSocketsUsesDatagramSocketsWherePermittedElseSaysWhy) {
  const TNetNs ns;
  ns.Ip({"link", "set", "lo", "up"});
  RunInNetNs(ns, [&] {
    SetPingGroupRange("1 0");  // no group
    DropNetRawOnThisThread();
    const auto ping = CreatePing();
    EXPECT_FALSE(ping->Ping(Addr("127.0.0.1"), 500).has_value());
    EXPECT_EQ(ping->LastError(),
              "Sending ICMP echo requests is not permitted: the process has no CAP_NET_RAW and its group is "
              "outside net.ipv4.ping_group_range");

    // The range now holds group 0 alone, so the test must run with that group. The capability is
    // still dropped, which leaves datagram sockets as the way to get a reply.
    SetPingGroupRange("0 0");
    for (const char* address : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(address);
      const auto reply = PingHostTTL(Addr(address), 2000);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->TTL, 64);
    }
  });
}

}  // namespace
