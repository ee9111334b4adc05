#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "Core.Adapters.h"
#include "Core.ProcessTrack.h"
#include "Core.SNMP.h"
#include "Core.UPnP.h"

class TSecretBox;

// A stored device configuration; its JSON text is also the adapter's Name, so equal settings must
// give byte-equal texts.
class TBaseConfig {
public:
  virtual ~TBaseConfig() = default;
  [[nodiscard]] virtual std::string SaveToJSON() const = 0;
  // Text that is not a JSON object leaves the configuration as it was.
  virtual void LoadFromJSON(std::string_view text) = 0;
};

// Secrets are written sealed. The sealed text each secret was read from or last sealed to is kept
// and written again while the secret is unchanged, because sealing is randomised.
class TSNMPConfig final : public TBaseConfig {
public:
  // box: nullptr seals with the program's key file.
  explicit TSNMPConfig(const TSecretBox* box = nullptr);

  TCommInfo CommInfo;
  std::string WanIfName;

  [[nodiscard]] std::string SaveToJSON() const override;
  void LoadFromJSON(std::string_view text) override;

private:
  struct TSealed {
    std::string Plain;
    std::string Stored;
  };
  [[nodiscard]] const std::string& Sealed(TSealed& cache, const std::string& plain) const;
  [[nodiscard]] std::string Unseal(TSealed& cache, const std::string& stored) const;

  const TSecretBox* FBox;
  mutable TSealed FCommunity, FAuthPass, FPrivPass;
};

class TUPnPConfig final : public TBaseConfig {
public:
  std::string Udn;           // the device that offers the WAN counters
  std::string FriendlyName;  // finds the router again when its UDN changes

  [[nodiscard]] std::string SaveToJSON() const override;
  void LoadFromJSON(std::string_view text) override;
};

// A poll failed in a way that needs no message (for example no collector to poll).
class EDeviceAbort final : public std::runtime_error {
public:
  EDeviceAbort() : std::runtime_error("Operation aborted") {}
};

// A polling thread that publishes four cumulative 32-bit counters about once a second, like a local
// interface. Counters and the error flag are atomics written by the thread and read by the item.
// Configuration that both threads use is guarded by ConfigLock().
class TRemoteDevice : public TAdapterDevice {
public:
  static constexpr int kMissesForError = 5;
  static constexpr uint64_t kPollMs = 1000;

  TRemoteDevice() = default;
  ~TRemoteDevice() override;
  TRemoteDevice(const TRemoteDevice&) = delete;
  TRemoteDevice& operator=(const TRemoteDevice&) = delete;

  void StartPolling() override;
  void ResetCounters() override;
  [[nodiscard]] TAdapterCounters GetCounters() const override;
  [[nodiscard]] bool IsError() const override { return FError.load(); }
  [[nodiscard]] std::string ToString() const override { return {}; }

  void SetCounters(uint32_t rx, uint32_t tx);
  void SetPackets(uint32_t rx, uint32_t tx);
  // Polls completed so far (tests and benchmarks wait on it).
  [[nodiscard]] uint64_t PollCount() const { return FPolls.load(); }

protected:
  // One poll on the device thread. False when the device did not answer: the counters stay, and
  // kMissesForError misses in a row raise Error. An exception zeroes the octet counters and raises
  // Error at once.
  virtual bool Update() = 0;
  // Every derived destructor calls this first, so no poll runs while its members are destroyed.
  void StopPolling();
  [[nodiscard]] std::mutex& ConfigLock() const { return FConfigLock; }
  // Requested when polling stops, so a long poll can end early.
  [[nodiscard]] std::stop_token StopToken() const { return FThread.get_stop_token(); }

private:
  void Execute(std::stop_token stop);

  std::atomic<uint32_t> FRxBytes{0}, FTxBytes{0}, FRxPackets{0}, FTxPackets{0};
  std::atomic<bool> FError{false};
  std::atomic<uint64_t> FPolls{0};
  int FMisses = 0;  // device thread only
  mutable std::mutex FConfigLock;
  std::mutex FWaitLock;
  std::condition_variable_any FWake;
  std::jthread FThread;
};

// The sum of all applications: each poll takes every connection's bytes of the last second from the
// tracker, leaving out excluded applications.
class TProcessDevice final : public TRemoteDevice {
public:
  using TPrimaryFunc = std::function<bool()>;
  using TCollectorFactory = std::function<std::unique_ptr<TProcessCollector>()>;

  // Defaults: the program's election, its platform collector and tracker.
  explicit TProcessDevice(TPrimaryFunc isPrimary = {}, TCollectorFactory createCollector = {},
                          TProcessTrack* tracker = nullptr);
  ~TProcessDevice() override;

  void SetConfig(const std::string& text) override;
  [[nodiscard]] std::string GetConfig() const override;
  // Zeroes the counters and the tracker's pending amounts; the connections stay, re-based.
  void ResetCounters() override;
  [[nodiscard]] bool HasCollector() const { return FHasCollector.load(); }

protected:
  bool Update() override;

private:
  void TryCreateCollector();

  TPrimaryFunc FIsPrimary;
  TCollectorFactory FCreateCollector;
  TProcessTrack& FTracker;
  int64_t FTotalIn = 0;  // device thread only
  int64_t FTotalOut = 0;
  std::string FConfigText;  // under ConfigLock
  bool FCollectorPending = false;
  std::unique_ptr<TProcessCollector> FCollector;
  std::atomic<bool> FHasCollector{false};
};

// A router read over SNMP: each poll asks for the counters of the WAN interface (normally one
// GetRequest of the cached row). Settings that cannot work (3DES) raise Error at every poll.
class TSNMPDevice final : public TRemoteDevice {
public:
  // box: nullptr seals with the program's key file.
  explicit TSNMPDevice(const TSecretBox* box = nullptr);
  ~TSNMPDevice() override;

  void SetConfig(const std::string& text) override;
  [[nodiscard]] std::string GetConfig() const override;
  // Target and WAN interface, as the adapter dialog shows them.
  [[nodiscard]] std::string ToString() const override;

protected:
  bool Update() override;

private:
  TSNMPConfig FConfig;        // under ConfigLock
  uint64_t FGeneration = 0;   // under ConfigLock; counts SetConfig calls
  uint64_t FPollGeneration = 0;  // device thread only, like the two below
  TCommInfo FPoll;             // the settings in use, with the open session and the row cache
  std::string FPollIfName;
};

// A router read over UPnP: each poll looks its gateway up in the discovery (by UDN, else by
// friendly name, adopting the new UDN) and asks it for the four counters.
class TUPnPDevice final : public TRemoteDevice {
public:
  // discovery: nullptr uses the program's, started on the first poll.
  explicit TUPnPDevice(TUPnPDiscovery* discovery = nullptr);
  ~TUPnPDevice() override;

  void SetConfig(const std::string& text) override;
  [[nodiscard]] std::string GetConfig() const override;
  // The router's friendly name.
  [[nodiscard]] std::string ToString() const override;

protected:
  bool Update() override;

private:
  TUPnPDiscovery* FDiscovery;
  TUPnPConfig FConfig;  // under ConfigLock
  TUPnPClient FClient;  // polling thread only
};

using TRemoteDeviceCreator = std::function<std::unique_ptr<TRemoteDevice>()>;
// Sets the creator of a router kind (SNMP, UPnP), in place of the built-in devices; the applications
// kind is always built in.
void RegisterRemoteDevice(TAdapterKind kind, TRemoteDeviceCreator creator);
// Installs the factory that adapter items use when activated. Called once at start-up.
void InstallDeviceFactory();
