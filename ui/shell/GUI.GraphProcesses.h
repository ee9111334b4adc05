#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GUI.CommonTree.h"

class TProcessIconCache;
class TProcessTrack;
struct TSettings;

struct TProcessRateItem {
  int64_t InRate = 0;   // bytes per second
  int64_t OutRate = 0;
  std::string Path;
  std::string Description;
  uint32_t PID = 0;
};

// The applications that move data now, busiest (received + sent) first.
class TProcessRateList final {
public:
  // Copies the rates out of the tracker under its lock: excluded applications are left out and the
  // list ends at the first one without traffic.
  void Refresh(TProcessTrack& track, uint32_t meanSamples);
  [[nodiscard]] const std::vector<TProcessRateItem>& Items() const { return FItems; }

private:
  std::vector<TProcessRateItem> FItems;
};

// The graph window's list of applications with their rates and icons. Main thread only.
class TProcesses final : public TCommonTree {
  Q_OBJECT

public:
  explicit TProcesses(QWidget* parent);

  // The tracker's current rates; the selected applications stay selected.
  void RefreshProcesses(TProcessTrack& track);
  // Colours, font and the order of the rate columns.
  void ApplySettings(const TSettings& settings);
  [[nodiscard]] const TProcessRateList& Items() const { return FItems; }
  [[nodiscard]] TProcessIconCache& Icons() const { return *FIcons; }
  // The first selected application, or null.
  [[nodiscard]] const TProcessRateItem* SelectedItem() const;

private:
  TProcessRateList FItems;
  TProcessIconCache* FIcons;  // the model's
};
