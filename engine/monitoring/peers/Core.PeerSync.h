#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Core.Common.h"
#include "Core.DateTime.h"

class TSQLiteDBEx;

// Instances on one LAN exchange hourly usage totals: each announces itself by UDP broadcast and
// serves its totals over TCP on the same port; a listener fetches what it lacks into PEER_USAGE.
constexpr uint16_t kPeerPort = 8703;
constexpr size_t kPeerAnnouncementSize = 280;
constexpr size_t kPeerRowSize = 28;
// A reply with more rows is dropped unread: fifty years of hours.
constexpr uint32_t kPeerMaxRows = 24 * 366 * 50;

using TPeerInstanceID = std::array<uint8_t, 16>;

struct TPeerAnnouncement {
  TPeerInstanceID InstanceID{};
  TDateTime NewestDay = 0;
  std::string Name;  // at most 255 bytes go on the wire
};

struct TPeerRow {
  TDateTime Day = 0;
  int32_t Hour = 0;
  int64_t DataIn = 0;
  int64_t DataOut = 0;
};

[[nodiscard]] std::array<uint8_t, kPeerAnnouncementSize> EncodePeerAnnouncement(const TPeerAnnouncement& value);
// Empty when the datagram is not a well-formed announcement (size, name length or bytes).
[[nodiscard]] std::optional<TPeerAnnouncement> DecodePeerAnnouncement(const uint8_t* data, size_t size);
void EncodePeerRow(const TPeerRow& row, uint8_t* out);
// Empty when a field is out of range (a day that is no whole date, an hour past 23, a negative amount).
[[nodiscard]] std::optional<TPeerRow> DecodePeerRow(const uint8_t* data);

struct TPeerSyncOptions {
  uint16_t Port = kPeerPort;
  std::string ComputerName;  // empty: the system's computer name
};

class TPeerThread;

// Owner of the locator and listener threads and of every transfer they start. Main thread only.
class TPeerSync final {
public:
  explicit TPeerSync(TSQLiteDBEx& db, TPeerSyncOptions options = {});
  // Switches off first when enabled.
  ~TPeerSync();
  TPeerSync(const TPeerSync&) = delete;
  TPeerSync& operator=(const TPeerSync&) = delete;

  // On starts the locator, then the listener; off stops them and then every transfer still
  // running, so the database may be closed afterwards. Nothing when unchanged. A socket that
  // cannot be bound leaves that thread out; the other still runs.
  void SetEnabled(bool value);
  [[nodiscard]] bool Enabled() const { return FEnabled; }

  // Shared by the threads: the database, the settings and the running transfers.
  struct TContext;

private:
  bool FEnabled = false;
  std::shared_ptr<TContext> FContext;
  std::unique_ptr<TPeerThread> FLocator;
  std::unique_ptr<TPeerThread> FListener;
};
