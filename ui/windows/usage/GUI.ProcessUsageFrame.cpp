/*
 * Shows usage per application and lets one be excluded from the totals. A row's TProcessData
 * carries the file name and the excluded flag, which drive the totals, colour, bar and icon as
 * well as the queries for child rows. Day and hour rows take both values from their parent but are
 * not marked as applications, so the exclude and lookup commands do not apply to them. Changing
 * the flag goes through SetExcluded, which stores it, updates the rows and then recalculates the
 * summary.
 */
#include "GUI.ProcessUsageFrame.h"

#include <QAction>
#include <QMenu>

#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.CommonTree.h"
#include "GUI.CommonTreeModel.h"
#include "GUI.ProcessActions.h"
#include "GUI.ProcessIcon.h"

namespace {

// Gives null for a row that holds some other kind of table data, so callers must test the result
// before using it.
const TProcessData* ProcessOf(const TTableData& data) { return dynamic_cast<const TProcessData*>(&data); }

}  // namespace

int CompareCaptions(const std::string& a, const std::string& b) {
  const size_t count = std::min(a.size(), b.size());
  for (size_t i = 0; i < count; ++i) {
    // Compared as unsigned, so bytes from 128 up sort after ASCII instead of turning negative
    // where char is signed.
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // Folding to upper case also decides where punctuation falls: an underscore (95) sorts after
    // every letter (65 to 90).
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal beginnings the shorter caption comes first: "App" precedes "apple", while "App" and
  // "APP" give 0.
  return a.size() < b.size() ? -1 : (b.size() < a.size() ? 1 : 0);
}

TfmProcessUsageFrame::TfmProcessUsageFrame(QWidget* parent)
    : TfmUsageFrame(parent),
      acExcluded(new QAction(QString::fromStdString(Language().Translate("Exclude Application")), this)),
      FIcons(std::make_unique<TProcessIconCache>(this)),
      FLookup(new TProcessActions(*this, [this] { return SelectedApplication(); })) {
  acExcluded->setObjectName(QStringLiteral("acExcluded"));
  acExcluded->setCheckable(true);
  FLookup->AddTo(PopupMenu());
  PopupMenu().addAction(acExcluded);
  stUsage->setIconSize(FIcons->ImageSize());
  connect(&PopupMenu(), &QMenu::aboutToShow, this, [this] { UpdateExcluded(); });
  // Qt emits triggered for a user's choice but not for setChecked, so UpdateExcluded can set the
  // tick without storing anything.
  connect(acExcluded, &QAction::triggered, this, [this](bool checked) { Guarded([&] { SetExcluded(checked); }); });
}

// Defined here because the header only declares TProcessIconCache, and unique_ptr needs the
// complete type to delete it.
TfmProcessUsageFrame::~TfmProcessUsageFrame() = default;

bool TfmProcessUsageFrame::IncludeInTotals(const TTableData& data) const {
  const TProcessData* process = ProcessOf(data);
  // Rows without process data count towards the totals; only an excluded process is left out.
  return process == nullptr || !process->Excluded;
}

int TfmProcessUsageFrame::CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const {
  if (column != 0) return TfmUsageFrame::CompareNodes(a, b, column);
  return CompareCaptions(a.Data->Text, b.Data->Text);
}

bool TfmProcessUsageFrame::GetRowColor(const TTableData& data, uint32_t& color) const {
  const TProcessData* process = ProcessOf(data);
  if (process == nullptr || !process->Excluded) return false;
  color = Settings().DarkMode ? 0x808080 : 0xC0C0C0;
  return true;
}

bool TfmProcessUsageFrame::ShowBar(const TTableData& data) const { return IncludeInTotals(data); }

QPixmap TfmProcessUsageFrame::RowIcon(const TTreeUsageItem& item) const {
  const TProcessData* process = ProcessOf(*item.Data);
  // Day and hour rows carry the file name too, so the flag is what keeps the icon to the
  // application's own row.
  if (process == nullptr || !process->IsApplication) return {};
  try {
    return FIcons->Image(FIcons->GetImageIndex(process->FileName));
  } catch (const std::exception&) {
    return {};  // drawn without an icon
  }
}

std::optional<TLookupTarget> TfmProcessUsageFrame::SelectedApplication() const {
  const TTreeUsageItem* item = FirstSelected();
  const TProcessData* process = item != nullptr ? ProcessOf(*item->Data) : nullptr;
  if (process == nullptr || !process->IsApplication) return std::nullopt;
  // The callback captures copies of both strings, so it stays valid if the row is freed before it
  // runs.
  return TLookupTarget{process->FileName, process->Text, [fileName = process->FileName, text = process->Text] {
                         return TPropertyRows{{Language().Translate("Application"), fileName},
                                              {Language().Translate("Description"), text}};
                       }};
}

void TfmProcessUsageFrame::UpdateExcluded() {
  const TTreeUsageItem* item = FirstSelected();
  const TProcessData* process = item != nullptr ? ProcessOf(*item->Data) : nullptr;
  acExcluded->setEnabled(process != nullptr && process->IsApplication);
  // The tick is also cleared when the command is disabled, so an excluded application's day row
  // does not show it.
  acExcluded->setChecked(process != nullptr && process->IsApplication && process->Excluded);
}

void TfmProcessUsageFrame::SetExcluded(bool excluded) {
  TTreeUsageItem* item = FirstSelected();
  auto* process = item != nullptr ? dynamic_cast<TProcessData*>(item->Data.get()) : nullptr;
  if (process == nullptr || !process->IsApplication) return;
  Data().SetExcluded(process->FileName, excluded);
  // Stored: now the screen follows.
  process->Excluded = excluded;
  const QModelIndexList rows = List().selectionModel()->selectedRows();
  if (TTreeNode* node = List().TreeModel()->NodeOf(rows.constFirst())) {
    // Child rows hold their own copy of the flag from when they were created, so changing the
    // parent alone would leave them in the old colour.
    ForEachChild(*node, [excluded](TTreeUsageItem& child) {
      if (auto* data = dynamic_cast<TProcessData*>(child.Data.get())) data->Excluded = excluded;
    });
  }
  // Must come after the flags are changed, since IncludeInTotals reads them.
  UpdateSummary();
}

// The parent must hold process data, which both callers check first. Each child inherits the file
// name, so that opening a day can query the hours of the same application, and the excluded flag,
// so that it is drawn like its parent.
void TfmProcessUsageFrame::AppendRows(const TTreeUsageItem& parent, const std::vector<TUsageRow>& rows,
                                      std::vector<std::unique_ptr<TTreeUsageItem>>& list) {
  const auto* process = ProcessOf(*parent.Data);
  for (const TUsageRow& row : rows) {
    auto item = std::make_unique<TTreeUsageItem>();
    item->Data = std::make_unique<TProcessData>(row.Caption, process->FileName, process->Excluded, false);
    item->Item = row.Item;
    list.push_back(std::move(item));
  }
}

void TfmProcessUsageFrame::GetDailyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) {
  const auto* process = ProcessOf(*parent.Data);
  if (process == nullptr) return;
  // Passing the file name limits the days to this application; without it the call has the form
  // used for the period pages.
  AppendRows(parent, Data().Days(Filter(), parent.Item.RangeLo, parent.Item.RangeHi, &process->FileName), list);
}

void TfmProcessUsageFrame::GetHourlyItems(const TTreeUsageItem& parent,
                                          std::vector<std::unique_ptr<TTreeUsageItem>>& list) {
  const auto* process = ProcessOf(*parent.Data);
  if (process == nullptr) return;
  AppendRows(parent, Data().Hours(Filter(), parent.Item.RangeLo, &process->FileName), list);
}
