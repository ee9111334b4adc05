#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "Core.DateTime.h"

// Usage totals as they travel between the database, the windows and the engine.
struct TUsageItem {
  TDateTime Start = 0;    // first day with data (DAY_LO)
  TDateTime Finish = 0;   // last day with data (DAY_HI)
  TDateTime RangeHi = 0;  // upper bound of the asked range
  TDateTime RangeLo = 0;  // lower bound of the asked range
  uint64_t DataIn = 0;
  uint64_t DataOut = 0;

  [[nodiscard]] uint64_t GetTotal() const { return DataIn + DataOut; }  // wraps at 2^64
  void Add(uint64_t dataIn, uint64_t dataOut) {
    DataIn += dataIn;
    DataOut += dataOut;
  }
  // Adds the other item's amounts; this item's dates stay.
  void AddItem(const TUsageItem& other) { Add(other.DataIn, other.DataOut); }
  // Start and Finish in the locale's short time format, joined by " - ".
  [[nodiscard]] std::string GetTimeRangeText() const;
};

// Tariff class of an hour; stored as "P", "N" and "I".
enum class THourStatus { hsOnPeakHour, hsOffPeakHour, hsIgnoreHour };

// "P" and "N" read as peak and off-peak; anything else as an ignored hour.
[[nodiscard]] THourStatus HourStatusFromText(std::string_view text);
[[nodiscard]] const char* HourStatusToText(THourStatus status);

// One application's usage over a range.
struct TProcessUsageItem {
  uint64_t DataIn = 0;
  uint64_t DataOut = 0;
  std::string FileName;  // full path of the program file
  std::string FileDesc;
  bool Excluded = false;  // left out of the usage totals
};

// Ordered observer list: Notify calls every handler in the order added, with the owner as sender.
// Handlers may be added or removed from any thread, also from inside a handler; a handler removed
// while a notification runs is not called after Remove returns on another thread.
template <class TSender>
class TNotifyList final {
public:
  using THandler = std::function<void(TSender& sender)>;
  using TToken = uint64_t;

  TToken Add(THandler handler) {
    std::lock_guard lock(FLock);
    FItems.push_back({++FLastToken, std::move(handler)});
    return FLastToken;
  }

  void Remove(TToken token) {
    std::lock_guard lock(FLock);
    for (auto& item : FItems)
      if (item.Token == token) item.Token = 0;
    if (FDepth == 0) Compact();
  }

  void Notify(TSender& sender) {
    std::lock_guard lock(FLock);
    ++FDepth;
    // Index loop: handlers may append while we iterate.
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (FItems[i].Token == 0) continue;
      THandler handler = FItems[i].Handler;
      handler(sender);
    }
    if (--FDepth == 0) Compact();
  }

  [[nodiscard]] size_t Count() const {
    std::lock_guard lock(FLock);
    size_t n = 0;
    for (const auto& item : FItems) n += item.Token != 0;
    return n;
  }

private:
  struct TItem {
    TToken Token;  // 0 marks a removed handler
    THandler Handler;
  };

  void Compact() {
    std::erase_if(FItems, [](const TItem& item) { return item.Token == 0; });
  }

  mutable std::recursive_mutex FLock;  // guards FItems, FDepth and FLastToken
  std::vector<TItem> FItems;
  int FDepth = 0;
  TToken FLastToken = 0;
};

// Auto-reset event: one waiter is released per signal, and a signal with no waiter is kept.
class TWakeEvent final {
public:
  enum class TWaitResult { wrSignaled, wrTimeout };
  static constexpr uint32_t kInfinite = UINT32_MAX;

  void Signal();
  TWaitResult Wait(uint32_t timeoutMs);

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignaled = false;  // guarded by FLock
};

// Base of every periodic worker thread. The owner calls Start once its members exist, and every
// descendant's destructor calls StopAndJoin before the members its loop uses are gone. An exception
// escaping DoExecute ends the thread; it is kept for the owner in FatalException.
class TWaitableThread {
public:
  static constexpr size_t kStackSize = 4 * 1024 * 1024;

  virtual ~TWaitableThread();
  TWaitableThread(const TWaitableThread&) = delete;
  TWaitableThread& operator=(const TWaitableThread&) = delete;

  // Starts the operating-system thread; throws std::system_error when it cannot be created.
  void Start();
  // Sets the terminated flag, then wakes the thread.
  void Terminate();
  // Waits until the thread has ended; returns at once when it never started.
  void WaitFor();
  void StopAndJoin() {
    Terminate();
    WaitFor();
  }

  [[nodiscard]] bool Terminated() const { return FTerminated.load(); }
  [[nodiscard]] bool Started() const { return FStarted; }
  [[nodiscard]] bool Finished() const { return FFinished.load(); }
  // The exception that ended DoExecute, or null when it returned normally or is still running. Valid
  // once Finished() is true or WaitFor has returned.
  [[nodiscard]] std::exception_ptr FatalException() const;

protected:
  // name: the thread's name as the system shows it (at most 15 characters are kept).
  explicit TWaitableThread(std::string name);

  // The descendant's loop: typically `while (!Terminated()) { work; if (WaitForWake(ms) != timeout) break; }`.
  virtual void DoExecute() = 0;
  // Called right after the terminated flag is set; signals the wake event.
  virtual void TerminatedSet();

  TWakeEvent::TWaitResult WaitForWake(uint32_t timeoutMs) { return FWakeEvent.Wait(timeoutMs); }
  void Wake() { FWakeEvent.Signal(); }

private:
  static void* ThreadMain(void* self);
  void Execute();

  std::string FName;
  TWakeEvent FWakeEvent;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};  // set after FFatalException, which it publishes
  std::exception_ptr FFatalException;    // written by the thread only before FFinished
  bool FStarted = false;  // owner thread only
  bool FJoined = false;   // owner thread only
  pthread_t FHandle{};
};
