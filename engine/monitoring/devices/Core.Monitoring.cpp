/*
 * Polls remote traffic sources on threads of their own and publishes cumulative 32-bit counters
 * for the main thread. Execute calls the derived Update about once a second, which fills the
 * counters from tracked process connections, SNMP or UPnP. Configurations travel as JSON text
 * guarded by ConfigLock, and the text read back may differ from the one set, which renames the
 * adapter. InstallDeviceFactory connects the devices to the adapter items. A derived destructor
 * must stop the thread before its own members go.
 */
#include "Core.Monitoring.h"

#include <chrono>
#include <map>

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "Core.DB.h"
#include "Core.MultiSync.h"
#include "Core.Secrets.h"

namespace {

using TJson = nlohmann::ordered_json;

// The ordered JSON type keeps keys in the order they were set, so equal settings give equal texts.
// Invalid UTF-8 is replaced instead of throwing.
std::string Dump(const TJson& json) { return json.dump(-1, ' ', false, TJson::error_handler_t::replace); }

// The object in text, or nothing when the text is not a JSON object.
std::optional<TJson> ParseObject(std::string_view text) {
  TJson json = TJson::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

std::string ReadString(const TJson& json, const char* key) {
  const auto found = json.find(key);
  return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int64_t ReadNumber(const TJson& json, const char* key, int64_t fallback) {
  const auto found = json.find(key);
  return found != json.end() && found->is_number_integer() ? found->get<int64_t>() : fallback;
}

const TSecretBox& ProgramBox() {
  static const TSecretBox box(DefaultSecretKeyFile());
  return box;
}

}  // namespace

TSNMPConfig::TSNMPConfig(const TSecretBox* box) : FBox(box ? box : &ProgramBox()) { InitCommInfo(CommInfo); }

const std::string& TSNMPConfig::Sealed(TSealed& cache, const std::string& plain) const {
  // Seals again only when the secret changed or has no stored text yet. Sealing one secret twice
  // gives different texts, so without the cache each GetConfig would look like a new configuration
  // and rename the adapter row. An empty secret on an empty cache stays an empty text.
  if (cache.Plain != plain || (cache.Stored.empty() && !plain.empty())) {
    cache.Stored = FBox->Seal(plain);
    cache.Plain = plain;
  }
  return cache.Stored;
}

std::string TSNMPConfig::Unseal(TSealed& cache, const std::string& stored) const {
  // A text that does not open is an older clear value; it is sealed at the next save.
  if (auto plain = FBox->Open(stored)) {
    cache = {*plain, stored};
    return *plain;
  }
  // An empty cache forces that seal, so the saved text differs from the loaded one and the adapter
  // row is renamed once.
  cache = {};
  return stored;
}

std::string TSNMPConfig::SaveToJSON() const {
  TJson json;
  json["wanifname"] = WanIfName;
  json["target"] = CommInfo.Target;
  json["version"] = CommInfo.Version;
  if (CommInfo.Version == 3) {
    json["username"] = CommInfo.UserName;
    json["authpass"] = Sealed(FAuthPass, CommInfo.AuthPass);
    json["privpass"] = Sealed(FPrivPass, CommInfo.PrivPass);
    json["authpriv"] = CommInfo.AuthPriv;
    json["authtype"] = CommInfo.AuthType;
    json["privtype"] = CommInfo.PrivType;
  } else {
    json["community"] = Sealed(FCommunity, CommInfo.Community);
  }
  return Dump(json);
}

void TSNMPConfig::LoadFromJSON(std::string_view text) {
  const auto json = ParseObject(text);
  if (!json) return;
  TCommInfo info;
  InitCommInfo(info);
  info.Target = ReadString(*json, "target");
  info.Version = static_cast<int32_t>(ReadNumber(*json, "version", 1));
  if (info.Version == 1 || info.Version == 2) {
    info.Community = Unseal(FCommunity, ReadString(*json, "community"));
  } else if (info.Version == 3) {
    info.UserName = ReadString(*json, "username");
    info.AuthPass = Unseal(FAuthPass, ReadString(*json, "authpass"));
    info.PrivPass = Unseal(FPrivPass, ReadString(*json, "privpass"));
    info.AuthPriv = static_cast<uint8_t>(ReadNumber(*json, "authpriv", 0));
    info.AuthType = static_cast<uint8_t>(ReadNumber(*json, "authtype", 0));
    info.PrivType = static_cast<uint8_t>(ReadNumber(*json, "privtype", 0));
  }
  CommInfo = std::move(info);
  WanIfName = ReadString(*json, "wanifname");
}

std::string TUPnPConfig::SaveToJSON() const {
  TJson json;
  json["udn"] = Udn;
  json["name"] = FriendlyName;
  return Dump(json);
}

void TUPnPConfig::LoadFromJSON(std::string_view text) {
  const auto json = ParseObject(text);
  if (!json) return;
  Udn = ReadString(*json, "udn");
  FriendlyName = ReadString(*json, "name");
}

TRemoteDevice::~TRemoteDevice() { StopPolling(); }

void TRemoteDevice::StartPolling() {
  if (FThread.joinable()) return;
  FThread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

// The base destructor calls this again after a derived one did; the thread is then no longer
// joinable and the call returns at once.
void TRemoteDevice::StopPolling() {
  if (!FThread.joinable()) return;
  FThread.request_stop();
  FWake.notify_all();
  FThread.join();
}

void TRemoteDevice::Execute(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "brimlet-device");
  using namespace std::chrono;
  while (!stop.stop_requested()) {
    const auto start = steady_clock::now();
    try {
      if (Update()) {
        FMisses = 0;
        FError = false;
      } else if (++FMisses >= kMissesForError) {
        FMisses = kMissesForError;
        FError = true;
      }
    } catch (...) {
      // Once the item has read the zeroed octets, the next good reading only sets a new base, so
      // recovery adds no false traffic.
      SetCounters(0, 0);
      FError = true;
    }
    ++FPolls;
    const auto elapsed = steady_clock::now() - start;
    // A poll that took a second or more is followed at once by the next; one that took 300 ms
    // waits the other 700.
    if (elapsed >= milliseconds(kPollMs)) continue;
    std::unique_lock lock(FWaitLock);
    if (FWake.wait_for(lock, stop, milliseconds(kPollMs) - elapsed, [] { return false; }) || stop.stop_requested())
      break;
  }
}

void TRemoteDevice::ResetCounters() { SetCounters(0, 0); }

TAdapterCounters TRemoteDevice::GetCounters() const {
  return {FRxBytes.load(), FTxBytes.load(), FRxPackets.load(), FTxPackets.load()};
}

void TRemoteDevice::SetCounters(uint32_t rx, uint32_t tx) {
  FRxBytes = rx;
  FTxBytes = tx;
}

void TRemoteDevice::SetPackets(uint32_t rx, uint32_t tx) {
  FRxPackets = rx;
  FTxPackets = tx;
}

TProcessDevice::TProcessDevice(TPrimaryFunc isPrimary, TCollectorFactory createCollector, TProcessTrack* tracker)
    : FIsPrimary(isPrimary ? std::move(isPrimary) : TPrimaryFunc([] { return GetMultiSync().Primary(); })),
      FCreateCollector(createCollector ? std::move(createCollector) : TCollectorFactory(CreateProcessCollector)),
      FTracker(tracker ? *tracker : ProcessTracker()) {
  FTracker.Clear();
  // An instance that is not yet primary leaves the collector to its first poll after winning the
  // election, on the device thread.
  if (FIsPrimary())
    TryCreateCollector();
  else
    FCollectorPending = true;
}

TProcessDevice::~TProcessDevice() {
  StopPolling();
  FCollector.reset();
  FTracker.Clear();
}

void TProcessDevice::TryCreateCollector() {
  try {
    FCollector = FCreateCollector();
  } catch (...) {
    // The null pointer makes Update throw at every poll of a primary instance; creation is not
    // tried again.
    FCollector.reset();
  }
  FHasCollector = FCollector != nullptr;
}

void TProcessDevice::SetConfig(const std::string& text) {
  const std::lock_guard lock(ConfigLock());
  FConfigText = text;
}

std::string TProcessDevice::GetConfig() const {
  const std::lock_guard lock(ConfigLock());
  return FConfigText;
}

void TProcessDevice::ResetCounters() {
  TRemoteDevice::ResetCounters();
  FTracker.ResetCounters();
}

bool TProcessDevice::Update() {
  if (!FIsPrimary()) return true;
  if (FCollectorPending) {
    FCollectorPending = false;
    TryCreateCollector();
  }
  if (!FCollector) throw EDeviceAbort();
  FCollector->Update();

  TBrimletDB& db = DB();
  // The database lock is taken before the tracker lock. Other code that holds both must use the
  // same order, or the two threads can deadlock.
  const TSQLiteLock dbLock(db);
  TSQLiteStatement excluded(db, "SELECT EXCLUDED FROM PROCESS WHERE FILE_NAME = :FILE_NAME");
  {
    const TProcessTrackLock lock(FTracker);
    for (auto& [pid, process] : lock.Dict()) {
      if (!process->Path.empty()) {
        db.BindTextByName("FILE_NAME", process->Path);
        // Step is false for an application without a PROCESS row, which therefore counts as not
        // excluded.
        process->Excluded = db.Step() && db.GetBool(0);
        db.Reset();
      }
      for (auto& [id, connection] : process->Connections) {
        int64_t in = 0;
        int64_t out = 0;
        // Taken before the exclusion test, so the bytes of an excluded application are used up too
        // and do not arrive in one burst when the exclusion is lifted.
        connection->TakeSecond(in, out);
        if (process->Excluded) continue;
        FTotalIn += in;
        FTotalOut += out;
      }
    }
  }
  excluded.Close();
  // Only the low 32 bits are published: a total of 4294967300 gives 4, and CounterDelta recognises
  // the wrap. The packet counters stay 0, which the item's packet test accepts.
  SetCounters(static_cast<uint32_t>(FTotalIn), static_cast<uint32_t>(FTotalOut));
  return true;
}

TSNMPDevice::TSNMPDevice(const TSecretBox* box) : FConfig(box) { InitCommInfo(FPoll); }

TSNMPDevice::~TSNMPDevice() { StopPolling(); }

void TSNMPDevice::SetConfig(const std::string& text) {
  const std::lock_guard lock(ConfigLock());
  FConfig.LoadFromJSON(text);
  ++FGeneration;
}

std::string TSNMPDevice::GetConfig() const {
  const std::lock_guard lock(ConfigLock());
  return FConfig.SaveToJSON();
}

std::string TSNMPDevice::ToString() const {
  const std::lock_guard lock(ConfigLock());
  return FConfig.CommInfo.Target + " " + FConfig.WanIfName;
}

bool TSNMPDevice::Update() {
  {
    // The session and row cache live in the device's own copy, so a poll holds no lock.
    const std::lock_guard lock(ConfigLock());
    // The copy is made only after a SetConfig, because copying at every poll would discard the
    // open session and the row cache. The first SetConfig raises the generation to 1 against 0
    // here, so the next poll takes the settings.
    if (FPollGeneration != FGeneration) {
      FPoll = FConfig.CommInfo;
      FPollIfName = FConfig.WanIfName;
      FPollGeneration = FGeneration;
    }
  }
  TSnmpCounters counters;
  // A miss leaves the previous counters published, so the item sees no growth, and the delta after
  // the next answer covers the gap.
  if (!SnmpGetCounters(FPoll, FPollIfName, counters, StopToken())) return false;
  SetCounters(counters.InOctets, counters.OutOctets);
  SetPackets(counters.InPackets, counters.OutPackets);
  return true;
}

TUPnPDevice::TUPnPDevice(TUPnPDiscovery* discovery) : FDiscovery(discovery) {}

TUPnPDevice::~TUPnPDevice() { StopPolling(); }

void TUPnPDevice::SetConfig(const std::string& text) {
  const std::lock_guard lock(ConfigLock());
  FConfig.LoadFromJSON(text);
}

std::string TUPnPDevice::GetConfig() const {
  const std::lock_guard lock(ConfigLock());
  return FConfig.SaveToJSON();
}

std::string TUPnPDevice::ToString() const {
  const std::lock_guard lock(ConfigLock());
  return FConfig.FriendlyName;
}

bool TUPnPDevice::Update() {
  std::string udn;
  std::string name;
  {
    // Copied so that the network queries run without the lock, which the main thread needs for
    // GetConfig at each sample.
    const std::lock_guard lock(ConfigLock());
    udn = FConfig.Udn;
    name = FConfig.FriendlyName;
  }
  TUPnPDiscovery& discovery = FDiscovery ? *FDiscovery : GetUPnPDiscovery();
  const TUPnPRouters routers = discovery.Routers();
  std::optional<TUPnPServiceItem> item;
  for (const auto& [usn, list] : routers)
    if (const auto found = list.Services.find(udn); !udn.empty() && found != list.Services.end()) {
      item = found->second;
      break;
    }
  if (!item) {
    // A rebooted router may come back with a new UDN: find it by name; the next poll reads it.
    for (const auto& [usn, list] : routers)
      for (const auto& [key, service] : list.Services)
        if (!name.empty() && service.FriendlyName == name) {
          const std::lock_guard lock(ConfigLock());
          // The new UDN changes the text GetConfig returns, so SyncDeviceName renames the adapter
          // row on the main thread. This poll counts as answered, with the old counters kept.
          FConfig.Udn = key;
          return true;
        }
    return false;
  }
  // Stopping waits for the query under way only, not for all four.
  const std::stop_token stop = StopToken();
  const int64_t bytesSent = FClient.GetTotalBytesSent(*item);
  // An early return publishes nothing, so the counters are not updated from a partial set of
  // queries.
  if (stop.stop_requested()) return true;
  const int64_t bytesReceived = FClient.GetTotalBytesReceived(*item);
  if (stop.stop_requested()) return true;
  const int64_t packetsSent = FClient.GetTotalPacketsSent(*item);
  if (stop.stop_requested()) return true;
  const int64_t packetsReceived = FClient.GetTotalPacketsReceived(*item);
  SetCounters(static_cast<uint32_t>(bytesReceived), static_cast<uint32_t>(bytesSent));
  SetPackets(static_cast<uint32_t>(packetsReceived), static_cast<uint32_t>(packetsSent));
  return true;
}

namespace {

// Function-local statics are made on first use, so a creator can be registered even while other
// units' globals are being initialised.
std::mutex& CreatorsLock() {
  static std::mutex lock;
  return lock;
}

std::map<TAdapterKind, TRemoteDeviceCreator>& Creators() {
  static std::map<TAdapterKind, TRemoteDeviceCreator> creators;
  return creators;
}

}  // namespace

void RegisterRemoteDevice(TAdapterKind kind, TRemoteDeviceCreator creator) {
  const std::lock_guard lock(CreatorsLock());
  Creators()[kind] = std::move(creator);
}

void InstallDeviceFactory() {
  SetDeviceFactory([](TAdapterKind kind) -> std::unique_ptr<TAdapterDevice> {
    if (kind == TAdapterKind::akApplications) return std::make_unique<TProcessDevice>();
    // The creator is copied and called after the lock is released, so one that registers a device
    // itself does not block on the non-recursive mutex.
    TRemoteDeviceCreator creator;
    {
      const std::lock_guard lock(CreatorsLock());
      const auto found = Creators().find(kind);
      if (found != Creators().end()) creator = found->second;
    }
    if (creator) return creator();
    if (kind == TAdapterKind::akSNMP) return std::make_unique<TSNMPDevice>();
    if (kind == TAdapterKind::akUPnP) return std::make_unique<TUPnPDevice>();
    return nullptr;
  });
}
