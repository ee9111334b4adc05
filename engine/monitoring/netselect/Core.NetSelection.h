#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Core.Common.h"
#include "Core.DateTime.h"
#include "NetUtil.h"

class TIfList;
class TSQLiteDBEx;

// CRC-32 (zlib) of the address configuration: per interface in list order its IPv4 addresses, IPv4
// masks, IPv6 addresses and gateways, each as its address bytes.
[[nodiscard]] uint32_t ConfigFingerprint(const TIfList& interfaces);

// Finds a gateway's hardware address: from the neighbour table, else after one datagram that makes
// the kernel resolve it, waiting up to waitMs. nullopt when it stays unresolved. Never throws.
[[nodiscard]] std::optional<THWAddr> ResolveGateway(const TIPAddr& gateway, uint32_t waitMs = 1000);

// Watches the address configuration once a second and keeps the hardware addresses of the current
// gateways. OnChange is called on the monitor's thread after the list changed; a ui handler posts.
class TNetConfigMonitor final : public TWaitableThread {
public:
  using TIfListFactory = std::function<std::unique_ptr<TIfList>()>;
  using TResolver = std::function<std::optional<THWAddr>(const TIPAddr&)>;

  explicit TNetConfigMonitor(TIfListFactory ifLists = {}, TResolver resolver = {});
  ~TNetConfigMonitor() override;

  // A copy of the current gateways' hardware addresses in discovery order (one may appear twice).
  [[nodiscard]] std::vector<THWAddr> GetGateways() const;
  [[nodiscard]] uint32_t Fingerprint() const { return FFingerprint.load(); }

  TNotifyList<TNetConfigMonitor> OnChange;

protected:
  void DoExecute() override;

private:
  void Pass();
  // Tries the gateways still unresolved; true when one resolved.
  bool RetryUnresolved();

  const TIfListFactory FIfLists;
  const TResolver FResolver;
  mutable std::mutex FLock;      // guards FGateways
  std::vector<THWAddr> FGateways;
  std::vector<TIPAddr> FUnresolved;  // thread only
  std::atomic<uint32_t> FFingerprint{0};
};

struct TNetSelectionItem {
  std::string Name;  // the user's label; empty when first seen
  THWAddr HWAddr = HWAddrNone;
  bool Enabled = false;
  TDateTime LastSeen = 0;  // a date
};

// Every network ever seen, keyed by its gateway's hardware address and stored in GATEWAY.
// Main thread only; database errors propagate as ESQLiteException.
class TNetSelectionDict final {
public:
  void Load(TSQLiteDBEx& db);
  void Save(TSQLiteDBEx& db) const;
  // Records the current gateways (new ones disabled, LAST_SEEN once a day) and answers whether one
  // of them is an enabled network; addresses after the first enabled one are not visited.
  [[nodiscard]] bool UpdateCurrent(TSQLiteDBEx& db, const std::vector<THWAddr>& gateways, TDateTime today);

  [[nodiscard]] const std::map<THWAddr, TNetSelectionItem>& Items() const { return FItems; }
  // The item of hwAddr, or null.
  [[nodiscard]] TNetSelectionItem* Find(const THWAddr& hwAddr);
  void Add(TNetSelectionItem item);  // throws std::invalid_argument for a key already present
  void Clear() { FItems.clear(); }

private:
  std::map<THWAddr, TNetSelectionItem> FItems;
};

// Whether the NetSelection setting lets counting go on: 1 asks the current networks, any other
// value allows every network.
[[nodiscard]] bool IsNetworkAllowed(uint8_t netSelection, const std::function<bool()>& updateCurrent);
