#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "Core.Common.h"
#include "GUI.UptimeLog.h"

class QAction;
class QCheckBox;
class QMenu;
class QTimer;
class TCommonTree;
class TCommonTreeModel;
class TSQLiteDBEx;
class TUptime;
class TUptimeMonitor;

// The connection monitor's window: its switch, the status panel and one row per recorded day.
// Refreshes whenever the monitor reports a write. Main thread only; frees itself when closed.
class TfmUptime final : public QWidget {
  Q_OBJECT

public:
  TfmUptime(TUptime& uptime, TSQLiteDBEx& db, QWidget* parent = nullptr);
  ~TfmUptime() override;

  void RefreshList();
  [[nodiscard]] const std::vector<TUptimeItem>& Items() const { return FItems; }
  [[nodiscard]] TCommonTree& List() const { return *stUptime; }
  [[nodiscard]] QWidget& StatusPanel() const { return *pbStatus; }
  [[nodiscard]] QCheckBox& EnableSwitch() const { return *cbEnableUptime; }
  [[nodiscard]] QAction* ClearLogAction() const { return acClearLog; }
  [[nodiscard]] QAction* ExportPingAction() const { return acExportPingData; }
  [[nodiscard]] QAction* ExportDowntimeAction() const { return acExportDowntimeData; }
  // Writes the hourly pings or the outages to a file in the report format of its extension.
  void ExportTo(const std::string& fileName, bool pingTable) const;

private:
  void UpdateActions();
  void ShowDetails(const TUptimeItem& item);
  void ExportData(bool pingTable);
  void PaintStatus(QWidget& panel);

  TUptime& FUptime;
  TSQLiteDBEx& FDB;
  TUptimeLog FLog;
  TNotifyList<TUptimeMonitor>::TToken FListener = 0;
  std::vector<TUptimeItem> FItems;  // newest day first
  QCheckBox* cbEnableUptime;
  QWidget* pbStatus;
  TCommonTree* stUptime;
  TCommonTreeModel* FModel;
  QTimer* tmTimer;
  QMenu* pmUptime;
  QAction* acDetails;
  QAction* acClearLog;
  QAction* acExportPingData;
  QAction* acExportDowntimeData;
};
