/*
 * Shows the connection table as a searchable, sortable list and renews it on a one-second timer.
 * The tree's nodes hold plain pointers to the rows in FRows, and the model makes texts, icons and
 * colours from them on demand. RefreshList therefore notes the selection and each node's row
 * number first, renews the table, and then either points the old nodes at the new rows or rebuilds
 * them all. The context menu's actions work on the first selected row, through SelectedTarget.
 */
#include "GUI.NetStat.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Core.Formatter.h"
#include "Core.ImageList.h"
#include "Core.Lang.h"
#include "Core.ProcessTrack.Collector.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.CommonTree.h"
#include "GUI.GeoLocationCache.h"
#include "GUI.ProcessIcon.h"

namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// TColor holds red in its lowest byte and blue in its third: 0xFF8000 gives red 0, green 128, blue
// 255.
QColor ToQColor(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

}  // namespace

// The list's texts, icons and colours straight from the window's rows: nothing is copied per refresh.
class TNetStatModel final : public TCommonTreeModel {
public:
  TNetStatModel(TNetStatRows& rows, QObject* parent) : TCommonTreeModel(parent), FRows(rows) {}

  // Icons and Flags are not owned and may be null, in which case Decoration gives no image; the
  // window sets both before it hands the model to the tree.
  TDynamicImageList* Icons = nullptr;
  TGeoLocationCache* Flags = nullptr;

  // Does not check for null: callers test node.Object first, or pass nodes that RefreshList made,
  // which have a row.
  [[nodiscard]] static const TNetStatItem& RowOf(const TTreeNode& node) { return *static_cast<const TNetStatItem*>(node.Object); }

  // Every cell may show something new (the rates); the rows stay.
  void CellsChanged() {
    // An empty list has no first or last cell to name, so nothing is emitted for it.
    if (const int rows = rowCount(); rows > 0) emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
  }

  QString Text(const TTreeNode& node, int column, TTextKind) const override {
    if (node.Object == nullptr) return {};
    const TNetStatItem& row = RowOf(node);
    TRatePair rates;
    // Only the two rate columns ask for rates, because GetRates may have to lock the process
    // tracker and search its connections.
    if (column == NetStatColumn::kUpload || column == NetStatColumn::kDownload)
      rates = FRows.GetRates(RowNumber(row), Settings().Hidden.MeanSamples);
    return TNetStatRows::CellText(row, column, rates, Formatter());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const TTreeNode* node = NodeOf(index);
    if (node == nullptr || node->Object == nullptr) return TCommonTreeModel::data(index, role);
    const int column = index.column();
    if (role == Qt::DecorationRole) {
      // Qt calls data() while painting, and an exception must not pass through Qt's own code.
      try {
        return Decoration(RowOf(*node), column);
      } catch (const std::exception&) {
        return {};  // a program or flag without an image is drawn without one
      }
    }
    if (role == Qt::ForegroundRole) {
      if (column == NetStatColumn::kUpload) return ToQColor(Settings().SendColor);
      if (column == NetStatColumn::kDownload) return ToQColor(Settings().RecvColor);
      // An empty value leaves the other columns in the view's normal text colour.
      return {};
    }
    return TCommonTreeModel::data(index, role);
  }

private:
  [[nodiscard]] QVariant Decoration(const TNetStatItem& row, int column) const {
    if (column == NetStatColumn::kApplication && Icons != nullptr) {
      const QPixmap image = Icons->Image(Icons->GetImageIndex(row.ProcessPath));
      return image.isNull() ? QVariant() : QVariant(image);
    }
    if (column == NetStatColumn::kRemote && Flags != nullptr) {
      const int flag = FRows.GetFlagIndex(row, *Flags);
      return flag < 0 ? QVariant() : QVariant(Flags->Image(flag));
    }
    return {};
  }

  // The row's distance from the start of the table's array, so &items[5] gives 5. It holds only
  // for a row inside the current array, which is why RefreshList gives kept nodes new pointers.
  [[nodiscard]] size_t RowNumber(const TNetStatItem& row) const {
    return static_cast<size_t>(&row - FRows.Table().Items().data());
  }

  TNetStatRows& FRows;
};

TfmNetStat::TfmNetStat(std::unique_ptr<TNetStat> table,
                       const std::vector<std::filesystem::path>& flagFolders, TProcessTrack& track, QWidget* parent)
    : QWidget(parent, Qt::Window),
      FRows(std::move(table), track),
      edFind(new QLineEdit(this)),
      stNetStat(new TCommonTree(this)),
      FModel(new TNetStatModel(FRows, this)),
      tmUpdate(new QTimer(this)),
      pmNetstat(new QMenu(this)),
      FLookup(new TProcessActions(*this, [this] { return SelectedTarget(); })) {
  setObjectName(QStringLiteral("fmNetStat"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Tr("Netstat"));
  resize(956, 576);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(0);
  edFind->setObjectName(QStringLiteral("edFind"));
  edFind->setPlaceholderText(Tr("Find..."));
  layout->addWidget(edFind);
  layout->addSpacing(10);

  FIconCache = std::make_unique<TProcessIconCache>(stNetStat);
  FFlagCache = std::make_unique<TGeoLocationCache>(stNetStat, flagFolders);
  // The model borrows the caches; the window owns them, and the destructor deletes the model
  // before they go.
  FModel->Icons = FIconCache.get();
  FModel->Flags = FFlagCache.get();
  FModel->SetColumns({Tr("Application"), Tr("Protocol"), Tr("Local Address"), Tr("Remote Address"), Tr("State"),
                      Tr("Upload"), Tr("Download")});
  stNetStat->setObjectName(QStringLiteral("stNetStat"));
  stNetStat->setModel(FModel);
  stNetStat->setIconSize(FIconCache->ImageSize());
  FLookup->AddTo(*pmNetstat);
  stNetStat->SetPopupMenu(pmNetstat);
  stNetStat->Setup(55);
  stNetStat->header()->setMinimumHeight(29);
  // One width per column, in the order of the headings above; the loop runs to kCount, so a new
  // column needs an entry here too.
  const int widths[] = {220, 100, 150, 150, 120, 100, 100};
  for (int column = 0; column < NetStatColumn::kCount; ++column) stNetStat->setColumnWidth(column, widths[column]);
  layout->addWidget(stNetStat, 1);

  const TSettings& settings = Settings();
  if (settings.TrackMode != 1) {
    stNetStat->setColumnHidden(NetStatColumn::kUpload, true);
    stNetStat->setColumnHidden(NetStatColumn::kDownload, true);
  }
  // Shows Download before Upload. Only the place on screen changes: the column numbers used by the
  // model and by sorting stay the same.
  if (settings.DisplayOrder == 0) stNetStat->header()->moveSection(NetStatColumn::kDownload, NetStatColumn::kUpload);

  connect(edFind, &QLineEdit::textChanged, this, [this](const QString& text) { Guarded([&] { stNetStat->ApplyFilter(text); }); });
  connect(tmUpdate, &QTimer::timeout, this, [this] { Guarded([this] { RefreshList(); }); });
  // Connected after setModel, which gives the tree a new selection model; a connection to an
  // earlier one would hear nothing.
  connect(stNetStat->selectionModel(), &QItemSelectionModel::selectionChanged, FLookup, [this] { FLookup->Update(); });

  // Fills the list at once instead of leaving it empty until the timer's first tick.
  RefreshList();
  setFocusProxy(edFind);
  tmUpdate->start(1000);
}

TfmNetStat::~TfmNetStat() {
  // The list and its model draw from the rows and image lists, which go before the children would.
  delete stNetStat;
  // After the tree, so that the view is gone before the model it reads.
  delete FModel;
}

TCommonTreeModel& TfmNetStat::Model() const { return *FModel; }

void TfmNetStat::RefreshList() {
  // Only rows with a selected row's ports can be one, so the thousands of others are never hashed.
  const auto portsOf = [](const TNetStatItem& row) { return uint32_t{row.LocalPort} << 16 | row.RemotePort; };
  // The selection is kept as hash codes rather than pointers, which would still lead to the last
  // refresh's rows. The ports are packed into one number: local 443 and remote 50000 give 443 *
  // 65536 + 50000 = 29082448.
  std::unordered_set<uint32_t> selected;
  std::unordered_set<uint32_t> selectedPorts;
  for (const TNetStatItem* row : SelectedRows()) {
    selected.insert(row->GetHashCode());
    selectedPorts.insert(portsOf(*row));
  }
  const auto isSelected = [&](const TNetStatItem& row) {
    return selectedPorts.contains(portsOf(row)) && selected.contains(row.GetHashCode());
  };
  const int scroll = stNetStat->verticalScrollBar()->value();
  // Each node's row in the table; the last refresh's rows stay readable until the next one.
  const TNetStatItem* const lastRows = FRows.Table().Items().data();
  // Sorting can put the nodes in another order than the table: if the first node shows row 7,
  // rowOfNode[0] is 7.
  std::vector<size_t> rowOfNode;
  rowOfNode.reserve(FModel->Root().Children.size());
  for (const auto& node : FModel->Root().Children)
    rowOfNode.push_back(static_cast<size_t>(&TNetStatModel::RowOf(*node) - lastRows));

  const bool isChanged = FRows.Refresh();
  const auto& items = FRows.Table().Items();
  // The row numbers noted above are used again here, which relies on an unchanged table keeping
  // its order. A different count or a filter leads to the full rebuild below.
  if (!isChanged && rowOfNode.size() == items.size() && edFind->text().isEmpty() && FModel->FilterText().isEmpty()) {
    // The same rows: the nodes, the selection and the scroll position stay; only the rates are new.
    const auto& nodes = FModel->Root().Children;
    for (size_t i = 0; i < nodes.size(); ++i)
      TCommonTreeModel::SetNodeObject(*nodes[i], const_cast<TNetStatItem*>(&items[rowOfNode[i]]));
    FModel->CellsChanged();
    // With the same rows, only an order by rate can have changed, so other sort columns need no
    // new sort.
    if (const int section = stNetStat->header()->sortIndicatorSection();
        section == NetStatColumn::kUpload || section == NetStatColumn::kDownload)
      FModel->sort(section, stNetStat->header()->sortIndicatorOrder());
    FLookup->Update();
    return;
  }

  // No painting until the list is complete again, so the cleared list and the lost selection are
  // not seen.
  stNetStat->setUpdatesEnabled(false);
  FModel->BeginUpdate();
  FModel->Clear();
  for (const TNetStatItem& row : items) FModel->AddNode(nullptr, {}, const_cast<TNetStatItem*>(&row));
  // New rows pass the model's filter as they are added; it is applied anew only if it drifted from the box.
  if (FModel->FilterText() != edFind->text()) FModel->ApplyFilter(edFind->text());
  if (const int section = stNetStat->header()->sortIndicatorSection(); section >= 0 && section < NetStatColumn::kCount)
    FModel->sort(section, stNetStat->header()->sortIndicatorOrder());
  FModel->EndUpdate();

  // Contiguous runs become one range each: a handful of ranges, not one per row.
  QItemSelection selection;
  // Walks the nodes as now shown, sorted and filtered: selected rows 2, 3, 4 and 9 become the
  // ranges 2 to 4 and 9 to 9. The loop header has no step, since each branch moves i itself.
  if (!selected.empty()) {
    const auto& shown = FModel->Root().Shown;
    const int last = NetStatColumn::kCount - 1;
    for (size_t i = 0; i < shown.size();) {
      if (!isSelected(TNetStatModel::RowOf(*shown[i]))) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < shown.size() && isSelected(TNetStatModel::RowOf(*shown[end]))) ++end;
      selection.select(FModel->IndexOf(shown[i], 0), FModel->IndexOf(shown[end - 1], last));
      i = end;
    }
  }
  // With an empty selection this clears whatever was selected, as when the selected connections
  // have ended.
  stNetStat->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // NoUpdate moves the current row without touching the selection just restored.
  if (!selection.isEmpty())
    stNetStat->selectionModel()->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
  // Comes after setCurrentIndex, which can scroll the list to the current row.
  stNetStat->verticalScrollBar()->setValue(scroll);
  stNetStat->setUpdatesEnabled(true);
  FLookup->Update();
}

// Qt gives the selected rows in no fixed order, so they are sorted by position for callers that
// take the first. The pointers lead into the table's rows and should not be kept across refreshes.
std::vector<const TNetStatItem*> TfmNetStat::SelectedRows() const {
  std::vector<const TNetStatItem*> rows;
  if (stNetStat->selectionModel() == nullptr) return rows;
  QModelIndexList indexes = stNetStat->selectionModel()->selectedRows();
  std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : indexes)
    if (const TTreeNode* node = FModel->NodeOf(index); node != nullptr && node->Object != nullptr)
      rows.push_back(&TNetStatModel::RowOf(*node));
  return rows;
}

std::optional<TLookupTarget> TfmNetStat::SelectedTarget() const {
  const auto rows = SelectedRows();
  if (rows.empty()) return std::nullopt;
  const TNetStatItem& row = *rows[0];
  // The lambda holds its own copy of the row, so the properties can still be built after a refresh
  // has replaced the table's rows.
  return TLookupTarget{row.ProcessPath,
                       TNetStatRows::CellText(row, NetStatColumn::kApplication, {}, Formatter()).toStdString(),
                       [row] { return PropertiesOf(row); }};
}

TPropertyRows TfmNetStat::PropertiesOf(const TNetStatItem& row) {
  const auto tr = [](const char* text) { return Language().Translate(text); };
  TPropertyRows rows{{tr("Process ID"), std::to_string(row.PID)}, {tr("Application"), row.ProcessPath}};
  if (auto description = GetFileDescription(row.ProcessPath))
    rows.emplace_back(tr("Description"), std::move(*description));
  return rows;
}
