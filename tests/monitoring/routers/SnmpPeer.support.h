#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// A UDP port nobody in the calling thread's namespace listens on.
[[nodiscard]] uint16_t FreeUdpPort();
