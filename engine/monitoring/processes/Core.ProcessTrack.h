#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core.Utils.h"
#include "NetUtil.h"

// The monotonic millisecond tick the tracker measures activity with.
[[nodiscard]] uint64_t TrackTickCount();

// Per-connection object of the collector that found the connection; freed with the connection.
class TConnectionPlatformData {
public:
  virtual ~TConnectionPlatformData() = default;
};

struct TConnectionEndpoints {
  TIPAddr LocalAddr;
  TIPAddr RemoteAddr;  // all zero for UDP
  uint16_t LocalPort = 0;   // host order
  uint16_t RemotePort = 0;  // host order; 0 for UDP
  uint8_t Protocol = 0;     // 6 TCP, 17 UDP
};

// One connection of a process: the driver's last cumulative totals, the bytes not yet stored and
// one minute of rates per direction. Used under the tracker's lock.
class TConnectionItem {
public:
  TConnectionItem(std::unique_ptr<TConnectionPlatformData> platformData, const TConnectionEndpoints& endpoints);

  int64_t LastRawIn = 0;
  int64_t LastRawOut = 0;
  int64_t PendingIn = 0;
  int64_t PendingOut = 0;
  uint64_t LastActivity = 0;  // tick of the last change; 0 until the first Update
  std::unique_ptr<TConnectionPlatformData> PlatformData;
  TConnectionEndpoints Endpoints;
  TSpeedMeter InMeter;
  TSpeedMeter OutMeter;

  // Books the growth of the driver's cumulative totals; the first call only records them, and a
  // total that falls becomes the new base.
  void Update(int64_t rawIn, int64_t rawOut, uint64_t now = TrackTickCount());
  [[nodiscard]] bool HasNewTotals(int64_t rawIn, int64_t rawOut) const;
  // Traffic the driver does not report (the speed test, amounts entered by hand).
  void AddTraffic(int64_t in, int64_t out, uint64_t now = TrackTickCount());
  // The current second's amounts; a new second starts.
  void TakeSecond(int64_t& in, int64_t& out);
  [[nodiscard]] int64_t GetInRate(uint32_t meanSamples) const;
  [[nodiscard]] int64_t GetOutRate(uint32_t meanSamples) const;
  void ClearPending();
  // Idle for 60 s or more; never for a connection not yet updated.
  [[nodiscard]] bool IsStale(uint64_t now = TrackTickCount()) const;
};

using TConnectionDict = std::map<uint64_t, std::unique_ptr<TConnectionItem>>;  // by the driver's endpoint id

class TProcessItem {
public:
  bool Excluded = false;  // left out of the applications adapter's totals
  std::string Description;
  std::string Path;
  uint32_t PID = 0;
  TConnectionDict Connections;

  void GetRates(int64_t& inRate, int64_t& outRate, uint32_t meanSamples) const;
  void GetPendingTraffic(int64_t& in, int64_t& out) const;
};

using TProcessDict = std::map<uint32_t, std::unique_ptr<TProcessItem>>;  // by process id

// Pending amounts of one connection as they were written to the database.
struct TWrittenAmount {
  uint32_t PID = 0;
  uint64_t Id = 0;
  int64_t In = 0;
  int64_t Out = 0;
};

// The shared store of per-application traffic. Lock order: the database lock first, then this one.
class TProcessTrack {
public:
  [[nodiscard]] TProcessDict& Lock();
  void Unlock();
  // Frees every process.
  void Clear();
  // Zeroes the pending amounts and rates but keeps every connection with its last totals, so only
  // traffic from now on is booked.
  void ResetCounters();
  // After the minute's rows are stored: zeroes the pending amounts, drops connections idle for 60 s
  // and processes left without one. The caller holds the lock.
  void Sweep(uint64_t now = TrackTickCount());
  // Sweep after a commit that stored written: takes those amounts off the pending ones (what came
  // in since stays pending), then drops idle connections and empty processes. Takes the lock.
  void SweepWritten(const std::vector<TWrittenAmount>& written, uint64_t now = TrackTickCount());

private:
  TProcessDict FDict;
  std::mutex FTrackLock;
};

// RAII for TProcessTrack::Lock/Unlock.
class TProcessTrackLock {
public:
  explicit TProcessTrackLock(TProcessTrack& track) : FTrack(track), FDict(track.Lock()) {}
  ~TProcessTrackLock() { FTrack.Unlock(); }
  TProcessTrackLock(const TProcessTrackLock&) = delete;
  TProcessTrackLock& operator=(const TProcessTrackLock&) = delete;
  [[nodiscard]] TProcessDict& Dict() const { return FDict; }

private:
  TProcessTrack& FTrack;
  TProcessDict& FDict;
};

class ERangeError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The user's address ranges that count as local traffic (setting "CustomRanges"). Any thread.
class TCustomRanges {
public:
  // Comma-separated "addr/prefix" and "first-last" items; throws ERangeError ("Erroneus string: %s")
  // on the first bad item. Unless checkOnly, the parsed list replaces the current one.
  void Parse(std::string_view text, bool checkOnly);
  [[nodiscard]] bool Contains(const TIPAddr& addr) const;
  [[nodiscard]] bool HasRanges() const;
  [[nodiscard]] TIPAddrPairList Ranges() const;

private:
  TIPAddrPairList FRanges;
  mutable std::mutex FRangeLock;
};

// Source of per-connection statistics, polled once a second by the applications device.
class TProcessCollector {
public:
  virtual ~TProcessCollector() = default;
  virtual void Update() = 0;
};

[[nodiscard]] TProcessTrack& ProcessTracker();
[[nodiscard]] TCustomRanges& CustomRangeList();

// The platform's collector over the packet-filter library; throws EDriverError when the library is
// there but the driver cannot be attached. Without the library the collector is inert.
[[nodiscard]] std::unique_ptr<TProcessCollector> CreateProcessCollector();
