/*
 * Supplies the day and hour rows under a period and passes the selected row's range to
 * OnProcessInfo. Opening a row queries Data() with the current filter, and AppendRows wraps each
 * result in a tree item of its own. When an update ends, the tree is sorted newest first and the
 * chart's points are reversed before the base class finishes.
 */
#include "GUI.GeneralUsageFrame.h"

#include <QAction>
#include <QMenu>

#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.CommonTree.h"
#include "GUI.UsageChart.h"

TfmGeneralUsageFrame::TfmGeneralUsageFrame(QWidget* parent)
    : TfmUsageFrame(parent), acProcessInfo(new QAction(QString::fromStdString(Language().Translate("Applications")), this)) {
  acProcessInfo->setObjectName(QStringLiteral("acProcessInfo"));
  PopupMenu().addAction(acProcessInfo);
  // The command's state is worked out each time the menu opens, so it follows the current
  // selection and track mode.
  connect(&PopupMenu(), &QMenu::aboutToShow, this, [this] { UpdateProcessInfo(); });
  connect(acProcessInfo, &QAction::triggered, this, [this] {
    Guarded([this] {
      const TTreeUsageItem* item = FirstSelected();
      // OnProcessInfo is tested because calling an empty std::function throws.
      if (item != nullptr && !item->IsSummary && OnProcessInfo) OnProcessInfo(item->Item.RangeLo, item->Item.RangeHi);
    });
  });
}

void TfmGeneralUsageFrame::UpdateProcessInfo() {
  const TTreeUsageItem* item = FirstSelected();
  const int selected = List().selectionModel() != nullptr ? static_cast<int>(List().selectionModel()->selectedRows().size()) : 0;
  acProcessInfo->setEnabled(selected == 1 && OnProcessInfo && item != nullptr && !item->IsSummary);
  acProcessInfo->setVisible(Settings().TrackMode == 1);
}

int TfmGeneralUsageFrame::CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const {
  if (column != 0) return TfmUsageFrame::CompareNodes(a, b, column);
  // Orders by start time rather than caption, so the order does not depend on how dates are
  // written.
  return a.Item.Start < b.Item.Start ? -1 : (b.Item.Start < a.Item.Start ? 1 : 0);
}

void TfmGeneralUsageFrame::EndUpdate() {
  // Sorting column 0 goes by the start time in CompareNodes, so descending puts the latest period
  // on top.
  List().sortByColumn(0, Qt::DescendingOrder);
  Chart().ReversePoints();
  TfmUsageFrame::EndUpdate();
}

namespace {

void AppendRows(const std::vector<TUsageRow>& rows, std::vector<std::unique_ptr<TfmUsageFrame::TTreeUsageItem>>& list) {
  for (const TUsageRow& row : rows) {
    auto item = std::make_unique<TfmUsageFrame::TTreeUsageItem>();
    item->Data = std::make_unique<TTableData>(row.Caption);
    item->Item = row.Item;
    list.push_back(std::move(item));
  }
}

}  // namespace

void TfmGeneralUsageFrame::GetDailyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) {
  AppendRows(Data().Days(Filter(), parent.Item.RangeLo, parent.Item.RangeHi), list);
}

void TfmGeneralUsageFrame::GetHourlyItems(const TTreeUsageItem& parent,
                                          std::vector<std::unique_ptr<TTreeUsageItem>>& list) {
  // The low end alone is enough here, as it names the day whose hours are read.
  AppendRows(Data().Hours(Filter(), parent.Item.RangeLo), list);
}
