#include "NetUtil.NetStat.h"

#include <algorithm>
#include <string_view>

#include <zlib.h>

namespace {

std::string Endpoint(const TIPAddr& addr, uint16_t port) {
  const std::string text = IPAddrToStr(addr);
  return (addr.Family == kIPv6Family ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

// ASCII letters fold to upper case; other bytes compare as they are; a prefix sorts first.
int CompareNames(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
  };
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i)
    if (const int diff = fold(a[i]) - fold(b[i]); diff != 0) return diff;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <class T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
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

void TNetStat::Refresh() {
  FItems.clear();
  Collect();
  Sort();
}

bool TNetStat::MayAdmit(const TNetStatItem& item) const {
  if (item.LocalPort == 0 || IsLoopbackAddr(item.LocalAddr) || IsLoopbackAddr(item.RemoteAddr)) return false;
  return item.Protocol != kProtocolTCP || StateMask == 0 || (StateMask >> item.State & 1) != 0;
}

void TNetStat::Add(TNetStatItem item) {
  if (!MayAdmit(item)) return;
  if (HideUnnamed && item.ProcessName.empty() && item.ProcessPath.empty()) return;
  FItems.push_back(std::move(item));
}

void TNetStat::Sort() {
  const auto compare = [mode = SortMode](const TNetStatItem& a, const TNetStatItem& b) {
    int diff = mode == 0 ? Compare(a.PID, b.PID) : mode == 1 ? CompareNames(a.ProcessName, b.ProcessName) : 0;
    if (diff == 0) diff = Compare(a.Protocol, b.Protocol);
    if (diff == 0) diff = Compare(a.State, b.State);
    if (diff == 0) diff = CompareIPAddr(a.LocalAddr, b.LocalAddr);
    if (diff == 0) diff = Compare(a.LocalPort, b.LocalPort);
    if (diff == 0) diff = CompareIPAddr(a.RemoteAddr, b.RemoteAddr);
    if (diff == 0) diff = Compare(a.RemotePort, b.RemotePort);
    return diff < 0;
  };
  // The table can hold thousands of rows and is sorted every second.
  std::stable_sort(FItems.begin(), FItems.end(), compare);
}
