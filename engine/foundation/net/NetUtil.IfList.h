#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NetUtil.h"

// The computer's working network interfaces with their addresses, gateways and 32-bit traffic counters.
//
// Which interfaces count on Linux: every interface of the calling thread's network namespace (the one
// it was in at its first enumeration: its netlink sockets are kept for the next calls, with the links,
// addresses, gateways and wireless networks, which are read again when the kernel announces a change)
// that
//  - is not a loopback interface (IFF_LOOPBACK),
//  - has a hardware address of non-zero length (tun, WireGuard and other layer-3 devices have none),
//  - is operationally up: IF_OPER_UP, or IF_OPER_UNKNOWN (drivers that do not report it) with the
//    interface up and running.
// Name is the kernel interface name (the key), DisplayName its alias when one is set, else the name;
// IfIndex is the kernel interface index. Counters are the kernel's 64-bit statistics cut to their low
// 32 bits, packets counting every kind. Gateways are the next hops of the main table's default routes
// through the interface, IPv4 ones first. Wireless interfaces are those nl80211 knows; their network
// name is the SSID nl80211 reports while connected.

class TIfItem {
public:
  explicit TIfItem(std::string name) : Name(std::move(name)) {}
  virtual ~TIfItem() = default;
  TIfItem(const TIfItem&) = delete;
  TIfItem& operator=(const TIfItem&) = delete;

  std::string Name;
  std::string DisplayName;  // UTF-8
  uint32_t IfIndex = 0;
  THWAddr HWAddr = HWAddrNone;  // first six bytes, shorter ones padded with zeros
  bool IsWireless = false;
  uint32_t InOctets = 0;  // the kernel's counters, wrapping at 2^32
  uint32_t OutOctets = 0;
  uint32_t InPackets = 0;
  uint32_t OutPackets = 0;
  std::vector<uint32_t> IPv4Addrs;  // network order
  std::vector<uint32_t> IPv4Masks;  // network order, one per IPv4Addrs entry
  std::vector<TIn6_addr> IPv6Addrs;
  TIPAddrList Gateways;

  // DisplayName when not empty, else Name.
  [[nodiscard]] std::string GetCaption() const;
  // "caption → network" for a wireless interface with a known network name, else the caption.
  [[nodiscard]] virtual std::string ToString() const;
  // The network's name for a wireless interface; "" when not wireless or not known.
  [[nodiscard]] virtual std::string GetNetworkName() const = 0;
};

// An owning list of interfaces. Lists are filled on the thread that makes them and not shared.
class TIfList {
public:
  virtual ~TIfList() = default;
  TIfList(const TIfList&) = delete;
  TIfList& operator=(const TIfList&) = delete;

  // Empties the list; a platform list then reads the current interfaces. Never throws except for
  // lack of memory: when the system will not tell, the list stays empty.
  virtual void Refresh();
  // The item named exactly name, appended with every other field empty when there is none.
  TIfItem& FindOrAdd(const std::string& name);

  [[nodiscard]] size_t Count() const { return FItems.size(); }
  [[nodiscard]] const TIfItem& operator[](size_t index) const { return *FItems[index]; }
  [[nodiscard]] auto begin() const { return FItems.begin(); }
  [[nodiscard]] auto end() const { return FItems.end(); }
  // The item named exactly name, or nullptr.
  [[nodiscard]] const TIfItem* Find(const std::string& name) const;

protected:
  TIfList() = default;
  [[nodiscard]] virtual std::unique_ptr<TIfItem> NewItem(std::string name) const = 0;

private:
  std::vector<std::unique_ptr<TIfItem>> FItems;
};

// A new list, already filled with the current interfaces. Cheap enough to call once a second.
[[nodiscard]] std::unique_ptr<TIfList> CreateIfList();
