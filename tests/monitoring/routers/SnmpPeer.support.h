#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestNetNs.h"
#include "TestProcess.h"
#include "TestSupport.h"

// A real snmpd with its own configuration and state folder, listening on udp address:port, started
// in the caller's namespace or in ns. Every community and v3 user sees the whole tree unless the
// extra configuration says otherwise. Throws naming the package when snmpd is missing or does not
// come up within 10 s.
class TSnmpd final {
public:
  // v3 users: "noauth" (noAuthNoPriv), "md5" (MD5, authNoPriv), and authPriv users "md5des" (MD5+DES),
  // "shaaes" (SHA+AES), "sha192" (SHA+AES-192), "sha256" (SHA+AES-256); every password is
  // kAuthPass or kPrivPass.
  static constexpr const char* kAuthPass = "authpass1";
  static constexpr const char* kPrivPass = "privpass1";

  explicit TSnmpd(const std::string& extraConfig = {}, const TNetNs* ns = nullptr);
  ~TSnmpd();
  TSnmpd(const TSnmpd&) = delete;
  TSnmpd& operator=(const TSnmpd&) = delete;

  // "127.0.0.1:port"
  [[nodiscard]] const std::string& Target() const { return FTarget; }
  [[nodiscard]] std::string Log() const;

private:
  TTempDir FDir;
  std::string FTarget;
  std::optional<TChildProcess> FProcess;
};

// A namespace with loopback, veth interfaces (their peers in a second namespace) and the WAN veth
// "wan0" after `before` of them ("d0"...) and before `after` more ("e0"...), IPv6 off so the kernel
// sends nothing of its own, and a snmpd serving its interfaces. SendThroughWan sends kDatagrams of
// kPayload bytes out of the WAN interface (to a neighbour that drops them): kFrameBytes each.
class TRouterNs final {
public:
  static constexpr const char* kWan = "wan0";
  static constexpr int kDatagrams = 100;
  static constexpr size_t kPayload = 1000;
  static constexpr uint32_t kFrameBytes = kPayload + 8 + 20 + 14;  // UDP, IPv4 and Ethernet headers

  explicit TRouterNs(int before = 0, int after = 0, const std::string& extraConfig = {});

  [[nodiscard]] const std::string& Target() const { return FSnmpd->Target(); }
  [[nodiscard]] const TNetNs& Ns() const { return FNs; }
  // Runs body on a thread inside the namespace, where the agent can be reached.
  void Run(std::function<void()> body) const { RunInNetNs(FNs, std::move(body)); }
  void SendThroughWan() const;
  void Ip(const std::vector<std::string>& args) const { FNs.Ip(args); }
  [[nodiscard]] std::string Log() const { return FSnmpd->Log(); }

private:
  TTempDir FTemp;
  TNetNs FNs;
  TNetNs FFar;
  std::optional<TSnmpd> FSnmpd;
};

// A UDP port nobody in the calling thread's namespace listens on.
[[nodiscard]] uint16_t FreeUdpPort();
