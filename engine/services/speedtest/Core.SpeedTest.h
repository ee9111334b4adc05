#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core.Common.h"
#include "Core.DateTime.h"

class TPing;

// One stored speed test; rates in bytes per second.
struct TSpeedTestItem {
  TDateTime Timestamp = 0;
  int32_t Ping = 0;  // ms, 0 when no echo came back
  int64_t AvgIn = 0;
  int64_t AvgOut = 0;
  int64_t MaxIn = 0;
  int64_t MaxOut = 0;
  std::string IPAddress;
  std::string Location;
};
using TSpeedTestList = std::vector<TSpeedTestItem>;

class ENullStream final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Milliseconds of a monotonic clock.
[[nodiscard]] int64_t TickCount64();

// A stream that keeps nothing and counts what passes in bins of about a second, so a transfer is
// measured without buffering its payload.
class TNullStream final {
public:
  using TContinue = std::function<bool()>;
  using TSample = std::function<void(int64_t bytes)>;
  using TTick = std::function<int64_t()>;

  TNullStream(TContinue onContinue, TSample onSample, TTick tick = TickCount64);

  // Both return 0 when OnContinue is unset or answers false, which fails the transfer.
  size_t Write(const void* data, size_t count);
  size_t Read(void* buffer, size_t count);  // zero bytes, at most up to Size

  [[nodiscard]] int64_t Size() const { return FSize; }
  void SetSize(int64_t size) { FSize = size; }
  [[nodiscard]] int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { FPosition = position; }
  [[noreturn]] void Seek(int64_t offset, int origin);

  // Over all bins including the newest, partial one; 0 with fewer than two bins.
  [[nodiscard]] int64_t GetAverage() const;
  [[nodiscard]] int64_t GetMaximum() const;
  [[nodiscard]] const std::vector<uint64_t>& Bins() const { return FBins; }

  void Sample(int64_t count, int64_t tick);

  // Upload bodies: counts what left the socket buffer instead of what was read into it, so the
  // buffer filling up is not taken for speed. unsent answers the bytes still queued.
  void CountDelivered(std::function<int64_t()> unsent) { FUnsent = std::move(unsent); }
  // Samples what was delivered since the last sample; with done, everything read.
  void SampleDelivered(bool done = false);

private:
  std::function<int64_t()> FUnsent;
  int64_t FSampled = 0;  // bytes sampled when FUnsent is set
  TContinue FOnContinue;
  TSample FOnSample;
  TTick FTick;
  int64_t FLastTick = 0;
  int64_t FSize = 0;
  std::vector<uint64_t> FBins;
  int64_t FPosition = 0;
};

struct TSpeedTestOptions {
  std::string BaseURL;  // "https://host[:port]" of the service, no trailing "/"
  std::string CAFile;   // extra trust anchors; empty: the system's
  std::string PingAddress = "1.1.1.1";
  std::function<std::unique_ptr<TPing>()> PingFactory;  // unset: the platform's ping
  // Told the program's own test traffic as it is counted, on the test's thread.
  std::function<void(uint64_t in, uint64_t out)> BookOwnTraffic;
  // Told each socket a transfer opens, before it connects: the traffic booked above must not be
  // counted again from the socket.
  std::function<void(int fd)> ExcludeSocket;
  int64_t FirstSize = 1048576;    // the first pass asks for twice this
  int64_t MaxSize = 524288000;
  int64_t PassLimitMs = 10000;    // a pass this long ends the series
  uint32_t PassPauseMs = 1000;
  uint32_t ConnectTimeoutMs = 10000;
  uint32_t LowSpeedSeconds = 15;  // a transfer moving nothing this long fails
  int SendBufferBytes = 0;        // tests: a fixed socket buffer, so a slow peer is felt at once
};

inline constexpr size_t kMaxServiceReply = 1048576;

// The speed test thread: fetches the service data, then runs ping, upload and download each time a
// start is requested. Every event is called on the test's own thread; a ui handler posts.
class TSpeedTest : public TWaitableThread {
public:
  enum TPhase : uint8_t { phIdle = 0, phPing = 1, phUpload = 2, phDownload = 3 };
  using TNotify = std::function<void(TSpeedTest& sender)>;
  using TResult = std::function<void(TSpeedTest& sender, int64_t value1, int64_t value2)>;

  explicit TSpeedTest(TSpeedTestOptions options);
  ~TSpeedTest() override;

  // Starts the thread; the events must be assigned before.
  void Launch() { TWaitableThread::Start(); }
  // Requests a test; nothing while one is requested or running.
  virtual void Start();
  // Ends the running transfer at once and skips the remaining phases; OnFinished still comes.
  virtual void Cancel();

  [[nodiscard]] int64_t GetElapsedSeconds() const;
  [[nodiscard]] std::string GetLocation() const;
  [[nodiscard]] std::string Colo() const;
  [[nodiscard]] std::string City() const;
  [[nodiscard]] std::string CountryCode() const;
  [[nodiscard]] std::string ClientIP() const;
  [[nodiscard]] std::string ISP() const;
  [[nodiscard]] std::string ErrorText() const;
  [[nodiscard]] bool Cancelled() const { return FCancelled.load(); }
  [[nodiscard]] uint8_t Phase() const { return FPhase.load(); }
  [[nodiscard]] int64_t CurrentRate() const { return FCurrentRate.load(); }
  [[nodiscard]] const TSpeedTestOptions& Options() const { return FOptions; }

  TNotify OnReady, OnFinished, OnError;
  TResult OnPing, OnUpload, OnDownload;

protected:
  void DoExecute() override;
  void TerminatedSet() override;
  // Stops the thread; every descendant's destructor calls it first.
  void Shutdown();

private:
  struct TCurlMulti;
  struct TOutcome {
    bool Success = false;
    int64_t Value1 = 0;
    int64_t Value2 = 0;
  };

  bool FetchServiceData();
  void RunPhase(TPhase phase, const TResult& event);
  TOutcome RunPing();
  TOutcome RunTransfer(bool upload);
  [[nodiscard]] bool Continue() const { return !FCancelled.load() && !Terminated(); }
  std::string Get(const std::string& path);
  void WakeTransfer();

  const TSpeedTestOptions FOptions;
  std::unique_ptr<TCurlMulti> FMulti;
  mutable std::mutex FInfoLock;  // guards the service data below
  std::string FColo, FCity, FCountryCode, FClientIP, FISP, FErrorText;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FBusy{false};  // from Start until OnFinished is due
  std::atomic<bool> FCancelled{false};
  std::atomic<uint8_t> FPhase{phIdle};
  std::atomic<int64_t> FPhaseStart{0};
  std::atomic<int64_t> FCurrentRate{0};
};

class TSQLiteDBEx;

// The program's one speed test: collects a test's results and stores a complete one in SPEEDTEST.
// Start and StartListeners run on the caller's thread; the other listeners on the test's thread.
class TAutoSpeedTest final : public TSpeedTest {
public:
  TAutoSpeedTest(TSQLiteDBEx& db, TSpeedTestOptions options);
  ~TAutoSpeedTest() override;

  void Start() override;

  [[nodiscard]] bool IsReady() const { return FReady.load() && !FRunning.load(); }
  [[nodiscard]] bool Ready() const { return FReady.load(); }
  [[nodiscard]] bool Running() const { return FRunning.load(); }
  [[nodiscard]] bool Stored() const { return FStored.load(); }
  // A failed fetch of the service data ended the thread; only a restart helps.
  [[nodiscard]] bool Failed() const { return Finished() && !FReady.load(); }

  TNotifyList<TAutoSpeedTest> FinishListeners, StartListeners, ErrorListeners, ReadyListeners;

private:
  void StoreAndNotify();

  TSQLiteDBEx& FDB;
  std::mutex FItemLock;  // guards FItem
  std::unique_ptr<TSpeedTestItem> FItem;
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FReady{false};
  std::atomic<bool> FStored{false};
};

// The options of the program's test, from the settings; tests replace the source. Unset restores it.
void SetAutoSpeedTestOptions(std::function<TSpeedTestOptions()> source);
// The singleton, created and started on first use. Main thread only, like the two below.
[[nodiscard]] TAutoSpeedTest& GetAutoSpeedTest();
// Replaces the singleton with a fresh one, with empty listener lists.
void RestartAutoSpeedTest();
void FreeAutoSpeedTest();
// Told on the main thread after the singleton was freed (null) or replaced (the new one), so that
// listeners of the old object forget it and register again.
[[nodiscard]] TNotifyList<TAutoSpeedTest*>& AutoSpeedTestReplaced();
// One interval tick of the automatic test: a ready object starts a test, a failed one is replaced,
// and one still fetching its service data or running is left alone.
void TryAutoSpeedTest();
