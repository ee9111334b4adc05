// The packet-filter library's Linux engine. Once a second it reads the TCP and UDP socket tables
// over sock_diag, finds opened and closed sockets by comparing the tables by socket cookie, finds
// each new socket's process through /proc/<pid>/fd and reports TCP byte totals from tcp_info. With
// CAP_NET_RAW, UDP bytes come from the headers of one packet ring matched against the UDP table.
// Callbacks run on the poll thread, never under the engine's lock, so a handler may call back in.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "NetFilter.API.h"
#include "NetUtil.Netlink.Linux.h"

#define NF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace std::chrono_literals;

constexpr int kMapTries = 3;  // polls a new socket's owner is looked for before it goes to pid 0
constexpr size_t kMaxPendingPorts = 4096;
constexpr size_t kRecentOwners = 16;

// TCP states with data worth reading: established, fin_wait1, fin_wait2, close_wait, last_ack and
// closing. Sockets whose connection ended are no longer in the table.
constexpr uint32_t kTcpStates = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 9) | (1u << 11);

// A local UDP endpoint: family, address (v4 in the first 4 bytes) and port.
struct TPortKey {
  uint8_t Family = 0;
  std::array<uint8_t, 16> Address{};
  uint16_t Port = 0;
  bool operator==(const TPortKey&) const = default;
};

struct TPortKeyHash {
  size_t operator()(const TPortKey& key) const {
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, key.Address.data(), 8);
    std::memcpy(&b, key.Address.data() + 8, 8);
    return std::hash<uint64_t>()(a * 31 + b) ^ (uint64_t{key.Port} << 8 | key.Family);
  }
};

// Kept flat and small: every poll walks all of them.
struct TSocket {
  uint64_t Cookie = 0;
  uint8_t Protocol = 0;
  uint8_t Family = 0;
  uint8_t Tries = 0;
  bool Reported = false;
  bool Excluded = false;
  bool Gone = false;
  uint16_t LocalPort = 0;  // network order
  uint16_t RemotePort = 0;
  uint32_t Local[4]{};
  uint32_t Remote[4]{};
  uint32_t Inode = 0;
  uint32_t Pid = 0;
  TNfFlowCtlHandle Flow = 0;
  uint64_t Generation = 0;
  uint64_t StartIn = 0, StartOut = 0;  // what it had moved when first seen at start
  uint64_t In = 0, Out = 0;            // cumulative totals
  uint64_t CountedIn = 0, CountedOut = 0;  // what its flow has been given
};

struct TFlow {
  TNfFlowCtlStat Stat{};
  bool Used = false;
};

struct TEvent {
  enum { Connected, Closed, Created, UdpClosed } Kind;
  TNfEndpointId Id;
  TNfTcpConnInfo Tcp;
  TNfUdpConnInfo Udp;
};

template <class T>
bool ParseDecimal(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

void FillAddress(sockaddr_storage& storage, uint8_t family, const uint32_t* address, uint16_t port) {
  std::memset(&storage, 0, sizeof storage);
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = port;
    std::memcpy(&in.sin_addr, address, 4);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = port;
    std::memcpy(&in6.sin6_addr, address, 16);
  }
}

// The socket's local endpoint as the ring sees it; v4-mapped IPv6 addresses count as IPv4.
TPortKey LocalKey(uint8_t family, const uint32_t* address, uint16_t port) {
  TPortKey key;
  key.Port = ntohs(port);
  const auto* bytes = reinterpret_cast<const uint8_t*>(address);
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (family == AF_INET) {
    key.Family = 4;
    std::memcpy(key.Address.data(), bytes, 4);
  } else if (std::memcmp(bytes, kMapped, 12) == 0) {
    key.Family = 4;
    std::memcpy(key.Address.data(), bytes + 12, 4);
  } else {
    key.Family = 6;
    std::memcpy(key.Address.data(), bytes, 16);
  }
  return key;
}

class TFd {
public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  void Reset(int fd = -1) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }
  [[nodiscard]] int Get() const { return FFd; }

private:
  int FFd;
};

// UDP byte counts from the packet ring, keyed by socket cookie. The poll thread publishes the
// table of local endpoints; the ring thread books each datagram's payload to its endpoint.
class TUdpCounter {
public:
  ~TUdpCounter() { Stop(); }

  // False without CAP_NET_RAW (or without packet sockets); UDP sockets then carry no bytes.
  bool Start() {
    FSocket.Reset(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    if (FSocket.Get() < 0) return false;
    // Only UDP headers are copied: IPv4 with protocol 17, IPv6 with next header 17.
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, ETH_P_IP},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 9},
        {BPF_JMP | BPF_JEQ | BPF_K, 3, 4, IPPROTO_UDP},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, ETH_P_IPV6},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 6},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, IPPROTO_UDP},
        {BPF_RET | BPF_K, 0, 0, 96},
        {BPF_RET | BPF_K, 0, 0, 0},
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    int version = TPACKET_V3;
    tpacket_req3 request{};
    request.tp_block_size = 1 << 18;
    request.tp_block_nr = 8;
    request.tp_frame_size = 1 << 11;
    request.tp_frame_nr = request.tp_block_size / request.tp_frame_size * request.tp_block_nr;
    request.tp_retire_blk_tov = 100;
    if (setsockopt(FSocket.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        setsockopt(FSocket.Get(), SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
        setsockopt(FSocket.Get(), SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
      FSocket.Reset();
      return false;
    }
    FBlockSize = request.tp_block_size;
    FBlocks = request.tp_block_nr;
    FRingSize = static_cast<size_t>(FBlockSize) * FBlocks;
    void* ring = mmap(nullptr, FRingSize, PROT_READ | PROT_WRITE, MAP_SHARED, FSocket.Get(), 0);
    if (ring == MAP_FAILED) {
      FSocket.Reset();
      return false;
    }
    FRing = static_cast<uint8_t*>(ring);
    FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
    return true;
  }

  void Stop() {
    if (FThread.joinable()) {
      FThread.request_stop();
      FThread.join();
    }
    if (FRing) munmap(FRing, FRingSize);
    FRing = nullptr;
    FSocket.Reset();
  }

  [[nodiscard]] bool Running() const { return FRing != nullptr; }

  // Replaces the endpoint table; datagrams that arrived for endpoints not yet known are booked to
  // them now when the new table has them.
  void Publish(std::unordered_map<TPortKey, uint64_t, TPortKeyHash> endpoints) {
    const std::lock_guard lock(FLock);
    FEndpoints = std::move(endpoints);
    for (auto& [key, amounts] : FPending)
      if (const uint64_t* cookie = Find(key)) {
        auto& counts = FCounts[*cookie];
        counts.first += amounts.first;
        counts.second += amounts.second;
      }
    FPending.clear();
  }

  // The totals of one socket so far.
  [[nodiscard]] std::pair<uint64_t, uint64_t> Totals(uint64_t cookie) const {
    const std::lock_guard lock(FLock);
    const auto found = FCounts.find(cookie);
    return found == FCounts.end() ? std::pair<uint64_t, uint64_t>{} : found->second;
  }

  void Forget(uint64_t cookie) {
    const std::lock_guard lock(FLock);
    FCounts.erase(cookie);
  }

private:
  const uint64_t* Find(const TPortKey& key) const {
    if (auto found = FEndpoints.find(key); found != FEndpoints.end()) return &found->second;
    TPortKey any = key;
    any.Address = {};
    if (auto found = FEndpoints.find(any); found != FEndpoints.end()) return &found->second;
    if (key.Family == 4) {  // a dual-stack IPv6 socket bound to ::
      any.Family = 6;
      if (auto found = FEndpoints.find(any); found != FEndpoints.end()) return &found->second;
    }
    return nullptr;
  }

  void Book(const TPortKey& key, bool incoming, uint64_t bytes) {
    std::pair<uint64_t, uint64_t>* counts = nullptr;
    if (const uint64_t* cookie = Find(key))
      counts = &FCounts[*cookie];
    else if (FPending.size() < kMaxPendingPorts || FPending.contains(key))
      counts = &FPending[key];
    if (!counts) return;
    (incoming ? counts->first : counts->second) += bytes;
  }

  void Packet(const tpacket3_hdr& header) {
    const auto* base = reinterpret_cast<const uint8_t*>(&header);
    const auto& link = *reinterpret_cast<const sockaddr_ll*>(base + TPACKET_ALIGN(sizeof(tpacket3_hdr)));
    if (link.sll_pkttype == PACKET_OTHERHOST) return;
    const bool incoming = link.sll_pkttype != PACKET_OUTGOING;
    const uint8_t* ip = base + header.tp_net;
    const uint32_t captured = header.tp_snaplen;
    TPortKey key;
    const uint8_t* udp = nullptr;
    const uint8_t* address = nullptr;
    if (captured >= 20 && ip[0] >> 4 == 4) {
      const uint32_t headerSize = (ip[0] & 15u) * 4;
      const uint16_t fragment = static_cast<uint16_t>(ip[6] << 8 | ip[7]) & 0x1fff;
      if (fragment != 0 || ip[9] != IPPROTO_UDP || captured < headerSize + 8) return;  // later fragments carry no header
      key.Family = 4;
      address = ip + (incoming ? 16 : 12);
      std::memcpy(key.Address.data(), address, 4);
      udp = ip + headerSize;
    } else if (captured >= 48 && ip[0] >> 4 == 6) {
      if (ip[6] != IPPROTO_UDP) return;
      key.Family = 6;
      address = ip + (incoming ? 24 : 8);
      std::memcpy(key.Address.data(), address, 16);
      udp = ip + 40;
    } else {
      return;
    }
    key.Port = static_cast<uint16_t>(udp[incoming ? 2 : 0] << 8 | udp[incoming ? 3 : 1]);
    const uint16_t length = static_cast<uint16_t>(udp[4] << 8 | udp[5]);
    if (length < 8) return;
    Book(key, incoming, length - 8u);
  }

  void Run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "brimlet-nf-udp");
    uint32_t block = 0;
    while (!stop.stop_requested()) {
      auto* descriptor = reinterpret_cast<tpacket_block_desc*>(FRing + static_cast<size_t>(block) * FBlockSize);
      if ((__atomic_load_n(&descriptor->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) {
        pollfd wait{FSocket.Get(), POLLIN | POLLERR, 0};
        poll(&wait, 1, 200);
        continue;
      }
      {
        const std::lock_guard lock(FLock);
        const uint8_t* at = reinterpret_cast<uint8_t*>(descriptor) + descriptor->hdr.bh1.offset_to_first_pkt;
        for (uint32_t i = 0; i < descriptor->hdr.bh1.num_pkts; ++i) {
          const auto& header = *reinterpret_cast<const tpacket3_hdr*>(at);
          Packet(header);
          at += header.tp_next_offset;
        }
      }
      __atomic_store_n(&descriptor->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
      block = (block + 1) % FBlocks;
    }
  }

  TFd FSocket;
  uint8_t* FRing = nullptr;
  size_t FRingSize = 0;
  uint32_t FBlockSize = 0;
  uint32_t FBlocks = 0;
  mutable std::mutex FLock;
  std::unordered_map<TPortKey, uint64_t, TPortKeyHash> FEndpoints;
  std::unordered_map<uint64_t, std::pair<uint64_t, uint64_t>> FCounts;  // cookie -> in, out
  std::unordered_map<TPortKey, std::pair<uint64_t, uint64_t>, TPortKeyHash> FPending;
  std::jthread FThread;  // last
};

class TEngine {
public:
  // Sockets are made in the caller's network namespace, which the threads then watch.
  int Init(const TNfEventHandler& handler) {
    FHandler = handler;
    FDiag = std::make_unique<TNetlinkSocket>(NETLINK_SOCK_DIAG);
    // Destroyed TCP sockets are announced with their final tcp_info; no right is needed to listen.
    FDestroy.Reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    if (FDestroy.Get() >= 0) {
      const int size = 1 << 20;
      setsockopt(FDestroy.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      sockaddr_nl address{};
      address.nl_family = AF_NETLINK;
      address.nl_groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
      if (bind(FDestroy.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) FDestroy.Reset();
    }
    FUdp.Start();
    FFirst = true;
    FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
    return kNfStatusSuccess;
  }

  void Free() {
    if (FThread.joinable()) {
      FThread.request_stop();
      FWake.notify_all();
      FThread.join();
    }
    FUdp.Stop();
    const std::lock_guard lock(FLock);
    FSockets.clear();
    FIndex.clear();
    FFlows.clear();
    FFreeFlows.clear();
    FDestroy.Reset();
    FDiag.reset();
  }

  // One poll now, for callers that measure it; the thread keeps its own schedule.
  void PollOnce() { Poll(); }

  // Handles index FFlows from 1; freed ones are reused.
  TNfFlowCtlHandle AddFlow() {
    const std::lock_guard lock(FLock);
    size_t slot = FFlows.size();
    if (!FFreeFlows.empty()) {
      slot = FFreeFlows.back();
      FFreeFlows.pop_back();
    } else {
      FFlows.emplace_back();
    }
    FFlows[slot] = {{}, true};
    return static_cast<TNfFlowCtlHandle>(slot + 1);
  }

  int DeleteFlow(TNfFlowCtlHandle handle) {
    const std::lock_guard lock(FLock);
    TFlow* flow = FindFlow(handle);
    if (!flow) return kNfStatusNotFound;
    flow->Used = false;
    FFreeFlows.push_back(handle - 1);
    for (TSocket& socket : FSockets)
      if (socket.Flow == handle) socket.Flow = 0;
    return kNfStatusSuccess;
  }

  int BindFlow(TNfEndpointId id, uint8_t protocol, TNfFlowCtlHandle handle) {
    const std::lock_guard lock(FLock);
    TSocket* socket = Find(id);
    if (!socket || socket->Protocol != protocol || !FindFlow(handle)) return kNfStatusNotFound;
    // A flow counts what the connection moved since it was first seen, not before the start.
    socket->Flow = handle;
    socket->CountedIn = socket->StartIn;
    socket->CountedOut = socket->StartOut;
    Account(*socket);
    return kNfStatusSuccess;
  }

  int FlowStat(TNfFlowCtlHandle handle, TNfFlowCtlStat& stat) {
    const std::lock_guard lock(FLock);
    const TFlow* flow = FindFlow(handle);
    if (!flow) return kNfStatusNotFound;
    stat = flow->Stat;
    return kNfStatusSuccess;
  }

  int SocketStat(TNfEndpointId id, uint8_t protocol, TNfFlowCtlStat& stat) {
    const std::lock_guard lock(FLock);
    const TSocket* socket = Find(id);
    if (!socket || socket->Protocol != protocol) return kNfStatusNotFound;
    stat.InBytes = socket->In - socket->StartIn;
    stat.OutBytes = socket->Out - socket->StartOut;
    return kNfStatusSuccess;
  }

  int Exclude(TNfEndpointId id, uint8_t protocol) {
    const std::lock_guard lock(FLock);
    FExcluded[id] = {protocol, FGeneration};
    if (TSocket* socket = Find(id)) socket->Excluded = true;
    return kNfStatusSuccess;
  }

  int TcpConnInfo(TNfEndpointId id, TNfTcpConnInfo& info) {
    const std::lock_guard lock(FLock);
    const TSocket* socket = Find(id);
    if (!socket || socket->Protocol != IPPROTO_TCP) return kNfStatusNotFound;
    info = TcpInfoOf(*socket);
    return kNfStatusSuccess;
  }

  int UdpConnInfo(TNfEndpointId id, TNfUdpConnInfo& info) {
    const std::lock_guard lock(FLock);
    const TSocket* socket = Find(id);
    if (!socket || socket->Protocol != IPPROTO_UDP) return kNfStatusNotFound;
    info = UdpInfoOf(*socket);
    return kNfStatusSuccess;
  }

  [[nodiscard]] bool Running() const { return FThread.joinable(); }

private:
  static TNfTcpConnInfo TcpInfoOf(const TSocket& socket) {
    TNfTcpConnInfo info{};
    info.ProcessId = socket.Pid;
    info.Family = socket.Family;
    FillAddress(info.LocalAddress, socket.Family, socket.Local, socket.LocalPort);
    FillAddress(info.RemoteAddress, socket.Family, socket.Remote, socket.RemotePort);
    return info;
  }

  static TNfUdpConnInfo UdpInfoOf(const TSocket& socket) {
    TNfUdpConnInfo info{};
    info.ProcessId = socket.Pid;
    info.Family = socket.Family;
    FillAddress(info.LocalAddress, socket.Family, socket.Local, socket.LocalPort);
    return info;
  }

  TSocket* Find(uint64_t cookie) {
    const auto found = FIndex.find(cookie);
    return found == FIndex.end() ? nullptr : &FSockets[found->second];
  }

  TFlow* FindFlow(TNfFlowCtlHandle handle) {
    if (handle == 0 || handle > FFlows.size() || !FFlows[handle - 1].Used) return nullptr;
    return &FFlows[handle - 1];
  }

  // The last socket takes the erased one's place.
  void Erase(uint64_t cookie) {
    const auto found = FIndex.find(cookie);
    if (found == FIndex.end()) return;
    const uint32_t slot = found->second;
    FIndex.erase(found);
    if (slot + 1 != FSockets.size()) {
      FSockets[slot] = FSockets.back();
      FIndex[FSockets[slot].Cookie] = slot;
    }
    FSockets.pop_back();
  }

  // Gives the socket's flow what it moved since the last accounting.
  void Account(TSocket& socket) {
    if (socket.Flow == 0 || socket.Excluded) return;
    TFlow* flow = FindFlow(socket.Flow);
    if (!flow) return;
    if (socket.In > socket.CountedIn) flow->Stat.InBytes += socket.In - socket.CountedIn;
    if (socket.Out > socket.CountedOut) flow->Stat.OutBytes += socket.Out - socket.CountedOut;
    socket.CountedIn = std::max(socket.CountedIn, socket.In);
    socket.CountedOut = std::max(socket.CountedOut, socket.Out);
  }

  // The socket of this cookie, added when new. The reference lasts until the next socket is added.
  TSocket& Seen(uint64_t cookie, uint8_t protocol, bool& added) {
    const auto [entry, inserted] = FIndex.try_emplace(cookie, static_cast<uint32_t>(FSockets.size()));
    added = inserted;
    if (inserted) {
      TSocket& socket = FSockets.emplace_back();
      socket.Cookie = cookie;
      socket.Protocol = protocol;
      socket.Excluded = FExcluded.contains(cookie);
    }
    TSocket& socket = FSockets[entry->second];
    socket.Generation = FGeneration;
    return socket;
  }

  // The socket is new: its owner is looked for, unless it is left out or has no descriptor.
  void Describe(TSocket& socket, const inet_diag_msg& diag) {
    socket.Family = diag.idiag_family;
    std::memcpy(socket.Local, diag.id.idiag_src, sizeof socket.Local);
    std::memcpy(socket.Remote, diag.id.idiag_dst, sizeof socket.Remote);
    socket.LocalPort = diag.id.idiag_sport;
    socket.RemotePort = diag.id.idiag_dport;
    socket.Inode = diag.idiag_inode;
    if (socket.Inode == 0)
      socket.Tries = kMapTries;  // already closed by its owner
    else if (!socket.Excluded)
      FUnmapped.push_back(socket.Cookie);
  }

  static uint64_t CookieOf(const inet_diag_msg& diag) {
    return diag.id.idiag_cookie[0] | uint64_t{diag.id.idiag_cookie[1]} << 32;
  }

  // Reads only the two totals; older kernels send a shorter tcp_info, whose missing fields count as 0.
  static bool TcpTotals(const nlmsghdr& message, uint64_t& in, uint64_t& out) {
    bool found = false;
    TNetlinkAttrs(message, sizeof(inet_diag_msg)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
      if (type != INET_DIAG_INFO) return;
      const auto field = [&](size_t offset) {
        uint64_t value = 0;
        if (payload.size() >= offset + sizeof value) std::memcpy(&value, payload.data() + offset, sizeof value);
        return value;
      };
      in = field(offsetof(tcp_info, tcpi_bytes_received));
      out = field(offsetof(tcp_info, tcpi_bytes_acked));
      found = true;
    });
    return found;
  }

  // Both families in one pass over the kernel's connection table: the older request form dumps
  // every family, where the newer one walks the whole table once per family.
  void ReadTcp() {
    TNetlinkRequest<inet_diag_req> request(TCPDIAG_GETSOCK, NLM_F_REQUEST | NLM_F_DUMP);
    request.Body().idiag_family = AF_INET;
    request.Body().idiag_ext = 1 << (INET_DIAG_INFO - 1);
    request.Body().idiag_states = kTcpStates;
    FDiag->Request(request.Bytes(), [&](const nlmsghdr& message) {
      const auto* diag = NetlinkBody<inet_diag_msg>(message);
      if (!diag || (diag->idiag_family != AF_INET && diag->idiag_family != AF_INET6)) return;
      uint64_t in = 0;
      uint64_t out = 0;
      const bool hasTotals = TcpTotals(message, in, out);
      bool added = false;
      TSocket& socket = Seen(CookieOf(*diag), IPPROTO_TCP, added);
      if (hasTotals) {
        socket.In = std::max(socket.In, in);
        socket.Out = std::max(socket.Out, out);
      }
      if (!added) return;
      Describe(socket, *diag);
      if (FFirst) {
        socket.StartIn = socket.In;
        socket.StartOut = socket.Out;
      }
    });
  }

  void ReadUdp(uint8_t family) {
    TNetlinkRequest<inet_diag_req_v2> request(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP);
    request.Body().sdiag_family = family;
    request.Body().sdiag_protocol = IPPROTO_UDP;
    request.Body().idiag_states = ~0u;
    FDiag->Request(request.Bytes(), [&](const nlmsghdr& message) {
      const auto* diag = NetlinkBody<inet_diag_msg>(message);
      if (!diag || diag->idiag_family != family) return;
      const uint64_t cookie = CookieOf(*diag);
      bool added = false;
      TSocket& socket = Seen(cookie, IPPROTO_UDP, added);
      if (FUdp.Running()) FEndpoints.emplace(LocalKey(family, diag->id.idiag_src, diag->id.idiag_sport), cookie);
      if (added) Describe(socket, *diag);
    });
  }

  // Final totals of TCP sockets destroyed since the last poll. A full queue drops announcements,
  // which FDestroyLost then tells.
  void ReadDestroyed() {
    if (FDestroy.Get() < 0) return;
    FDestroyBuffer.resize(64 * 1024);
    while (true) {
      const ssize_t size = recv(FDestroy.Get(), FDestroyBuffer.data(), FDestroyBuffer.size(), MSG_DONTWAIT);
      if (size <= 0) {
        if (size < 0 && errno == ENOBUFS) {
          FDestroyLost = true;
          continue;
        }
        break;
      }
      auto length = static_cast<uint32_t>(size);
      for (auto* message = reinterpret_cast<nlmsghdr*>(FDestroyBuffer.data()); NLMSG_OK(message, length);
           message = NLMSG_NEXT(message, length)) {
        const auto* diag = NetlinkBody<inet_diag_msg>(*message);
        if (!diag) continue;
        TSocket* socket = Find(CookieOf(*diag));
        if (!socket || socket->Protocol != IPPROTO_TCP) continue;
        uint64_t in = 0;
        uint64_t out = 0;
        if (TcpTotals(*message, in, out)) {
          socket->In = std::max(socket->In, in);
          socket->Out = std::max(socket->Out, out);
        }
        socket->Gone = true;
      }
    }
  }

  // Looks for the wanted inodes among one process's descriptors; false when it cannot be read.
  static bool ScanOwner(int procFd, uint32_t pid, std::unordered_map<uint32_t, uint32_t>& wanted,
                        size_t& unresolved) {
    char path[32];
    std::snprintf(path, sizeof path, "%u/fd", pid);
    const int fdsFd = openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdsFd < 0) return false;
    DIR* fds = fdopendir(fdsFd);
    if (!fds) {
      close(fdsFd);
      return false;
    }
    char link[64];
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const ssize_t size = readlinkat(dirfd(fds), entry->d_name, link, sizeof link);
      constexpr std::string_view kPrefix = "socket:[";
      const std::string_view target(link, size > 0 ? static_cast<size_t>(size) : 0);
      uint32_t inode = 0;
      if (!target.starts_with(kPrefix) || target.back() != ']' ||
          !ParseDecimal(target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1), inode))
        continue;
      const auto owner = wanted.find(inode);
      if (owner == wanted.end() || owner->second != 0) continue;
      owner->second = pid;
      if (--unresolved == 0) break;
    }
    closedir(fds);
    return true;
  }

  // Owners of the sockets not yet mapped, from /proc/<pid>/fd. Known sockets keep their owner, so
  // this reads descriptors only in polls that found new sockets, and the processes that opened
  // sockets lately are read first: they usually opened the new ones too.
  void FindOwners() {
    std::erase_if(FUnmapped, [this](uint64_t cookie) {
      const TSocket* socket = Find(cookie);
      return !socket || socket->Pid != 0 || socket->Tries >= kMapTries || socket->Gone || socket->Excluded;
    });
    if (FUnmapped.empty()) return;
    std::unordered_map<uint32_t, uint32_t> wanted;  // inode -> pid
    for (uint64_t cookie : FUnmapped) wanted.emplace(Find(cookie)->Inode, 0);
    size_t unresolved = wanted.size();
    DIR* proc = opendir("/proc");
    if (!proc) return;
    std::erase_if(FRecentOwners, [&](uint32_t pid) { return unresolved > 0 && !ScanOwner(dirfd(proc), pid, wanted, unresolved); });
    while (unresolved > 0) {
      const dirent* entry = readdir(proc);
      if (!entry) break;
      uint32_t pid = 0;
      if (entry->d_type != DT_DIR || !ParseDecimal(std::string_view(entry->d_name), pid) ||
          std::find(FRecentOwners.begin(), FRecentOwners.end(), pid) != FRecentOwners.end())
        continue;
      ScanOwner(dirfd(proc), pid, wanted, unresolved);
    }
    closedir(proc);
    for (uint64_t cookie : FUnmapped) {
      TSocket& socket = *Find(cookie);
      socket.Pid = wanted[socket.Inode];
      if (socket.Pid == 0) continue;
      if (const auto known = std::find(FRecentOwners.begin(), FRecentOwners.end(), socket.Pid);
          known != FRecentOwners.end())
        FRecentOwners.erase(known);
      FRecentOwners.insert(FRecentOwners.begin(), socket.Pid);
      if (FRecentOwners.size() > kRecentOwners) FRecentOwners.pop_back();
    }
  }

  static bool HoldsSocket(uint32_t pid, uint32_t inode) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/fd", pid);
    DIR* fds = opendir(path);
    if (!fds) return false;
    char expected[32];
    const int expectedSize = std::snprintf(expected, sizeof expected, "socket:[%u]", inode);
    char link[32];
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const ssize_t size = readlinkat(dirfd(fds), entry->d_name, link, sizeof link);
      if (size == expectedSize && std::memcmp(link, expected, static_cast<size_t>(size)) == 0) {
        found = true;
        break;
      }
    }
    closedir(fds);
    return found;
  }

  // A TCP socket whose connection ended leaves the table while its owner still holds it; its
  // final totals come with its destruction, when the descriptor is closed. While announcements
  // arrive that is all there is to wait for; without them, or after some were lost, the owner's
  // descriptors tell.
  bool Closed(const TSocket& socket) const {
    if (socket.Protocol != IPPROTO_TCP || socket.Pid == 0) return true;
    if (FDestroy.Get() >= 0 && !FDestroyLost) return false;
    return !HoldsSocket(socket.Pid, socket.Inode);
  }

  void Poll() {
    std::vector<TEvent> events;
    std::vector<uint64_t> closed;
    {
      const std::lock_guard lock(FLock);
      ++FGeneration;
      FDestroyLost = false;
      ReadDestroyed();
      FEndpoints.clear();
      ReadTcp();
      ReadUdp(AF_INET);
      ReadUdp(AF_INET6);
      if (FUdp.Running()) FUdp.Publish(std::move(FEndpoints));
      FindOwners();
      for (TSocket& socket : FSockets) {
        if (socket.Protocol == IPPROTO_UDP && FUdp.Running() && !socket.Gone) {
          const auto [in, out] = FUdp.Totals(socket.Cookie);
          socket.In = in;
          socket.Out = out;
        }
        if (socket.Generation != FGeneration && !socket.Gone && Closed(socket)) socket.Gone = true;
        Account(socket);
        if (socket.Gone) {
          closed.push_back(socket.Cookie);
          if (socket.Reported) {
            if (socket.Protocol == IPPROTO_TCP)
              events.push_back({TEvent::Closed, socket.Cookie, TcpInfoOf(socket), {}});
            else
              events.push_back({TEvent::UdpClosed, socket.Cookie, {}, UdpInfoOf(socket)});
          }
          continue;
        }
        if (socket.Reported || socket.Excluded) continue;
        if (socket.Pid == 0 && ++socket.Tries < kMapTries) continue;
        socket.Reported = true;
        if (socket.Protocol == IPPROTO_TCP)
          events.push_back({TEvent::Connected, socket.Cookie, TcpInfoOf(socket), {}});
        else
          events.push_back({TEvent::Created, socket.Cookie, {}, UdpInfoOf(socket)});
      }
      FFirst = false;
      // A socket left out that closed before any poll saw it is forgotten after two polls.
      std::erase_if(FExcluded, [this](const auto& entry) {
        return entry.second.Generation + 2 < FGeneration && !FIndex.contains(entry.first);
      });
    }
    for (TEvent& event : events) {
      switch (event.Kind) {
        case TEvent::Connected:
          if (FHandler.TcpConnected) FHandler.TcpConnected(event.Id, &event.Tcp);
          break;
        case TEvent::Closed:
          if (FHandler.TcpClosed) FHandler.TcpClosed(event.Id, &event.Tcp);
          break;
        case TEvent::Created:
          if (FHandler.UdpCreated) FHandler.UdpCreated(event.Id, &event.Udp);
          break;
        case TEvent::UdpClosed:
          if (FHandler.UdpClosed) FHandler.UdpClosed(event.Id, &event.Udp);
          break;
      }
    }
    // Closed sockets stay until their handlers could read the final totals.
    const std::lock_guard lock(FLock);
    for (uint64_t cookie : closed) {
      Erase(cookie);
      FExcluded.erase(cookie);
      FUdp.Forget(cookie);
    }
  }

  void Run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "brimlet-nf");
    if (FHandler.ThreadStart) FHandler.ThreadStart();
    while (!stop.stop_requested()) {
      const auto start = std::chrono::steady_clock::now();
      Poll();
      std::unique_lock lock(FWaitLock);
      FWake.wait_until(lock, stop, start + 1s, [] { return false; });
    }
    if (FHandler.ThreadEnd) FHandler.ThreadEnd();
  }

  TNfEventHandler FHandler{};
  std::unique_ptr<TNetlinkSocket> FDiag;  // poll thread only, under FLock
  TFd FDestroy;
  std::vector<uint8_t> FDestroyBuffer;
  bool FDestroyLost = false;  // in this poll
  TUdpCounter FUdp;
  // Lock order: FLock, then the UDP counter's lock.
  std::mutex FLock;
  std::vector<TSocket> FSockets;
  std::unordered_map<uint64_t, uint32_t> FIndex;  // cookie -> place in FSockets
  std::vector<uint64_t> FUnmapped;                // cookies whose owner is still looked for
  std::vector<uint32_t> FRecentOwners;            // most recent first
  std::unordered_map<TPortKey, uint64_t, TPortKeyHash> FEndpoints;  // UDP endpoints of this poll
  struct TExcluded {
    uint8_t Protocol;
    uint64_t Generation;  // the poll it was asked at
  };
  std::unordered_map<uint64_t, TExcluded> FExcluded;  // cookies left out, even before they are seen
  std::vector<TFlow> FFlows;  // handle - 1
  std::vector<size_t> FFreeFlows;
  uint64_t FGeneration = 0;
  bool FFirst = true;
  std::mutex FWaitLock;
  std::condition_variable_any FWake;
  std::jthread FThread;  // last
};

std::mutex gEngineLock;  // guards gEngine's life: init and free
std::unique_ptr<TEngine> gEngine;
std::atomic<TEngine*> gActive{nullptr};
std::vector<TNfRule> gRules;

TEngine* Engine() { return gActive.load(); }

}  // namespace

NF_EXPORT int nf_init(const char* driverName, TNfEventHandler* handler) {
  if (!driverName || !handler) return kNfStatusInvalidParameter;
  const std::lock_guard lock(gEngineLock);
  if (gEngine) return kNfStatusFail;
  try {
    gEngine = std::make_unique<TEngine>();
    const int status = gEngine->Init(*handler);
    if (status != kNfStatusSuccess) {
      gEngine.reset();
      return status;
    }
  } catch (...) {
    gEngine.reset();
    return kNfStatusFail;
  }
  gActive = gEngine.get();
  return kNfStatusSuccess;
}

NF_EXPORT void nf_free() {
  const std::lock_guard lock(gEngineLock);
  if (!gEngine) return;
  gEngine->Free();
  gActive = nullptr;
  gEngine.reset();
  gRules.clear();
}

// Nothing to register on Linux: the engine needs no service.
NF_EXPORT int nf_registerDriver(const char*) { return kNfStatusSuccess; }
NF_EXPORT int nf_unRegisterDriver(const char*) { return kNfStatusSuccess; }

// Traffic is only observed, never held, rewritten or injected.
NF_EXPORT int nf_tcpSetConnectionState(TNfEndpointId, int) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_tcpPostSend(TNfEndpointId, const char*, int) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_tcpPostReceive(TNfEndpointId, const char*, int) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_tcpClose(TNfEndpointId) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_udpSetConnectionState(TNfEndpointId, int) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_udpPostSend(TNfEndpointId, const unsigned char*, const char*, int, void*) {
  return kNfStatusNotImplemented;
}
NF_EXPORT int nf_udpPostReceive(TNfEndpointId, const unsigned char*, const char*, int, void*) {
  return kNfStatusNotImplemented;
}
NF_EXPORT int nf_ipPostSend(const char*, int, void*) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_ipPostReceive(const char*, int, void*) { return kNfStatusNotImplemented; }

// Rules are kept; every connection is accounted whatever they say, since nothing is filtered.
NF_EXPORT int nf_addRule(TNfRule* rule, int toHead) {
  if (!rule) return kNfStatusInvalidParameter;
  const std::lock_guard lock(gEngineLock);
  if (!gEngine) return kNfStatusNotInitialised;
  gRules.insert(toHead ? gRules.begin() : gRules.end(), *rule);
  return kNfStatusSuccess;
}

NF_EXPORT int nf_deleteRules() {
  const std::lock_guard lock(gEngineLock);
  if (!gEngine) return kNfStatusNotInitialised;
  gRules.clear();
  return kNfStatusSuccess;
}

NF_EXPORT int nf_setTCPTimeout(uint32_t) { return kNfStatusSuccess; }

// Sockets whose traffic the program books itself (its speed test).
NF_EXPORT int nf_tcpDisableFiltering(TNfEndpointId id) {
  TEngine* engine = Engine();
  return engine ? engine->Exclude(id, IPPROTO_TCP) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_udpDisableFiltering(TNfEndpointId id) {
  TEngine* engine = Engine();
  return engine ? engine->Exclude(id, IPPROTO_UDP) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_tcpSetSockOpt(TNfEndpointId, int, const char*, int) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_setIPEventHandler(void*) { return kNfStatusNotImplemented; }

// The executable path of a process as UTF-8, cut to size - 1 bytes; non-zero on success.
NF_EXPORT int nf_getProcessNameFromKernel(uint32_t processId, char* buffer, uint32_t size) {
  if (!buffer || size == 0 || processId == 0) return 0;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/exe", processId);
  const ssize_t length = readlink(path, buffer, size - 1);
  if (length <= 0) return 0;
  buffer[length] = '\0';
  constexpr std::string_view kDeleted = " (deleted)";  // the file was replaced while running
  std::string_view text(buffer, static_cast<size_t>(length));
  if (text.ends_with(kDeleted)) buffer[length - static_cast<ssize_t>(kDeleted.size())] = '\0';
  return 1;
}

NF_EXPORT int nf_tcpIsProxy(uint32_t) { return 0; }
NF_EXPORT int nf_setOptions(uint32_t, uint32_t) { return kNfStatusSuccess; }
NF_EXPORT int nf_completeTCPConnectRequest(TNfEndpointId, void*) { return kNfStatusNotImplemented; }
NF_EXPORT int nf_completeUDPConnectRequest(TNfEndpointId, void*) { return kNfStatusNotImplemented; }

NF_EXPORT int nf_getTCPConnInfo(TNfEndpointId id, TNfTcpConnInfo* info) {
  TEngine* engine = Engine();
  if (!info) return kNfStatusInvalidParameter;
  return engine ? engine->TcpConnInfo(id, *info) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_getUDPConnInfo(TNfEndpointId id, TNfUdpConnInfo* info) {
  TEngine* engine = Engine();
  if (!info) return kNfStatusInvalidParameter;
  return engine ? engine->UdpConnInfo(id, *info) : kNfStatusNotInitialised;
}

// Limits are not enforced: flows only count.
NF_EXPORT int nf_addFlowCtl(TNfFlowCtlData* data, TNfFlowCtlHandle* handle) {
  TEngine* engine = Engine();
  if (!data || !handle) return kNfStatusInvalidParameter;
  if (!engine) return kNfStatusNotInitialised;
  *handle = engine->AddFlow();
  return kNfStatusSuccess;
}

NF_EXPORT int nf_deleteFlowCtl(TNfFlowCtlHandle handle) {
  TEngine* engine = Engine();
  return engine ? engine->DeleteFlow(handle) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_setTCPFlowCtl(TNfEndpointId id, TNfFlowCtlHandle handle) {
  TEngine* engine = Engine();
  return engine ? engine->BindFlow(id, IPPROTO_TCP, handle) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_setUDPFlowCtl(TNfEndpointId id, TNfFlowCtlHandle handle) {
  TEngine* engine = Engine();
  return engine ? engine->BindFlow(id, IPPROTO_UDP, handle) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_modifyFlowCtl(TNfFlowCtlHandle, TNfFlowCtlData* data) {
  return data ? kNfStatusSuccess : kNfStatusInvalidParameter;
}

NF_EXPORT int nf_getFlowCtlStat(TNfFlowCtlHandle handle, TNfFlowCtlStat* stat) {
  TEngine* engine = Engine();
  if (!stat) return kNfStatusInvalidParameter;
  return engine ? engine->FlowStat(handle, *stat) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_getTCPStat(TNfEndpointId id, TNfFlowCtlStat* stat) {
  TEngine* engine = Engine();
  if (!stat) return kNfStatusInvalidParameter;
  return engine ? engine->SocketStat(id, IPPROTO_TCP, *stat) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_getUDPStat(TNfEndpointId id, TNfFlowCtlStat* stat) {
  TEngine* engine = Engine();
  if (!stat) return kNfStatusInvalidParameter;
  return engine ? engine->SocketStat(id, IPPROTO_UDP, *stat) : kNfStatusNotInitialised;
}

NF_EXPORT int nf_getDriverType() { return kNfDriverTypeSocketTables; }

// Not part of the bound set: one poll on the caller's thread, for the benchmark.
NF_EXPORT int brimletnf_pollOnce() {
  TEngine* engine = Engine();
  if (!engine) return kNfStatusNotInitialised;
  engine->PollOnce();
  return kNfStatusSuccess;
}
