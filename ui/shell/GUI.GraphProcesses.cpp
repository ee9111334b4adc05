/*
 * Shows the applications that move data as tree rows with an icon, a name and both rates. A
 * refresh copies the tracker's figures into a sorted list under the tracker's lock, then builds
 * the rows from that list with the lock released. Each row points at its entry in the list, so the
 * rows must be cleared before the list is refilled; painting, sorting and selection all read
 * through that pointer.
 */
#include "GUI.GraphProcesses.h"

#include <algorithm>
#include <memory>
#include <set>

#include <QHeaderView>
#include <QItemSelectionModel>

#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "GUI.Histogram.h"
#include "GUI.ProcessIcon.h"

namespace {

const TProcessRateItem& ItemOf(const TTreeNode& node) { return *static_cast<const TProcessRateItem*>(node.Object); }

// Compares rather than subtracts: a 64-bit difference could overflow or lose its sign when
// narrowed to int.
int Sign(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Ignores the case of A to Z. Other bytes compare by unsigned value, so UTF-8 letters outside
// ASCII come after the ASCII ones. If one name begins with the other, the shorter comes first:
// "App" against "app2" gives -1 from the lengths 3 and 4.
int CompareAscii(const std::string& a, const std::string& b) {
  const size_t size = std::min(a.size(), b.size());
  for (size_t i = 0; i < size; ++i) {
    const auto x = static_cast<unsigned char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
    const auto y = static_cast<unsigned char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return Sign(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

// Rates in the settings' colours, icons from the list's cache.
class TProcessModel final : public TCommonTreeModel {
public:
  TProcessModel(std::unique_ptr<TProcessIconCache> icons, QObject* parent)
      : TCommonTreeModel(parent), FIcons(std::move(icons)) {}

  QColor RecvColor, SendColor;

  // The column numbers are logical, so each colour stays with its rate when ApplySettings swaps
  // the header sections.
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
    const TTreeNode* node = NodeOf(index);
    if (node != nullptr && node->Object != nullptr) {
      if (role == Qt::DecorationRole && index.column() == 0) return FIcons->Image(FIcons->GetImageIndex(ItemOf(*node).Path));
      if (role == Qt::ForegroundRole && index.column() == 1) return RecvColor;
      if (role == Qt::ForegroundRole && index.column() == 2) return SendColor;
    }
    return TCommonTreeModel::data(index, role);
  }

  [[nodiscard]] TProcessIconCache& Icons() const { return *FIcons; }

private:
  std::unique_ptr<TProcessIconCache> FIcons;  // goes with the model, which paints from it
};

}  // namespace

void TProcessRateList::Refresh(TProcessTrack& track, uint32_t meanSamples) {
  FItems.clear();
  const TProcessTrackLock lock(track);
  struct TRated {
    // Points into the tracker, so it may be used only while the lock is held; path and description
    // are copied into FItems before that ends.
    const TProcessItem* Process;
    int64_t In, Out;
  };
  std::vector<TRated> rated;
  rated.reserve(lock.Dict().size());
  for (const auto& [pid, process] : lock.Dict()) {
    TRated entry{process.get(), 0, 0};
    process->GetRates(entry.In, entry.Out, meanSamples);
    rated.push_back(entry);
  }
  // Sorting by the sum puts idle applications last, which lets the loop below stop at the first
  // one. Equal sums keep the tracker's order.
  std::stable_sort(rated.begin(), rated.end(), [](const TRated& a, const TRated& b) { return a.In + a.Out > b.In + b.Out; });
  for (const TRated& entry : rated) {
    if (entry.Process->Excluded) continue;
    if (entry.In == 0 && entry.Out == 0) break;
    FItems.push_back({entry.In, entry.Out, entry.Process->Path, entry.Process->Description, entry.Process->PID});
  }
}

TProcesses::TProcesses(QWidget* parent) : TCommonTree(parent) {
  setObjectName(QStringLiteral("Processes"));
  auto* model = new TProcessModel(std::make_unique<TProcessIconCache>(this), this);
  FIcons = &model->Icons();
  const auto tr = [](const char* text) { return QString::fromStdString(Language().Translate(text)); };
  model->SetColumns({tr("Application"), tr("Download"), tr("Upload")});
  model->OnCompareNodes = [](const TTreeNode& a, const TTreeNode& b, int column) {
    switch (column) {
      case 0: return CompareAscii(ItemOf(a).Description, ItemOf(b).Description);
      case 1: return Sign(ItemOf(a).InRate, ItemOf(b).InRate);
      case 2: return Sign(ItemOf(a).OutRate, ItemOf(b).OutRate);
      default: return 0;
    }
  };
  setModel(model);
  setIconSize(FIcons->ImageSize());
  Setup(TreeFlags::kCopy | TreeFlags::kMultiSelect | TreeFlags::kHeader);
  // A parent without a useful width yet counts as 200 pixels, which gives columns of 100, 50 and
  // 50.
  const int width = std::max(parent ? parent->width() : 0, 200);
  header()->resizeSection(0, width / 2);
  header()->resizeSection(1, width / 4);
  header()->resizeSection(2, width / 4);
}

void TProcesses::RefreshProcesses(TProcessTrack& track) {
  // Selection is remembered by PID, because the rows and the items behind them are about to be
  // replaced.
  std::set<uint32_t> selected;
  if (QItemSelectionModel* selection = selectionModel())
    for (const QModelIndex& index : selection->selectedRows())
      if (const TTreeNode* node = TreeModel()->NodeOf(index); node && node->Object) selected.insert(ItemOf(*node).PID);
  const uint32_t meanSamples = Settings().Hidden.MeanSamples;
  TCommonTreeModel& model = *TreeModel();
  model.BeginUpdate();
  // The old rows point into FItems, so they go before Refresh empties it.
  model.Clear();
  FItems.Refresh(track, meanSamples);
  const TFormatter& formatter = Formatter();
  for (const TProcessRateItem& item : FItems.Items()) {
    // The row keeps the address of its item, which holds until the next Refresh changes the
    // vector. A negative rate is raised to 0 first, as the unsigned cast would turn -1 into an
    // enormous speed.
    model.AddNode(nullptr,
                  {QString::fromStdString(item.Description),
                   QString::fromStdString(formatter.FormatSpeed("\u25BC", static_cast<uint64_t>(std::max<int64_t>(item.InRate, 0)), 0)),
                   QString::fromStdString(formatter.FormatSpeed("\u25B2", static_cast<uint64_t>(std::max<int64_t>(item.OutRate, 0)), 0))},
                  const_cast<TProcessRateItem*>(&item));
  }
  model.EndUpdate();
  // The rows are new each second: a selection made for the popup stays on its applications.
  if (selected.empty() || !selectionModel()) return;
  QItemSelection keep;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, 0);
    // The range spans every column because selectedRows() reports only rows that are selected in
    // full.
    if (const TTreeNode* node = model.NodeOf(index); node && selected.count(ItemOf(*node).PID))
      keep.select(index, model.index(row, model.columnCount() - 1));
  }
  selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
}

void TProcesses::ApplySettings(const TSettings& settings) {
  auto& model = static_cast<TProcessModel&>(*TreeModel());
  model.RecvColor = ToQColor(settings.RecvColor);
  model.SendColor = ToQColor(settings.SendColor);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, ToQColor(settings.BackColor));
  colours.setColor(QPalette::Text, ToQColor(settings.TextColor));
  setPalette(colours);
  // Upload before Download with DisplayOrder 1.
  const int uploadAt = header()->visualIndex(2), downloadAt = header()->visualIndex(1);
  // Swaps only when the present order differs from the wanted one, so repeated calls are harmless.
  // With upload at 2 and download at 1, DisplayOrder 1 swaps them; the next call finds 1 and 2 and
  // leaves them.
  if ((settings.DisplayOrder == 1) != (uploadAt < downloadAt)) header()->swapSections(uploadAt, downloadAt);
  QFont base = font();
  const QString name = QString::fromStdString(settings.FontName);
  if (!name.isEmpty() && name != QLatin1String("default")) base.setFamily(name);
  if (settings.FontSize > 0) base.setPointSize(settings.FontSize);
  setFont(base);
  header()->setFont(base);
  viewport()->update();
}

// The result points into FItems and is valid only until the next RefreshProcesses; copy what must
// outlive it.
const TProcessRateItem* TProcesses::SelectedItem() const {
  if (!selectionModel()) return nullptr;
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  const TTreeNode* node = TreeModel()->NodeOf(rows.front());
  return node && node->Object ? &ItemOf(*node) : nullptr;
}
