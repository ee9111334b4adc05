/*
 * Keeps the traffic of each process by connection and parses the user's address ranges. Update
 * turns cumulative totals into growth, which goes both to the pending bytes, for storage, and to
 * the meters, for rates. Once pending bytes are stored, a sweep takes them off and drops idle
 * connections and then empty processes. The tracker's mutex guards the dictionary and everything
 * below it; the ranges have a mutex of their own.
 */
#include "Core.ProcessTrack.h"

#include <chrono>
#include <algorithm>
#include <charconv>


uint64_t TrackTickCount() {
  using namespace std::chrono;
  // A steady clock keeps idle times right when the system time is changed.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TConnectionItem::TConnectionItem(std::unique_ptr<TConnectionPlatformData> platformData,
                                 const TConnectionEndpoints& endpoints)
    : PlatformData(std::move(platformData)), Endpoints(endpoints) {}

// Each direction is handled separately. After a first call with 1000, a call with 1500 books 500,
// one with 200 books nothing but becomes the base, and one with 260 books 60.
void TConnectionItem::Update(int64_t rawIn, int64_t rawOut, uint64_t now) {
  if (LastActivity != 0 && rawIn > LastRawIn) {
    const int64_t delta = rawIn - LastRawIn;
    PendingIn += delta;
    InMeter.Add(static_cast<uint64_t>(delta));
  }
  LastRawIn = rawIn;
  if (LastActivity != 0 && rawOut > LastRawOut) {
    const int64_t delta = rawOut - LastRawOut;
    PendingOut += delta;
    OutMeter.Add(static_cast<uint64_t>(delta));
  }
  LastRawOut = rawOut;
  LastActivity = now;
}

bool TConnectionItem::HasNewTotals(int64_t rawIn, int64_t rawOut) const {
  return rawIn > LastRawIn || rawOut > LastRawOut;
}

// Leaves LastRawIn and LastRawOut alone, so the driver's next totals are still compared with its
// own previous ones. Amounts must not be negative: the cast to unsigned would make them huge.
void TConnectionItem::AddTraffic(int64_t in, int64_t out, uint64_t now) {
  PendingIn += in;
  InMeter.Add(static_cast<uint64_t>(in));
  PendingOut += out;
  OutMeter.Add(static_cast<uint64_t>(out));
  LastActivity = now;
}

void TConnectionItem::TakeSecond(int64_t& in, int64_t& out) {
  in = static_cast<int64_t>(InMeter.Shift());
  out = static_cast<int64_t>(OutMeter.Shift());
}

int64_t TConnectionItem::GetInRate(uint32_t meanSamples) const {
  return static_cast<int64_t>(InMeter.GetMean(meanSamples));
}

int64_t TConnectionItem::GetOutRate(uint32_t meanSamples) const {
  return static_cast<int64_t>(OutMeter.GetMean(meanSamples));
}

void TConnectionItem::ClearPending() {
  PendingIn = 0;
  PendingOut = 0;
}

// 59999 ms of silence is still live, 60000 is stale.
bool TConnectionItem::IsStale(uint64_t now) const { return LastActivity != 0 && now - LastActivity > 59999; }

void TProcessItem::GetRates(int64_t& inRate, int64_t& outRate, uint32_t meanSamples) const {
  inRate = 0;
  outRate = 0;
  for (const auto& [id, connection] : Connections) {
    inRate += connection->GetInRate(meanSamples);
    outRate += connection->GetOutRate(meanSamples);
  }
}

void TProcessItem::GetPendingTraffic(int64_t& in, int64_t& out) const {
  in = 0;
  out = 0;
  for (const auto& [id, connection] : Connections) {
    in += connection->PendingIn;
    out += connection->PendingOut;
  }
}

// The reference may be used only until Unlock. The mutex is not recursive, so a thread holding it
// must not call Clear, ResetCounters or SweepWritten.
TProcessDict& TProcessTrack::Lock() {
  FTrackLock.lock();
  return FDict;
}

void TProcessTrack::Unlock() { FTrackLock.unlock(); }

void TProcessTrack::Clear() {
  // Declared outside the locked block, so the items are destroyed after the mutex is released and
  // their platform objects do not call the library under it.
  TProcessDict gone;
  {
    const std::lock_guard lock(FTrackLock);
    gone.swap(FDict);
  }
}

// The last totals have to survive: with 5000 on record, a next total of 5200 books 200. Dropping
// them would book old traffic again.
void TProcessTrack::ResetCounters() {
  const std::lock_guard lock(FTrackLock);
  for (auto& [pid, process] : FDict)
    for (auto& [id, connection] : process->Connections) {
      connection->ClearPending();
      connection->InMeter = TSpeedMeter{};
      connection->OutMeter = TSpeedMeter{};
    }
}

void TProcessTrack::Sweep(uint64_t now) {
  for (auto process = FDict.begin(); process != FDict.end();) {
    auto& connections = process->second->Connections;
    for (auto connection = connections.begin(); connection != connections.end();) {
      connection->second->ClearPending();
      // erase returns the following element; advancing an erased iterator would be undefined.
      connection = connection->second->IsStale(now) ? connections.erase(connection) : std::next(connection);
    }
    process = connections.empty() ? FDict.erase(process) : std::next(process);
  }
}

// Suits a caller that released the lock while writing. Connections or processes that have gone
// since then are skipped.
void TProcessTrack::SweepWritten(const std::vector<TWrittenAmount>& written, uint64_t now) {
  const std::lock_guard lock(FTrackLock);
  for (const TWrittenAmount& amount : written) {
    const auto process = FDict.find(amount.PID);
    if (process == FDict.end()) continue;
    const auto connection = process->second->Connections.find(amount.Id);
    if (connection == process->second->Connections.end()) continue;
    // Written 100 of a pending 150 leaves 50 for the next write. The minimum stops the amount from
    // going below zero when the counters were reset in between.
    connection->second->PendingIn -= std::min(amount.In, connection->second->PendingIn);
    connection->second->PendingOut -= std::min(amount.Out, connection->second->PendingOut);
  }
  for (auto process = FDict.begin(); process != FDict.end();) {
    auto& connections = process->second->Connections;
    std::erase_if(connections, [now](const auto& entry) { return entry.second->IsStale(now); });
    process = connections.empty() ? FDict.erase(process) : std::next(process);
  }
}

namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

[[noreturn]] void Erroneous(std::string_view item) {
  throw ERangeError("Erroneus string: " + std::string(item));
}

// Takes the whole item as well, so the error shows what the user typed and not just one half of
// it.
TIPAddr ParseAddr(std::string_view text, std::string_view item) {
  TIPAddr addr;
  if (text.empty() || !StrToIPAddr(text, addr)) Erroneous(item);
  return addr;
}

TIPAddrPair ParseItem(std::string_view item) {
  if (const auto slash = item.find('/'); slash != std::string_view::npos) {
    const TIPAddr addr = ParseAddr(Trim(item.substr(0, slash)), item);
    const std::string_view prefixText = Trim(item.substr(slash + 1));
    int prefix = -1;
    const auto [end, error] = std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefix);
    const int maxPrefix = addr.Family == kIPv4Family ? 32 : 128;
    // from_chars stops at the first character it cannot use, so the end is compared too: "24x" is
    // rejected, and so is "-1", which parses but is negative.
    if (prefixText.empty() || error != std::errc{} || end != prefixText.data() + prefixText.size() || prefix < 0 ||
        prefix > maxPrefix)
      Erroneous(item);
    TIPAddrPair pair{addr, addr};
    const int bytes = addr.Family == kIPv4Family ? 4 : 16;
    // Clears every host bit in First and sets it in Last. For an IPv4 /20, bits 20 to 31 change: a
    // third byte of 0x35 becomes 0x30 and 0x3F, and the fourth becomes 0 and 255. A full-length
    // prefix skips the loop and leaves a single address.
    for (int bit = prefix; bit < bytes * 8; ++bit) {
      const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
      pair.First.Address[bit / 8] &= static_cast<uint8_t>(~mask);
      pair.Last.Address[bit / 8] |= mask;
    }
    if (!pair.IsValid()) Erroneous(item);
    return pair;
  }
  if (const auto dash = item.find('-'); dash != std::string_view::npos) {
    const TIPAddrPair pair{ParseAddr(Trim(item.substr(0, dash)), item), ParseAddr(Trim(item.substr(dash + 1)), item)};
    if (pair.First.Family != pair.Last.Family || !pair.IsValid()) Erroneous(item);
    return pair;
  }
  // A bare address ends here too; it has to be written with a prefix or as a range.
  Erroneous(item);
}

}  // namespace

// Builds a separate list and swaps it in only at the end, so a bad item leaves the current ranges
// untouched. Blank text gives an empty list, which removes all ranges.
void TCustomRanges::Parse(std::string_view text, bool checkOnly) {
  TIPAddrPairList ranges;
  text = Trim(text);
  if (!text.empty()) {
    size_t start = 0;
    while (true) {
      const size_t comma = text.find(',', start);
      // For the last item the count is huge and substr cuts it at the end of the text. A trailing
      // or doubled comma yields an empty item, which is an error.
      ranges.push_back(ParseItem(Trim(text.substr(start, comma - start))));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (checkOnly) return;
  const std::lock_guard lock(FRangeLock);
  FRanges = std::move(ranges);
}

bool TCustomRanges::Contains(const TIPAddr& addr) const {
  const std::lock_guard lock(FRangeLock);
  for (const auto& range : FRanges)
    if (IPAddrInRange(addr, range.First, range.Last)) return true;
  return false;
}

bool TCustomRanges::HasRanges() const {
  const std::lock_guard lock(FRangeLock);
  return !FRanges.empty();
}

// Returns a copy, so the caller can walk it without the lock.
TIPAddrPairList TCustomRanges::Ranges() const {
  const std::lock_guard lock(FRangeLock);
  return FRanges;
}

// Built on first use, which the language makes thread-safe.
TProcessTrack& ProcessTracker() {
  static TProcessTrack tracker;
  return tracker;
}

TCustomRanges& CustomRangeList() {
  static TCustomRanges ranges;
  return ranges;
}
