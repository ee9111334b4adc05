/*
 * Turns the rows a platform's Collect delivers into a filtered, sorted table and tells whether it
 * differs from the previous one. Refresh sets the last table aside, lets Collect pass rows through
 * Add, where the filters apply, and sorts before comparing. MayAdmit needs only a row's addresses,
 * local port, protocol and state, so a collector can ask it before looking up the owning process.
 * Sorting compares 48-byte keys instead of the rows themselves.
 */
#include "NetUtil.NetStat.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zlib.h>

namespace {

std::string Endpoint(const TIPAddr& addr, uint16_t port) {
  const std::string text = IPAddrToStr(addr);
  // The brackets keep the port's colon apart from those inside an IPv6 address.
  return (addr.Family == kIPv6Family ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

// ASCII letters fold to upper case; other bytes compare as they are; a prefix sorts first.
int CompareNames(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    // Read as unsigned, so UTF-8 bytes above 127 sort after ASCII instead of turning negative.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
  };
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i)
    if (const int diff = fold(a[i]) - fold(b[i]); diff != 0) return diff;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A row's sort keys as bytes that compare in the sort's order, with the row's position last, so a
// plain sort of the keys keeps rows with equal keys in the order they came.
struct TSortKey {
  // Filled exactly: 4 bytes of PID or name rank, 1 protocol, 1 state, 19 per endpoint (family, 16
  // address, 2 port) and 4 position make 48, which puts the position at 44. A wider or added field
  // must change both numbers.
  std::array<uint8_t, 48> Bytes{};

  bool operator<(const TSortKey& other) const { return Bytes < other.Bytes; }
  [[nodiscard]] uint32_t Position() const { return ReadBig<uint32_t>(44); }

  template <class T>
  [[nodiscard]] T ReadBig(size_t at) const {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | Bytes[at + i]);
    return value;
  }
  template <class T>
  void PutBig(size_t& at, T value) {
    // High byte first, so byte order equals numeric order: 255 is 00 FF and sorts before 256, 01
    // 00.
    for (size_t i = sizeof(T); i-- > 0; value = static_cast<T>(value >> 8)) Bytes[at + i] = static_cast<uint8_t>(value);
    at += sizeof(T);
  }
  void PutAddr(size_t& at, const TIPAddr& addr) {
    Bytes[at++] = addr.Family;
    std::copy_n(addr.Address.begin(), addr.Family == kIPv6Family ? 16 : 4, Bytes.begin() + static_cast<ptrdiff_t>(at));
    // Both families take 16 bytes, so later fields stay at fixed offsets; the 12 an IPv4 address
    // leaves keep their initial zeros.
    at += 16;
  }
};

// Each row's name as its rank among the distinct names, equal names (letter case aside) sharing one:
// the names are compared among themselves, not once per pair of rows.
std::vector<uint32_t> NameRanks(const std::vector<TNetStatItem>& items) {
  // The views point into items, which must stay unchanged until the ranks are done.
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<std::string_view> names;
  std::vector<uint32_t> ranks(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const auto [id, isNew] = ids.try_emplace(items[i].ProcessName, static_cast<uint32_t>(names.size()));
    if (isNew) names.push_back(items[i].ProcessName);
    ranks[i] = id->second;
  }
  std::vector<uint32_t> order(names.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return CompareNames(names[a], names[b]) < 0; });
  std::vector<uint32_t> rankOf(names.size());
  uint32_t rank = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    // Spellings differing only in case are neighbours here and share a rank: "b", "A", "a" get 1,
    // 0, 0.
    if (k > 0 && CompareNames(names[order[k - 1]], names[order[k]]) != 0) ++rank;
    rankOf[order[k]] = rank;
  }
  for (uint32_t& id : ranks) id = rankOf[id];
  return ranks;
}

}  // namespace

std::string TNetStatItem::GetLocalEndpoint() const { return Endpoint(LocalAddr, LocalPort); }

std::string TNetStatItem::GetRemoteEndpoint() const {
  return Protocol == kProtocolUDP ? "*:*" : Endpoint(RemoteAddr, RemotePort);
}

const char* TNetStatItem::GetStateName() const {
  static constexpr const char* kNames[] = {"",           "CLOSED",   "LISTENING",  "SYN_SENT",
                                           "SYN_RECEIVED", "ESTABLISHED", "FIN_WAIT", "FIN_WAIT2",
                                           "CLOSE_WAIT", "CLOSING",  "LAST_ACK",   "TIME_WAIT"};
  return State < std::size(kNames) ? kNames[State] : "";
}

uint32_t TNetStatItem::GetHashCode() const {
  uLong crc = crc32(0, Z_NULL, 0);
  const auto feed = [&crc](const void* data, size_t size) {
    crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size));
  };
  // Fields are fed one by one, so padding never enters the hash; ports and PID go in as they lie
  // in memory, making the value depend on byte order.
  feed(&Protocol, 1);
  feed(&State, 1);
  for (const TIPAddr* addr : {&LocalAddr, &RemoteAddr}) {
    feed(&addr->Family, 1);
    feed(addr->Address.data(), addr->Address.size());
  }
  feed(&LocalPort, sizeof LocalPort);
  feed(&RemotePort, sizeof RemotePort);
  feed(&PID, sizeof PID);
  if (!ProcessPath.empty()) feed(ProcessPath.data(), ProcessPath.size());
  if (!ProcessName.empty()) feed(ProcessName.data(), ProcessName.size());
  return static_cast<uint32_t>(crc);
}

bool TNetStat::Refresh() {
  FLastItems.swap(FItems);
  FItems.clear();
  Collect();
  Sort();
  // Both tables are sorted by now, so a different collection order alone seldom counts as a
  // change.
  return FItems != FLastItems;
}

bool TNetStat::MayAdmit(const TNetStatItem& item) const {
  if (item.LocalPort == 0 || IsLoopbackAddr(item.LocalAddr) || IsLoopbackAddr(item.RemoteAddr)) return false;
  // Bit n admits state n, so a mask of 32 keeps only state 5, ESTABLISHED; zero admits every
  // state, and UDP rows skip the test.
  return item.Protocol != kProtocolTCP || StateMask == 0 || (StateMask >> item.State & 1) != 0;
}

void TNetStat::Add(TNetStatItem item) {
  if (!MayAdmit(item)) return;
  if (HideUnnamed && item.ProcessName.empty() && item.ProcessPath.empty()) return;
  FItems.push_back(std::move(item));
}

void TNetStat::Sort() {
  // Thousands of rows are sorted every second: each row's keys are prepared once, not at every comparison.
  const std::vector<uint32_t> names = SortMode == 1 ? NameRanks(FItems) : std::vector<uint32_t>();
  std::vector<TSortKey> keys(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TNetStatItem& item = FItems[i];
    TSortKey& key = keys[i];
    size_t at = 0;
    key.PutBig(at, SortMode == 0 ? item.PID : SortMode == 1 ? names[i] : 0u);
    key.PutBig(at, item.Protocol);
    key.PutBig(at, item.State);
    key.PutAddr(at, item.LocalAddr);
    key.PutBig(at, item.LocalPort);
    key.PutAddr(at, item.RemoteAddr);
    key.PutBig(at, item.RemotePort);
    key.PutBig(at, static_cast<uint32_t>(i));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<TNetStatItem> sorted;
  sorted.reserve(FItems.size());
  // Each position occurs in one key, so no row is moved from twice.
  for (const TSortKey& key : keys) sorted.push_back(std::move(FItems[key.Position()]));
  FItems = std::move(sorted);
}
