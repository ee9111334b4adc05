#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include <linux/netlink.h>

// A netlink socket of one protocol in the calling thread's network namespace, with one receive buffer
// reused by every request made through it. Not thread-safe; one per caller.
class TNetlinkSocket final {
public:
  using THandler = std::function<void(const nlmsghdr& message)>;

  // An unusable socket (no such protocol, no rights) makes every request fail.
  explicit TNetlinkSocket(int protocol);
  // A socket that only listens to the kernel's announcements in the multicast groups (RTMGRP_* for
  // NETLINK_ROUTE), read with Drain.
  TNetlinkSocket(int protocol, uint32_t groups);
  ~TNetlinkSocket();
  TNetlinkSocket(const TNetlinkSocket&) = delete;
  TNetlinkSocket& operator=(const TNetlinkSocket&) = delete;

  // Sends the request (its header's length, sequence and port are filled in here) and calls handler for
  // every reply message other than the final NLMSG_DONE or NLMSG_ERROR. False when the socket is
  // unusable, the kernel answers with an error, or the reply does not arrive within a second.
  bool Request(std::span<uint8_t> request, const THandler& handler);
  // Calls handler for every announcement queued, without waiting for more. False when the socket is
  // unusable, the kernel dropped announcements because the queue was full, or more were queued than
  // one call reads: anything may have changed then.
  bool Drain(const THandler& handler);

private:
  int FSocket = -1;
  uint32_t FSequence = 0;
  std::vector<uint8_t> FBuffer;
};

// A request buffer: a netlink header, the family header T, then attributes appended with Put.
template <class T>
class TNetlinkRequest final {
public:
  TNetlinkRequest(uint16_t type, uint16_t flags) : FBuffer(NLMSG_SPACE(sizeof(T))) {
    auto* header = reinterpret_cast<nlmsghdr*>(FBuffer.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = flags;
  }
  [[nodiscard]] T& Body() { return *reinterpret_cast<T*>(FBuffer.data() + NLMSG_HDRLEN); }
  void Put(uint16_t type, const void* data, size_t size) {
    const nlattr attr{static_cast<uint16_t>(NLA_HDRLEN + size), type};
    const auto* header = reinterpret_cast<const uint8_t*>(&attr);
    const auto* payload = static_cast<const uint8_t*>(data);
    FBuffer.insert(FBuffer.end(), header, header + sizeof attr);
    FBuffer.insert(FBuffer.end(), payload, payload + size);
    FBuffer.insert(FBuffer.end(), NLA_ALIGN(size) - size, uint8_t{0});
  }
  [[nodiscard]] std::span<uint8_t> Bytes() { return FBuffer; }

private:
  std::vector<uint8_t> FBuffer;
};

// The family header of a reply message, or nullptr when the message is too short for it.
template <class T>
[[nodiscard]] const T* NetlinkBody(const nlmsghdr& message) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(T))) return nullptr;
  return reinterpret_cast<const T*>(NLMSG_DATA(&message));
}

// The attributes that follow a family header of headerSize bytes (rtattr and nlattr share one layout).
class TNetlinkAttrs final {
public:
  TNetlinkAttrs(const nlmsghdr& message, size_t headerSize);
  explicit TNetlinkAttrs(std::span<const uint8_t> area) : FArea(area) {}

  // Calls visit(type, payload) for each well-formed attribute, in order; type flags are masked off.
  template <class F>
  void ForEach(F&& visit) const {
    size_t at = 0;
    while (at + NLA_HDRLEN <= FArea.size()) {
      nlattr attr;
      std::memcpy(&attr, FArea.data() + at, sizeof attr);
      if (attr.nla_len < NLA_HDRLEN || at + attr.nla_len > FArea.size()) break;
      visit(static_cast<uint16_t>(attr.nla_type & NLA_TYPE_MASK),
            FArea.subspan(at + NLA_HDRLEN, attr.nla_len - NLA_HDRLEN));
      at += NLA_ALIGN(attr.nla_len);
    }
  }

private:
  std::span<const uint8_t> FArea;
};

// A fixed-size value from an attribute's payload; false when the payload is shorter.
template <class T>
bool ReadAttr(std::span<const uint8_t> payload, T& value) {
  if (payload.size() < sizeof(T)) return false;
  std::memcpy(&value, payload.data(), sizeof(T));
  return true;
}
