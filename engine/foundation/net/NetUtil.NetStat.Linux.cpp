#include "NetUtil.NetStat.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core.Fd.h"
#include "NetUtil.Netlink.Linux.h"

namespace {

// Processes watched between refreshes, each through a descriptor of its fd folder held open; the owners
// of sockets beyond them are searched for anew every refresh, so the program keeps descriptors to spare.
constexpr size_t kMaxWatchedProcesses = 256;
// A watched process's descriptors are read again only when their count changes; every this many
// refreshes its sockets are checked one by one all the same, for one closed and another opened in between.
constexpr uint32_t kCheckEvery = 30;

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

// The Linux states to ask the kernel for: those whose rows the mask admits, so it skips the rest.
uint32_t KernelStates(uint16_t stateMask) {
  if (stateMask == 0) return ~0u;
  uint32_t states = 0;
  for (uint8_t state = 0; state < 32; ++state)
    if ((stateMask >> MapTcpState(state) & 1) != 0) states |= 1u << state;
  return states;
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

template <class T>
bool ParseDecimal(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The inode of a "socket:[inode]" link in a descriptor folder; false for other descriptors.
bool ReadSocketLink(int fdDir, const char* name, uint32_t& inode) {
  char link[64];
  const ssize_t size = readlinkat(fdDir, name, link, sizeof link);
  constexpr std::string_view kPrefix = "socket:[";
  const std::string_view target(link, size > 0 ? static_cast<size_t>(size) : 0);
  return target.starts_with(kPrefix) && target.back() == ']' &&
         ParseDecimal(target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1), inode);
}

struct TSocketFd {
  uint32_t Inode = 0;
  uint32_t Fd = 0;
};

// Appends the socket descriptors of an fd folder; false when it cannot be listed.
bool ReadSocketFds(int fdDir, std::vector<TSocketFd>& sockets) {
  if (lseek(fdDir, 0, SEEK_SET) != 0) return false;
  alignas(dirent64) char buffer[16384];
  for (;;) {
    const ssize_t size = getdents64(fdDir, buffer, sizeof buffer);
    if (size < 0) return false;
    if (size == 0) return true;
    for (ssize_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      TSocketFd socket;
      if (ParseDecimal(std::string_view(entry->d_name), socket.Fd) && ReadSocketLink(fdDir, entry->d_name, socket.Inode))
        sockets.push_back(socket);
    }
  }
}

// The descriptor count the kernel reports for an fd folder (0 where it reports none); -1 when the process
// is gone.
off_t CountFds(int fdDir) {
  struct stat status;
  return fstat(fdDir, &status) == 0 ? status.st_size : -1;
}

TProcessInfo ReadProcessInfo(int proc, uint32_t pid) {
  TProcessInfo info;
  char path[32];
  char target[4096];
  std::snprintf(path, sizeof path, "%u/exe", pid);
  if (const ssize_t size = readlinkat(proc, path, target, sizeof target); size > 0 && size < ssize_t{sizeof target}) {
    info.Path.assign(target, static_cast<size_t>(size));
    info.Name = info.Path.substr(info.Path.rfind('/') + 1);
    return info;
  }
  // No program file to show (kernel threads, processes we may not inspect): the kernel's short name.
  std::snprintf(path, sizeof path, "%u/comm", pid);
  const TFd file(openat(proc, path, O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return info;
  const ssize_t size = read(file.Get(), target, sizeof target);
  if (size > 0) info.Name.assign(target, static_cast<size_t>(target[size - 1] == '\n' ? size - 1 : size));
  return info;
}

// Which process holds each socket. A socket's inode stays its own while it lives, so a process found
// holding it is watched: while its descriptor count stays the same its sockets are taken as last read,
// and only a changed count has them read again. A read from this refresh wins over an older one, so a
// socket handed to a watched process moves there even while the giver's count stays the same.
class TSocketOwners final {
public:
  TSocketOwners() : FProc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

  // pids[i] := the owner of inodes[i], 0 where none is found (another user's process) or the inode is 0.
  void Find(const std::vector<uint32_t>& inodes, std::vector<uint32_t>& pids);
  // The program of an owner the last Find gave.
  [[nodiscard]] const TProcessInfo& Info(uint32_t pid) const;

private:
  struct TProcess {
    TFd FdDir;  // stays this process's even when its number is reused
    off_t FdCount = 0;
    std::vector<TSocketFd> Sockets;
    TProcessInfo Info;
    uint32_t ReadIn = 0;  // the refresh whose read gave Sockets
  };

  bool Update(uint32_t pid, TProcess& process);
  void Read(uint32_t pid, TProcess& process);
  void Unclaim(uint32_t pid, const TSocketFd& socket);
  void Search(std::unordered_set<uint32_t>& unresolved);
  // Whether the inode is one of this refresh's table; sorted on first use in a refresh.
  [[nodiscard]] bool IsListed(uint32_t inode);

  TFd FProc;
  std::unordered_map<uint32_t, TProcess> FProcesses;  // watched, by pid
  std::unordered_map<uint32_t, uint32_t> FClaims;      // socket inode -> the watched process read holding it
  std::unordered_map<uint32_t, uint32_t> FUnwatched;   // socket inode -> owner beyond the watch limit
  std::unordered_map<uint32_t, TProcessInfo> FUnwatchedInfo;
  std::unordered_set<uint32_t> FOwnerless;  // inodes the last search could not place
  const std::vector<uint32_t>* FTableInodes = nullptr;  // during Find
  std::vector<uint32_t> FListed;
  uint32_t FListedIn = 0;
  uint32_t FRefresh = 0;
};

bool TSocketOwners::IsListed(uint32_t inode) {
  if (FListedIn != FRefresh) {
    FListed = *FTableInodes;
    std::sort(FListed.begin(), FListed.end());
    FListedIn = FRefresh;
  }
  return std::binary_search(FListed.begin(), FListed.end(), inode);
}

void TSocketOwners::Unclaim(uint32_t pid, const TSocketFd& socket) {
  if (const auto claim = FClaims.find(socket.Inode); claim != FClaims.end() && claim->second == pid) FClaims.erase(claim);
}

void TSocketOwners::Read(uint32_t pid, TProcess& process) {
  for (const TSocketFd& socket : process.Sockets) Unclaim(pid, socket);
  process.Sockets.clear();
  ReadSocketFds(process.FdDir.Get(), process.Sockets);
  for (const TSocketFd& socket : process.Sockets) FClaims[socket.Inode] = pid;
  process.Info = ReadProcessInfo(FProc.Get(), pid);  // it may have started another program
  process.ReadIn = FRefresh;
}

// Brings a watched process's sockets up to date; false when it has ended.
bool TSocketOwners::Update(uint32_t pid, TProcess& process) {
  const off_t count = CountFds(process.FdDir.Get());
  if (count < 0) return false;
  const bool isCheckDue = (pid + FRefresh) % kCheckEvery == 0;
  if (count > 0 && count == process.FdCount && !isCheckDue) return true;
  if (count > 0 && count != process.FdCount) {
    process.FdCount = count;  // before the read, so a change during it shows next time
    Read(pid, process);
    return true;
  }
  // No count from the kernel (older kernels, an ended process not yet reaped), or the periodic check:
  // the listed sockets are checked one by one.
  char name[16];
  std::erase_if(process.Sockets, [&](const TSocketFd& socket) {
    if (!IsListed(socket.Inode)) return false;
    std::snprintf(name, sizeof name, "%u", socket.Fd);
    uint32_t linked = 0;
    const bool isHeld = ReadSocketLink(process.FdDir.Get(), name, linked) && linked == socket.Inode;
    if (!isHeld) Unclaim(pid, socket);
    return !isHeld;
  });
  return true;
}

// Reads processes until every unresolved inode has an owner: the watched ones not read this refresh
// first (a process with sockets makes most new ones), then the rest of /proc. A read can also show a
// process no longer holding a socket it was taken to hold; that socket is searched for as well.
void TSocketOwners::Search(std::unordered_set<uint32_t>& unresolved) {
  for (auto& [pid, process] : FProcesses) {
    if (unresolved.empty()) return;
    if (process.ReadIn == FRefresh) continue;
    const std::vector<TSocketFd> before = process.Sockets;
    process.FdCount = std::max<off_t>(CountFds(process.FdDir.Get()), 0);
    Read(pid, process);
    for (const TSocketFd& socket : before)
      if (!FClaims.contains(socket.Inode) && IsListed(socket.Inode)) unresolved.insert(socket.Inode);
    for (const TSocketFd& socket : process.Sockets) unresolved.erase(socket.Inode);
  }
  DIR* const proc = opendir("/proc");
  if (proc == nullptr) return;
  char path[32];
  while (!unresolved.empty()) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    uint32_t pid;
    if (entry->d_type != DT_DIR || !ParseDecimal(std::string_view(entry->d_name), pid) || FProcesses.contains(pid))
      continue;
    std::snprintf(path, sizeof path, "%u/fd", pid);
    TProcess process;
    process.FdDir = TFd(openat(FProc.Get(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process.FdDir.IsOpen()) continue;
    process.FdCount = std::max<off_t>(CountFds(process.FdDir.Get()), 0);
    if (!ReadSocketFds(process.FdDir.Get(), process.Sockets)) continue;
    const bool holdsListed = std::any_of(process.Sockets.begin(), process.Sockets.end(),
                                         [&](const TSocketFd& socket) { return unresolved.contains(socket.Inode); });
    if (!holdsListed) continue;
    for (const TSocketFd& socket : process.Sockets) unresolved.erase(socket.Inode);
    if (FProcesses.size() < kMaxWatchedProcesses) {
      for (const TSocketFd& socket : process.Sockets) FClaims[socket.Inode] = pid;
      process.Info = ReadProcessInfo(FProc.Get(), pid);
      process.ReadIn = FRefresh;
      FProcesses.emplace(pid, std::move(process));
    } else {
      for (const TSocketFd& socket : process.Sockets) FUnwatched.emplace(socket.Inode, pid);
      FUnwatchedInfo.emplace(pid, ReadProcessInfo(FProc.Get(), pid));
    }
  }
  closedir(proc);
}

void TSocketOwners::Find(const std::vector<uint32_t>& inodes, std::vector<uint32_t>& pids) {
  ++FRefresh;
  FTableInodes = &inodes;
  FUnwatched.clear();
  FUnwatchedInfo.clear();
  for (auto process = FProcesses.begin(); process != FProcesses.end();) {
    if (Update(process->first, process->second)) {
      ++process;
      continue;
    }
    for (const TSocketFd& socket : process->second.Sockets) Unclaim(process->first, socket);
    process = FProcesses.erase(process);
  }

  std::unordered_set<uint32_t> unresolved;
  for (const uint32_t inode : inodes)
    if (inode != 0 && !FClaims.contains(inode)) unresolved.insert(inode);
  // Sockets no process we may read holds (other users') would have every refresh read all of /proc:
  // they are searched for again only along with a new one.
  if (std::any_of(unresolved.begin(), unresolved.end(), [this](uint32_t inode) { return !FOwnerless.contains(inode); }))
    Search(unresolved);
  FOwnerless = std::move(unresolved);

  pids.assign(inodes.size(), 0);
  std::unordered_set<uint32_t> owners;
  for (size_t i = 0; i < inodes.size(); ++i) {
    if (inodes[i] == 0) continue;
    if (const auto claim = FClaims.find(inodes[i]); claim != FClaims.end()) {
      pids[i] = claim->second;
      owners.insert(claim->second);
    } else if (const auto found = FUnwatched.find(inodes[i]); found != FUnwatched.end()) {
      pids[i] = found->second;
    }
  }
  // Processes no longer owning a listed socket are not watched any more.
  for (auto process = FProcesses.begin(); process != FProcesses.end();) {
    if (owners.contains(process->first)) {
      ++process;
      continue;
    }
    for (const TSocketFd& socket : process->second.Sockets) Unclaim(process->first, socket);
    process = FProcesses.erase(process);
  }
}

const TProcessInfo& TSocketOwners::Info(uint32_t pid) const {
  static const TProcessInfo kUnknown;
  if (const auto process = FProcesses.find(pid); process != FProcesses.end()) return process->second.Info;
  const auto info = FUnwatchedInfo.find(pid);
  return info != FUnwatchedInfo.end() ? info->second : kUnknown;
}

class TPlatformNetStat final : public TNetStat {
protected:
  void Collect() override;

private:
  bool ReadTable(TNetlinkSocket& diag, std::span<uint8_t> request, uint8_t protocol);
  bool ReadTable(TNetlinkSocket& diag, uint8_t family, uint8_t protocol, uint32_t states);

  std::vector<TSocketRow> FRows;  // reused between refreshes
  std::vector<uint32_t> FInodes;
  std::vector<uint32_t> FPids;
  TSocketOwners FOwners;
};

// Appends the rows of one dump; a table cut short contributes nothing.
bool TPlatformNetStat::ReadTable(TNetlinkSocket& diag, std::span<uint8_t> request, uint8_t protocol) {
  const uint16_t type = reinterpret_cast<const nlmsghdr*>(request.data())->nlmsg_type;
  const bool isUdp = protocol == IPPROTO_UDP;
  const size_t tableStart = FRows.size();
  const bool answered = diag.Request(request, [&](const nlmsghdr& message) {
    const auto* socket = NetlinkBody<inet_diag_msg>(message);
    if (message.nlmsg_type != type || socket == nullptr) return;
    const uint8_t family = socket->idiag_family;
    if (family != AF_INET && family != AF_INET6) return;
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
  if (!answered) FRows.resize(tableStart);
  return answered;
}

bool TPlatformNetStat::ReadTable(TNetlinkSocket& diag, uint8_t family, uint8_t protocol, uint32_t states) {
  TNetlinkRequest<inet_diag_req_v2> request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP);
  request.Body().sdiag_family = family;
  request.Body().sdiag_protocol = protocol;
  request.Body().idiag_states = states;
  return ReadTable(diag, request.Bytes(), protocol);
}

void TPlatformNetStat::Collect() {
  FRows.clear();
  TNetlinkSocket diag(NETLINK_SOCK_DIAG);
  const uint32_t tcpStates = KernelStates(StateMask);
  // TCP of both families in one pass over the kernel's connection tables, which hold every namespace's
  // sockets and are walked whole per request; per family where the kernel lacks that request.
  TNetlinkRequest<inet_diag_req> tcp(TCPDIAG_GETSOCK, NLM_F_DUMP);
  tcp.Body().idiag_family = AF_INET;
  tcp.Body().idiag_states = tcpStates;
  const bool isTcpRead = ReadTable(diag, tcp.Bytes(), IPPROTO_TCP);
  if (!isTcpRead) ReadTable(diag, AF_INET, IPPROTO_TCP, tcpStates);
  ReadTable(diag, AF_INET, IPPROTO_UDP, ~0u);
  if (!isTcpRead) ReadTable(diag, AF_INET6, IPPROTO_TCP, tcpStates);
  ReadTable(diag, AF_INET6, IPPROTO_UDP, ~0u);

  FInodes.clear();
  for (const TSocketRow& row : FRows) FInodes.push_back(row.Inode);
  FOwners.Find(FInodes, FPids);
  for (size_t i = 0; i < FRows.size(); ++i) {
    TNetStatItem& item = FRows[i].Item;
    item.PID = FPids[i];
    if (item.PID != 0) {
      const TProcessInfo& info = FOwners.Info(item.PID);
      item.ProcessName = info.Name;
      item.ProcessPath = info.Path;
    }
    Add(std::move(item));
  }
  FRows.clear();
}

}  // namespace

std::unique_ptr<TNetStat> CreateNetStat() { return std::make_unique<TPlatformNetStat>(); }
