/*
 * Polls routers over SNMP v1, v2c or v3 with Net-SNMP for one interface's traffic counters, the
 * names of running interfaces and a few system texts. The public calls pass a list of OIDs to
 * Request, which gets a session from OpenSession, sends one PDU and copies the answer into a
 * TReply independent of library memory. The session, the row found for an interface and the
 * GETBULK size stay in the TCommInfo between polls. gLibraryLock covers opening and closing
 * sessions only; a TCommInfo has no lock, so one call at a time may use it. Bad settings throw
 * ESNMPError; silence or an error answer gives false.
 */
#include "Core.SNMP.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace {

using TOid = std::vector<oid>;

// Microseconds, so one second. OpenSession sets no retries, so a lost request costs this wait
// once.
constexpr long kTimeoutUs = 1000 * 1000;
// Bounds every walk, so an agent that keeps answering cannot hold a poll forever (with GetNext one
// request per row: far more interfaces than a router has).
constexpr int kMaxWalkRequests = 1024;
constexpr size_t kMaxOidLength = MAX_OID_LEN;
// SNMP error-status values. ShouldRetrySmaller takes either one as a sign that a GETBULK asked for
// too much.
constexpr long kErrTooBig = 1;
constexpr long kErrGenErr = 5;

// ifDescr, ifInOctets, ifOutOctets, ifInUcastPkts, ifInNUcastPkts, ifOutUcastPkts, ifOutNUcastPkts.
constexpr std::array<const char*, 7> kCounterColumns{
    "1.3.6.1.2.1.2.2.1.2",  "1.3.6.1.2.1.2.2.1.10", "1.3.6.1.2.1.2.2.1.16", "1.3.6.1.2.1.2.2.1.11",
    "1.3.6.1.2.1.2.2.1.12", "1.3.6.1.2.1.2.2.1.17", "1.3.6.1.2.1.2.2.1.18"};
constexpr const char* kDescrColumn = "1.3.6.1.2.1.2.2.1.2";
constexpr const char* kOperStatusColumn = "1.3.6.1.2.1.2.2.1.8";
// sysName, sysDescr, sysContact and sysLocation. The final .0 names the single instance of a
// scalar, which a plain GET needs.
constexpr std::array<const char*, 4> kSystemOIDs{"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.4.0",
                                                 "1.3.6.1.2.1.1.6.0"};

// Session open and close change the library's global user and engine lists.
std::mutex gLibraryLock;

// The options and MIBS must be set before init_snmp, because that call is what reads configuration
// and loads MIBs. call_once lets several polling threads arrive here together: one does the work
// and the others wait for it.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // The library reads its MIB list only from the environment; we use numeric OIDs and want no
    // MIB files searched or warnings printed.
    setenv("MIBS", "", 1);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    init_snmp("brimlet");
  });
}

// Accepts one leading dot and needs at least two sub-identifiers. Empty parts, a trailing dot,
// other characters and numbers above 32 bits give nullopt: ".1.3" parses to {1, 3}, while "1..3",
// "1.3." and "1" are refused.
std::optional<TOid> ParseOid(const std::string& text) {
  TOid result;
  size_t i = (!text.empty() && text[0] == '.') ? 1 : 0;
  while (i < text.size()) {
    uint64_t value = 0;
    const size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      // Checked after each digit, so value is at most UINT32_MAX before the next multiplication
      // and cannot overflow 64 bits.
      if (value > UINT32_MAX) return std::nullopt;
    }
    if (i == start || result.size() == kMaxOidLength) return std::nullopt;
    result.push_back(static_cast<oid>(value));
    if (i < text.size() && (text[i] != '.' || i + 1 == text.size())) return std::nullopt;
    if (i < text.size()) ++i;
  }
  if (result.size() < 2) return std::nullopt;
  return result;
}

// Dereferences without a check, so it is only for the OID constants above, never for stored or
// received text.
TOid ColumnOid(const char* text) { return *ParseOid(text); }

// Writes no leading dot; ParseOid reads the result back to the same OID, which the cached row
// relies on.
std::string OidText(const TOid& value) {
  std::string text;
  for (const oid sub : value) {
    if (!text.empty()) text += '.';
    text += std::to_string(sub);
  }
  return text;
}

// oid lies strictly below column, compared as whole sub-identifiers.
bool IsUnder(const TOid& column, const TOid& value) {
  // The size test also keeps std::equal from reading past the end of value. Comparing numbers
  // rather than text matters: a column ending in .2 does not match an OID that continues with .20.
  return value.size() > column.size() && std::equal(column.begin(), column.end(), value.begin());
}

// Holds each setting that shapes a session, so a change to one of them makes OpenSession open a
// new one. The separator keeps neighbouring fields apart: community "ab" with user "c" differs
// from "a" with "bc". MaxRepetitions is left out because it belongs to a request, and shrinking it
// must not cost a reconnect.
std::string SettingsKey(const TCommInfo& ci) {
  const char sep = '\x1f';
  return ci.Target + sep + std::to_string(ci.Version) + sep + ci.Community + sep + ci.UserName + sep + ci.AuthPass +
         sep + ci.PrivPass + sep + std::to_string(ci.AuthPriv) + sep + std::to_string(ci.AuthType) + sep +
         std::to_string(ci.PrivType);
}

// Only UDP: a stored target must not pick another transport (unix sockets, TCP, files).
std::string PeerName(const std::string& target) {
  for (const char c : target) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                         c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '%';
    if (!allowed) throw ESNMPError("The SNMP target '" + target + "' is not a host name or address");
  }
  const size_t colons = static_cast<size_t>(std::count(target.begin(), target.end(), ':'));
  // The target must not be empty here; OpenSession returns before calling this if it is. One colon
  // is read as host and port, so "router:161" becomes "udp:router:161", while "::1" has two and
  // becomes "udp6:::1".
  return (target.front() == '[' || colons > 1 ? "udp6:" : "udp:") + target;
}

void MakeKey(const oid* authProto, size_t authProtoLen, const std::string& pass, u_char* key, size_t* keyLen,
             const char* what) {
  *keyLen = USM_AUTH_KU_LEN;
  // keyLen goes in as the size of the buffer and comes out as the length of the key, so key must
  // have room for USM_AUTH_KU_LEN bytes.
  if (generate_Ku(authProto, static_cast<u_int>(authProtoLen), reinterpret_cast<const u_char*>(pass.data()),
                  pass.size(), key, keyLen) != SNMPERR_SUCCESS)
    throw ESNMPError(std::string("Couldn't make the SNMPv3 ") + what +
                     " key (the password needs at least 8 characters)");
}

struct TSecurityProtocol {
  oid* Oid;  // nullptr: the library has none
  size_t Length;
};

// By TCommInfo::AuthType and PrivType. The 192- and 256-bit AES variants extend the key as most
// routers do; their OIDs are 9 long.
const std::array<TSecurityProtocol, 2> kAuthProtocols{{
    {usmHMACMD5AuthProtocol, OID_LENGTH(usmHMACMD5AuthProtocol)},
    {usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)},
}};
// The position is the PrivType number, so entries must keep their places. 3DES holds index 1 with
// a null Oid to keep AES at 2 and to let SetSecurity report it by name.
const std::array<TSecurityProtocol, 5> kPrivProtocols{{
    {usmDESPrivProtocol, OID_LENGTH(usmDESPrivProtocol)},
    {nullptr, 0},  // 3DES
    {usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)},
    {usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)},
    {usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)},
}};

void SetSecurity(const TCommInfo& ci, netsnmp_session& s) {
  s.securityModel = SNMP_SEC_MODEL_USM;
  s.securityName = const_cast<char*>(ci.UserName.c_str());
  s.securityNameLen = ci.UserName.size();
  switch (ci.AuthPriv) {
    // Without authentication no protocol or key is needed, so AuthType, PrivType and both
    // passwords go unchecked.
    case 0: s.securityLevel = SNMP_SEC_LEVEL_NOAUTH; return;
    case 1: s.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV; break;
    case 2: s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV; break;
    default: throw ESNMPError("Unknown SNMPv3 security level " + std::to_string(ci.AuthPriv));
  }
  if (ci.AuthType >= kAuthProtocols.size())
    throw ESNMPError("Unknown SNMPv3 authentication type " + std::to_string(ci.AuthType));
  s.securityAuthProto = kAuthProtocols[ci.AuthType].Oid;
  s.securityAuthProtoLen = kAuthProtocols[ci.AuthType].Length;
  MakeKey(s.securityAuthProto, s.securityAuthProtoLen, ci.AuthPass, s.securityAuthKey, &s.securityAuthKeyLen,
          "authentication");
  if (s.securityLevel != SNMP_SEC_LEVEL_AUTHPRIV) return;
  if (ci.PrivType >= kPrivProtocols.size())
    throw ESNMPError("Unknown SNMPv3 privacy type " + std::to_string(ci.PrivType));
  if (kPrivProtocols[ci.PrivType].Oid == nullptr)
    throw ESNMPError("3DES privacy is not supported by this program's SNMP library; choose DES or AES");
  s.securityPrivProto = kPrivProtocols[ci.PrivType].Oid;
  s.securityPrivProtoLen = kPrivProtocols[ci.PrivType].Length;
  // USM hashes the privacy password with the authentication protocol too, hence securityAuthProto
  // here and not the cipher's OID.
  MakeKey(s.securityAuthProto, s.securityAuthProtoLen, ci.PrivPass, s.securityPrivKey, &s.securityPrivKeyLen,
          "privacy");
}

bool SameOid(const oid* a, size_t aLen, const oid* b, size_t bLen) {
  return a != nullptr && b != nullptr && snmp_oid_compare(a, aLen, b, bLen) == 0;
}

// The key the user's engine derives from ku equals the start of stored (longer when extended).
bool SameLocalKey(const netsnmp_session& s, const usmUser& user, const u_char* ku, size_t kuLen, const u_char* stored,
                  size_t storedLen) {
  std::array<u_char, USM_AUTH_KU_LEN> kul{};
  size_t kulLen = kul.size();
  if (generate_kul(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen), user.engineID, user.engineIDLen, ku,
                   kuLen, kul.data(), &kulLen) != SNMPERR_SUCCESS)
    return false;
  // Only the common part is compared. With SHA-1 the derived key has 20 bytes, so against a stored
  // 32-byte AES-256 key the first 20 decide. The length > 0 test stops an empty stored key from
  // counting as a match.
  const size_t length = std::min(kulLen, storedLen);
  return stored != nullptr && length > 0 && std::equal(kul.data(), kul.data() + length, stored);
}

// Compares only what the requested level uses: nothing without authentication, the authentication
// protocol and key at level 1, and the privacy pair as well at level 2.
bool SameSecurity(const netsnmp_session& s, const usmUser& user) {
  if (s.securityLevel == SNMP_SEC_LEVEL_NOAUTH) return true;
  if (!SameOid(user.authProtocol, user.authProtocolLen, s.securityAuthProto, s.securityAuthProtoLen) ||
      !SameLocalKey(s, user, s.securityAuthKey, s.securityAuthKeyLen, user.authKey, user.authKeyLen))
    return false;
  if (s.securityLevel != SNMP_SEC_LEVEL_AUTHPRIV) return true;
  return SameOid(user.privProtocol, user.privProtocolLen, s.securityPrivProto, s.securityPrivProtoLen) &&
         SameLocalKey(s, user, s.securityPrivKey, s.securityPrivKeyLen, user.privKey, user.privKeyLen);
}

// The library keeps one user per engine and name for the whole process and signs every request
// with its keys, so a password corrected after a failed test would never be used. Users of this
// name with other keys are taken out of the list before the session's probe makes its own. They
// are kept, not freed: a request of another thread may still be using one. Under gLibraryLock.
void DropStaleUsers(const netsnmp_session& s) {
  // Allocated with new and never deleted, so the retired users stay reachable and no destructor
  // runs on the list at exit.
  static auto* retired = new std::vector<usmUser*>;
  for (usmUser* user = usm_get_userList(); user != nullptr;) {
    // Read before usm_remove_user unlinks the entry, which would otherwise lose the way to the
    // rest of the list.
    usmUser* next = user->next;
    const bool sameName = user->secName != nullptr && std::string_view(user->secName) ==
                                                          std::string_view(s.securityName, s.securityNameLen);
    if (sameName && !SameSecurity(s, *user)) {
      usm_remove_user(user);
      retired->push_back(user);
    }
    user = next;
  }
}

struct TBinding {
  TOid Oid;
  u_char Type = 0;
  std::string Text;             // OCTET STRING values
  std::optional<uint64_t> Number;  // unsigned numeric values
};

struct TReply {
  bool Answered = false;
  long ErrorStatus = 0;
  std::vector<TBinding> Bindings;
  // Both tests are needed: a request that got no answer also has ErrorStatus 0.
  [[nodiscard]] bool Good() const { return Answered && ErrorStatus == 0; }
};

// Copies everything out of var, since Request frees the response on return. Types without a case
// keep only their OID and type.
TBinding ReadBinding(const netsnmp_variable_list& var) {
  TBinding b;
  b.Oid.assign(var.name, var.name + var.name_length);
  b.Type = var.type;
  switch (var.type) {
    case ASN_OCTET_STR: b.Text.assign(reinterpret_cast<const char*>(var.val.string), var.val_len); break;
    case ASN_INTEGER:
      // A negative value leaves Number empty, so it can't turn into a huge unsigned one.
      if (*var.val.integer >= 0) b.Number = static_cast<uint64_t>(*var.val.integer);
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    // These types are 32 bits wide on the wire but sit in a long; the cast drops any higher bits.
    case ASN_UINTEGER: b.Number = static_cast<uint32_t>(*var.val.integer); break;
    case ASN_COUNTER64:
      // Joins the two halves: high 1 and low 5 give 4294967301. The mask keeps bits above 32 in
      // low from spilling into the high half.
      b.Number = (static_cast<uint64_t>(var.val.counter64->high) << 32) | (var.val.counter64->low & 0xFFFFFFFFu);
      break;
    default: break;
  }
  return b;
}

// From v2c on, a missing object arrives as one of these types inside an otherwise good reply, so
// TReply::Good does not reveal it.
bool IsException(u_char type) {
  return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
}

// Takes a number, or an octet string of decimal digits such as "1234". Anything else gives 0, and
// so does a value above UINT32_MAX: 4294967296 becomes 0 and is not wrapped.
uint32_t Counter32(const TBinding& b) {
  if (b.Number) return *b.Number <= UINT32_MAX ? static_cast<uint32_t>(*b.Number) : 0;
  if (b.Type != ASN_OCTET_STR || b.Text.empty()) return 0;
  uint64_t value = 0;
  for (const char c : b.Text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

// The open session for the current settings, opening one (v3: discovering the engine) when the
// settings changed or the last request failed. nullptr when the target cannot be reached.
TSnmpSession* OpenSession(TCommInfo& ci);

}  // namespace

// Owns one open library handle and remembers the settings it was opened with. The destructor takes
// gLibraryLock, which is not recursive, so a session must never be destroyed by a thread that
// already holds it.
class TSnmpSession {
public:
  TSnmpSession(std::string key, void* handle) : Key(std::move(key)), FHandle(handle) {}
  ~TSnmpSession() {
    const std::lock_guard lock(gLibraryLock);
    snmp_sess_close(FHandle);
  }
  TSnmpSession(const TSnmpSession&) = delete;
  TSnmpSession& operator=(const TSnmpSession&) = delete;

  [[nodiscard]] void* Handle() const { return FHandle; }

  const std::string Key;

private:
  void* FHandle;
};

// These members are defined here because destroying the session needs the complete TSnmpSession.
TSnmpSessionCache::TSnmpSessionCache() = default;
TSnmpSessionCache::~TSnmpSessionCache() = default;
// A copy starts without a session, since a handle has one owner; it opens its own at its first
// request.
TSnmpSessionCache::TSnmpSessionCache(const TSnmpSessionCache&) {}
TSnmpSessionCache& TSnmpSessionCache::operator=(const TSnmpSessionCache& other) {
  // The old session belonged to the settings being overwritten, so it is closed and not replaced.
  // Self-assignment keeps it.
  if (this != &other) Session.reset();
  return *this;
}
TSnmpSessionCache::TSnmpSessionCache(TSnmpSessionCache&&) noexcept = default;
TSnmpSessionCache& TSnmpSessionCache::operator=(TSnmpSessionCache&&) noexcept = default;

namespace {

TSnmpSession* OpenSession(TCommInfo& ci) {
  std::string key = SettingsKey(ci);
  if (ci.Session.Session && ci.Session.Session->Key == key) return ci.Session.Session.get();
  // Closed before the lock below is taken, because the session's destructor locks the same mutex.
  ci.Session.Session.reset();
  if (ci.Target.empty()) return nullptr;
  InitLibrary();
  netsnmp_session s;
  snmp_sess_init(&s);
  // s only borrows peer and the strings in ci. snmp_sess_open makes its own copies, so they need
  // to live just until it returns.
  std::string peer = PeerName(ci.Target);
  s.peername = peer.data();
  s.timeout = kTimeoutUs;
  s.retries = 0;
  switch (ci.Version) {
    case 1: s.version = SNMP_VERSION_1; break;
    case 2: s.version = SNMP_VERSION_2c; break;
    case 3: s.version = SNMP_VERSION_3; break;
    default: throw ESNMPError("Unknown SNMP version " + std::to_string(ci.Version));
  }
  if (ci.Version == 3) {
    SetSecurity(ci, s);
  } else {
    s.community = reinterpret_cast<u_char*>(ci.Community.data());
    s.community_len = ci.Community.size();
  }
  void* handle = nullptr;
  {
    // Dropping stale users and opening share one lock, so no other open can add a user in between.
    // A v3 open waits for the router's engine while holding it, which makes other opens and closes
    // wait too.
    const std::lock_guard lock(gLibraryLock);
    if (ci.Version == 3) DropStaleUsers(s);
    handle = snmp_sess_open(&s);
  }
  if (handle == nullptr) return nullptr;
  ci.Session.Session = std::make_unique<TSnmpSession>(std::move(key), handle);
  return ci.Session.Session.get();
}

// Sends one request and waits for its answer. A default TReply means no session or no response; an
// error reported by the agent comes back with Answered set. ESNMPError from OpenSession passes
// through to the caller.
TReply Request(TCommInfo& ci, int command, const std::vector<TOid>& oids) {
  // Counted before the session is opened, so attempts that never reach the network count as well.
  std::atomic_ref<int32_t>(ci.RequestID).fetch_add(1);
  TSnmpSession* session = OpenSession(ci);
  if (session == nullptr) return {};
  netsnmp_pdu* pdu = snmp_pdu_create(command);
  if (command == SNMP_MSG_GETBULK) {
    pdu->non_repeaters = 0;
    pdu->max_repetitions = ci.MaxRepetitions;
  }
  for (const TOid& o : oids) snmp_add_null_var(pdu, o.data(), o.size());
  netsnmp_pdu* response = nullptr;
  const int status = snmp_sess_synch_response(session->Handle(), pdu, &response);  // frees pdu
  // Frees the response on every way out, including an exception while the bindings are copied.
  const std::unique_ptr<netsnmp_pdu, void (*)(netsnmp_pdu*)> owned(response, snmp_free_pdu);
  if (status != STAT_SUCCESS || response == nullptr) {
    // A v3 router that rebooted may have a new engine: discover it again at the next request.
    ci.Session.Session.reset();
    return {};
  }
  TReply reply;
  reply.Answered = true;
  // A message that is not a response, such as a v3 report, gets -1. That makes Good false and
  // matches none of the error codes tested later.
  reply.ErrorStatus = response->command == SNMP_MSG_RESPONSE ? response->errstat : -1;
  for (const netsnmp_variable_list* var = response->variables; var != nullptr; var = var->next_variable)
    reply.Bindings.push_back(ReadBinding(*var));
  return reply;
}

// GETBULK does not exist in v1, and with no repetitions it would return no rows, so both cases
// walk one row per request.
int WalkCommand(const TCommInfo& ci) {
  return ci.Version != 1 && ci.MaxRepetitions >= 1 ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT;
}

// Returns true when the caller should send the same request again. The size drops by 10 each time
// and stays reduced in ci for later polls: from 50 it goes 40, 30, 20, 10, 0. At 0 WalkCommand
// switches to GETNEXT, and a further error is final.
bool ShouldRetrySmaller(TCommInfo& ci, const TReply& reply) {
  if (!reply.Answered || (reply.ErrorStatus != kErrTooBig && reply.ErrorStatus != kErrGenErr) ||
      ci.MaxRepetitions < 10)
    return false;
  ci.MaxRepetitions -= 10;
  return true;
}

// SNMPv1 ends a walk at the end of the agent's view with noSuchName instead of an exception value.
bool IsEndOfView(const TCommInfo& ci, const TReply& reply) {
  return ci.Version == 1 && reply.Answered && reply.ErrorStatus == SNMP_ERR_NOSUCHNAME;
}

// The order must match kCounterColumns, because the two are paired by index. The pointers lead
// into ci and are valid only while it lives.
std::array<std::string*, 7> CounterFields(TCommInfo& ci) {
  return {&ci.DescrOID,    &ci.InOctetsOID, &ci.OutOctetsOID, &ci.InUcastOID,
          &ci.InNUcastOID, &ci.OutUcastOID, &ci.OutNUcastOID};
}

void ResetCounterOIDs(TCommInfo& ci) {
  const auto fields = CounterFields(ci);
  for (size_t i = 0; i < fields.size(); ++i) *fields[i] = kCounterColumns[i];
  ci.Cached = false;
}

const std::array<TOid, 7>& CounterColumnOids() {
  static const std::array<TOid, 7> columns = [] {
    std::array<TOid, 7> result;
    for (size_t i = 0; i < result.size(); ++i) result[i] = ColumnOid(kCounterColumns[i]);
    return result;
  }();
  return columns;
}

// The request of the first poll: the cached row when its OIDs are sound, else the columns.
std::vector<TOid> CounterRequest(TCommInfo& ci) {
  const auto& columns = CounterColumnOids();
  const auto fields = CounterFields(ci);
  std::vector<TOid> request(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->empty()) *fields[i] = kCounterColumns[i];
    auto parsed = ParseOid(*fields[i]);
    // A stored OID must be its own column or lie below it. One bad field discards them all,
    // because the seven must describe the same row.
    const bool sound = parsed && (*parsed == columns[i] || IsUnder(columns[i], *parsed));
    if (!sound) {
      ResetCounterOIDs(ci);
      return {columns.begin(), columns.end()};
    }
    request[i] = std::move(*parsed);
  }
  // A bare column names no row, so a GET for it would find nothing; clearing Cached makes the poll
  // walk instead.
  if (ci.Cached && request[0] == columns[0]) ci.Cached = false;
  return request;
}

}  // namespace

void InitCommInfo(TCommInfo& commInfo) {
  commInfo = TCommInfo{};
  // Has no effect while Version is 1, since v1 walks use GETNEXT; it is the starting size for v2c
  // and v3.
  commInfo.MaxRepetitions = 50;
  commInfo.Community = "public";
  commInfo.Version = 1;
}

// Finds the row whose ifDescr equals ifName exactly and fills counters from it, by a GET when a
// row is cached and by walking the seven columns together otherwise. counters is written only on
// success.
bool SnmpGetCounters(TCommInfo& commInfo, const std::string& ifName, TSnmpCounters& counters,
                     std::stop_token stop) {
  const auto& columns = CounterColumnOids();
  std::vector<TOid> request = CounterRequest(commInfo);
  for (int n = 0; n < kMaxWalkRequests && !stop.stop_requested(); ++n) {
    const bool cached = commInfo.Cached;
    const TReply reply = Request(commInfo, cached ? SNMP_MSG_GET : WalkCommand(commInfo), request);
    if (!reply.Good()) {
      // The repeat uses up one of the kMaxWalkRequests turns, so shrinking cannot loop without
      // end.
      if (ShouldRetrySmaller(commInfo, reply)) continue;
      // An error answer to the cached row (v1 says noSuchName) means the row is gone.
      if (reply.Answered && cached) ResetCounterOIDs(commInfo);
      // When no answer came, the cached OIDs are left as they are, so one lost packet does not
      // force a new walk.
      return false;
    }
    const auto& bindings = reply.Bindings;
    if (bindings.size() < columns.size()) break;
    // Bindings come row by row, seven to a row. Only complete rows are read: of 16 bindings, rows
    // start at 0 and 7 and the last 2 are ignored. The next request then continues after the last
    // complete row.
    for (size_t row = 0; row + columns.size() <= bindings.size(); row += columns.size()) {
      for (size_t c = 0; c < columns.size(); ++c) {
        const TBinding& b = bindings[row + c];
        // Leaving the table, an exception value, or an agent that does not move forward ends the walk.
        if (IsException(b.Type) || !IsUnder(columns[c], b.Oid) || (!cached && !(b.Oid > request[c]))) {
          ResetCounterOIDs(commInfo);
          return false;
        }
        // Serves as the start of the next request and as the mark the following row in this reply
        // must pass. A GET returns the very OIDs it asked for, so the forward test applies to
        // walks only.
        request[c] = b.Oid;
      }
      // The name is tested for a cached row too, because a router may give the same index to
      // another interface.
      if (bindings[row].Type == ASN_OCTET_STR && bindings[row].Text == ifName) {
        counters.InOctets = Counter32(bindings[row + 1]);
        counters.OutOctets = Counter32(bindings[row + 2]);
        // Unicast plus non-unicast packets. The sum is 32-bit and wraps like the counters
        // themselves: 4294967295 + 2 gives 1.
        counters.InPackets = Counter32(bindings[row + 3]) + Counter32(bindings[row + 4]);
        counters.OutPackets = Counter32(bindings[row + 5]) + Counter32(bindings[row + 6]);
        const auto fields = CounterFields(commInfo);
        // Stores the full row OIDs so that the next poll can fetch them with a single GET.
        for (size_t c = 0; c < fields.size(); ++c) *fields[c] = OidText(request[c]);
        commInfo.Cached = true;
        return true;
      }
      if (cached) break;  // the cached row now holds another interface: walk again next time
    }
  }
  ResetCounterOIDs(commInfo);
  return false;
}

// Walks ifDescr and ifOperStatus side by side and lists the interfaces that are up. Running off
// the end of the table is the normal finish and succeeds if a name was found. After false, names
// may still hold part of the list.
bool SnmpGetInterfaces(TCommInfo& commInfo, std::vector<std::string>& names, std::stop_token stop) {
  names.clear();
  const std::array<TOid, 2> columns{ColumnOid(kDescrColumn), ColumnOid(kOperStatusColumn)};
  std::vector<TOid> request(columns.begin(), columns.end());
  for (int n = 0; n < kMaxWalkRequests && !stop.stop_requested(); ++n) {
    const TReply reply = Request(commInfo, WalkCommand(commInfo), request);
    if (!reply.Good()) {
      if (ShouldRetrySmaller(commInfo, reply)) continue;
      // Only v1 ends a walk with an error status; a timeout or another error fails the call even
      // if names were already collected.
      return IsEndOfView(commInfo, reply) && !names.empty();
    }
    const auto& bindings = reply.Bindings;
    if (bindings.size() < columns.size()) return !names.empty();
    for (size_t row = 0; row + columns.size() <= bindings.size(); row += columns.size()) {
      for (size_t c = 0; c < columns.size(); ++c) {
        const TBinding& b = bindings[row + c];
        if (IsException(b.Type) || !IsUnder(columns[c], b.Oid) || !(b.Oid > request[c])) return !names.empty();
        request[c] = b.Oid;
      }
      const TBinding& status = bindings[row + 1];
      // ifOperStatus 1 means up. An empty Number never equals 1, so a status that is not a plain
      // number skips the row.
      if (status.Number == 1u && bindings[row].Type == ASN_OCTET_STR) names.push_back(bindings[row].Text);
    }
  }
  // Reached when a stop was requested or the request limit ran out, so the list may be incomplete.
  return false;
}

bool SnmpGetSystemInfo(TCommInfo& commInfo, std::vector<std::string>& values) {
  values.clear();
  std::vector<TOid> request;
  for (const char* text : kSystemOIDs) request.push_back(ColumnOid(text));
  const TReply reply = Request(commInfo, SNMP_MSG_GET, request);
  if (!reply.Good()) return false;
  // Missing, empty or non-text values are skipped, so a position in values does not tell which OID
  // it came from, and true can come with an empty list.
  for (const TBinding& b : reply.Bindings)
    if (b.Type == ASN_OCTET_STR && !b.Text.empty()) values.push_back(b.Text);
  return true;
}

// Looks only at whether the needed fields are filled in, without contacting the router. Password
// length and the AuthType and PrivType numbers are checked later, when SetSecurity throws for the
// ones it cannot use.
bool IsCommInfoValid(const TCommInfo& commInfo) {
  switch (commInfo.Version) {
    case 1:
    case 2: return !commInfo.Community.empty();
    case 3:
      if (commInfo.UserName.empty()) return false;
      switch (commInfo.AuthPriv) {
        case 0: return true;
        case 1: return !commInfo.AuthPass.empty();
        case 2: return !commInfo.AuthPass.empty() && !commInfo.PrivPass.empty();
        default: return false;
      }
    default: return false;
  }
}
