#include "NetUtil.IfList.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include <linux/genetlink.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "NetUtil.Netlink.Linux.h"

namespace {

class TPlatformIfItem final : public TIfItem {
public:
  using TIfItem::TIfItem;

  [[nodiscard]] std::string GetNetworkName() const override { return IsWireless ? NetworkName : std::string(); }

  std::string NetworkName;  // the SSID nl80211 reported at enumeration
};

using TIndexMap = std::vector<std::pair<int, TPlatformIfItem*>>;

TPlatformIfItem* FindIndex(const TIndexMap& items, int index) {
  for (const auto& [itemIndex, item] : items)
    if (itemIndex == index) return item;
  return nullptr;
}

std::string_view AsText(std::span<const uint8_t> payload) {
  std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  return text.substr(0, text.find('\0'));
}

uint32_t PrefixToMask(uint32_t prefixLength) {
  if (prefixLength == 0) return 0;
  const uint32_t hostMask = prefixLength >= 32 ? ~0u : ~0u << (32 - prefixLength);
  return __builtin_bswap32(hostMask);
}

bool IsUp(const ifinfomsg& link, uint8_t operState) {
  if (operState == IF_OPER_UP) return true;
  return operState == IF_OPER_UNKNOWN && (link.ifi_flags & IFF_UP) && (link.ifi_flags & IFF_RUNNING);
}

class TPlatformIfList final : public TIfList {
public:
  void Refresh() override {
    TIfList::Refresh();
    Enumerate();
  }

protected:
  [[nodiscard]] std::unique_ptr<TIfItem> NewItem(std::string name) const override {
    return std::make_unique<TPlatformIfItem>(std::move(name));
  }

private:
  void Enumerate();
  void AddLink(const nlmsghdr& message);
  void AddAddress(const nlmsghdr& message);
  void AddGateways(const nlmsghdr& message);
  void ReadWireless();

  TIndexMap FByIndex;
};

// Sockets and buffers kept per thread, since the tick enumerates every second. A socket stays in the
// network namespace the thread was in at its first enumeration.
struct TThreadSockets {
  TNetlinkSocket Route{NETLINK_ROUTE};
  TNetlinkSocket Generic{NETLINK_GENERIC};
  uint16_t Nl80211Family = 0;  // 0 while not known
  std::chrono::steady_clock::time_point NextFamilyLookup;
};

TThreadSockets& ThreadSockets() {
  thread_local TThreadSockets sockets;
  return sockets;
}

void TPlatformIfList::Enumerate() {
  FByIndex.clear();
  TNetlinkSocket& route = ThreadSockets().Route;

  TNetlinkRequest<ifinfomsg> links(RTM_GETLINK, NLM_F_DUMP);
  if (!route.Request(links.Bytes(), [this](const nlmsghdr& m) { AddLink(m); }) || FByIndex.empty()) return;

  TNetlinkRequest<ifaddrmsg> addresses(RTM_GETADDR, NLM_F_DUMP);
  route.Request(addresses.Bytes(), [this](const nlmsghdr& m) { AddAddress(m); });

  // Every family's routes in one dump; a table filter in the request would make families that do
  // not support it refuse the whole dump.
  TNetlinkRequest<rtmsg> routes(RTM_GETROUTE, NLM_F_DUMP);
  route.Request(routes.Bytes(), [this](const nlmsghdr& m) { AddGateways(m); });

  ReadWireless();
}

void TPlatformIfList::AddLink(const nlmsghdr& message) {
  const auto* link = NetlinkBody<ifinfomsg>(message);
  if (message.nlmsg_type != RTM_NEWLINK || link == nullptr || (link->ifi_flags & IFF_LOOPBACK)) return;

  std::string_view name, alias;
  std::span<const uint8_t> hwAddr;
  uint8_t operState = IF_OPER_UNKNOWN;
  uint64_t stats64[4]{};  // rx_packets, tx_packets, rx_bytes, tx_bytes
  uint32_t stats32[4]{};
  bool hasStats64 = false;
  TNetlinkAttrs(message, sizeof(ifinfomsg)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
    switch (type) {
      case IFLA_IFNAME: name = AsText(payload); break;
      case IFLA_IFALIAS: alias = AsText(payload); break;
      case IFLA_ADDRESS: hwAddr = payload; break;
      case IFLA_OPERSTATE: ReadAttr(payload, operState); break;
      case IFLA_STATS64: hasStats64 = ReadAttr(payload, stats64); break;
      case IFLA_STATS: ReadAttr(payload, stats32); break;
      default: break;
    }
  });
  if (name.empty() || hwAddr.empty() || !IsUp(*link, operState)) return;

  auto& item = static_cast<TPlatformIfItem&>(FindOrAdd(std::string(name)));
  FByIndex.emplace_back(link->ifi_index, &item);
  item.DisplayName = alias.empty() ? item.Name : std::string(alias);
  item.IfIndex = static_cast<uint32_t>(link->ifi_index);
  std::copy_n(hwAddr.begin(), std::min(hwAddr.size(), item.HWAddr.size()), item.HWAddr.begin());
  // The low 32 bits, so that the adapter items' wrap-around rules hold.
  const auto counter = [&](size_t i) { return hasStats64 ? static_cast<uint32_t>(stats64[i]) : stats32[i]; };
  item.InPackets = counter(0);
  item.OutPackets = counter(1);
  item.InOctets = counter(2);
  item.OutOctets = counter(3);
}

void TPlatformIfList::AddAddress(const nlmsghdr& message) {
  const auto* header = NetlinkBody<ifaddrmsg>(message);
  if (message.nlmsg_type != RTM_NEWADDR || header == nullptr) return;
  TPlatformIfItem* item = FindIndex(FByIndex, static_cast<int>(header->ifa_index));
  if (item == nullptr) return;

  std::span<const uint8_t> address, local;
  TNetlinkAttrs(message, sizeof(ifaddrmsg)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
    if (type == IFA_ADDRESS) address = payload;
    if (type == IFA_LOCAL) local = payload;
  });
  if (header->ifa_family == AF_INET) {
    // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is always our own.
    uint32_t v4;
    if (!ReadAttr(local.empty() ? address : local, v4)) return;
    item->IPv4Addrs.push_back(v4);
    item->IPv4Masks.push_back(PrefixToMask(header->ifa_prefixlen));
  } else if (header->ifa_family == AF_INET6) {
    TIn6_addr v6;
    if (ReadAttr(address, v6)) item->IPv6Addrs.push_back(v6);
  }
}

void TPlatformIfList::AddGateways(const nlmsghdr& message) {
  const auto* header = NetlinkBody<rtmsg>(message);
  if (message.nlmsg_type != RTM_NEWROUTE || header == nullptr || header->rtm_dst_len != 0 ||
      header->rtm_type != RTN_UNICAST || (header->rtm_family != AF_INET && header->rtm_family != AF_INET6))
    return;

  const bool isV4 = header->rtm_family == AF_INET;
  const auto addGateway = [&](int ifIndex, std::span<const uint8_t> gateway) {
    TPlatformIfItem* item = FindIndex(FByIndex, ifIndex);
    if (item == nullptr) return;
    if (uint32_t v4; isV4 && ReadAttr(gateway, v4)) item->Gateways.push_back(IPv4Addr(v4));
    if (TIn6_addr v6; !isV4 && ReadAttr(gateway, v6)) item->Gateways.push_back(IPv6Addr(v6));
  };

  uint32_t table = header->rtm_table;
  int outIndex = 0;
  std::span<const uint8_t> gateway, multipath;
  TNetlinkAttrs(message, sizeof(rtmsg)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
    if (type == RTA_TABLE) ReadAttr(payload, table);
    if (type == RTA_OIF) ReadAttr(payload, outIndex);
    if (type == RTA_GATEWAY) gateway = payload;
    if (type == RTA_MULTIPATH) multipath = payload;
  });
  if (table != RT_TABLE_MAIN) return;
  if (!gateway.empty()) addGateway(outIndex, gateway);

  // Each next hop of a multipath route: an rtnexthop followed by its own attributes.
  while (multipath.size() >= sizeof(rtnexthop)) {
    rtnexthop hop;
    std::memcpy(&hop, multipath.data(), sizeof hop);
    if (hop.rtnh_len < sizeof hop || hop.rtnh_len > multipath.size()) break;
    TNetlinkAttrs(multipath.subspan(RTNH_ALIGN(sizeof hop), hop.rtnh_len - RTNH_ALIGN(sizeof hop)))
        .ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
          if (type == RTA_GATEWAY) addGateway(hop.rtnh_ifindex, payload);
        });
    multipath = multipath.subspan(std::min<size_t>(RTNH_ALIGN(hop.rtnh_len), multipath.size()));
  }
}

// The nl80211 family's id; while the module is not loaded, asked again at most twice a minute.
uint16_t ResolveNl80211(TThreadSockets& sockets) {
  const auto now = std::chrono::steady_clock::now();
  if (sockets.Nl80211Family != 0 || now < sockets.NextFamilyLookup) return sockets.Nl80211Family;
  sockets.NextFamilyLookup = now + std::chrono::seconds(30);
  TNetlinkRequest<genlmsghdr> request(GENL_ID_CTRL, 0);
  request.Body().cmd = CTRL_CMD_GETFAMILY;
  request.Body().version = 1;
  request.Put(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME, sizeof NL80211_GENL_NAME);
  sockets.Generic.Request(request.Bytes(), [&](const nlmsghdr& m) {
    TNetlinkAttrs(m, sizeof(genlmsghdr)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
      if (type == CTRL_ATTR_FAMILY_ID) ReadAttr(payload, sockets.Nl80211Family);
    });
  });
  return sockets.Nl80211Family;
}

void TPlatformIfList::ReadWireless() {
  TThreadSockets& sockets = ThreadSockets();
  const uint16_t family = ResolveNl80211(sockets);
  if (family == 0) return;
  TNetlinkRequest<genlmsghdr> request(family, NLM_F_DUMP);
  request.Body().cmd = NL80211_CMD_GET_INTERFACE;
  const bool answered = sockets.Generic.Request(request.Bytes(), [&](const nlmsghdr& m) {
    uint32_t ifIndex = 0;
    std::string_view ssid;
    TNetlinkAttrs(m, sizeof(genlmsghdr)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
      if (type == NL80211_ATTR_IFINDEX) ReadAttr(payload, ifIndex);
      if (type == NL80211_ATTR_SSID)
        ssid = {reinterpret_cast<const char*>(payload.data()), payload.size()};
    });
    if (TPlatformIfItem* item = FindIndex(FByIndex, static_cast<int>(ifIndex))) {
      item->IsWireless = true;
      item->NetworkName = std::string(ssid);
    }
  });
  if (!answered) sockets.Nl80211Family = 0;  // the module may have been reloaded with a new id
}

}  // namespace

std::unique_ptr<TIfList> CreateIfList() {
  auto list = std::make_unique<TPlatformIfList>();
  list->Refresh();
  return list;
}
