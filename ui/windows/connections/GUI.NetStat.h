#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "Core.GeoLocation.h"
#include "Core.ProcessTrack.h"
#include "GUI.NetStatRows.h"
#include "GUI.ProcessActions.h"

class QAction;
class QLineEdit;
class QMenu;
class QTimer;
class TCommonTree;
class TGeoLocationCache;
class TCommonTreeModel;
class TNetStatModel;
class TProcessIconCache;

// The connections window: the computer's TCP and UDP endpoints of named applications, refreshed once
// a second with their icons, flags and rates, the selection kept while its connection lives. Main
// thread only; frees itself when closed.
class TfmNetStat final : public QWidget {
  Q_OBJECT

public:
  // table: the connection table to show (CreateNetStat() in the program); flags: folders searched
  // for the country database.
  explicit TfmNetStat(std::unique_ptr<TNetStat> table = CreateNetStat(),
                      const std::vector<std::filesystem::path>& flagFolders = TGeoLocator::DefaultFolders(),
                      TProcessTrack& track = ProcessTracker(), QWidget* parent = nullptr);
  ~TfmNetStat() override;

  void RefreshList();
  [[nodiscard]] TNetStatRows& Rows() { return FRows; }
  [[nodiscard]] TCommonTree& List() const { return *stNetStat; }
  [[nodiscard]] TCommonTreeModel& Model() const;
  [[nodiscard]] QLineEdit& FindEdit() const { return *edFind; }
  [[nodiscard]] QTimer& Timer() const { return *tmUpdate; }
  [[nodiscard]] QAction* OpenLocationAction() const { return FLookup->acOpenLocation; }
  [[nodiscard]] QAction* SearchWebAction() const { return FLookup->acSearchWeb; }
  [[nodiscard]] QAction* PropertiesAction() const { return FLookup->acProperties; }
  [[nodiscard]] TProcessIconCache& Icons() const { return *FIconCache; }
  // The rows selected now, first in list order.
  [[nodiscard]] std::vector<const TNetStatItem*> SelectedRows() const;
  // The properties shown for a row: "Process ID", "Application" and, when the program has one, "Description".
  [[nodiscard]] static TPropertyRows PropertiesOf(const TNetStatItem& row);

private:
  [[nodiscard]] std::optional<TLookupTarget> SelectedTarget() const;

  TNetStatRows FRows;
  std::unique_ptr<TProcessIconCache> FIconCache;
  std::unique_ptr<TGeoLocationCache> FFlagCache;
  QLineEdit* edFind;
  TCommonTree* stNetStat;
  TNetStatModel* FModel;
  QTimer* tmUpdate;
  QMenu* pmNetstat;
  TProcessActions* FLookup;
};
