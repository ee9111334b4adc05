#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "Core.Common.h"
#include "Core.Workers.h"

struct TSettings;

using TSteadyTime = std::chrono::steady_clock::time_point;

// The running window of a traffic alert. Windows are measured on the monotonic clock, so a change
// of the wall clock neither ends nor stretches one.
struct TNotifyCounter {
  TSteadyTime Started{};  // the clock's epoch until the first reset
  uint64_t Received = 0;
  uint64_t Sent = 0;

  void Reset(TSteadyTime now = std::chrono::steady_clock::now());
};

// What the alert actions do to the system. Default() gives the real ones; tests replace them.
struct TAlertSystem {
  // Starts argv[0] (looked up on the search path) with the other words as its arguments, without a
  // shell and without waiting; the child's id, or nothing when it could not be started.
  std::function<std::optional<pid_t>(const std::vector<std::string>& argv)> StartProgram;
  // Plays a sound file without waiting; failures are silent.
  std::function<void(const std::string& fileName)> PlaySound;
  std::function<bool()> IsUserAdmin;
  std::function<void(const TSettings& settings)> SaveSettings;

  [[nodiscard]] static TAlertSystem Default();
};

// Words of a command line: blanks separate them, double quotes (with \" and \\ inside) and single
// quotes keep blanks inside one word. No shell syntax beyond that.
[[nodiscard]] std::vector<std::string> SplitCommandLine(std::string_view text);
// The file's extension is one of the sound formats (case ignored).
[[nodiscard]] bool IsSoundFile(std::string_view fileName);
// The command of a power action: 0 power off, 1 hibernate, 2 stand by (suspend), 3 restart; empty
// for other values.
[[nodiscard]] std::vector<std::string> PowerCommand(uint8_t kind);

// Watches how much is sent or received within a window and runs the chosen actions when an amount
// passes (or stays below) the threshold. Main thread only; only the alert mail is sent on a thread
// of its own, and its completion comes back through Mailer().
class TNotifyHandler final {
public:
  // settings must outlive the handler; the handler reads it at every check.
  explicit TNotifyHandler(TSettings& settings);
  ~TNotifyHandler();
  TNotifyHandler(const TNotifyHandler&) = delete;
  TNotifyHandler& operator=(const TNotifyHandler&) = delete;

  // One second's bytes of the aggregate traffic.
  void Check(uint64_t received, uint64_t sent);
  // "▲ <sent>", a tab, "▼ <received>", the counter's amounts as formatted volumes.
  [[nodiscard]] std::string GetAmountText() const;
  // Restarts the window now.
  void ResetCounter() { Counter.Reset(SteadyNow()); }

  TNotifyCounter Counter;
  std::function<void(TNotifyHandler& sender)> OnShowGraphs;
  std::function<void(TNotifyHandler& sender)> OnMessage;
  std::function<void(TNotifyHandler& sender, const std::string& errorText)> OnMailError;

  // The tariff status of the current hour; by default the usage database's.
  std::function<THourStatus()> HourStatus;
  std::function<TSteadyTime()> SteadyNow = [] { return std::chrono::steady_clock::now(); };
  TAlertSystem System = TAlertSystem::Default();

  // The alert mails' threads; the shell sets the poster, and Check runs ended mails' completions.
  [[nodiscard]] TWorkerSet& Mailer() { return FMailer; }

private:
  void RunActions();
  void RunOrPlay();
  void ReapChildren();

  TSettings& FSettings;
  std::vector<pid_t> FChildren;  // started programs not yet reaped
  TWorkerSet FMailer;
};

// The program's handler over Settings(), created on first use.
[[nodiscard]] TNotifyHandler& GetNotifyHandler();
