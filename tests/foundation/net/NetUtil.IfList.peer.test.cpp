/*
 * Checks CreateIfList against real kernel interfaces in network namespaces joined by a veth pair.
 * The helpers run code inside a chosen namespace: TransferToA pushes TCP data from B to A,
 * ReadCounters takes a fresh list and copies the counters, and IpRxBytes gets the kernel's own
 * figure from the ip tool for comparison. The tests cover which interfaces are listed, their
 * addresses and gateways, how counters grow and wrap, and whether a later list shows changes made
 * since an earlier one.
 */
#include "NetUtil.IfList.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestNetNs.h"

namespace {

// Returns the address in network byte order, the form in which the lists hold IPv4 addresses and
// masks.
uint32_t V4(const std::string& text) {
  in_addr addr{};
  inet_pton(AF_INET, text.c_str(), &addr);
  return addr.s_addr;
}

TIPAddr Addr(const std::string& text) {
  TIPAddr addr;
  EXPECT_TRUE(StrToIPAddr(text, addr)) << text;
  return addr;
}

// Sends byteCount bytes over TCP from the B end to a listener on the A end.
void TransferToA(const TVethPair& pair, size_t byteCount) {
  // Carries the port from the server to the client. It is set after listen, so the client cannot
  // try to connect too early.
  std::promise<uint16_t> portPromise;
  auto portFuture = portPromise.get_future();
  size_t received = 0;
  auto server = StartInNetNs(pair.A().Ns, [&] {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = V4(pair.A().IPv4);
    // The port is left at 0, so the kernel picks a free one; getsockname then reads it back.
    socklen_t size = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
    portPromise.set_value(ntohs(addr.sin_port));
    const int connection = accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    // Reads until the client closes its end, when read returns 0; the count is therefore the
    // complete amount.
    for (ssize_t n; (n = read(connection, buffer.data(), buffer.size())) > 0;) received += static_cast<size_t>(n);
    close(connection);
    close(listener);
  });
  RunInNetNs(pair.B().Ns, [&] {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = V4(pair.A().IPv4);
    addr.sin_port = htons(portFuture.get());
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::vector<char> buffer(1 << 20, 'x');
    for (size_t sent = 0; sent < byteCount;) {
      // write may accept less than it was offered, so the loop advances by the count returned and
      // caps the last piece at what is left.
      const ssize_t n = write(client, buffer.data(), std::min(buffer.size(), byteCount - sent));
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
    // Closing ends the server's read loop; without it the join below would wait forever.
    close(client);
  });
  // received belongs to the server until the join, so it may be compared only afterwards.
  server.join();
  ASSERT_EQ(received, byteCount);
}

// Counters are 32 bits wide. Unsigned subtraction of two readings stays right across one wrap, as
// long as less than 4 GiB passed between them.
struct TCounters {
  uint32_t InOctets, OutOctets, InPackets, OutPackets;
};

TCounters ReadCounters(const TNetNs& netns, const std::string& name) {
  TCounters counters{};
  RunInNetNs(netns, [&] {
    const auto list = CreateIfList();
    const TIfItem* item = list->Find(name);
    // A failed ASSERT leaves just the lambda, so the caller then gets zeros along with the
    // recorded failure.
    ASSERT_NE(item, nullptr);
    counters = {item->InOctets, item->OutOctets, item->InPackets, item->OutPackets};
  });
  return counters;
}

// The kernel's 64-bit received-bytes counter as iproute2 prints it.
uint64_t IpRxBytes(const TNetNs& netns, const std::string& name) {
  // With -o the tool prints a backslash where a line would break, so the first one after "RX:"
  // ends the header and the byte count follows it.
  const std::string text = RunIp({"-n", netns.Name(), "-s", "-s", "-o", "link", "show", name});
  const size_t rx = text.find("RX:");
  EXPECT_NE(rx, std::string::npos) << text;
  // "RX:  bytes packets ... \    <bytes> <packets> ..."
  const size_t values = text.find('\\', rx);
  // stoull skips the leading blanks and stops at the blank after the first number.
  return std::stoull(text.substr(values + 1));
}

// An interface becomes operational some time after the command that sets it up, so the state is
// polled every 20 ms for up to ten seconds. On a timeout the ASSERT leaves this helper, and the
// calling test carries on with a recorded failure.
void WaitUntilUp(const TNetNs& netns, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RunIp({"-n", netns.Name(), "-o", "link", "show", name}).find("state UP") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << name << " did not come up";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(TIfListPeerTest, ListsBothVethEndsWithAddressesMasksGatewaysAndHardwareAddresses) {
  const TVethPair pair;
  for (const auto* end : {&pair.A(), &pair.B()}) {
    SCOPED_TRACE(end->Ns.Name());
    const auto* peer = end == &pair.A() ? &pair.B() : &pair.A();
    RunInNetNs(end->Ns, [&] {
      const auto list = CreateIfList();
      ASSERT_EQ(list->Count(), 1u);  // loopback is up but never counts
      const TIfItem& item = (*list)[0];
      EXPECT_EQ(item.Name, end->Interface);
      EXPECT_EQ(item.GetCaption(), end->Interface);
      EXPECT_EQ(item.IfIndex, if_nametoindex(end->Interface.c_str()));
      EXPECT_EQ(item.HWAddr, StrToHWAddr(end->HWAddr));
      EXPECT_FALSE(item.IsWireless);
      EXPECT_EQ(item.ToString(), end->Interface);
      ASSERT_EQ(item.IPv4Addrs, std::vector<uint32_t>{V4(end->IPv4)});
      EXPECT_EQ(item.IPv4Masks, std::vector<uint32_t>{V4("255.255.255.0")});
      // Searched for, not compared as a whole list, because the kernel also gives the interface a
      // link-local address.
      EXPECT_NE(std::find(item.IPv6Addrs.begin(), item.IPv6Addrs.end(), Addr(end->IPv6).Address),
                item.IPv6Addrs.end());
      // Each end has the other as its default gateway; the IPv4 gateway comes before the IPv6 one.
      EXPECT_EQ(item.Gateways, (TIPAddrList{Addr(peer->IPv4), Addr(peer->IPv6)}));
    });
  }
}

TEST(TIfListPeerTest, LeavesOutInterfacesThatAreDownOrHaveNoHardwareAddress) {
  const TVethPair pair;
  const TNetNs& ns = pair.A().Ns;
  // One end up with its peer down (lower layer down), the other end down.
  ns.Ip({"link", "add", "half0", "type", "veth", "peer", "name", "half1"});
  // Setting just this end up leaves it without a carrier, so neither half may be listed.
  ns.Ip({"link", "set", "half0", "up"});
  RunInNetNs(ns, [&] {
    // A tun device has no hardware address; a tap device has one. Both report an unknown
    // operational state while attached and up.
    int fds[2];
    for (const auto& [name, flags, fd] : {std::tuple{"tun7", IFF_TUN, &fds[0]}, std::tuple{"tap7", IFF_TAP, &fds[1]}}) {
      *fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      ASSERT_GE(*fd, 0) << "needs /dev/net/tun";
      ifreq request{};
      std::strcpy(request.ifr_name, name);
      // The flags choose between tun and tap; IFF_NO_PI leaves out the extra header in front of
      // packets.
      request.ifr_flags = static_cast<short>(flags | IFF_NO_PI);
      ASSERT_EQ(ioctl(*fd, TUNSETIFF, &request), 0);
      RunIp({"link", "set", name, "up"});  // forked from this thread, so inside the namespace
    }
    const auto list = CreateIfList();
    std::vector<std::string> names;
    for (const auto& item : *list) names.push_back(item->Name);
    // Sorted because the order of the list is not what is tested. tun7 is missing for want of a
    // hardware address, while tap7 counts although its state is unknown.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tap7", "veth0"}));
    // The descriptors stay open until here because closing one removes its device, which would
    // then be absent from the list for the wrong reason.
    close(fds[0]);
    close(fds[1]);
  });
}

TEST(TIfListPeerTest, CountersRiseByAtLeastTheBytesTransferred) {
  const TVethPair pair;
  const TCounters rxBefore = ReadCounters(pair.A().Ns, pair.A().Interface);
  const TCounters txBefore = ReadCounters(pair.B().Ns, pair.B().Interface);
  constexpr size_t kBytes = 3'000'000;
  TransferToA(pair, kBytes);
  const TCounters rxAfter = ReadCounters(pair.A().Ns, pair.A().Interface);
  const TCounters txAfter = ReadCounters(pair.B().Ns, pair.B().Interface);
  // At least, not exactly: frame and protocol headers and other traffic on the link are counted as
  // well.
  EXPECT_GE(rxAfter.InOctets - rxBefore.InOctets, kBytes);
  EXPECT_GE(txAfter.OutOctets - txBefore.OutOctets, kBytes);
  EXPECT_GT(rxAfter.InPackets, rxBefore.InPackets);
  EXPECT_GT(txAfter.OutPackets, txBefore.OutPackets);
  EXPECT_GT(rxAfter.OutPackets, rxBefore.OutPackets);  // the acknowledgements
}

TEST(TIfListPeerTest, OctetCountersKeepTheLow32BitsOfTheKernelCounter) {
  const TVethPair pair;
  // Larger frames make the 4 GiB transfer quick.
  pair.A().Ns.Ip({"link", "set", pair.A().Interface, "mtu", "65000"});
  pair.B().Ns.Ip({"link", "set", pair.B().Interface, "mtu", "65000"});
  // The payload alone passes 2^32 bytes, so the kernel's 64-bit counter is certain to exceed what
  // 32 bits hold.
  TransferToA(pair, (size_t{1} << 32) + 1'000'000);

  // The list is read between two kernel readings, so its counter must lie between their low 32
  // bits: 2^32 + 5000000, for example, is seen as 5000000.
  const uint64_t kernelBefore = IpRxBytes(pair.A().Ns, pair.A().Interface);
  const TCounters counters = ReadCounters(pair.A().Ns, pair.A().Interface);
  const uint64_t kernelAfter = IpRxBytes(pair.A().Ns, pair.A().Interface);
  ASSERT_GT(kernelBefore, uint64_t{1} << 32);
  // Stray neighbour traffic may land between the readings.
  EXPECT_GE(counters.InOctets, static_cast<uint32_t>(kernelBefore));
  EXPECT_LE(counters.InOctets, static_cast<uint32_t>(kernelAfter));
}

TEST(TIfListPeerTest, ChangesAfterTheFirstEnumerationShowAtTheNextOneOnTheSameThread) {
  const TVethPair pair;
  const TNetNs& ns = pair.A().Ns;
  const std::string& veth = pair.A().Interface;
  // Leaves IPv6 as the sole default route, so that the IPv4 gateway can appear as a change later.
  ns.Ip({"route", "del", "default", "via", pair.B().IPv4});
  RunInNetNs(ns, [&] {
    // Looks the interface up anew in the list it is given, because an item must not be used once
    // its list has been replaced.
    const auto item = [&](const TIfList& list) { return list.Find(veth); };
    auto list = CreateIfList();
    ASSERT_NE(item(*list), nullptr);
    EXPECT_EQ(item(*list)->Gateways, TIPAddrList{Addr(pair.B().IPv6)});
    // Copied out now, since the assignment to list below destroys the items of the first one.
    const uint32_t outBefore = item(*list)->OutOctets;

    ns.Ip({"addr", "add", "10.198.7.1/16", "dev", veth});
    ns.Ip({"route", "add", "default", "via", pair.B().IPv4});
    ns.Ip({"link", "set", veth, "alias", "Uplink"});
    ns.Ip({"link", "add", "extra0", "type", "veth", "peer", "name", "extra1"});
    ns.Ip({"link", "set", "extra1", "up"});
    ns.Ip({"link", "set", "extra0", "up"});
    // extra0 is listed once it is operational, so enumerating before that could miss it.
    WaitUntilUp(ns, "extra0");
    SendUdp(pair.B().IPv4, 5001, 1000, 10);
    list = CreateIfList();
    ASSERT_NE(item(*list), nullptr);
    // The added address follows the first one, and masks stand at the same index as their address:
    // /16 gives 255.255.0.0.
    EXPECT_EQ(item(*list)->IPv4Addrs, (std::vector<uint32_t>{V4(pair.A().IPv4), V4("10.198.7.1")}));
    EXPECT_EQ(item(*list)->IPv4Masks, (std::vector<uint32_t>{V4("255.255.255.0"), V4("255.255.0.0")}));
    EXPECT_EQ(item(*list)->Gateways, (TIPAddrList{Addr(pair.B().IPv4), Addr(pair.B().IPv6)}));
    EXPECT_EQ(item(*list)->DisplayName, "Uplink");
    // Ten datagrams of 1000 bytes make 10000 bytes of payload, with headers on top.
    EXPECT_GE(item(*list)->OutOctets - outBefore, 10'000u);
    EXPECT_NE(list->Find("extra0"), nullptr);

    ns.Ip({"addr", "del", "10.198.7.1/16", "dev", veth});
    // Down is enough to take extra0 off the list, although the device still exists.
    ns.Ip({"link", "set", "extra0", "down"});
    list = CreateIfList();
    ASSERT_NE(item(*list), nullptr);
    EXPECT_EQ(item(*list)->IPv4Addrs, std::vector<uint32_t>{V4(pair.A().IPv4)});
    EXPECT_EQ(item(*list)->Gateways, (TIPAddrList{Addr(pair.B().IPv4), Addr(pair.B().IPv6)}));
    EXPECT_EQ(list->Find("extra0"), nullptr);

    // Removing the address takes the IPv4 default route with it, unannounced by the kernel.
    ns.Ip({"addr", "del", pair.A().IPv4 + "/24", "dev", veth});
    list = CreateIfList();
    ASSERT_NE(item(*list), nullptr);
    // An interface without an IPv4 address stays listed, with the IPv6 gateway as its remaining
    // one.
    EXPECT_EQ(item(*list)->IPv4Addrs, std::vector<uint32_t>{});
    EXPECT_EQ(item(*list)->Gateways, TIPAddrList{Addr(pair.B().IPv6)});
  });
}

}  // namespace
