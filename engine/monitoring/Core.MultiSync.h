#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "Core.NamedMutex.h"

// Elects the one instance on the computer that monitors: a thread waits for the machine-wide lock
// "Global\TMultiSyncBrimlet" and, once it owns it, marks this instance primary and holds the lock
// until destruction. When the primary instance ends or crashes, a waiting one takes over by itself.
// An election that fails ends the thread and leaves its reason in Error, so the user can be told why
// this instance never monitors.
class TMultiSync final {
public:
  static constexpr const char* kMutexName = "Global\\TMultiSyncBrimlet";

  // Starts the election at once; throws ENamedMutexError when the lock cannot be set up.
  TMultiSync();
  // Stops the thread at once, releasing the lock when owned.
  ~TMultiSync();
  TMultiSync(const TMultiSync&) = delete;
  TMultiSync& operator=(const TMultiSync&) = delete;

  // True once this instance owns the lock; never goes back to false. Any thread may poll it.
  [[nodiscard]] bool Primary() const { return FPrimary.load(); }
  // Why the election thread ended early; "" while it runs or after it ended normally. Any thread.
  [[nodiscard]] std::string Error() const;

private:
  void Execute(std::stop_token stop);
  void Fail(std::string error);

  TNamedMutex FMutex;
  std::atomic<bool> FPrimary{false};
  mutable std::mutex FErrorLock;
  std::string FError;  // guarded by FErrorLock
  std::jthread FThread;  // last: starts after the members above exist
};

// The program's one election, created and started on the first call; ends with the program.
[[nodiscard]] TMultiSync& GetMultiSync();
