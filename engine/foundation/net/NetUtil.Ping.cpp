/*
 * One-shot calls that each create a TPing, use it once and drop it, so the reason for a failure is
 * lost.
 */
#include "NetUtil.Ping.h"

std::optional<TPingReply> PingHostTTL(const TIPAddr& addr, uint32_t timeoutMs) {
  return CreatePing()->Ping(addr, timeoutMs);
}

std::optional<uint32_t> PingHost(const TIPAddr& addr, uint32_t timeoutMs) {
  const auto reply = PingHostTTL(addr, timeoutMs);
  return reply ? std::optional<uint32_t>(reply->RTT) : std::nullopt;
}

std::optional<THWAddr> ResolveHWAddr(const TIPAddr& addr) { return CreatePing()->ResolveHWAddr(addr); }
