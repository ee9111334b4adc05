#include "NetUtil.NetStat.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetUtil.Netlink.Linux.h"

namespace {

// Linux TCP states (include/net/tcp_states.h) in the table's numbering.
uint8_t MapTcpState(uint8_t linuxState) {
  switch (linuxState) {
    case TCP_ESTABLISHED: return tsEstablished;
    case TCP_SYN_SENT: return tsSynSent;
    case TCP_SYN_RECV: return tsSynReceived;
    case TCP_FIN_WAIT1: return tsFinWait;
    case TCP_FIN_WAIT2: return tsFinWait2;
    case TCP_TIME_WAIT: return tsTimeWait;
    case TCP_CLOSE: return tsClosed;
    case TCP_CLOSE_WAIT: return tsCloseWait;
    case TCP_LAST_ACK: return tsLastAck;
    case TCP_LISTEN: return tsListening;
    case TCP_CLOSING: return tsClosing;
    case 12: return tsSynReceived;  // TCP_NEW_SYN_RECV: a request socket before accept
    default: return tsNone;
  }
}

TIPAddr DiagAddr(uint8_t family, const __be32 (&words)[4]) {
  if (family == AF_INET) return IPv4Addr(words[0]);
  TIn6_addr v6;
  std::memcpy(v6.data(), words, v6.size());
  return IPv6Addr(v6);
}

struct TSocketRow {
  TNetStatItem Item;
  uint32_t Inode = 0;  // 0 for sockets no process holds (TIME_WAIT, request sockets)
};

struct TProcessInfo {
  std::string Name;
  std::string Path;
};

// A small owned directory stream over a descriptor.
class TDir final {
public:
  TDir(int parent, const char* path) {
    const int fd = openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && (FDir = fdopendir(fd)) == nullptr) close(fd);
  }
  ~TDir() {
    if (FDir) closedir(FDir);
  }
  TDir(const TDir&) = delete;
  TDir& operator=(const TDir&) = delete;

  [[nodiscard]] bool IsOpen() const { return FDir != nullptr; }
  [[nodiscard]] int Fd() const { return dirfd(FDir); }
  [[nodiscard]] const dirent* Next() { return readdir(FDir); }

private:
  DIR* FDir = nullptr;
};

template <class T>
bool ParseDecimal(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Where a socket was found: the process and its descriptor number.
struct TSocketOwner {
  uint32_t PID = 0;
  uint32_t Fd = 0;
};
using TOwnerMap = std::unordered_map<uint32_t, TSocketOwner>;  // by socket inode

// The inode of a "socket:[inode]" link in a descriptor folder; false for other descriptors.
bool ReadSocketLink(int fdDir, const char* name, uint32_t& inode) {
  char link[64];
  const ssize_t size = readlinkat(fdDir, name, link, sizeof link);
  constexpr std::string_view kPrefix = "socket:[";
  const std::string_view target(link, size > 0 ? static_cast<size_t>(size) : 0);
  return target.starts_with(kPrefix) && target.back() == ']' &&
         ParseDecimal(target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1), inode);
}

// Checks the owners found by the last refresh, one descriptor each: a socket's inode stays its own
// while it lives, so a descriptor that still links to it still holds it.
size_t ConfirmOwners(TOwnerMap& owners, const TOwnerMap& last) {
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> byPid;  // pid -> (inode, fd)
  for (const auto& [inode, owner] : owners)
    if (const auto found = last.find(inode); found != last.end())
      byPid[found->second.PID].emplace_back(inode, found->second.Fd);
  size_t confirmed = 0;
  TDir proc(AT_FDCWD, "/proc");
  if (!proc.IsOpen()) return 0;
  char path[32];
  char name[16];
  for (const auto& [pid, sockets] : byPid) {
    std::snprintf(path, sizeof path, "%u/fd", pid);
    TDir fds(proc.Fd(), path);
    if (!fds.IsOpen()) continue;
    for (const auto& [inode, fd] : sockets) {
      std::snprintf(name, sizeof name, "%u", fd);
      uint32_t linked = 0;
      if (!ReadSocketLink(fds.Fd(), name, linked) || linked != inode) continue;
      owners[inode] = {pid, fd};
      ++confirmed;
    }
  }
  return confirmed;
}

// Finds the process of every wanted socket inode without one yet by its "socket:[inode]"
// descriptors; stops as soon as every inode has an owner. Unreadable processes (other users') leave
// their sockets at 0.
void FindOwners(TOwnerMap& owners, size_t unresolved) {
  TDir proc(AT_FDCWD, "/proc");
  if (!proc.IsOpen()) return;
  char path[32];
  while (unresolved > 0) {
    const dirent* entry = proc.Next();
    if (entry == nullptr) break;
    uint32_t pid;
    if (entry->d_type != DT_DIR || !ParseDecimal(std::string_view(entry->d_name), pid)) continue;
    std::snprintf(path, sizeof path, "%u/fd", pid);
    TDir fds(proc.Fd(), path);
    if (!fds.IsOpen()) continue;
    while (const dirent* fdEntry = fds.Next()) {
      if (fdEntry->d_name[0] == '.') continue;
      uint32_t inode;
      uint32_t fd;
      if (!ReadSocketLink(fds.Fd(), fdEntry->d_name, inode) || !ParseDecimal(std::string_view(fdEntry->d_name), fd))
        continue;
      const auto owner = owners.find(inode);
      if (owner == owners.end() || owner->second.PID != 0) continue;
      owner->second = {pid, fd};
      if (--unresolved == 0) break;
    }
  }
}

TProcessInfo ReadProcessInfo(uint32_t pid) {
  TProcessInfo info;
  char path[48];
  char target[4096];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  if (const ssize_t size = readlink(path, target, sizeof target); size > 0 && size < ssize_t{sizeof target}) {
    info.Path.assign(target, static_cast<size_t>(size));
    info.Name = info.Path.substr(info.Path.rfind('/') + 1);
    return info;
  }
  // No program file to show (kernel threads, processes we may not inspect): the kernel's short name.
  std::snprintf(path, sizeof path, "/proc/%u/comm", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return info;
  const ssize_t size = read(fd, target, sizeof target);
  close(fd);
  if (size > 0) info.Name.assign(target, static_cast<size_t>(target[size - 1] == '\n' ? size - 1 : size));
  return info;
}

class TPlatformNetStat final : public TNetStat {
protected:
  void Collect() override;

private:
  void ReadTable(TNetlinkSocket& diag, uint8_t family, uint8_t protocol);

  std::vector<TSocketRow> FRows;  // reused between refreshes
  // The last refresh's owners: most sockets outlive a refresh, so most owners are confirmed with one
  // read each instead of a walk over every process's descriptors.
  TOwnerMap FLastOwners;
};

void TPlatformNetStat::ReadTable(TNetlinkSocket& diag, uint8_t family, uint8_t protocol) {
  TNetlinkRequest<inet_diag_req_v2> request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP);
  request.Body().sdiag_family = family;
  request.Body().sdiag_protocol = protocol;
  request.Body().idiag_states = ~0u;
  const bool isUdp = protocol == IPPROTO_UDP;
  const size_t tableStart = FRows.size();
  const bool answered = diag.Request(request.Bytes(), [&](const nlmsghdr& message) {
    const auto* socket = NetlinkBody<inet_diag_msg>(message);
    if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || socket == nullptr || socket->idiag_family != family) return;
    TSocketRow row;
    TNetStatItem& item = row.Item;
    item.Protocol = isUdp ? kProtocolUDP : kProtocolTCP;
    item.LocalAddr = DiagAddr(family, socket->id.idiag_src);
    item.LocalPort = ntohs(socket->id.idiag_sport);
    if (isUdp) {
      item.RemoteAddr.Family = item.LocalAddr.Family;
    } else {
      item.RemoteAddr = DiagAddr(family, socket->id.idiag_dst);
      item.RemotePort = ntohs(socket->id.idiag_dport);
      item.State = MapTcpState(socket->idiag_state);
    }
    if (!MayAdmit(item)) return;
    row.Inode = socket->idiag_inode;
    FRows.push_back(std::move(row));
  });
  if (!answered) FRows.resize(tableStart);  // a table cut short contributes nothing
}

void TPlatformNetStat::Collect() {
  FRows.clear();
  TNetlinkSocket diag(NETLINK_SOCK_DIAG);
  ReadTable(diag, AF_INET, IPPROTO_TCP);
  ReadTable(diag, AF_INET, IPPROTO_UDP);
  ReadTable(diag, AF_INET6, IPPROTO_TCP);
  ReadTable(diag, AF_INET6, IPPROTO_UDP);

  TOwnerMap owners;
  owners.reserve(FRows.size());
  for (const auto& row : FRows)
    if (row.Inode != 0) owners.emplace(row.Inode, TSocketOwner{});
  if (!owners.empty()) {
    const size_t confirmed = FLastOwners.empty() ? 0 : ConfirmOwners(owners, FLastOwners);
    if (confirmed < owners.size()) FindOwners(owners, owners.size() - confirmed);
  }
  FLastOwners.clear();
  for (const auto& [inode, owner] : owners)
    if (owner.PID != 0) FLastOwners.emplace(inode, owner);

  std::unordered_map<uint32_t, TProcessInfo> processes;
  for (auto& row : FRows) {
    if (row.Inode != 0) row.Item.PID = owners[row.Inode].PID;
    if (row.Item.PID != 0) {
      auto [process, isNew] = processes.try_emplace(row.Item.PID);
      if (isNew) process->second = ReadProcessInfo(row.Item.PID);
      row.Item.ProcessName = process->second.Name;
      row.Item.ProcessPath = process->second.Path;
    }
    Add(std::move(row.Item));
  }
  FRows.clear();
}

}  // namespace

std::unique_ptr<TNetStat> CreateNetStat() { return std::make_unique<TPlatformNetStat>(); }
