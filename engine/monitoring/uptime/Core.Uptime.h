#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core.Common.h"
#include "NetUtil.h"

class TPing;
class TSQLiteDBEx;

// The addresses of a text separated by blanks or commas, IPv4 first, each family in text order.
// Throws std::invalid_argument naming the first entry that is not an address.
[[nodiscard]] std::vector<TIPAddr> ParseUptimeHosts(std::string_view text);

struct TUptimeOptions {
  std::vector<TIPAddr> Targets;
  uint32_t PassIntervalMs = 10000;  // a pass starts this often
  uint32_t PingTimeoutMs = 1000;

  bool operator==(const TUptimeOptions&) const = default;
};

// Connection state of the uptime log.
enum class TUptimeState : uint8_t { usUnknown = 0, usOnline = 1, usOffline = 2 };

// The thread that pings the targets once a pass and logs the best answer per hour (UPTIME) and
// every outage (DOWNTIME). Listeners are called on this thread after each write; a ui handler posts.
class TUptimeMonitor final : public TWaitableThread {
public:
  using TErrorHandler = std::function<void(const std::string& message)>;

  TUptimeMonitor(TSQLiteDBEx& db, TUptimeOptions options, std::function<bool()> isPrimary,
                 TNotifyList<TUptimeMonitor>& listeners, std::unique_ptr<TPing> ping, TErrorHandler onError);
  // Joins the thread, then writes an outage still open up to now.
  ~TUptimeMonitor() override;

  // Read without a lock by any thread.
  [[nodiscard]] int32_t LastBest() const { return FLastBest.load(); }  // INT32_MAX when none answered
  [[nodiscard]] TUptimeState State() const { return FState.load(); }
  [[nodiscard]] TDateTime StateTime() const { return FStateTime.load(); }
  // How long the last pass took to ping its targets, in microseconds.
  [[nodiscard]] int64_t LastPassMicroseconds() const { return FLastPassUs.load(); }

protected:
  void DoExecute() override;

private:
  void Pass();
  void SetState(TUptimeState state);
  void WriteHour(int32_t best);
  void WriteOutage();
  // Runs a database write; a failure is reported once per distinct message and the loop goes on.
  bool Guard(const std::function<void()>& write);

  TSQLiteDBEx& FDB;
  const TUptimeOptions FOptions;
  const std::function<bool()> FIsPrimary;
  TNotifyList<TUptimeMonitor>& FListeners;
  const std::unique_ptr<TPing> FPing;
  const TErrorHandler FOnError;
  std::atomic<int32_t> FLastBest{INT32_MAX};
  std::atomic<TUptimeState> FState{TUptimeState::usUnknown};
  std::atomic<TDateTime> FStateTime{0};
  std::atomic<int64_t> FLastPassUs{0};
  // When the state last changed, for outage lengths that clock changes do not shift. Written by the
  // thread, read by the destructor after the join.
  std::chrono::steady_clock::time_point FStateSince;
  std::string FLastReported;  // the last database error reported; thread only
};

// Owner of the uptime monitor: on while enabled. Main thread only, except Listeners.
class TUptime final {
public:
  using TPingFactory = std::function<std::unique_ptr<TPing>()>;

  TUptime(TSQLiteDBEx& db, std::function<bool()> isPrimary, TPingFactory pingFactory = {});
  ~TUptime();
  TUptime(const TUptime&) = delete;
  TUptime& operator=(const TUptime&) = delete;

  // Starts or stops the monitor; nothing when value equals Enabled.
  void SetEnabled(bool value);
  // A running monitor restarts when the options changed.
  void SetOptions(TUptimeOptions options);
  [[nodiscard]] bool Enabled() const { return FMonitor != nullptr; }
  // The running monitor, or null.
  [[nodiscard]] const TUptimeMonitor* Monitor() const { return FMonitor.get(); }

  TNotifyList<TUptimeMonitor> Listeners;
  TUptimeMonitor::TErrorHandler OnError;  // called on the monitor's thread

private:
  TSQLiteDBEx& FDB;
  std::function<bool()> FIsPrimary;
  TPingFactory FPingFactory;
  TUptimeOptions FOptions;
  std::unique_ptr<TUptimeMonitor> FMonitor;
};
