#include "NetUtil.Netlink.Linux.h"

#include <cerrno>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Dump replies come in chunks of at most 32 KiB; a larger buffer lets the kernel fill whole chunks.
constexpr size_t kReceiveBufferSize = 64 * 1024;
// Announcements read by one Drain at most, so that a storm of them cannot hold the caller.
constexpr int kMaxDrainReads = 256;

}  // namespace

TNetlinkSocket::TNetlinkSocket(int protocol) {
  FSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (FSocket < 0) return;
  const timeval timeout{1, 0};
  setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const int one = 1;
  // Ask the kernel to check dump filters strictly where it can; older kernels ignore this.
  setsockopt(FSocket, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &one, sizeof one);
}

TNetlinkSocket::TNetlinkSocket(int protocol, uint32_t groups) {
  FSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
  if (FSocket < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return;
  close(FSocket);
  FSocket = -1;
}

TNetlinkSocket::~TNetlinkSocket() {
  if (FSocket >= 0) close(FSocket);
}

bool TNetlinkSocket::Request(std::span<uint8_t> request, const THandler& handler) {
  if (FSocket < 0 || request.size() < NLMSG_HDRLEN) return false;
  auto* header = reinterpret_cast<nlmsghdr*>(request.data());
  header->nlmsg_len = static_cast<uint32_t>(request.size());
  header->nlmsg_seq = ++FSequence;
  header->nlmsg_pid = 0;
  header->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(FSocket, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;

  FBuffer.resize(kReceiveBufferSize);
  for (;;) {
    const ssize_t received = recv(FSocket, FBuffer.data(), FBuffer.size(), MSG_TRUNC);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || static_cast<size_t>(received) > FBuffer.size()) return false;
    size_t left = static_cast<size_t>(received);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(FBuffer.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != FSequence) continue;  // a late answer to an earlier request
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = NetlinkBody<nlmsgerr>(*message);
        return error != nullptr && error->error == 0;  // error 0 is the acknowledgement
      }
      handler(*message);
    }
  }
}

bool TNetlinkSocket::Drain(const THandler& handler) {
  if (FSocket < 0) return false;
  FBuffer.resize(kReceiveBufferSize);
  bool complete = true;
  for (int reads = 0; reads < kMaxDrainReads; ++reads) {
    const ssize_t received = recv(FSocket, FBuffer.data(), FBuffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {  // an overrun is reported once; what was queued after it still follows
        complete = false;
        continue;
      }
      return complete && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    if (static_cast<size_t>(received) > FBuffer.size()) {
      complete = false;  // cut short: its contents are lost
      continue;
    }
    size_t left = static_cast<size_t>(received);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(FBuffer.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left))
      handler(*message);
  }
  return false;  // more may be queued
}

TNetlinkAttrs::TNetlinkAttrs(const nlmsghdr& message, size_t headerSize) {
  const size_t start = NLMSG_SPACE(headerSize);
  if (message.nlmsg_len > start)
    FArea = {reinterpret_cast<const uint8_t*>(&message) + start, message.nlmsg_len - start};
}
