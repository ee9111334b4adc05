#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Core.Common.h"

class TSsdpSockets;

// Finds Internet gateway devices with SSDP and reads their WAN counters over SOAP.

// A SOAP query that failed (no answer within the time-out, a status other than 200).
class EUPnPError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One WAN common-interface-config service of a gateway.
struct TUPnPServiceItem {
  std::string ServiceId;
  std::string ControlURL;    // absolute, on the host that sent the description
  std::string FriendlyName;  // the root device's, else the device's own
};

// The services of one gateway, keyed by the UDN of the device element that lists them. Empty when
// the description could not be fetched or offers no such service.
struct TUPnPServiceList {
  std::string Location;  // the description URL
  std::chrono::steady_clock::time_point CreatedAt;
  std::map<std::string, TUPnPServiceItem> Services;
};

// The routers found so far, keyed by the USN of their SSDP reply.
using TUPnPRouters = std::map<std::string, TUPnPServiceList>;

// Timing of the discovery loop; the defaults are the program's, tests shorten them.
struct TUPnPTiming {
  uint32_t CycleMs = 1000;     // one cycle: wait, then read the replies that came in
  uint32_t SearchEvery = 60;   // cycles between searches (the first cycle searches)
  std::chrono::seconds Expiry{300};  // a router not heard of for this long is dropped
};

// The discovery thread: every SearchEvery cycles it opens one UDP socket per IPv4 address of the
// interfaces that are up (in its thread's network namespace), sends an M-SEARCH for gateways from
// each and drops routers not heard of for Expiry; every cycle it takes in the replies. A reply is
// taken only when its Location is an http:// URL on the replying host, which must lie in the
// subnet of the receiving address; at most kMaxRouters routers are kept.
class TUPnPDiscovery final : public TWaitableThread {
public:
  static constexpr size_t kMaxRouters = 16;
  static constexpr size_t kMaxDescriptionBytes = 256 * 1024;
  static constexpr long kDescriptionTimeoutMs = 2000;

  explicit TUPnPDiscovery(TUPnPTiming timing = {});
  ~TUPnPDiscovery() override;

  // A copy of the routers found so far. Any thread.
  [[nodiscard]] TUPnPRouters Routers() const;
  // Cycles run so far. Any thread.
  [[nodiscard]] uint32_t Count() const { return FCount.load(); }

protected:
  void DoExecute() override;

private:
  void RunCycle();
  void TakeReply(const std::string& usn, const std::string& location);

  const TUPnPTiming FTiming;
  std::unique_ptr<TSsdpSockets> FSockets;  // discovery thread only
  std::chrono::steady_clock::time_point FSearchedAt;  // discovery thread only
  std::atomic<uint32_t> FCount{0};
  mutable std::mutex FLock;
  TUPnPRouters FRouters;  // guarded by FLock
};

// The program's discovery, created and started on the first call (in the caller's network
// namespace); stopped when the program ends.
[[nodiscard]] TUPnPDiscovery& GetUPnPDiscovery();

// Parses a device description fetched from location: the WAN common-interface-config services of
// the root device and its embedded devices, their control URLs resolved and kept only when they
// are http:// URLs on location's host.
[[nodiscard]] std::map<std::string, TUPnPServiceItem> ParseDeviceDescription(const std::string& xml,
                                                                            const std::string& location);

// Asks gateways for WAN counters over SOAP. Per variable the request and the compiled selection of
// the answer are made once and kept, so a poll costs little more than its exchange; every request
// goes on a fresh connection (gateways close theirs after each answer anyway). Use from one thread
// at a time (a device keeps one for its polling thread).
class TUPnPClient final {
public:
  TUPnPClient();
  ~TUPnPClient();
  TUPnPClient(const TUPnPClient&) = delete;
  TUPnPClient& operator=(const TUPnPClient&) = delete;

  // One SOAP action "Get" + name on the item's control URL (1000 ms time-out): the number in the
  // reply's New<name> element, 0 when there is none or it is not a number. Throws EUPnPError when
  // the request fails or the status is not 200.
  [[nodiscard]] int64_t GetServiceVariable(const TUPnPServiceItem& item, const std::string& name);
  [[nodiscard]] int64_t GetTotalBytesReceived(const TUPnPServiceItem& item);
  [[nodiscard]] int64_t GetTotalBytesSent(const TUPnPServiceItem& item);
  [[nodiscard]] int64_t GetTotalPacketsReceived(const TUPnPServiceItem& item);
  [[nodiscard]] int64_t GetTotalPacketsSent(const TUPnPServiceItem& item);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// The same queries with a client of their own, for a single question.
[[nodiscard]] int64_t GetServiceVariable(const TUPnPServiceItem& item, const std::string& name);
[[nodiscard]] int64_t GetTotalBytesReceived(const TUPnPServiceItem& item);
[[nodiscard]] int64_t GetTotalBytesSent(const TUPnPServiceItem& item);
[[nodiscard]] int64_t GetTotalPacketsReceived(const TUPnPServiceItem& item);
[[nodiscard]] int64_t GetTotalPacketsSent(const TUPnPServiceItem& item);
