/*
 * Feeds the process tracker from the packet-filter library on Linux. Library callbacks add a
 * connection under its process and bind a flow object to it; Update then polls the flows and books
 * their growth, while OnClosed books the connections whose flow was not bound. All of them reach
 * the dictionary under the tracker's lock. The library must stay initialised for as long as flow
 * objects exist, which sets the order of the collector's construction and destruction.
 */
#include "Core.ProcessTrack.Collector.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include <climits>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Tells ExcludeFromProcessTracking, which has no collector object to ask, whether the library is
// attached. Atomic, so that function can be called from another thread than the collector's.
std::atomic<bool> gAttached{false};

// Creates the process entry on its first connection. The lock is held throughout, so two callbacks
// cannot add the same process or connection twice.
void AddConnection(uint32_t pid, uint8_t protocol, const TConnectionEndpoints& endpoints, TNfEndpointId id) {
  const TNetFilterApi& api = NetFilterApi();
  const TProcessTrackLock lock(ProcessTracker());
  auto& dict = lock.Dict();
  auto process = dict.find(pid);
  if (process == dict.end()) {
    const auto path = GetProcessImagePath(pid);
    // Without a path the connection is not tracked at all.
    if (!path || path->empty()) return;
    auto item = std::make_unique<TProcessItem>();
    item->PID = pid;
    item->Path = *path;
    const auto description = GetFileDescription(*path);
    // With no description the file name stands in: "/opt/demo/tool" gives "tool". A path without a
    // slash is kept whole, since npos + 1 wraps to 0.
    item->Description = description && !description->empty() ? *description : path->substr(path->rfind('/') + 1);
    process = dict.emplace(pid, std::move(item)).first;
  }
  auto& connections = process->second->Connections;
  // A repeated id keeps the existing item and its totals; no second flow is created.
  if (connections.contains(id)) return;
  auto data = std::make_unique<TNetFilterData>();
  const int status = protocol == IPPROTO_TCP ? api.nf_setTCPFlowCtl(id, data->Handle) : api.nf_setUDPFlowCtl(id, data->Handle);
  data->Ok = status == kNfStatusSuccess;
  auto connection = std::make_unique<TConnectionItem>(std::move(data), endpoints);
  // Starts the base at zero and sets LastActivity. Without it the first polled total would only be
  // recorded: a first poll of 700 bytes now books 700, not 0.
  connection->Update(0, 0);
  connections.emplace(id, std::move(connection));
}

// Exceptions stop here, because they must not unwind into the library that makes the call.
void OnTcpConnected(TNfEndpointId id, TNfTcpConnInfo* info) {
  try {
    TIPAddr local;
    TIPAddr remote;
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    if (!SockAddrToIP(info->LocalAddress, local, localPort) || !SockAddrToIP(info->RemoteAddress, remote, remotePort))
      return;
    if (!IsCountedConnection(local, remote, CustomRangeList())) return;
    // The ports arrive in network order: 443 is read as 47873 on a little-endian machine and
    // swapped back to 443.
    const TConnectionEndpoints endpoints{local, remote, ByteSwap16(localPort), ByteSwap16(remotePort), IPPROTO_TCP};
    AddConnection(info->ProcessId, IPPROTO_TCP, endpoints, id);
  } catch (...) {
  }
}

// Only the local end is filled in, so the IsCountedConnection test used for TCP is not applied. A
// local address of another family still gets an entry, with its address and port left at their
// defaults.
void OnUdpCreated(TNfEndpointId id, TNfUdpConnInfo* info) {
  try {
    TConnectionEndpoints endpoints;
    endpoints.Protocol = IPPROTO_UDP;
    uint16_t port = 0;
    if (SockAddrToIP(info->LocalAddress, endpoints.LocalAddr, port)) endpoints.LocalPort = ByteSwap16(port);
    AddConnection(info->ProcessId, IPPROTO_UDP, endpoints, id);
  } catch (...) {
  }
}

// A connection whose flow never bound is booked once from the library's final totals.
void OnClosed(TNfEndpointId id, uint32_t pid, uint8_t protocol) {
  try {
    const TNetFilterApi& api = NetFilterApi();
    const TProcessTrackLock lock(ProcessTracker());
    const auto process = lock.Dict().find(pid);
    if (process == lock.Dict().end()) return;
    const auto connection = process->second->Connections.find(id);
    if (connection == process->second->Connections.end()) return;
    const auto* data = dynamic_cast<const TNetFilterData*>(connection->second->PlatformData.get());
    // A bound flow is left to the polling in Update; booking it here as well would mix two sources
    // of totals. The item stays in the dictionary either way, so its pending bytes can still be
    // stored before an idle sweep drops it.
    if (!data || data->Ok) return;
    TNfFlowCtlStat stat{};
    const int status = protocol == IPPROTO_TCP ? api.nf_getTCPStat(id, &stat) : api.nf_getUDPStat(id, &stat);
    if (status == kNfStatusSuccess)
      connection->second->Update(static_cast<int64_t>(stat.InBytes), static_cast<int64_t>(stat.OutBytes));
  } catch (...) {
  }
}

void OnTcpClosed(TNfEndpointId id, TNfTcpConnInfo* info) { OnClosed(id, info->ProcessId, IPPROTO_TCP); }
void OnUdpClosed(TNfEndpointId id, TNfUdpConnInfo* info) { OnClosed(id, info->ProcessId, IPPROTO_UDP); }
void OnThread() {}

}  // namespace

void CheckDriverError(int status) {
  if (status != kNfStatusSuccess) throw EDriverError("Driver error: " + std::to_string(status));
}

// Handle starts at 0, which stands for no flow; the destructor and Update both test for it.
TNetFilterData::TNetFilterData() {
  TNfFlowCtlData limits{};
  (void)NetFilterApi().nf_addFlowCtl(&limits, &Handle);
}

// Calls into the library, so these objects must be gone before nf_free.
TNetFilterData::~TNetFilterData() {
  if (Handle != 0) NetFilterApi().nf_deleteFlowCtl(Handle);
}

bool TPlatformProcessCollector::IsAvailable() { return NetFilterApi().IsComplete(); }

// The handler table is filled before nf_init receives its address, and it is a member so that it
// outlives the attachment. FAttached is set last, once every step has succeeded.
TPlatformProcessCollector::TPlatformProcessCollector() {
  if (!IsAvailable()) return;
  const TNetFilterApi& api = NetFilterApi();
  FHandler.ThreadStart = OnThread;
  FHandler.ThreadEnd = OnThread;
  FHandler.TcpConnected = OnTcpConnected;
  FHandler.TcpClosed = OnTcpClosed;
  FHandler.UdpCreated = OnUdpCreated;
  FHandler.UdpClosed = OnUdpClosed;
  CheckDriverError(api.nf_init("Brimlet", &FHandler));
  try {
    if (api.nf_getDriverType() != kNfDriverTypeSocketTables) throw EDriverError("Unexpected driver type");
    CheckDriverError(api.nf_deleteRules());
    TNfRule rule{};
    rule.FilteringFlag = kNfRuleFilter;
    CheckDriverError(api.nf_addRule(&rule, 0));
  } catch (...) {
    // A constructor that throws never reaches its destructor, so the library has to be released
    // here.
    api.nf_free();
    throw;
  }
  FAttached = true;
  gAttached = true;
}

TPlatformProcessCollector::~TPlatformProcessCollector() {
  if (!FAttached) return;
  const TNetFilterApi& api = NetFilterApi();
  // A failure is reported, and the driver is still released.
  if (const int status = api.nf_deleteRules(); status != kNfStatusSuccess)
    std::fprintf(stderr, "Brimlet: Driver error: %d\n", status);
  // Must come before nf_free, as the flow destructors still call the library.
  ProcessTracker().Clear();  // deletes every flow
  gAttached = false;
  api.nf_free();
}

// Holds the tracker's lock for the whole pass. A flow whose totals cannot be read is skipped and
// keeps its last totals for the next poll.
void TPlatformProcessCollector::Update() {
  if (!FAttached) return;
  const TNetFilterApi& api = NetFilterApi();
  const TProcessTrackLock lock(ProcessTracker());
  for (auto& [pid, process] : lock.Dict())
    for (auto& [id, connection] : process->Connections) {
      const auto* data = dynamic_cast<const TNetFilterData*>(connection->PlatformData.get());
      if (!data || data->Handle == 0 || !data->Ok) continue;
      TNfFlowCtlStat stat{};
      if (api.nf_getFlowCtlStat(data->Handle, &stat) != kNfStatusSuccess) continue;
      const auto in = static_cast<int64_t>(stat.InBytes);
      const auto out = static_cast<int64_t>(stat.OutBytes);
      // Unchanged totals must not reach Update, which would refresh LastActivity and keep an idle
      // connection from ever going stale.
      if (connection->HasNewTotals(in, out)) connection->Update(in, out);
    }
}

// Custom ranges replace the public-address test entirely: one end outside them is enough to count,
// even when both addresses are private.
bool IsCountedConnection(const TIPAddr& local, const TIPAddr& remote, const TCustomRanges& ranges) {
  if (ranges.HasRanges()) return !(ranges.Contains(local) && ranges.Contains(remote));
  // Eight bytes are the /64 prefix. This comes before the public test, which would count two
  // public addresses of the same network.
  if (local.Family == kIPv6Family && remote.Family == kIPv6Family &&
      std::memcmp(local.Address.data(), remote.Address.data(), 8) == 0)
    return false;
  return IsPublicAddr(local) || IsPublicAddr(remote);
}

// Asks the library first, where a nonzero result means success, and falls back to the link in
// /proc.
std::optional<std::string> GetProcessImagePath(uint32_t pid) {
  std::array<char, PATH_MAX + 1> buffer{};
  if (const auto get = NetFilterApi().nf_getProcessNameFromKernel;
      get && get(pid, buffer.data(), static_cast<uint32_t>(buffer.size())) != 0 && buffer[0] != '\0')
    return std::string(buffer.data());
  // The longest text, with a ten-digit pid, is 20 characters plus the terminator, so it fits.
  char link[48];
  std::snprintf(link, sizeof link, "/proc/%u/exe", pid);
  const ssize_t size = readlink(link, buffer.data(), buffer.size() - 1);
  if (size <= 0) return std::nullopt;
  // readlink writes no terminator, so the length has to come from its result.
  return std::string(buffer.data(), static_cast<size_t>(size));
}

std::optional<std::string> GetFileDescription(const std::string&) { return std::nullopt; }

// On false, addr and port are left as the caller set them.
bool SockAddrToIP(const sockaddr_storage& address, TIPAddr& addr, uint16_t& port) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    uint32_t value = 0;
    std::memcpy(&value, &in.sin_addr, 4);
    addr = IPv4Addr(value);
    port = in.sin_port;
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    TIn6_addr bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes.data(), kMapped, 12) == 0) {
      // An IPv4 peer of a dual-stack socket is classified as the IPv4 address it is.
      uint32_t value = 0;
      std::memcpy(&value, bytes.data() + 12, 4);
      addr = IPv4Addr(value);
    } else {
      addr = IPv6Addr(bytes);
    }
    port = in6.sin6_port;
    return true;
  }
  return false;
}

// The kernel's socket cookie serves as the endpoint id that the library calls take. True means
// that the library accepted the request.
bool ExcludeFromProcessTracking(int fd) {
  if (!gAttached) return false;
  uint64_t cookie = 0;
  socklen_t size = sizeof cookie;
  int protocol = 0;
  socklen_t protocolSize = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &size) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocolSize) != 0)
    return false;
  const TNetFilterApi& api = NetFilterApi();
  if (protocol == IPPROTO_TCP) return api.nf_tcpDisableFiltering(cookie) == kNfStatusSuccess;
  if (protocol == IPPROTO_UDP) return api.nf_udpDisableFiltering(cookie) == kNfStatusSuccess;
  return false;
}

// Callers must handle both outcomes: null without the library, and EDriverError from the
// constructor when attaching fails.
std::unique_ptr<TProcessCollector> CreateProcessCollector() {
  // Without the library there is nothing to collect: the applications device shows its error.
  if (!TPlatformProcessCollector::IsAvailable()) return nullptr;
  return std::make_unique<TPlatformProcessCollector>();
}
