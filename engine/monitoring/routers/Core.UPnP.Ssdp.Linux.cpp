/*
 * Multicasts a search from one UDP socket per local address and collects the replies on those same
 * sockets, so Open must precede Search and Receive, and opening again discards replies not yet
 * read.
 */
#include "Core.UPnP.Ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
constexpr size_t kMaxDatagram = 8192;

}  // namespace

TSsdpSockets::~TSsdpSockets() { Close(); }

void TSsdpSockets::Close() {
  for (const TSocket& s : FSockets) close(s.Fd);
  FSockets.clear();
}

void TSsdpSockets::Open(const std::vector<TSsdpAddress>& addresses) {
  Close();
  for (const TSsdpAddress& address : addresses) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Already in network order, so no htonl; sin_port stays 0, which lets the kernel pick a free
    // port.
    local.sin_addr.s_addr = address.Addr;
    in_addr outgoing{};
    outgoing.s_addr = address.Addr;
    // A TTL of 2 as device search asks for: the gateway sits on the local link.
    const int ttl = 2;
    // Binding sets only the source address; IP_MULTICAST_IF is what picks the interface the search
    // leaves by.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
      // Not yet in FSockets, so Close() would never reach this descriptor.
      close(fd);
      continue;
    }
    FSockets.push_back({fd, address});
  }
}

void TSsdpSockets::Search(std::string_view request) const {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kSsdpPort);
  inet_pton(AF_INET, kSsdpGroup, &group.sin_addr);
  // A failed send is ignored so that the remaining sockets still search.
  for (const TSocket& s : FSockets)
    (void)sendto(s.Fd, request.data(), request.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&group),
                 sizeof group);
}

std::vector<TSsdpDatagram> TSsdpSockets::Receive(size_t maxCount) const {
  std::vector<TSsdpDatagram> result;
  char buffer[kMaxDatagram];
  for (const TSocket& s : FSockets) {
    // The limit is shared: with maxCount 1024 and 1000 datagrams from the first socket, the second
    // yields at most 24 and the rest stay queued.
    while (result.size() < maxCount) {
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n =
          recvfrom(s.Fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // Negative means an empty queue or an error; an empty datagram gives 0 and is kept.
      if (n < 0) break;
      result.push_back({std::string(buffer, static_cast<size_t>(n)), from.sin_addr.s_addr, s.Local});
    }
  }
  return result;
}
