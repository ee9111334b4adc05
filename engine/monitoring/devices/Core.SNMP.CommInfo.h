#pragma once

#include <cstdint>
#include <string>

// Everything that concerns one router read over SNMP, with the interface-table row found last time.
struct TCommInfo {
  int32_t MaxRepetitions = 0;  // GetBulk size; lowered on tooBig and genErr replies
  bool Cached = false;         // the row OIDs below point at the row found last time
  std::string DescrOID, InOctetsOID, OutOctetsOID, InUcastOID, InNUcastOID, OutUcastOID, OutNUcastOID;
  int32_t RequestID = 0;
  std::string Target;
  int32_t Version = 0;  // 1 SNMPv1, 2 SNMPv2c, 3 SNMPv3
  std::string UserName;
  std::string AuthPass;
  std::string PrivPass;
  std::string Community;
  uint8_t AuthPriv = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
  uint8_t AuthType = 0;  // 0 MD5, 1 SHA1
  uint8_t PrivType = 0;  // 0 DES, 1 3DES, 2 AES, 3 AES-192, 4 AES-256
};

// Every field zero or empty, then GetBulk size 50, version 1, community "public".
inline void InitCommInfo(TCommInfo& info) {
  info = TCommInfo{};
  info.MaxRepetitions = 50;
  info.Community = "public";
  info.Version = 1;
}
