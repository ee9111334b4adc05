#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NetUtil.h"

// The computer's TCP and UDP endpoints of both families with the process that owns each.

constexpr uint8_t kProtocolTCP = 0;
constexpr uint8_t kProtocolUDP = 1;

// TCP states as the connection table numbers them; 0 is "no state" (UDP rows, unknown states).
enum TTcpState : uint8_t {
  tsNone = 0,
  tsClosed = 1,
  tsListening = 2,
  tsSynSent = 3,
  tsSynReceived = 4,
  tsEstablished = 5,
  tsFinWait = 6,
  tsFinWait2 = 7,
  tsCloseWait = 8,
  tsClosing = 9,
  tsLastAck = 10,
  tsTimeWait = 11,
};

struct TNetStatItem {
  TIPAddr LocalAddr;
  TIPAddr RemoteAddr;  // the unspecified address of LocalAddr's family for UDP rows
  uint16_t LocalPort = 0;   // host order
  uint16_t RemotePort = 0;  // host order; 0 for UDP rows
  uint8_t Protocol = kProtocolTCP;
  uint8_t State = tsNone;
  uint32_t PID = 0;  // 0 when the owner is not known (another user's process, a socket being closed)
  std::string ProcessName;  // the program file's name, "" when not known
  std::string ProcessPath;  // the program file's full path, "" when not known

  // "192.168.1.5:443", "[fe80::1]:53"; the remote one is "*:*" for UDP rows.
  [[nodiscard]] std::string GetLocalEndpoint() const;
  [[nodiscard]] std::string GetRemoteEndpoint() const;
  // "LISTENING", "ESTABLISHED", ...; "" for state 0 and unknown states.
  [[nodiscard]] const char* GetStateName() const;
  // Every field equal, names compared case-sensitively.
  bool operator==(const TNetStatItem&) const = default;
  // CRC-32 of the fields; equal rows hash alike. Valid only inside one run of the program.
  [[nodiscard]] uint32_t GetHashCode() const;
};

// The connection table, refreshed in place on the thread that owns it. Rows with local port 0 or a
// local or remote address of exactly 127.0.0.1 or ::1 are never listed.
class TNetStat {
public:
  virtual ~TNetStat() = default;
  TNetStat(const TNetStat&) = delete;
  TNetStat& operator=(const TNetStat&) = delete;

  bool HideUnnamed = false;  // drop rows whose process name and path are both empty
  uint8_t SortMode = 0;      // 0: PID first; 1: process name first (ASCII case-insensitive); else neither
  uint16_t StateMask = 0;    // for TCP rows, bit n admits state n; 0 admits every state

  // Replaces every row with the current table, filtered and sorted; true when the rows differ from
  // those before. A table the system will not give contributes no rows; never throws except for lack
  // of memory.
  bool Refresh();
  // Appends the row unless the filters above drop it.
  void Add(TNetStatItem item);
  // Ascending by the sort mode's key, then protocol, state, local address and port, remote address
  // and port.
  void Sort();

  [[nodiscard]] const std::vector<TNetStatItem>& Items() const { return FItems; }
  [[nodiscard]] size_t Count() const { return FItems.size(); }
  [[nodiscard]] const TNetStatItem& operator[](size_t index) const { return FItems[index]; }

protected:
  TNetStat() = default;
  // Fills the list through Add.
  virtual void Collect() = 0;
  // Whether a row with these fields could pass the filters before its owner is known; lets a
  // collector skip looking up owners of rows that will be dropped anyway.
  [[nodiscard]] bool MayAdmit(const TNetStatItem& item) const;

private:
  std::vector<TNetStatItem> FItems;
  std::vector<TNetStatItem> FLastItems;  // the rows before the last refresh
};

// A new, empty table over sock_diag; owners are found through /proc/<pid>/fd.
[[nodiscard]] std::unique_ptr<TNetStat> CreateNetStat();
