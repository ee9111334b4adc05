#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Core.Utils.h"

// What is stored in ADAPTER.KIND. Values outside these are kept as they are and treated like a
// local interface (no device).
enum class TAdapterKind : uint8_t { akLocal = 0, akSNMP = 1, akUPnP = 2, akApplications = 3 };

// The fixed name of the applications adapter.
inline constexpr const char* kApplicationsAdapterName = "{FD3C622F-5474-4170-962E-5109B8816378}";

// Cumulative 32-bit counters, as an interface or a device reports them.
struct TAdapterCounters {
  uint32_t InOctets = 0;
  uint32_t OutOctets = 0;
  uint32_t InPackets = 0;
  uint32_t OutPackets = 0;
};

// The polling thread behind a router or the applications adapter: it publishes the four counters
// once a second from its own thread; the item reads them on the main thread.
class TAdapterDevice {
public:
  virtual ~TAdapterDevice() = default;  // stops and awaits the thread

  virtual void SetConfig(const std::string& text) = 0;
  // The configuration text, which is also the adapter's Name; may change while polling.
  [[nodiscard]] virtual std::string GetConfig() const = 0;
  // Starts polling; called once, after SetConfig.
  virtual void StartPolling() = 0;
  // Zeroes the octet counters. Main thread, while the device polls.
  virtual void ResetCounters() = 0;
  [[nodiscard]] virtual TAdapterCounters GetCounters() const = 0;
  // The last poll failed (its counters are then 0).
  [[nodiscard]] virtual bool IsError() const = 0;
  // A short description for the adapter dialog.
  [[nodiscard]] virtual std::string ToString() const = 0;
};

// Makes the device of a remote kind, not yet started; nullptr when there is none for the kind.
using TDeviceFactory = std::function<std::unique_ptr<TAdapterDevice>(TAdapterKind kind)>;
// The factory every item uses when it is activated; the devices' unit installs it at start-up.
void SetDeviceFactory(TDeviceFactory factory);

// The delta of a cumulative 32-bit counter: New - Old when it grew, New - Old modulo 2^32 when it
// fell from at least 2^31 to below 2^31 - 1 (a wrap), otherwise 0.
[[nodiscard]] uint32_t CounterDelta(uint32_t oldValue, uint32_t newValue);

// One monitored traffic source: a local interface, a router (SNMP or UPnP) or all applications.
// Each Update turns cumulative counters into per-second deltas, adds them to the pending (not yet
// stored) and session amounts and pushes them into the one-hour histories. Main thread only.
class TAdapterItem {
public:
  TAdapterItem() = default;
  virtual ~TAdapterItem();  // the device's thread is stopped first
  TAdapterItem(const TAdapterItem&) = delete;
  TAdapterItem& operator=(const TAdapterItem&) = delete;

  std::string Name;         // the key in ADAPTER.NAME: interface name, device configuration or fixed
  std::string Description;  // ADAPTER.DESC
  TAdapterKind Kind = TAdapterKind::akLocal;
  int64_t PendingIn = 0;  // bytes not yet written to USAGE; never negative
  int64_t PendingOut = 0;
  int64_t SessionIn = 0;  // bytes since the session started
  int64_t SessionOut = 0;
  uint32_t LastInOctets = 0;  // the last raw readings
  uint32_t LastOutOctets = 0;
  uint32_t LastInPackets = 0;
  uint32_t LastOutPackets = 0;
  TSpeedHistory InHistory;  // bytes per second, one sample per Update
  TSpeedHistory OutHistory;

  [[nodiscard]] bool Active() const { return FActive; }
  [[nodiscard]] bool IsRemote() const;  // kinds 1, 2 and 3: read through a device
  [[nodiscard]] TAdapterDevice* Device() const { return FDevice.get(); }

  // Nothing when unchanged. Activating a remote kind makes its device (from the factory), configures
  // it with Name and starts it; deactivating stops and frees it.
  virtual void SetActive(bool value);
  // "Applications" in the current language for the applications adapter, else Description.
  [[nodiscard]] std::string GetCaption() const;
  // The device's error flag; also true for an active remote item that has no device to run.
  [[nodiscard]] bool IsError() const;
  void GetHistories(TSpeedHistory& inData, TSpeedHistory& outData) const;

  // One second's sample; a direction counts only when the last and the new octet counters are not
  // 0 and its packet counter did not fall. Exactly one sample goes into each history.
  void Update(uint32_t inOctets, uint32_t outOctets, uint32_t inPackets, uint32_t outPackets);
  void Update(const TAdapterCounters& counters);
  // A second without a reading (the interface is gone): both histories advance with 0; the last
  // readings and the amounts stay.
  void SkipSample();
  // Update from the device's counters, then SyncDeviceName.
  void UpdateFromDevice();
  // When the device's configuration text differs from Name, renames the ADAPTER row and takes the
  // new text as Name. Throws ESQLiteException (Name then stays, and the next call tries again).
  void SyncDeviceName();

  void SetPending(int64_t in, int64_t out);
  void ClearPending();
  // Zeroes amounts, last readings and histories, and the counters of an active device.
  void Reset();

private:
  bool FActive = false;
  std::unique_ptr<TAdapterDevice> FDevice;  // exactly while active and remote (when the factory gave one)
};
