#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

// Reads a router's interface table over SNMP v1, v2c and v3 (numeric OIDs, no MIBs, no state kept
// on disk). Every request has a 1000 ms time-out and no retries.
//
// Errors: a query whose settings cannot work (3DES privacy, an unknown protocol choice, a v3
// password shorter than 8 characters, a malformed target) throws ESNMPError; a router that does
// not answer or answers with an error makes the query return false.

class ESNMPError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TSnmpSession;

// The open session of one TCommInfo, kept so v3 engine discovery and key localisation happen once
// per target and settings instead of once per poll. A copy starts without a session.
class TSnmpSessionCache final {
public:
  TSnmpSessionCache();
  ~TSnmpSessionCache();
  TSnmpSessionCache(const TSnmpSessionCache&);
  TSnmpSessionCache& operator=(const TSnmpSessionCache&);
  TSnmpSessionCache(TSnmpSessionCache&&) noexcept;
  TSnmpSessionCache& operator=(TSnmpSessionCache&&) noexcept;

  std::unique_ptr<TSnmpSession> Session;
};

// Everything about one router. Used by one thread at a time.
struct TCommInfo {
  int32_t MaxRepetitions = 0;  // of GetBulk; lowered by 10 on tooBig and genErr
  bool Cached = false;         // the seven OIDs below name the row found last time
  std::string DescrOID;        // when not cached: the interface table's column OIDs
  std::string InOctetsOID;
  std::string OutOctetsOID;
  std::string InUcastOID;
  std::string InNUcastOID;
  std::string OutUcastOID;
  std::string OutNUcastOID;
  int32_t RequestID = 0;  // counts requests; changed atomically
  std::string Target;     // host or address, optionally with ":port" ("[v6]:port" for IPv6)
  int32_t Version = 0;    // 1 SNMPv1, 2 SNMPv2c, 3 SNMPv3
  std::string UserName;
  std::string AuthPass;
  std::string PrivPass;
  std::string Community;
  uint8_t AuthPriv = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
  uint8_t AuthType = 0;  // 0 MD5, 1 SHA1
  uint8_t PrivType = 0;  // 0 DES, 1 3DES, 2 AES, 3 AES-192, 4 AES-256
  TSnmpSessionCache Session;
};

// The counters of one interface as the router reports them.
struct TSnmpCounters {
  uint32_t InOctets = 0;
  uint32_t OutOctets = 0;
  uint32_t InPackets = 0;  // unicast + non-unicast, modulo 2^32
  uint32_t OutPackets = 0;
};

// Every field zero or empty, then MaxRepetitions 50, Community "public", Version 1.
void InitCommInfo(TCommInfo& commInfo);

// The counters of the interface whose ifDescr equals ifName exactly. Normally one GetRequest of the
// cached row; walks the table after a start, a change of numbering or a failed cached request.
// False when there is no answer or no such interface. A walk also ends (false) once stop is requested.
[[nodiscard]] bool SnmpGetCounters(TCommInfo& commInfo, const std::string& ifName, TSnmpCounters& counters,
                                   std::stop_token stop = {});
// The ifDescr of every interface that is up, in table order. False when a request fails, none is up
// or stop was requested.
[[nodiscard]] bool SnmpGetInterfaces(TCommInfo& commInfo, std::vector<std::string>& names, std::stop_token stop = {});
// The non-empty texts of sysName, sysDescr, sysContact and sysLocation, in that order.
[[nodiscard]] bool SnmpGetSystemInfo(TCommInfo& commInfo, std::vector<std::string>& values);
// The settings are complete enough to query (passwords present for the security level).
[[nodiscard]] bool IsCommInfoValid(const TCommInfo& commInfo);
