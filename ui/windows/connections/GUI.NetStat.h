#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QWidget>

#include "Core.GeoLocation.h"
#include "Core.ProcessTrack.h"
#include "GUI.NetStatRows.h"

class QAction;
class QLineEdit;
class QMenu;
class QTimer;
class TCommonTree;
class TDynamicImageList;
class TGeoLocationCache;
class TCommonTreeModel;
class TNetStatModel;

// What the window's row actions do; each one unset leaves its action without effect.
struct TNetStatHooks {
  std::function<std::unique_ptr<TDynamicImageList>(const QWidget* owner)> CreateIconCache;
  std::function<void(const std::string& path)> OpenFileLocation;
  std::function<void(const std::string& text)> SearchWeb;
  // Shows the (name, value) rows of a process, owned by the window.
  std::function<void(QWidget* owner, const std::vector<std::pair<QString, QString>>& rows)> ShowProperties;
};

// The connections window: the computer's TCP and UDP endpoints of named applications, refreshed once
// a second with their icons, flags and rates, the selection kept while its connection lives. Main
// thread only; frees itself when closed.
class TfmNetStat final : public QWidget {
  Q_OBJECT

public:
  // table: the connection table to show (CreateNetStat() in the program); flags: folders searched
  // for the country database.
  explicit TfmNetStat(std::unique_ptr<TNetStat> table = CreateNetStat(), TNetStatHooks hooks = DefaultHooks(),
                      const std::vector<std::filesystem::path>& flagFolders = TGeoLocator::DefaultFolders(),
                      TProcessTrack& track = ProcessTracker(), QWidget* parent = nullptr);
  ~TfmNetStat() override;

  void RefreshList();
  [[nodiscard]] TNetStatRows& Rows() { return FRows; }
  [[nodiscard]] TCommonTree& List() const { return *stNetStat; }
  [[nodiscard]] TCommonTreeModel& Model() const;
  [[nodiscard]] QLineEdit& FindEdit() const { return *edFind; }
  [[nodiscard]] QTimer& Timer() const { return *tmUpdate; }
  [[nodiscard]] QAction* OpenLocationAction() const { return acOpenLocation; }
  [[nodiscard]] QAction* SearchWebAction() const { return acSearchWeb; }
  [[nodiscard]] QAction* PropertiesAction() const { return acProperties; }
  // The rows selected now, first in list order.
  [[nodiscard]] std::vector<const TNetStatItem*> SelectedRows() const;
  // The properties shown for a row: "Process ID", "Application" and, when the program has one, "Description".
  [[nodiscard]] static std::vector<std::pair<QString, QString>> PropertiesOf(const TNetStatItem& row);

  // Opens folders in the file manager and shows properties in a small list.
  [[nodiscard]] static TNetStatHooks DefaultHooks();

private:
  void UpdateActions();

  TNetStatRows FRows;
  TNetStatHooks FHooks;
  std::unique_ptr<TDynamicImageList> FIconCache;
  std::unique_ptr<TGeoLocationCache> FFlagCache;
  QLineEdit* edFind;
  TCommonTree* stNetStat;
  TNetStatModel* FModel;
  QTimer* tmUpdate;
  QMenu* pmNetstat;
  QAction* acOpenLocation;
  QAction* acSearchWeb;
  QAction* acProperties;
};
