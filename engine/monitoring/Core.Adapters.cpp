/*
 * Turns cumulative 32-bit readings into byte deltas for one traffic source, and runs the device
 * that supplies them when the source is remote. SetActive makes, configures and starts the device;
 * UpdateFromDevice reads it and passes the reading to Update, which feeds the amounts and
 * histories. SyncDeviceName then carries a changed configuration text back into the name and its
 * database row. The factory must be set before a remote item is activated: without a device the
 * item stays active and reports an error.
 */
#include "Core.Adapters.h"

#include "Core.DB.h"
#include "Core.Lang.h"

namespace {

constexpr uint32_t kHalfRange = 2147483647;  // 2^31 - 1

TDeviceFactory& DeviceFactory() {
  static TDeviceFactory factory;
  return factory;
}

// One direction of one sample; returns the delta that counted (0 when the reading did not count).
uint64_t CountDirection(uint32_t octets, uint32_t packets, uint32_t& lastOctets, uint32_t& lastPackets) {
  // The last reading is 0 at first and after Reset, so the next sample only sets the base: a first
  // reading of 5000 counts nothing, then 5600 counts 600.
  const bool counts = lastOctets != 0 && octets != 0 && packets >= lastPackets;
  const uint64_t delta = counts ? CounterDelta(lastOctets, octets) : 0;
  lastOctets = octets;
  lastPackets = packets;
  return delta;
}

}  // namespace

void SetDeviceFactory(TDeviceFactory factory) { DeviceFactory() = std::move(factory); }

uint32_t CounterDelta(uint32_t oldValue, uint32_t newValue) {
  if (newValue > oldValue) return newValue - oldValue;
  // Unsigned subtraction gives the distance across the wrap: from 4294967000 to 200 it is 496. A
  // fall from 5000 to 200 is no wrap and gives 0.
  if (newValue < oldValue && newValue < kHalfRange && oldValue > kHalfRange) return newValue - oldValue;  // mod 2^32
  return 0;
}

TAdapterItem::~TAdapterItem() = default;

bool TAdapterItem::IsRemote() const {
  return Kind == TAdapterKind::akSNMP || Kind == TAdapterKind::akUPnP || Kind == TAdapterKind::akApplications;
}

void TAdapterItem::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  if (!IsRemote()) return;
  if (!value) {
    FDevice.reset();
    return;
  }
  if (const auto& factory = DeviceFactory()) FDevice = factory(Kind);
  if (!FDevice) return;
  FDevice->SetConfig(Name);
  FDevice->StartPolling();
}

std::string TAdapterItem::GetCaption() const {
  return Kind == TAdapterKind::akApplications ? Language().Translate("Applications") : Description;
}

bool TAdapterItem::IsError() const {
  if (!IsRemote()) return false;
  return FDevice ? FDevice->IsError() : FActive;
}

void TAdapterItem::GetHistories(TSpeedHistory& inData, TSpeedHistory& outData) const {
  inData = InHistory;
  outData = OutHistory;
}

void TAdapterItem::Update(uint32_t inOctets, uint32_t outOctets, uint32_t inPackets, uint32_t outPackets) {
  const uint64_t in = CountDirection(inOctets, inPackets, LastInOctets, LastInPackets);
  PendingIn += static_cast<int64_t>(in);
  SessionIn += static_cast<int64_t>(in);
  InHistory.Push(in);
  const uint64_t out = CountDirection(outOctets, outPackets, LastOutOctets, LastOutPackets);
  PendingOut += static_cast<int64_t>(out);
  SessionOut += static_cast<int64_t>(out);
  OutHistory.Push(out);
}

void TAdapterItem::Update(const TAdapterCounters& counters) {
  Update(counters.InOctets, counters.OutOctets, counters.InPackets, counters.OutPackets);
}

void TAdapterItem::SkipSample() {
  InHistory.Push(0);
  OutHistory.Push(0);
}

void TAdapterItem::UpdateFromDevice() {
  // Without a device the all-zero reading counts nothing but still pushes one sample, so the
  // histories keep moving one slot per update.
  Update(FDevice ? FDevice->GetCounters() : TAdapterCounters{});
  SyncDeviceName();
}

void TAdapterItem::SyncDeviceName() {
  if (!FDevice) return;
  std::string config = FDevice->GetConfig();
  if (config == Name) return;
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "UPDATE ADAPTER SET NAME = :NEW WHERE NAME = :OLD");
  db.BindTextByName("OLD", Name);
  db.BindTextByName("NEW", config);
  db.ExecPrepared();
  statement.Close();
  Name = std::move(config);
}

void TAdapterItem::SetPending(int64_t in, int64_t out) {
  PendingIn = in;
  PendingOut = out;
}

void TAdapterItem::ClearPending() { SetPending(0, 0); }

void TAdapterItem::Reset() {
  PendingIn = PendingOut = SessionIn = SessionOut = 0;
  LastInOctets = LastOutOctets = LastInPackets = LastOutPackets = 0;
  InHistory.Clear();
  OutHistory.Clear();
  if (FActive && FDevice) FDevice->ResetCounters();
}
