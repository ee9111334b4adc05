/*
 * Prepares the connection table for the window: which rows it lists, their rates, flags and cell
 * texts. Refresh renews the table and drops the rates worked out for it; GetRates then looks up
 * each row's rates at most once until the next refresh. Flag indexes are kept by address across
 * refreshes.
 */
#include "GUI.NetStatRows.h"

#include <cstdio>

#include <xxhash.h>

#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.ProcessTrack.h"
#include "GUI.GeoLocationCache.h"

namespace {

// Bits of the TCP states the window lists: LISTENING and ESTABLISHED.
constexpr uint16_t kListedStates = (1u << tsListening) | (1u << tsEstablished);
constexpr uint64_t kMinShownRate = 1024;

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// Turns the table's protocol value into the IP protocol number that tracked connections carry: 17
// for UDP, 6 for anything else.
uint8_t TrackerProtocol(uint8_t protocol) { return protocol == kProtocolUDP ? 17 : 6; }

}  // namespace

TNetStatRows::TNetStatRows(std::unique_ptr<TNetStat> table, TProcessTrack& track)
    : FTable(std::move(table)), FTrack(track) {
  FTable->SortMode = 1;
  FTable->HideUnnamed = true;
  FTable->StateMask = kListedStates;
}

bool TNetStatRows::Refresh() {
  const bool isChanged = FTable->Refresh();
  // Row numbers may now mean other connections, so every rate counts as unknown; old values left
  // in FRates are not read until GetRates overwrites them.
  FHasRate.assign(FTable->Count(), false);
  FRates.resize(FTable->Count());
  return isChanged;
}

// A row past the end gives zero rates. A connection the tracker does not know also gives zeros,
// and these are remembered too, so the search is not repeated before the next refresh.
TRatePair TNetStatRows::GetRates(size_t row, uint32_t meanSamples) {
  if (row >= FHasRate.size()) return {};
  if (FHasRate[row]) return FRates[row];
  const TNetStatItem& item = Row(row);
  TRatePair pair;
  {
    const TProcessTrackLock lock(FTrack);
    if (const auto process = lock.Dict().find(item.PID); process != lock.Dict().end()) {
      const uint8_t protocol = TrackerProtocol(item.Protocol);
      for (const auto& [id, connection] : process->second->Connections) {
        const TConnectionEndpoints& ends = connection->Endpoints;
        if (ends.LocalPort == item.LocalPort && ends.RemotePort == item.RemotePort && ends.Protocol == protocol &&
            ends.LocalAddr == item.LocalAddr && ends.RemoteAddr == item.RemoteAddr) {
          // Limited to 0 before the cast, as -1 would turn into 18446744073709551615.
          pair.InRate = static_cast<uint64_t>(std::max<int64_t>(connection->GetInRate(meanSamples), 0));
          pair.OutRate = static_cast<uint64_t>(std::max<int64_t>(connection->GetOutRate(meanSamples), 0));
          break;
        }
      }
    }
  }
  FRates[row] = pair;
  FHasRate[row] = true;
  return pair;
}

// Hashes only the bytes the family uses, 16 for IPv6 and otherwise 4, so leftovers behind an IPv4
// address cannot change the key.
uint64_t TNetStatRows::AddressKey(const TIPAddr& addr) {
  return XXH64(&addr.Address, addr.Family == kIPv6Family ? 16 : 4, 0);
}

int TNetStatRows::GetFlagIndex(const TNetStatItem& row, TGeoLocationCache& flags) {
  if (!IsPublicAddr(row.RemoteAddr)) return -1;
  const uint64_t key = AddressKey(row.RemoteAddr);
  if (const auto found = FFlagIndexes.find(key); found != FFlagIndexes.end()) return found->second;
  const int index = flags.GetImageIndex(row.RemoteAddr);
  FFlagIndexes.emplace(key, index);
  return index;
}

QString TNetStatRows::CellText(const TNetStatItem& row, int column, const TRatePair& rates, const TFormatter& formatter) {
  using namespace NetStatColumn;
  switch (column) {
    case kApplication: {
      if (!row.ProcessName.empty()) return QString::fromStdString(row.ProcessName);
      if (row.PID == 0) return Tr("System");
      char pid[16];
      // In hexadecimal: PID 4660 is shown as "Unknown (0x1234)", with the word translated.
      std::snprintf(pid, sizeof pid, "%X", row.PID);
      return Tr("Unknown") + QStringLiteral(" (0x") + QLatin1String(pid) + QLatin1Char(')');
    }
    case kProtocol: return row.Protocol == kProtocolTCP ? QStringLiteral("TCP") : QStringLiteral("UDP");
    case kLocal: return QString::fromStdString(row.GetLocalEndpoint());
    case kRemote: return QString::fromStdString(row.GetRemoteEndpoint());
    case kState: return QLatin1String(row.GetStateName());
    case kUpload: return QString::fromStdString(formatter.FormatSpeed("\u25B2", rates.OutRate, kMinShownRate));
    case kDownload: return QString::fromStdString(formatter.FormatSpeed("\u25BC", rates.InRate, kMinShownRate));
    default: return {};
  }
}
