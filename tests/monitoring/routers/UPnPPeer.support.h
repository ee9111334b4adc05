#pragma once

#include <optional>
#include <string>

#include "TestNetNs.h"
#include "TestProcess.h"
#include "TestSupport.h"

// A LAN host (198.18.0.1, default route via the gateway), a gateway running miniupnpd (LAN
// 198.18.0.2, WAN 198.18.1.2, forwarding) and a far host (198.18.1.1), each in its own namespace
// with IPv6 off. miniupnpd answers SSDP on the LAN side and reports the WAN interface's counters.
// Throws naming the package when miniupnpd or nft is missing or the gateway does not come up.
class TUPnPGateway final {
public:
  static constexpr const char* kLanHost = "198.18.0.1";
  static constexpr const char* kGatewayLan = "198.18.0.2";
  static constexpr const char* kFarHost = "198.18.1.1";
  static constexpr const char* kUuid = "3ad3e7f1-64f7-4a5b-9d4d-1f6c2b0e5a11";
  static constexpr const char* kControlURL = "http://198.18.0.2:5000/ctl/CmnIfCfg";

  TUPnPGateway();
  ~TUPnPGateway();
  TUPnPGateway(const TUPnPGateway&) = delete;
  TUPnPGateway& operator=(const TUPnPGateway&) = delete;

  [[nodiscard]] const TNetNs& Lan() const { return FLan; }
  // Ends miniupnpd: the gateway answers no more searches.
  void StopDaemon() { FDaemon.reset(); }
  [[nodiscard]] const TNetNs& Gateway() const { return FGateway; }
  [[nodiscard]] const TNetNs& Far() const { return FFar; }

private:
  TTempDir FDir;
  TNetNs FLan;
  TNetNs FGateway;
  TNetNs FFar;
  std::optional<TChildProcess> FDaemon;
};

// Turns IPv6 off in the namespace, so the kernel sends nothing of its own there.
void DisableIPv6(const TNetNs& ns);
