#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/socket.h>

#include "Core.ProcessTrack.h"
#include "NetFilter.Binding.h"

// Failures of the packet-filter library.
class EDriverError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws EDriverError "Driver error: <status>" for a status other than 0.
void CheckDriverError(int status);

// A connection's flow-control object in the library, whose totals the collector polls.
class TNetFilterData final : public TConnectionPlatformData {
public:
  TNetFilterData();
  ~TNetFilterData() override;
  TNetFilterData(const TNetFilterData&) = delete;
  TNetFilterData& operator=(const TNetFilterData&) = delete;

  bool Ok = false;  // bound to its connection
  TNfFlowCtlHandle Handle = 0;
};

// Attaches to the packet-filter library, learns of every connection from its callbacks and books
// the flow totals it polls into the process tracker. Inert when the library is missing.
class TPlatformProcessCollector final : public TProcessCollector {
public:
  TPlatformProcessCollector();  // throws EDriverError
  ~TPlatformProcessCollector() override;
  TPlatformProcessCollector(const TPlatformProcessCollector&) = delete;
  TPlatformProcessCollector& operator=(const TPlatformProcessCollector&) = delete;

  void Update() override;
  [[nodiscard]] static bool IsAvailable();

private:
  TNfEventHandler FHandler{};
  bool FAttached = false;
};

// Whether a connection between the two addresses counts: with custom ranges unless both lie in them;
// otherwise when either is public, except two IPv6 addresses of one /64.
[[nodiscard]] bool IsCountedConnection(const TIPAddr& local, const TIPAddr& remote, const TCustomRanges& ranges);
// The executable path of a process; nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> GetProcessImagePath(uint32_t pid);
// Linux executables carry no description resource.
[[nodiscard]] std::optional<std::string> GetFileDescription(const std::string& path);
// IPv4 or IPv6 (v4-mapped addresses as IPv4); port in network order. False for other families.
[[nodiscard]] bool SockAddrToIP(const sockaddr_storage& address, TIPAddr& addr, uint16_t& port);
// Leaves a socket of this program out of the tracking, for traffic the program books itself (the
// speed test). False when no collector is attached or the socket is not TCP or UDP.
bool ExcludeFromProcessTracking(int fd);
