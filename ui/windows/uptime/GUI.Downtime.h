#pragma once

#include <vector>

#include <QDialog>

#include "Core.DateTime.h"
#include "GUI.UptimeLog.h"

class TCommonTree;
class TCommonTreeModel;
class TSQLiteDBEx;
class TUsageChart;

// The details of one recorded day: the mean ping of each hour as a chart and the day's outages.
// Read once at creation.
class TfmDowntime final : public QDialog {
  Q_OBJECT

public:
  TfmDowntime(TSQLiteDBEx& db, TDateTime day, QWidget* parent = nullptr);

  [[nodiscard]] TUsageChart& Chart() const { return *FChart; }
  [[nodiscard]] TCommonTree& List() const { return *stDowntime; }
  [[nodiscard]] const std::vector<TDowntimeItem>& Items() const { return FItems; }

private:
  TDateTime FDay;
  std::vector<TDowntimeItem> FItems;  // in start order
  TUsageChart* FChart;
  TCommonTree* stDowntime;
  TCommonTreeModel* FModel;
};
