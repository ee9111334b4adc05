#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include "NetUtil.NetStat.h"

class TDynamicImageList;
class TFormatter;
class TGeoLocationCache;
class TProcessTrack;

struct TRatePair {
  uint64_t InRate = 0;   // bytes received per second
  uint64_t OutRate = 0;  // bytes sent per second
};

// Column positions of the connections list.
namespace NetStatColumn {
inline constexpr int kApplication = 0;
inline constexpr int kProtocol = 1;
inline constexpr int kLocal = 2;
inline constexpr int kRemote = 3;
inline constexpr int kState = 4;
inline constexpr int kUpload = 5;
inline constexpr int kDownload = 6;
inline constexpr int kCount = 7;
}  // namespace NetStatColumn

// The rows of the connections window and what it shows of them: the named applications' TCP
// listeners and established connections and every UDP socket, by application name; each row's rates
// from the process tracker, looked up once per refresh; each remote address's flag, looked up once
// for the window's life. Main thread only.
class TNetStatRows final {
public:
  TNetStatRows(std::unique_ptr<TNetStat> table, TProcessTrack& track);

  // A new table; the rates of the last one are forgotten. True when its rows differ from the last.
  bool Refresh();
  [[nodiscard]] const TNetStat& Table() const { return *FTable; }
  [[nodiscard]] size_t Count() const { return FTable->Count(); }
  [[nodiscard]] const TNetStatItem& Row(size_t row) const { return (*FTable)[row]; }

  // The tracker's current rates of the row's connection; zero when it does not know it.
  [[nodiscard]] TRatePair GetRates(size_t row, uint32_t meanSamples);
  // The flag of a public remote address, else -1.
  [[nodiscard]] int GetFlagIndex(const TNetStatItem& row, TGeoLocationCache& flags);
  // Addresses whose flag was asked for so far.
  [[nodiscard]] size_t FlagLookups() const { return FFlagIndexes.size(); }

  // Texts of the Application, Protocol, address, State and rate columns; rates under 1 KiB/s are empty.
  [[nodiscard]] static QString CellText(const TNetStatItem& row, int column, const TRatePair& rates,
                                        const TFormatter& formatter);
  // The key of an address for the flag memo: XXH64 of its 4 or 16 bytes in network order, seed 0.
  [[nodiscard]] static uint64_t AddressKey(const TIPAddr& addr);

private:
  std::unique_ptr<TNetStat> FTable;
  TProcessTrack& FTrack;
  std::vector<TRatePair> FRates;  // by row, valid where FHasRate is set
  std::vector<bool> FHasRate;
  std::unordered_map<uint64_t, int32_t> FFlagIndexes;
};
