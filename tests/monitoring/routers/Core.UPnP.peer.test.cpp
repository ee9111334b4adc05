/*
 * Tests router discovery and the traffic counters against a TUPnPGateway, with the client placed
 * in the namespace of a LAN host. StartDiscovery starts the searching thread, WaitForGateway polls
 * its list until the gateway appears with a service, and that item is then handed to the counter
 * queries. Discovery and queries have to be started inside RunInNetNs, because that decides which
 * network they see. THostileResponder joins the same LAN and answers the searches with misleading
 * replies and a flood of them.
 */
#include "Core.UPnP.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HttpStub.support.h"
#include "TestNetNs.h"
#include "UPnPPeer.support.h"

namespace {

using namespace std::chrono;

// Short cycles so a test sees several searches within seconds.
constexpr TUPnPTiming kFast{100, 10, seconds(300)};

// A discovery whose thread runs in the LAN host's namespace.
std::unique_ptr<TUPnPDiscovery> StartDiscovery(const TNetNs& lan, TUPnPTiming timing = kFast) {
  std::unique_ptr<TUPnPDiscovery> discovery;
  // On Linux a new thread inherits the network namespace of the thread that creates it, so Start
  // has to be called in here. The discovery can then be used from outside, since its thread stays
  // on the LAN.
  RunInNetNs(lan, [&] {
    discovery = std::make_unique<TUPnPDiscovery>(timing);
    discovery->Start();
  });
  return discovery;
}

// A router can be listed without services, so the gateway counts once it has one. The result is a
// copy of its first service, or nullopt after 15 s.
std::optional<TUPnPServiceItem> WaitForGateway(const TUPnPDiscovery& discovery) {
  const auto deadline = steady_clock::now() + seconds(15);
  while (steady_clock::now() < deadline) {
    for (const auto& [usn, list] : discovery.Routers())
      if (usn.find(TUPnPGateway::kUuid) != std::string::npos && !list.Services.empty())
        return list.Services.begin()->second;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return std::nullopt;
}

TEST(TUPnPGatewayTest, DiscoveryFindsTheGatewayAndItsCountersCountATransfer) {
  const TUPnPGateway gateway;
  const auto discovery = StartDiscovery(gateway.Lan());
  const auto item = WaitForGateway(*discovery);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->ControlURL, TUPnPGateway::kControlURL);
  EXPECT_FALSE(item->FriendlyName.empty());

  constexpr int kDatagrams = 1000;
  // Payload plus UDP, IP and Ethernet headers: 1042 bytes a frame, 1,042,000 for the 1000
  // datagrams.
  constexpr int64_t kFrame = 1000 + 8 + 20 + 14;
  RunInNetNs(gateway.Lan(), [&] {
    // The totals may already contain other traffic, so differences are compared.
    const int64_t sentBefore = GetTotalBytesSent(*item);
    const int64_t packetsBefore = GetTotalPacketsSent(*item);
    SendUdp(TUPnPGateway::kFarHost, 9, 1000, kDatagrams);
    // The gateway forwards them out of its WAN side; it adds one ARP exchange of its own.
    const auto deadline = steady_clock::now() + seconds(10);
    int64_t sent = 0;
    while ((sent = GetTotalBytesSent(*item) - sentBefore) < kDatagrams * kFrame && steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(100));
    EXPECT_GE(sent, kDatagrams * kFrame);
    // The 200 bytes leave room for the ARP exchange. Counting without Ethernet headers would give
    // 1,028,000 and miss the lower bound.
    EXPECT_LE(sent, kDatagrams * kFrame + 200);
    EXPECT_GE(GetTotalPacketsSent(*item) - packetsBefore, kDatagrams);
    // The test sends nothing in this direction, so a valid answer is enough.
    EXPECT_GE(GetTotalBytesReceived(*item), 0);
    EXPECT_GE(GetTotalPacketsReceived(*item), 0);
  });
}

TEST(TUPnPGatewayTest, ARouterThatStopsAnsweringIsDroppedAtALaterSearch) {
  TUPnPGateway gateway;
  // Searches every 0.5 s; routers not heard of for 2 s expire.
  const auto discovery = StartDiscovery(gateway.Lan(), TUPnPTiming{100, 5, seconds(2)});
  ASSERT_TRUE(WaitForGateway(*discovery));
  // Longer than the 2 s expiry, so the entry survives only if later searches renewed it.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(discovery->Routers().size(), 1u) << "answering every search keeps it";
  gateway.StopDaemon();
  const auto deadline = steady_clock::now() + seconds(10);
  while (!discovery->Routers().empty() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(discovery->Routers().empty());
}

// Answers every search from the LAN host itself: a reply whose Location names another host, one
// whose description is 10 MB, and 1,000 replies with distinct USNs.
class THostileResponder final {
public:
  // A socket belongs to the namespace it was created in, so the HTTP stub and the UDP socket are
  // made inside RunInNetNs. The serving thread can then run outside and still reach the LAN
  // through FSocket.
  explicit THostileResponder(const TNetNs& lan) {
    RunInNetNs(lan, [&] {
      FHttp.emplace(TUPnPGateway::kLanHost, [](const std::string& request) {
        if (request.starts_with("GET /big.xml")) return THttpStub::TResponse{200, std::string(10 << 20, 'x')};
        return THttpStub::TResponse{200, "<root><device><friendlyName>Fake</friendlyName></device></root>"};
      });
      FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      // Has to come before bind, as another SSDP listener in this namespace may already use port
      // 1900.
      setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(1900);
      ip_mreq group{};
      inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
      // Joins the group on the interface that holds the LAN host's address.
      inet_pton(AF_INET, TUPnPGateway::kLanHost, &group.imr_interface);
      if (bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          setsockopt(FSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        throw std::runtime_error("hostile responder cannot join the SSDP group");
    });
    // Started last, when the socket and the HTTP stub that Serve uses are ready.
    FThread = std::thread([this] { Serve(); });
  }
  ~THostileResponder() {
    // The thread has to end before its socket is closed. It sees the flag after a poll of at most
    // 50 ms, or after the batch of replies it is sending.
    FStop = true;
    FThread.join();
    close(FSocket);
  }
  [[nodiscard]] int Searches() const { return FSearches.load(); }
  [[nodiscard]] std::string BigLocation() const { return FHttp->Url("/big.xml"); }

private:
  void Reply(const sockaddr_in& to, const std::string& usn, const std::string& location) const {
    // Some header names are in lower case, which HTTP allows and the client has to accept.
    const std::string text = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                             "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nusn: " + usn +
                             "\r\nlocation: " + location + "\r\n\r\n";
    (void)sendto(FSocket, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void Serve() {
    char buffer[2048];
    while (!FStop) {
      pollfd p{FSocket, POLLIN, 0};
      // The short wait lets the loop look at FStop even when no search arrives.
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (recvfrom(FSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0) continue;
      ++FSearches;
      // The two special replies go out before the flood, so uuid:big can get a place while the
      // table still has room.
      Reply(from, "uuid:elsewhere", "http://198.18.0.2:5000/rootDesc.xml");
      Reply(from, "uuid:big", BigLocation());
      for (int i = 0; i < 1000; ++i) Reply(from, "uuid:flood-" + std::to_string(i), FHttp->Url("/small.xml"));
    }
  }

  // Optional so that it can be built inside RunInNetNs instead of together with the other members.
  std::optional<THttpStub> FHttp;
  int FSocket = -1;
  std::atomic<bool> FStop{false};
  std::atomic<int> FSearches{0};
  std::thread FThread;
};

TEST(TUPnPGatewayTest, AHostileResponderChangesNothingItShouldNot) {
  const TUPnPGateway gateway;
  const auto discovery = StartDiscovery(gateway.Lan());
  // The gateway has to be listed before the flood begins, as the test then checks that it is not
  // pushed out.
  ASSERT_TRUE(WaitForGateway(*discovery));
  const THostileResponder hostile(gateway.Lan());
  const auto deadline = steady_clock::now() + seconds(20);
  while (hostile.Searches() < 3 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
  // Later rounds repeat the same USNs, so entries that were refused once get another chance to
  // slip in.
  ASSERT_GE(hostile.Searches(), 3);

  const TUPnPRouters routers = discovery->Routers();
  // Exactly the limit: the flood fills the table but does not exceed it.
  EXPECT_EQ(routers.size(), TUPnPDiscovery::kMaxRouters);
  EXPECT_FALSE(routers.contains("uuid:elsewhere")) << "its description lies on another host";
  EXPECT_TRUE(WaitForGateway(*discovery)) << "the gateway keeps its place";
  for (const auto& [usn, list] : routers) {
    SCOPED_TRACE(usn);
    if (usn.find(TUPnPGateway::kUuid) == std::string::npos) {
      EXPECT_TRUE(list.Services.empty());
      // What did get in has its description on the responder's own address.
      EXPECT_TRUE(list.Location.starts_with(std::string("http://") + TUPnPGateway::kLanHost));
    }
  }
  // The 10 MB description was cut off: known, but without services.
  ASSERT_TRUE(routers.contains("uuid:big"));
  EXPECT_TRUE(routers.at("uuid:big").Services.empty());
}

}  // namespace
