/*
 * Decides whether counting may go on by recognising the network from its gateways' hardware
 * addresses. A background thread hashes the address configuration and, when the hash changes,
 * resolves the gateways and publishes the result under FLock. Gateways that do not answer stay in
 * a retry list that is worked through while the configuration is unchanged. On the main thread the
 * dictionary matches such a list against the stored networks and writes new ones to the GATEWAY
 * table.
 */
#include "Core.NetSelection.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "General.SQLiteDB.h"
#include "NetUtil.IfList.h"
#include "NetUtil.Ping.h"

namespace {

uLong Feed(uLong crc, const void* data, size_t size) {
  return crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size));
}

// One datagram to the discard port: the kernel resolves the neighbour to send it.
void Provoke(const TIPAddr& addr) {
  const int family = addr.Family == kIPv4Family ? AF_INET : AF_INET6;
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (family == AF_INET) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    std::memcpy(&to.sin_addr, addr.Address.data(), 4);
    (void)sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(9);
    std::memcpy(&to.sin6_addr, addr.Address.data(), 16);
    (void)sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  close(fd);
}

}  // namespace

// Order counts: the same addresses listed in another order give another value. A list without
// addresses gives 0, the initial FFingerprint, so a start without a network notifies nobody.
uint32_t ConfigFingerprint(const TIfList& interfaces) {
  uLong crc = crc32(0, nullptr, 0);
  for (const auto& item : interfaces) {
    for (const uint32_t addr : item->IPv4Addrs) crc = Feed(crc, &addr, 4);
    for (const uint32_t mask : item->IPv4Masks) crc = Feed(crc, &mask, 4);
    for (const TIn6_addr& addr : item->IPv6Addrs) crc = Feed(crc, addr.data(), 16);
    for (const TIPAddr& gateway : item->Gateways)
      crc = Feed(crc, gateway.Address.data(), gateway.Family == kIPv4Family ? 4 : 16);
  }
  return static_cast<uint32_t>(crc);
}

std::optional<THWAddr> ResolveGateway(const TIPAddr& gateway, uint32_t waitMs) {
  try {
    const auto ping = CreatePing();
    if (auto hw = ping->ResolveHWAddr(gateway)) return hw;
    Provoke(gateway);
    // A steady clock keeps the wait right when the system time is changed. With 1000 ms and 20 ms
    // sleeps the table is read at most about 50 more times.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (auto hw = ping->ResolveHWAddr(gateway)) return hw;
    }
  } catch (...) {
    // Unresolved; tried again on a later pass.
  }
  return std::nullopt;
}

TNetConfigMonitor::TNetConfigMonitor(TIfListFactory ifLists, TResolver resolver)
    : TWaitableThread("NetConfig"),
      FIfLists(ifLists ? std::move(ifLists) : TIfListFactory(CreateIfList)),
      FResolver(resolver ? std::move(resolver) : TResolver([](const TIPAddr& addr) { return ResolveGateway(addr); })) {}

TNetConfigMonitor::~TNetConfigMonitor() { StopAndJoin(); }

std::vector<THWAddr> TNetConfigMonitor::GetGateways() const {
  std::lock_guard lock(FLock);
  return FGateways;
}

// A pass needs a full second to elapse; any other wake result ends the thread, so waking it early
// cannot force a pass.
void TNetConfigMonitor::DoExecute() {
  while (WaitForWake(1000) == TWakeEvent::TWaitResult::wrTimeout && !Terminated()) Pass();
}

void TNetConfigMonitor::Pass() {
  const auto interfaces = FIfLists();
  const uint32_t fingerprint = ConfigFingerprint(*interfaces);
  if (fingerprint == FFingerprint.load()) {
    if (RetryUnresolved()) OnChange.Notify(*this);
    return;
  }
  std::vector<THWAddr> gateways;
  // These belong to the previous configuration; kept, they would add gateways that are gone.
  FUnresolved.clear();
  for (const auto& item : *interfaces) {
    for (const TIPAddr& gateway : item->Gateways) {
      // The default resolver may take about a second per gateway, so a stop is checked before each
      // one. Leaving here keeps the old list and fingerprint, so nothing half-built is published.
      if (Terminated()) return;
      if (const auto hw = FResolver(gateway))
        gateways.push_back(*hw);
      else
        FUnresolved.push_back(gateway);
    }
  }
  {
    std::lock_guard lock(FLock);
    FGateways = std::move(gateways);
  }
  OnChange.Notify(*this);
  // Stored after the list, so a reader who sees the new fingerprint also gets the new gateways.
  FFingerprint.store(fingerprint);
}

bool TNetConfigMonitor::RetryUnresolved() {
  bool resolved = false;
  for (auto it = FUnresolved.begin(); it != FUnresolved.end() && !Terminated();) {
    // The lock is taken only once the resolver has answered, so GetGateways never waits for the
    // network.
    if (const auto hw = FResolver(*it)) {
      std::lock_guard lock(FLock);
      FGateways.push_back(*hw);
      it = FUnresolved.erase(it);
      resolved = true;
    } else {
      ++it;
    }
  }
  return resolved;
}

void TNetSelectionDict::Load(TSQLiteDBEx& db) {
  TSQLiteLock lock(db);
  FItems.clear();
  TSQLiteStatement statement(db, "SELECT * FROM GATEWAY ORDER BY LAST_SEEN DESC");
  while (db.Step()) {
    TNetSelectionItem item;
    item.HWAddr = StrToHWAddr(db.GetTextByName("HWADDR"));
    item.Enabled = db.GetBoolByName("ENABLED");
    item.LastSeen = db.GetDateByName("LAST_SEEN");
    item.Name = db.GetTextByName("NAME");
    FItems.insert_or_assign(item.HWAddr, std::move(item));
  }
  statement.Close();
}

void TNetSelectionDict::Save(TSQLiteDBEx& db) const {
  // Rows are only inserted or replaced, so an item dropped from memory keeps its row in the table.
  if (FItems.empty()) return;
  TSQLiteLock lock(db);
  TSQLiteStatement statement(
      db, "INSERT OR REPLACE INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN, NAME) VALUES (:HWADDR, :ENABLED, :LAST_SEEN, :NAME)");
  for (const auto& [hwAddr, item] : FItems) {
    db.BindTextByName("HWADDR", HWAddrToHex(hwAddr));
    db.BindBoolByName("ENABLED", item.Enabled);
    db.BindDateByName("LAST_SEEN", item.LastSeen);
    db.BindTextByName("NAME", item.Name);
    db.ExecPrepared();
  }
  statement.Close();
}

// With A unknown and B enabled, A is added disabled and saved, then B returns true. If A is listed
// twice, the second visit finds the item just added, so Add meets no duplicate.
bool TNetSelectionDict::UpdateCurrent(TSQLiteDBEx& db, const std::vector<THWAddr>& gateways, TDateTime today) {
  today = DateOf(today);
  for (const THWAddr& hwAddr : gateways) {
    if (TNetSelectionItem* item = Find(hwAddr)) {
      if (DateOf(item->LastSeen) != today) {
        item->LastSeen = today;
        Save(db);
      }
      if (item->Enabled) return true;
      continue;
    }
    Add({"", hwAddr, false, today});
    Save(db);
  }
  return false;
}

TNetSelectionItem* TNetSelectionDict::Find(const THWAddr& hwAddr) {
  const auto it = FItems.find(hwAddr);
  return it == FItems.end() ? nullptr : &it->second;
}

void TNetSelectionDict::Add(TNetSelectionItem item) {
  // Copied first, because item is moved from before the error message needs the key.
  const THWAddr key = item.HWAddr;
  if (!FItems.emplace(key, std::move(item)).second)
    throw std::invalid_argument("The network " + HWAddrToStr(key, ':') + " is known already");
}

bool IsNetworkAllowed(uint8_t netSelection, const std::function<bool()>& updateCurrent) {
  return netSelection != 1 || updateCurrent();
}
