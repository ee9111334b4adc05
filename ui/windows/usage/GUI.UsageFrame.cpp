/*
 * Shows usage figures as a tree of rows above a chart of the same rows. A fill runs BeginUpdate,
 * then AddRow or AddData for the rows, then EndUpdate, which appends the Total row from the sums
 * gathered on the way. FItems owns the row items while the tree nodes hold plain pointers to them,
 * so nodes have to go before items. The model and the bar delegate ask the frame's virtual methods
 * how to order, colour and decorate a row. Opening a row fetches its children, and closing it
 * drops them again.
 */
#include "GUI.UsageFrame.h"

#include <QFont>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.CommonTree.h"
#include "GUI.CommonTreeModel.h"
#include "GUI.Histogram.h"
#include "GUI.UsageChart.h"

namespace {

QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }

// Compares instead of subtracting, since the difference of two unsigned volumes would wrap for a
// smaller first value.
template <typename T>
int Compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Today plus one calendar year: later than every real period.
TDateTime TotalRowDate() {
  const TDateParts today = DecodeDate(Now());
  // 29 February does not exist in the year after a leap year, so the 28th stands in for it: 29
  // February 2024 gives 28 February 2025.
  const int day = today.Month == 2 && today.Day == 29 ? 28 : today.Day;
  return EncodeDate(today.Year + 1, today.Month, day);
}

}  // namespace

// Texts, fonts and colours of the usage rows, with the Total row kept last in either order.
class TUsageTreeModel final : public TCommonTreeModel {
public:
  explicit TUsageTreeModel(TfmUsageFrame& frame) : TCommonTreeModel(&frame), FFrame(frame) {
    OnCompareNodes = [this](const TTreeNode& a, const TTreeNode& b, int column) {
      const auto* x = TfmUsageFrame::ItemOf(a);
      const auto* y = TfmUsageFrame::ItemOf(b);
      if (x == nullptr || y == nullptr) return 0;
      // The sign turns with the sort order: the Total row ranks above all others when ascending
      // and below all others when descending. Two ordinary rows go to the frame's own comparison.
      const int last = FOrder == Qt::AscendingOrder ? 1 : -1;
      if (x->IsSummary != y->IsSummary) return x->IsSummary ? last : -last;
      return FFrame.CompareNodes(*x, *y, column);
    };
  }

  [[nodiscard]] QString Text(const TTreeNode& node, int column, TTextKind kind) const override {
    const auto* item = TfmUsageFrame::ItemOf(node);
    if (item == nullptr) return {};
    if (column == 0) return QString::fromStdString(item->Data->Text);
    uint64_t value = 0;
    switch (column) {
      case 1: value = item->Item.DataIn; break;
      case 2: value = item->Item.DataOut; break;
      case 3: value = item->Item.GetTotal(); break;
      default: return {};
    }
    // Raw text is the bare number of bytes, without unit or rounding; other kinds get the
    // formatted volume.
    if (kind == TTextKind::tkRaw) return QString::number(value);
    return QString::fromStdString(Formatter().FormatVolume("", value, 0));
  }

  // Each role is answered here only when the frame has something to say about the row; everything
  // else falls through to the base model.
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
    const TTreeNode* node = NodeOf(index);
    const auto* item = node != nullptr ? TfmUsageFrame::ItemOf(*node) : nullptr;
    if (item != nullptr && role == Qt::FontRole && item->IsSummary) {
      QFont font;
      font.setBold(true);
      return font;
    }
    if (item != nullptr && role == Qt::DecorationRole && index.column() == 0) {
      const QPixmap icon = FFrame.RowIcon(*item);
      // A null icon is not returned, so the base model still answers for rows without one.
      if (!icon.isNull()) return icon;
    }
    if (item != nullptr && role == Qt::ForegroundRole) {
      uint32_t color = 0;
      if (FFrame.GetRowColor(*item->Data, color)) return ToQColor(color);
    }
    if (role == Qt::TextAlignmentRole && index.column() > 0)
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return TCommonTreeModel::data(index, role);
  }

  // A row that can open claims children before it has them, since Expand adds them only once the
  // view opens it. Without this the view would offer nothing to open.
  [[nodiscard]] bool hasChildren(const QModelIndex& parent) const override {
    const TTreeNode* node = NodeOf(parent);
    const auto* item = node != nullptr ? TfmUsageFrame::ItemOf(*node) : nullptr;
    if (item != nullptr && item->CanOpen && node->Children.empty()) return true;
    return TCommonTreeModel::hasChildren(parent);
  }

  void sort(int column, Qt::SortOrder order) override {
    // Stored before the base class sorts, because the comparison reads FOrder to place the Total
    // row.
    FOrder = order;
    TCommonTreeModel::sort(column, order);
  }

private:
  TfmUsageFrame& FFrame;
  Qt::SortOrder FOrder = Qt::AscendingOrder;
};

namespace {

// Received and sent cells get a bar of their share of the Total row.
class TUsageBarDelegate final : public QStyledItemDelegate {
public:
  TUsageBarDelegate(TfmUsageFrame& frame, TCommonTreeModel& model)
      : QStyledItemDelegate(&frame), FFrame(frame), FModel(model) {}

  // The bar is drawn first and the standard painting follows, so the text lies on top of it. The
  // Total row gets no bar, as it would be measured against itself.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int column = index.column();
    const TTreeNode* node = FModel.NodeOf(index);
    const auto* item = node != nullptr ? TfmUsageFrame::ItemOf(*node) : nullptr;
    const TfmUsageFrame::TTreeUsageItem* total = TotalRow();
    if ((column == 1 || column == 2) && item != nullptr && total != nullptr && !item->IsSummary &&
        FFrame.ShowBar(*item->Data)) {
      const bool isIn = column == 1;
      DrawCellBar(*painter, option.rect, isIn ? Settings().RecvColor : Settings().SendColor,
                  isIn ? item->Item.DataIn : item->Item.DataOut, isIn ? total->Item.DataIn : total->Item.DataOut,
                  Settings().DarkMode);
    }
    QStyledItemDelegate::paint(painter, option, index);
  }

private:
  // Only the first and last top-level rows are looked at, which keeps the cost per painted cell
  // the same for a long list. While a fill is still running there is no Total row, and no bars are
  // drawn.
  [[nodiscard]] const TfmUsageFrame::TTreeUsageItem* TotalRow() const {
    const auto& rows = FModel.Root().Children;
    if (rows.empty()) return nullptr;
    for (const auto* node : {rows.front().get(), rows.back().get()}) {
      const auto* item = TfmUsageFrame::ItemOf(*node);
      if (item != nullptr && item->IsSummary) return item;
    }
    return nullptr;
  }

  TfmUsageFrame& FFrame;
  TCommonTreeModel& FModel;
};

}  // namespace

// The bottom panel has to exist before the chart, which takes it as parent, so the order of the
// member declarations matters here.
TfmUsageFrame::TfmUsageFrame(QWidget* parent)
    : QWidget(parent),
      stUsage(new TCommonTree(this)),
      FModel(new TUsageTreeModel(*this)),
      FSplitter(new QSplitter(Qt::Vertical, this)),
      FBottomPanel(new QWidget(this)),
      FChart(new TUsageChart(FBottomPanel)),
      pmUsage(new QMenu(this)) {
  setObjectName(QStringLiteral("fmUsageFrame"));
  stUsage->setObjectName(QStringLiteral("stUsage"));
  FBottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  FBottomPanel->setMinimumSize(125, 62);
  auto* chartLayout = new QVBoxLayout(FBottomPanel);
  chartLayout->setContentsMargins(0, 0, 0, 0);
  chartLayout->addWidget(FChart);
  FSplitter->addWidget(stUsage);
  FSplitter->addWidget(FBottomPanel);
  FSplitter->setStretchFactor(0, 3);
  FSplitter->setStretchFactor(1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(FSplitter);
  FChart->OnFormatValue = [](std::string& text, uint64_t value) { text = Formatter().FormatVolume("", value, 0); };
  connect(stUsage, &QTreeView::expanded, this, [this](const QModelIndex& index) { Guarded([&] { Expand(index); }); });
  connect(stUsage, &QTreeView::collapsed, this, [this](const QModelIndex& index) { Guarded([&] { Collapse(index); }); });
}

TfmUsageFrame::~TfmUsageFrame() = default;

// The cast is unchecked: it relies on AddNode being the place where nodes get their object, which
// is a TTreeUsageItem.
TfmUsageFrame::TTreeUsageItem* TfmUsageFrame::ItemOf(const TTreeNode& node) {
  return static_cast<TTreeUsageItem*>(TCommonTreeModel::GetNodeObject(node));
}

// Kept apart from the constructor because CanExpand is virtual and a descendant's version is not
// reached while this base is being constructed. Only the address of data is stored, so it must
// outlive the frame. Call this before the first fill.
void TfmUsageFrame::Initialize(const std::string& title, std::function<TUsageFilter()> onGetFilter,
                               TUsageReportData& data) {
  FOnGetFilter = std::move(onGetFilter);
  FData = &data;
  FModel->SetColumns({QString::fromStdString(title), Tr("Received"), Tr("Sent"), Tr("Total")});
  stUsage->setModel(FModel);
  stUsage->SetPopupMenu(pmUsage);
  // The two values differ only in the bit 0x40, which is set for frames whose rows can open.
  stUsage->Setup(CanExpand() ? 0x67 : 0x27);
  stUsage->setItemDelegate(new TUsageBarDelegate(*this, *FModel));
  // Moves Sent in front of Received on screen only. Column numbers stay logical, so column 1 is
  // still DataIn in the model, the delegate and CompareNodes.
  if (Settings().DisplayOrder == 1) stUsage->header()->moveSection(2, 1);
}

// The nodes are cleared before FItems, since they point into it; the other way round they would
// dangle for a moment. Sums and chart start from nothing as well.
void TfmUsageFrame::BeginUpdate() {
  FTotalIn = 0;
  FTotalOut = 0;
  FChart->Clear();
  FModel->BeginUpdate();
  FModel->Clear();
  FItems.clear();
  FIsUpdating = true;
}

void TfmUsageFrame::AddRow(const std::string& caption, const std::string& chartLabel, const TUsageItem& item) {
  // A row without traffic appears neither in the list nor in the chart.
  if (item.GetTotal() == 0) return;
  AddData(std::make_unique<TTableData>(caption), chartLabel, item);
}

// A row that IncludeInTotals rejects is still listed and charted; it is only left out of the sums
// for the Total row.
void TfmUsageFrame::AddData(std::unique_ptr<TTableData> data, const std::string& chartLabel, const TUsageItem& item) {
  if (item.GetTotal() == 0) return;
  if (IncludeInTotals(*data)) {
    FTotalIn += item.DataIn;
    FTotalOut += item.DataOut;
  }
  // The label is copied before data is moved into the item on the next line; afterwards data is
  // null.
  const std::string label = chartLabel.empty() ? data->Text : chartLabel;
  AddNode(nullptr, NewItem(std::move(data), item, CanExpand()));
  FChart->AddPoint(label, item.DataIn, item.DataOut);
}

void TfmUsageFrame::EndUpdate() {
  // Only a call that follows BeginUpdate has an effect, so a second one cannot add a second Total
  // row.
  if (!FIsUpdating) return;
  TUsageItem total;
  total.Start = total.Finish = TotalRowDate();
  total.DataIn = FTotalIn;
  total.DataOut = FTotalOut;
  auto summary = NewItem(std::make_unique<TTableData>(Language().Translate("Total")), total, false);
  // This mark is what the sort, the bold font and the delegate's search for the total go by.
  summary->IsSummary = true;
  AddNode(nullptr, std::move(summary));
  FModel->EndUpdate();
  FChart->update();
  FIsUpdating = false;
}

void TfmUsageFrame::SetChartVisible(bool visible) { FBottomPanel->setVisible(visible); }

// Sums the top-level rows again without a refill, for when the answer of IncludeInTotals has
// changed. Opened children are not visited, as their traffic is already part of their parent row.
void TfmUsageFrame::UpdateSummary() {
  uint64_t in = 0;
  uint64_t out = 0;
  TTreeUsageItem* summary = nullptr;
  for (const auto& node : FModel->Root().Children) {
    TTreeUsageItem* item = ItemOf(*node);
    if (item == nullptr) continue;
    if (item->IsSummary) {
      summary = item;
    } else if (IncludeInTotals(*item->Data)) {
      in += item->Item.DataIn;
      out += item->Item.DataOut;
    }
  }
  if (summary == nullptr) return;
  summary->Item.DataIn = in;
  summary->Item.DataOut = out;
  // The item was changed directly and the model sent no signal, so the view must be told to
  // repaint. This also redraws the bars, whose share depends on the total.
  stUsage->viewport()->update();
}

bool TfmUsageFrame::IncludeInTotals(const TTableData&) const { return true; }

// The caption column and unknown columns compare as equal here; a descendant with a meaningful
// order for captions has to supply it.
int TfmUsageFrame::CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const {
  switch (column) {
    case 1: return Compare(a.Item.DataIn, b.Item.DataIn);
    case 2: return Compare(a.Item.DataOut, b.Item.DataOut);
    case 3: return Compare(a.Item.GetTotal(), b.Item.GetTotal());
    default: return 0;
  }
}

// Returning false leaves color untouched, and the model then falls back to its usual colour.
bool TfmUsageFrame::GetRowColor(const TTableData&, uint32_t&) const { return false; }
bool TfmUsageFrame::ShowBar(const TTableData&) const { return true; }
bool TfmUsageFrame::CanExpand() const { return false; }
QPixmap TfmUsageFrame::RowIcon(const TTreeUsageItem&) const { return {}; }
// By default neither method adds anything, so Expand creates no children.
void TfmUsageFrame::GetDailyItems(const TTreeUsageItem&, std::vector<std::unique_ptr<TTreeUsageItem>>&) {}
void TfmUsageFrame::GetHourlyItems(const TTreeUsageItem&, std::vector<std::unique_ptr<TTreeUsageItem>>&) {}

std::unique_ptr<TfmUsageFrame::TTreeUsageItem> TfmUsageFrame::NewItem(std::unique_ptr<TTableData> data,
                                                                      const TUsageItem& item, bool canOpen) {
  auto result = std::make_unique<TTreeUsageItem>();
  result->Data = std::move(data);
  result->Item = item;
  result->CanOpen = canOpen;
  return result;
}

// The node gets the raw pointer before ownership moves into FItems. The item itself stays at its
// address, even when the vector grows, so the pointer remains valid until the next BeginUpdate.
TTreeNode* TfmUsageFrame::AddNode(TTreeNode* parent, std::unique_ptr<TTreeUsageItem> item) {
  TTreeNode* node = FModel->AddNode(parent, {}, item.get());
  FItems.push_back(std::move(item));
  return node;
}

TfmUsageFrame::TTreeUsageItem* TfmUsageFrame::FirstSelected() const {
  // A view has no selection model before Initialize gives it a model, hence the test.
  const QModelIndexList rows = stUsage->selectionModel() != nullptr ? stUsage->selectionModel()->selectedRows() : QModelIndexList{};
  if (rows.isEmpty()) return nullptr;
  const TTreeNode* node = FModel->NodeOf(rows.constFirst());
  return node != nullptr ? ItemOf(*node) : nullptr;
}

// Goes depth first, a parent before its children. The node passed in is not visited itself.
void TfmUsageFrame::ForEachChild(TTreeNode& node, const std::function<void(TTreeUsageItem&)>& visit) {
  for (const auto& child : node.Children) {
    if (TTreeUsageItem* item = ItemOf(*child)) visit(*item);
    ForEachChild(*child, visit);
  }
}

void TfmUsageFrame::Expand(const QModelIndex& index) {
  TTreeNode* node = FModel->NodeOf(index);
  TTreeUsageItem* item = node != nullptr ? ItemOf(*node) : nullptr;
  // A row that already has children is left alone, otherwise opening it would add them twice.
  if (item == nullptr || !item->CanOpen || !node->Children.empty()) return;
  std::vector<std::unique_ptr<TTreeUsageItem>> list;
  // The row's own range picks the next level: 3 to 5 May opens into days, while 3 May to 3 May
  // opens into hours.
  const bool isOneDay = DateOf(item->Item.RangeLo) == DateOf(item->Item.RangeHi);
  if (isOneDay)
    GetHourlyItems(*item, list);
  else
    GetDailyItems(*item, list);
  for (auto& child : list) {
    // Days can be opened once more into hours; hours are the last level.
    child->CanOpen = !isOneDay;
    AddNode(node, std::move(child));
  }
}

// Removes only the nodes. Their items stay in FItems until the next BeginUpdate.
void TfmUsageFrame::Collapse(const QModelIndex& index) {
  // Opening again reads the database again, so new traffic shows.
  if (TTreeNode* node = FModel->NodeOf(index)) FModel->RemoveChildren(*node);
}
