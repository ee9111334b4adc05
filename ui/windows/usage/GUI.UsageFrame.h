#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPixmap>
#include <QWidget>

#include "Core.Common.h"
#include "GUI.UsageReportData.h"

class QMenu;
class QSplitter;
class TCommonTree;
class TTreeNode;
class TUsageChart;
class TUsageTreeModel;

// The caption object of a usage row.
class TTableData {
public:
  explicit TTableData(std::string text) : Text(std::move(text)) {}
  virtual ~TTableData() = default;
  std::string Text;
};

// A usage list over a bar chart: one top-level row per period, application or computer, the bold
// Total row last, cell bars against the total, and rows that open on demand into days and hours.
// The owner fills the top-level rows between BeginUpdate and EndUpdate. Main thread only.
class TfmUsageFrame : public QWidget {
  Q_OBJECT

public:
  struct TTreeUsageItem {
    std::unique_ptr<TTableData> Data;
    bool IsSummary = false;
    TUsageItem Item;
    bool CanOpen = false;
  };

  explicit TfmUsageFrame(QWidget* parent = nullptr);
  ~TfmUsageFrame() override;

  void Initialize(const std::string& title, std::function<TUsageFilter()> onGetFilter, TUsageReportData& data);
  void BeginUpdate();
  void AddRow(const std::string& caption, const std::string& chartLabel, const TUsageItem& item);
  // Takes data in every case.
  void AddData(std::unique_ptr<TTableData> data, const std::string& chartLabel, const TUsageItem& item);
  virtual void EndUpdate();
  void SetChartVisible(bool visible);
  // The Total row from the rows now included.
  void UpdateSummary();

  [[nodiscard]] TCommonTree& List() const { return *stUsage; }
  [[nodiscard]] TUsageChart& Chart() const { return *FChart; }
  [[nodiscard]] QWidget& BottomPanel() const { return *FBottomPanel; }
  [[nodiscard]] static TTreeUsageItem* ItemOf(const TTreeNode& node);
  [[nodiscard]] uint64_t TotalIn() const { return FTotalIn; }
  [[nodiscard]] uint64_t TotalOut() const { return FTotalOut; }

  // Row rules the descendants change.
  [[nodiscard]] virtual bool IncludeInTotals(const TTableData& data) const;
  [[nodiscard]] virtual int CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const;
  [[nodiscard]] virtual bool GetRowColor(const TTableData& data, uint32_t& color) const;
  [[nodiscard]] virtual bool ShowBar(const TTableData& data) const;
  [[nodiscard]] virtual bool CanExpand() const;
  // The icon of a row's caption; none by default.
  [[nodiscard]] virtual QPixmap RowIcon(const TTreeUsageItem& item) const;

protected:
  virtual void GetDailyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list);
  virtual void GetHourlyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list);
  [[nodiscard]] TUsageFilter Filter() const { return FOnGetFilter ? FOnGetFilter() : TUsageFilter{}; }
  [[nodiscard]] TUsageReportData& Data() const { return *FData; }
  [[nodiscard]] QMenu& PopupMenu() const { return *pmUsage; }
  [[nodiscard]] TTreeUsageItem* FirstSelected() const;
  // Every node under node, with its item.
  void ForEachChild(TTreeNode& node, const std::function<void(TTreeUsageItem&)>& visit);
  static std::unique_ptr<TTreeUsageItem> NewItem(std::unique_ptr<TTableData> data, const TUsageItem& item, bool canOpen);

  TCommonTree* stUsage;

private:
  void Expand(const QModelIndex& index);
  void Collapse(const QModelIndex& index);
  TTreeNode* AddNode(TTreeNode* parent, std::unique_ptr<TTreeUsageItem> item);

  TUsageTreeModel* FModel;
  QSplitter* FSplitter;
  QWidget* FBottomPanel;
  TUsageChart* FChart;
  QMenu* pmUsage;
  std::function<TUsageFilter()> FOnGetFilter;
  TUsageReportData* FData = nullptr;
  std::vector<std::unique_ptr<TTreeUsageItem>> FItems;  // every node's item, until the next fill
  uint64_t FTotalIn = 0;
  uint64_t FTotalOut = 0;
  bool FIsUpdating = false;

  friend class TUsageTreeModel;
};
