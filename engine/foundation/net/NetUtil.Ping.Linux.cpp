/*
 * Sends ICMP echo requests and matches their replies, and looks up hardware addresses in the
 * kernel's neighbour table over a netlink route socket. Ping gets a fresh socket from OpenSocket,
 * sends one packet and hands over to AwaitReply, which discards packets until the matching one
 * arrives or the time is up. The kind of socket travels with the descriptor, because it decides
 * who writes the identifier and checksum and whether an IPv4 reply starts with its IP header.
 * Between calls an object keeps its identifier, a running sequence number and the last error text.
 */
#include "NetUtil.Ping.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <random>

// netinet/in.h before the kernel headers, so that they leave its definitions alone.
#include <netinet/in.h>
#include <linux/icmp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Core.Fd.h"
#include "NetUtil.Netlink.Linux.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr char kPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";
constexpr size_t kPayloadSize = sizeof kPayload - 1;  // 32 bytes, no terminator
constexpr uint8_t kEchoRequest4 = ICMP_ECHO, kEchoReply4 = ICMP_ECHOREPLY;
constexpr uint8_t kEchoRequest6 = ICMP6_ECHO_REQUEST, kEchoReply6 = ICMP6_ECHO_REPLY;

// The eight bytes that ICMP and ICMPv6 echo messages both begin with. It is copied to and from
// packets as a whole, so the order and sizes of its fields are the wire format.
struct TEchoHeader {
  uint8_t Type;
  uint8_t Code;
  uint16_t Checksum;
  uint16_t Identifier;  // network order
  uint16_t Sequence;    // network order
};

// RFC 1071 Internet checksum.
uint16_t InternetChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  // Each pair of bytes is one big-endian word. The bytes 08 00 ff ff add up to 0x107ff, the carry
  // folds back in to give 0x0800, and the complement is 0xf7ff.
  for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (size % 2) sum += uint32_t{data[size - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // In network order, so that the caller can copy the result into the packet as it is.
  return htons(static_cast<uint16_t>(~sum));
}

// A socket for echo requests of one family, and whether it is raw (we write the identifier and, for
// IPv4, read past the IP header) or a datagram socket (the kernel owns the identifier).
struct TEchoSocket {
  int Fd = -1;
  bool IsRaw = false;
};

class TPlatformPing final : public TPing {
public:
  // A raw socket also receives the replies to other pings from this host. A random identifier
  // makes it unlikely that two objects or processes take each other's replies, since every new
  // object starts with the same sequence number.
  TPlatformPing() : FIdentifier(static_cast<uint16_t>(std::random_device()())) {}

  [[nodiscard]] std::optional<TPingReply> Ping(const TIPAddr& addr, uint32_t timeoutMs) override;
  [[nodiscard]] std::optional<THWAddr> ResolveHWAddr(const TIPAddr& addr) override;

private:
  TEchoSocket OpenSocket(int family);
  std::optional<TPingReply> AwaitReply(const TEchoSocket& socket, const TIPAddr& addr, uint16_t identifier,
                                       uint16_t sequence, TClock::time_point sent, uint32_t timeoutMs) const;

  uint16_t FIdentifier;
  // Raised before each request, so the first one carries 1; it wraps to 0 after 65535. A late
  // reply to an earlier request therefore does not match the current one.
  uint16_t FSequence = 0;
};

// Tries a raw socket first and a datagram socket second. On failure Fd is negative and FLastError
// holds the reason; on success the caller owns the descriptor.
TEchoSocket TPlatformPing::OpenSocket(int family) {
  const int protocol = family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
  TEchoSocket echo{socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol), true};
  // Only a lack of rights leads to the second attempt; other errors are reported as they are.
  if (echo.Fd < 0 && (errno == EPERM || errno == EACCES))
    echo = {socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol), false};
  if (echo.Fd < 0) {
    FLastError = errno == EPERM || errno == EACCES
                     ? "Sending ICMP echo requests is not permitted: the process has no CAP_NET_RAW and its "
                       "group is outside net.ipv4.ping_group_range"
                     : std::string("Cannot open an ICMP socket: ") + std::strerror(errno);
    return echo;
  }
  const int one = 1;
  if (family == AF_INET) {
    // Makes the kernel attach the TTL to each packet as a control message. A datagram socket has
    // no other source for it, because it does not deliver the IP header.
    setsockopt(echo.Fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
    if (echo.IsRaw) {
      // A raw socket sees every ICMP message the host receives; let only echo replies through.
      const icmp_filter filter{~(1u << kEchoReply4)};
      // A set bit blocks that message type. Echo reply is type 0, so the mask is 0xfffffffe. The
      // result is not checked because AwaitReply tests the type again.
      setsockopt(echo.Fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
  } else {
    // IPv6 sockets do not deliver the IP header even when raw, so the hop limit can only come from
    // a control message.
    setsockopt(echo.Fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &one, sizeof one);
    if (echo.IsRaw) {
      icmp6_filter filter;
      ICMP6_FILTER_SETBLOCKALL(&filter);
      ICMP6_FILTER_SETPASS(kEchoReply6, &filter);
      setsockopt(echo.Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
  }
  return echo;
}

// An unknown family returns before anything is sent and leaves LastError empty, just as a time-out
// does.
std::optional<TPingReply> TPlatformPing::Ping(const TIPAddr& addr, uint32_t timeoutMs) {
  FLastError.clear();
  if (addr.Family != kIPv4Family && addr.Family != kIPv6Family) return std::nullopt;
  const bool isV4 = addr.Family == kIPv4Family;

  sockaddr_storage target{};
  socklen_t targetSize;
  if (isV4) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(target);
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, addr.Address.data(), 4);
    targetSize = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, addr.Address.data(), 16);
    targetSize = sizeof v6;
  }

  const TEchoSocket echo = OpenSocket(isV4 ? AF_INET : AF_INET6);
  const TFd owner(echo.Fd);
  if (echo.Fd < 0) return std::nullopt;

  const uint16_t sequence = ++FSequence;
  uint8_t packet[sizeof(TEchoHeader) + kPayloadSize];
  // The checksum field must be zero while the checksum is computed over the packet. On a datagram
  // socket the kernel puts its own identifier in place of ours.
  const TEchoHeader header{isV4 ? kEchoRequest4 : kEchoRequest6, 0, 0, htons(FIdentifier), htons(sequence)};
  std::memcpy(packet, &header, sizeof header);
  std::memcpy(packet + sizeof header, kPayload, kPayloadSize);
  // The kernel fills the checksum of ICMPv6 and of datagram sockets itself.
  if (isV4 && echo.IsRaw) {
    const uint16_t checksum = InternetChecksum(packet, sizeof packet);
    std::memcpy(packet + offsetof(TEchoHeader, Checksum), &checksum, sizeof checksum);
  }

  // Read before sending, so that no reply can arrive earlier than the start of the measurement.
  const auto sent = TClock::now();
  if (sendto(echo.Fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), targetSize) < 0) {
    FLastError = std::string("Cannot send an ICMP echo request: ") + std::strerror(errno);
    return std::nullopt;
  }
  uint16_t identifier = FIdentifier;
  if (!echo.IsRaw) {
    // A datagram socket's identifier is its local port, chosen by the kernel at the first send.
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    getsockname(echo.Fd, reinterpret_cast<sockaddr*>(&local), &localSize);
    identifier = ntohs(isV4 ? reinterpret_cast<sockaddr_in&>(local).sin_port
                            : reinterpret_cast<sockaddr_in6&>(local).sin6_port);
  }
  return AwaitReply(echo, addr, identifier, sequence, sent, timeoutMs);
}

// Every packet that does not fit leads back to the top of the loop, where the clock is checked, so
// a stream of foreign packets cannot prolong the wait.
std::optional<TPingReply> TPlatformPing::AwaitReply(const TEchoSocket& echo, const TIPAddr& addr,
                                                    uint16_t identifier, uint16_t sequence, TClock::time_point sent,
                                                    uint32_t timeoutMs) const {
  const bool isV4 = addr.Family == kIPv4Family;
  const auto deadline = sent + std::chrono::milliseconds(timeoutMs);
  // Only headers are read, at most 60 bytes of IPv4 header and 8 of ICMP, so a longer packet may
  // be cut to fit.
  uint8_t buffer[1024];
  alignas(cmsghdr) uint8_t control[256];
  for (;;) {
    // Rounded up, so that a remaining 0.4 ms still waits 1 ms instead of giving up early. A
    // timeout of 0 returns here without looking for a reply.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd wait{echo.Fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;  // time-out or signal: check the clock

    sockaddr_storage source{};
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(echo.Fd, &message, 0);
    // Taken right after the receive, so that the checks below do not count towards the round trip.
    const auto arrived = TClock::now();
    if (received <= 0) continue;

    // The source must be the address we asked.
    const bool fromTarget =
        isV4 ? source.ss_family == AF_INET &&
                   std::memcmp(&reinterpret_cast<sockaddr_in&>(source).sin_addr, addr.Address.data(), 4) == 0
             : source.ss_family == AF_INET6 &&
                   std::memcmp(&reinterpret_cast<sockaddr_in6&>(source).sin6_addr, addr.Address.data(), 16) == 0;
    // Replies to a multicast address come from the individual hosts, so they are dropped here.
    if (!fromTarget) continue;

    size_t offset = 0;
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5
    // words, or 20 bytes.
    if (isV4 && echo.IsRaw) offset = static_cast<size_t>(buffer[0] & 0x0f) * 4;  // past the IP header
    if (static_cast<size_t>(received) < offset + sizeof(TEchoHeader)) continue;
    TEchoHeader reply;
    std::memcpy(&reply, buffer + offset, sizeof reply);
    if (reply.Type != (isV4 ? kEchoReply4 : kEchoReply6) || ntohs(reply.Identifier) != identifier ||
        ntohs(reply.Sequence) != sequence)
      continue;

    TPingReply result;
    // Byte 8 of an IPv4 header is the TTL. A control message found below overwrites it with the
    // same field as the kernel reports it.
    if (isV4 && echo.IsRaw) result.TTL = buffer[8];
    result.RTT = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(arrived - sent).count());
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      const bool isTtl = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                         (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT);
      if (!isTtl) continue;
      int ttl;
      std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      result.TTL = static_cast<uint8_t>(ttl);
    }
    return result;
  }
}

// Reads the whole neighbour table of the family and picks the entry here. LastError is not
// touched, and a failed request looks the same as a missing entry unless a match had already come
// in.
std::optional<THWAddr> TPlatformPing::ResolveHWAddr(const TIPAddr& addr) {
  if (addr.Family != kIPv4Family && addr.Family != kIPv6Family) return std::nullopt;
  const bool isV4 = addr.Family == kIPv4Family;
  // States in which the entry holds a resolved hardware address; INCOMPLETE and FAILED do not.
  constexpr uint16_t kResolved = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;

  TNetlinkSocket route(NETLINK_ROUTE);
  TNetlinkRequest<ndmsg> request(RTM_GETNEIGH, NLM_F_DUMP);
  request.Body().ndm_family = isV4 ? AF_INET : AF_INET6;
  std::optional<THWAddr> found;
  route.Request(request.Bytes(), [&](const nlmsghdr& message) {
    const auto* entry = NetlinkBody<ndmsg>(message);
    // The handler cannot stop the dump, so once an entry is found the remaining messages are
    // skipped. The first match wins if several interfaces know the address.
    if (found || message.nlmsg_type != RTM_NEWNEIGH || entry == nullptr || !(entry->ndm_state & kResolved)) return;
    std::span<const uint8_t> destination, hwAddr;
    TNetlinkAttrs(message, sizeof(ndmsg)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
      // Both spans point into the socket's receive buffer and hold only during this call, hence
      // the copy into result below.
      if (type == NDA_DST) destination = payload;
      if (type == NDA_LLADDR) hwAddr = payload;
    });
    const size_t size = isV4 ? 4 : 16;
    // The size test also rejects an entry without a destination and keeps the comparison within
    // the address's 4 or 16 bytes.
    if (destination.size() != size || hwAddr.empty() ||
        !std::equal(destination.begin(), destination.end(), addr.Address.begin()))
      return;
    THWAddr result = HWAddrNone;
    // A longer hardware address, such as InfiniBand's 20 bytes, is cut to fit; a shorter one keeps
    // the bytes of HWAddrNone at its end.
    std::copy_n(hwAddr.begin(), std::min(hwAddr.size(), result.size()), result.begin());
    found = result;
  });
  return found;
}

}  // namespace

std::unique_ptr<TPing> CreatePing() { return std::make_unique<TPlatformPing>(); }
