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

// Each enumeration reads only the counters (an RTM_GETSTATS dump). Links, addresses, routes and wireless
// networks change rarely, so they are kept per thread and dumped again only after the kernel announced
// a change (rtnetlink multicast groups, see rtnetlink(7)) or dropped announcements.

namespace {

class TPlatformIfItem final : public TIfItem {
public:
  using TIfItem::TIfItem;

  [[nodiscard]] std::string GetNetworkName() const override { return IsWireless ? NetworkName : std::string(); }

  std::string NetworkName;  // the SSID nl80211 reported at enumeration
};

// What an interface has besides its link, in the order the kernel listed it.
struct TLinkDetails {
  std::vector<uint32_t> IPv4Addrs;
  std::vector<uint32_t> IPv4Masks;
  std::vector<TIn6_addr> IPv6Addrs;
  TIPAddrList Gateways;
  bool IsWireless = false;
  std::string NetworkName;

  [[nodiscard]] bool Empty() const {
    return IPv4Addrs.empty() && IPv6Addrs.empty() && Gateways.empty() && !IsWireless;
  }
};

// A link that counts, as the last link dump had it.
struct TLink {
  int Index = 0;
  std::string Name;
  std::string DisplayName;
  THWAddr HWAddr = HWAddrNone;
  uint32_t InOctets = 0;
  uint32_t OutOctets = 0;
  uint32_t InPackets = 0;
  uint32_t OutPackets = 0;
  bool HasStats = false;  // during a statistics dump: it was listed
};

template <class T>
using TIndexMap = std::vector<std::pair<int, T>>;

template <class T>
T* FindIndex(TIndexMap<T>& items, int index) {
  for (auto& [itemIndex, item] : items)
    if (itemIndex == index) return &item;
  return nullptr;
}

TLinkDetails& DetailsOf(TIndexMap<TLinkDetails>& details, int index) {
  if (TLinkDetails* found = FindIndex(details, index)) return *found;
  return details.emplace_back(index, TLinkDetails{}).second;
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

constexpr uint32_t kChangeGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// Sockets, buffers and what the last dumps found, per thread, since the tick enumerates every second. The
// sockets stay in the network namespace the thread was in at its first enumeration.
struct TThreadState {
  // Subscribed first, so that no change made during the first dumps goes unnoticed.
  TNetlinkSocket Changes{NETLINK_ROUTE, kChangeGroups};
  TNetlinkSocket Route{NETLINK_ROUTE};
  TNetlinkSocket Generic{NETLINK_GENERIC};
  uint16_t Nl80211Family = 0;  // 0 while not known
  std::chrono::steady_clock::time_point NextFamilyLookup;

  std::vector<TLink> Links;         // in the order of the last link dump
  TIndexMap<TLinkDetails> Details;  // by interface index, as of the last dumps
  bool LinksStale = true;
  bool AddressesStale = true;
  bool RoutesStale = true;
  bool WirelessStale = true;

  // Marks what the queued announcements touch. A link or address change also marks the routes: the
  // kernel removes IPv4 routes of a vanished address or link without announcing it.
  void TakeChanges() {
    const bool complete = Changes.Drain([this](const nlmsghdr& m) {
      switch (m.nlmsg_type) {
        case RTM_NEWROUTE:
        case RTM_DELROUTE: RoutesStale = true; break;
        case RTM_NEWADDR:
        case RTM_DELADDR: AddressesStale = RoutesStale = true; break;
        default: MarkAllStale(); break;
      }
    });
    if (!complete) MarkAllStale();
  }
  void MarkAllStale() { LinksStale = AddressesStale = RoutesStale = WirelessStale = true; }
};

TThreadState& ThreadState() {
  thread_local TThreadState state;
  return state;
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
};

// The four counters, cut to their low 32 bits so that the adapter items' wrap-around rules hold.
// stats64: rx_packets, tx_packets, rx_bytes, tx_bytes, as in struct rtnl_link_stats64.
void SetCounters(TLink& link, const uint64_t (&stats64)[4]) {
  link.InPackets = static_cast<uint32_t>(stats64[0]);
  link.OutPackets = static_cast<uint32_t>(stats64[1]);
  link.InOctets = static_cast<uint32_t>(stats64[2]);
  link.OutOctets = static_cast<uint32_t>(stats64[3]);
}

void AddLink(std::vector<TLink>& links, const nlmsghdr& message) {
  const auto* link = NetlinkBody<ifinfomsg>(message);
  if (message.nlmsg_type != RTM_NEWLINK || link == nullptr || (link->ifi_flags & IFF_LOOPBACK)) return;

  std::string_view name, alias;
  std::span<const uint8_t> hwAddr;
  uint8_t operState = IF_OPER_UNKNOWN;
  uint64_t stats64[4]{};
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

  TLink& item = links.emplace_back();
  item.Index = link->ifi_index;
  item.Name = std::string(name);
  item.DisplayName = alias.empty() ? item.Name : std::string(alias);
  std::copy_n(hwAddr.begin(), std::min(hwAddr.size(), item.HWAddr.size()), item.HWAddr.begin());
  if (!hasStats64) std::copy_n(stats32, 4, stats64);
  SetCounters(item, stats64);
}

bool ReloadLinks(TThreadState& state) {
  state.Links.clear();
  TNetlinkRequest<ifinfomsg> links(RTM_GETLINK, NLM_F_DUMP);
  state.LinksStale =
      !state.Route.Request(links.Bytes(), [&](const nlmsghdr& m) { AddLink(state.Links, m); });
  return !state.LinksStale;
}

// The counters of every kept link; false when the dump failed or left one out.
bool ReadStatistics(TThreadState& state) {
  for (TLink& link : state.Links) link.HasStats = false;
  TNetlinkRequest<if_stats_msg> request(RTM_GETSTATS, NLM_F_DUMP);
  request.Body().filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
  const bool answered = state.Route.Request(request.Bytes(), [&](const nlmsghdr& m) {
    const auto* header = NetlinkBody<if_stats_msg>(m);
    if (m.nlmsg_type != RTM_NEWSTATS || header == nullptr) return;
    const auto found = std::find_if(state.Links.begin(), state.Links.end(),
                                    [&](const TLink& link) { return link.Index == static_cast<int>(header->ifindex); });
    if (found == state.Links.end()) return;
    TNetlinkAttrs(m, sizeof(if_stats_msg)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
      uint64_t stats64[4];
      if (type != IFLA_STATS_LINK_64 || !ReadAttr(payload, stats64)) return;
      SetCounters(*found, stats64);
      found->HasStats = true;
    });
  });
  return answered && std::all_of(state.Links.begin(), state.Links.end(),
                                 [](const TLink& link) { return link.HasStats; });
}

void AddAddress(TIndexMap<TLinkDetails>& details, const nlmsghdr& message) {
  const auto* header = NetlinkBody<ifaddrmsg>(message);
  if (message.nlmsg_type != RTM_NEWADDR || header == nullptr) return;

  std::span<const uint8_t> address, local;
  TNetlinkAttrs(message, sizeof(ifaddrmsg)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
    if (type == IFA_ADDRESS) address = payload;
    if (type == IFA_LOCAL) local = payload;
  });
  const int index = static_cast<int>(header->ifa_index);
  if (header->ifa_family == AF_INET) {
    // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is always our own.
    uint32_t v4;
    if (!ReadAttr(local.empty() ? address : local, v4)) return;
    TLinkDetails& item = DetailsOf(details, index);
    item.IPv4Addrs.push_back(v4);
    item.IPv4Masks.push_back(PrefixToMask(header->ifa_prefixlen));
  } else if (header->ifa_family == AF_INET6) {
    TIn6_addr v6;
    if (ReadAttr(address, v6)) DetailsOf(details, index).IPv6Addrs.push_back(v6);
  }
}

void AddGateways(TIndexMap<TLinkDetails>& details, const nlmsghdr& message) {
  const auto* header = NetlinkBody<rtmsg>(message);
  if (message.nlmsg_type != RTM_NEWROUTE || header == nullptr || header->rtm_dst_len != 0 ||
      header->rtm_type != RTN_UNICAST || (header->rtm_family != AF_INET && header->rtm_family != AF_INET6))
    return;

  const bool isV4 = header->rtm_family == AF_INET;
  const auto addGateway = [&](int ifIndex, std::span<const uint8_t> gateway) {
    if (uint32_t v4; isV4 && ReadAttr(gateway, v4)) DetailsOf(details, ifIndex).Gateways.push_back(IPv4Addr(v4));
    if (TIn6_addr v6; !isV4 && ReadAttr(gateway, v6)) DetailsOf(details, ifIndex).Gateways.push_back(IPv6Addr(v6));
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

void ReloadAddresses(TThreadState& state) {
  for (auto& [index, item] : state.Details) {
    item.IPv4Addrs.clear();
    item.IPv4Masks.clear();
    item.IPv6Addrs.clear();
  }
  TNetlinkRequest<ifaddrmsg> addresses(RTM_GETADDR, NLM_F_DUMP);
  state.AddressesStale =
      !state.Route.Request(addresses.Bytes(), [&](const nlmsghdr& m) { AddAddress(state.Details, m); });
}

void ReloadRoutes(TThreadState& state) {
  for (auto& [index, item] : state.Details) item.Gateways.clear();
  // Every family's routes in one dump; a table filter in the request would make families that do
  // not support it refuse the whole dump.
  TNetlinkRequest<rtmsg> routes(RTM_GETROUTE, NLM_F_DUMP);
  state.RoutesStale =
      !state.Route.Request(routes.Bytes(), [&](const nlmsghdr& m) { AddGateways(state.Details, m); });
}

// The nl80211 family's id; while the module is not loaded, asked again at most twice a minute.
uint16_t ResolveNl80211(TThreadState& state) {
  const auto now = std::chrono::steady_clock::now();
  if (state.Nl80211Family != 0 || now < state.NextFamilyLookup) return state.Nl80211Family;
  state.NextFamilyLookup = now + std::chrono::seconds(30);
  TNetlinkRequest<genlmsghdr> request(GENL_ID_CTRL, 0);
  request.Body().cmd = CTRL_CMD_GETFAMILY;
  request.Body().version = 1;
  request.Put(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME, sizeof NL80211_GENL_NAME);
  state.Generic.Request(request.Bytes(), [&](const nlmsghdr& m) {
    TNetlinkAttrs(m, sizeof(genlmsghdr)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
      if (type == CTRL_ATTR_FAMILY_ID) ReadAttr(payload, state.Nl80211Family);
    });
  });
  return state.Nl80211Family;
}

void ReloadWireless(TThreadState& state) {
  for (auto& [index, item] : state.Details) {
    item.IsWireless = false;
    item.NetworkName.clear();
  }
  state.WirelessStale = false;
  const uint16_t family = ResolveNl80211(state);
  if (family == 0) return;
  TNetlinkRequest<genlmsghdr> request(family, NLM_F_DUMP);
  request.Body().cmd = NL80211_CMD_GET_INTERFACE;
  const bool answered = state.Generic.Request(request.Bytes(), [&](const nlmsghdr& m) {
    uint32_t ifIndex = 0;
    std::string_view ssid;
    TNetlinkAttrs(m, sizeof(genlmsghdr)).ForEach([&](uint16_t type, std::span<const uint8_t> payload) {
      if (type == NL80211_ATTR_IFINDEX) ReadAttr(payload, ifIndex);
      if (type == NL80211_ATTR_SSID)
        ssid = {reinterpret_cast<const char*>(payload.data()), payload.size()};
    });
    if (ifIndex == 0) return;
    TLinkDetails& item = DetailsOf(state.Details, static_cast<int>(ifIndex));
    item.IsWireless = true;
    item.NetworkName = std::string(ssid);
  });
  if (answered) return;
  state.Nl80211Family = 0;  // the module may have been reloaded with a new id
  state.WirelessStale = true;
}

void TPlatformIfList::Enumerate() {
  TThreadState& state = ThreadState();
  state.TakeChanges();
  // A link dump carries the counters too; it replaces the statistics dump when links changed.
  if ((state.LinksStale || !ReadStatistics(state)) && !ReloadLinks(state)) return;
  if (state.Links.empty()) return;

  if (state.AddressesStale) ReloadAddresses(state);
  if (state.RoutesStale) ReloadRoutes(state);
  const bool familyLookupDue =
      state.Nl80211Family == 0 && std::chrono::steady_clock::now() >= state.NextFamilyLookup;
  if (state.WirelessStale || familyLookupDue) ReloadWireless(state);
  std::erase_if(state.Details, [](const auto& entry) { return entry.second.Empty(); });

  for (const TLink& link : state.Links) {
    auto& item = static_cast<TPlatformIfItem&>(FindOrAdd(link.Name));
    item.DisplayName = link.DisplayName;
    item.IfIndex = static_cast<uint32_t>(link.Index);
    item.HWAddr = link.HWAddr;
    item.InOctets = link.InOctets;
    item.OutOctets = link.OutOctets;
    item.InPackets = link.InPackets;
    item.OutPackets = link.OutPackets;
    const TLinkDetails* details = FindIndex(state.Details, link.Index);
    if (details == nullptr) continue;
    item.IPv4Addrs = details->IPv4Addrs;
    item.IPv4Masks = details->IPv4Masks;
    item.IPv6Addrs = details->IPv6Addrs;
    item.Gateways = details->Gateways;
    item.IsWireless = details->IsWireless;
    item.NetworkName = details->NetworkName;
  }
}

}  // namespace

std::unique_ptr<TIfList> CreateIfList() {
  auto list = std::make_unique<TPlatformIfList>();
  list->Refresh();
  return list;
}
