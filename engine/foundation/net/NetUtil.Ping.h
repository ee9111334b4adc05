#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NetUtil.h"

// One ICMP echo to an IPv4 or IPv6 address, and an address's hardware address from the neighbour table.

struct TPingReply {
  uint32_t RTT = 0;  // milliseconds, rounded down
  uint8_t TTL = 0;   // the reply's TTL (IPv4) or hop limit (IPv6)
};

// Blocking calls for one thread at a time; an object keeps only the reason of its last failure.
class TPing {
public:
  virtual ~TPing() = default;
  TPing(const TPing&) = delete;
  TPing& operator=(const TPing&) = delete;

  // Sends one echo request and waits up to timeoutMs for the matching reply (same source, identifier
  // and sequence). nullopt when none came, the address family is unknown, or sending is not
  // permitted; never throws.
  [[nodiscard]] virtual std::optional<TPingReply> Ping(const TIPAddr& addr, uint32_t timeoutMs) = 0;
  // The hardware address of a neighbour entry the kernel has resolved; nullopt when there is none
  // or it is still being resolved or failed. Sends nothing; never throws.
  [[nodiscard]] virtual std::optional<THWAddr> ResolveHWAddr(const TIPAddr& addr) = 0;

  // Why the last Ping could not send, e.g. "Sending ICMP echo requests is not permitted: ..."; empty
  // after a reply or a plain time-out.
  [[nodiscard]] const std::string& LastError() const { return FLastError; }

protected:
  TPing() = default;
  std::string FLastError;
};

// A raw ICMP socket where the process may open one, else an ICMP datagram socket
// (net.ipv4.ping_group_range), else every Ping fails with a "not permitted" reason.
[[nodiscard]] std::unique_ptr<TPing> CreatePing();

// One-shot wrappers over a fresh TPing.
[[nodiscard]] std::optional<TPingReply> PingHostTTL(const TIPAddr& addr, uint32_t timeoutMs);
[[nodiscard]] std::optional<uint32_t> PingHost(const TIPAddr& addr, uint32_t timeoutMs);
[[nodiscard]] std::optional<THWAddr> ResolveHWAddr(const TIPAddr& addr);
