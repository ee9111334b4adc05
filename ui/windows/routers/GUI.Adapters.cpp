/*
 * Lists the adapters with a tick for being active, and lets the user rename them, delete routers
 * and add new ones. The presenter holds the rows and carries out the changes, while the dialog
 * mirrors the rows in a list widget by index; both must therefore gain and lose rows together.
 * Renames, deletions and new routers take effect at once, but ticks wait in the widget until
 * Validate passes them through the presenter to the adapters. Rows point to adapters that belong
 * to the adapter list.
 */
#include "GUI.Adapters.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Lang.h"
#include "GUI.Application.h"
#include "GUI.MainView.h"

namespace {

QString Tr(const char* text) { return QString::fromStdString(Language().Translate(text)); }

// Only these two kinds can be deleted in the dialog.
bool IsRouter(TAdapterKind kind) { return kind == TAdapterKind::akSNMP || kind == TAdapterKind::akUPnP; }

}  // namespace

TAdaptersPresenter::TAdaptersPresenter(TAdapterList& adapters, TSQLiteDBEx& db) : FAdapters(adapters), FDB(db) {}

// Application adapters are left out, so a row's index can differ from the adapter's position in
// the adapter list. Each tick starts from the adapter's present active state.
void TAdaptersPresenter::FillList() {
  FRows.clear();
  for (const auto& item : FAdapters)
    if (item->Kind != TAdapterKind::akApplications) FRows.push_back({item.get(), item->Active()});
}

std::string TAdaptersPresenter::Text(int index) const { return GetAdapter(index).GetCaption(); }

// A list widget can have a current row that is not selected, so both are asked for. The range is
// checked before the adapter is looked up, which makes -1 for an empty list harmless.
bool TAdaptersPresenter::CanDelete(int current, bool anySelected) const {
  return anySelected && current >= 0 && static_cast<size_t>(current) < FRows.size() &&
         IsRouter(GetAdapter(current).Kind);
}

// Empty when there is no such row or the adapter has no address text, which blanks the details
// label.
std::string TAdaptersPresenter::DetailsText(int current) const {
  if (current < 0 || static_cast<size_t>(current) >= FRows.size()) return {};
  const TAdapterItemEx& adapter = GetAdapter(current);
  std::string text;
  if (!adapter.GetAddressText(text)) return {};
  return Language().Translate(adapter.Kind == TAdapterKind::akLocal ? "IP address" : "Name") + ": " + text;
}

// Writes straight to the adapter, with no copy to fall back on after Cancel.
void TAdaptersPresenter::Rename(int index, const std::string& text) { GetAdapter(index).Description = text; }

// The index must be a valid row; the dialog asks CanDelete first.
void TAdaptersPresenter::Delete(int index) {
  TAdapterItemEx& adapter = GetAdapter(index);
  // The row goes first: should that fail, nothing has changed and the adapter stays monitored.
  {
    // Held from preparing to closing, because the name is bound and the statement run through the
    // shared connection and not through the statement object.
    const TSQLiteLock lock(FDB);
    TSQLiteStatement statement(FDB, "DELETE FROM ADAPTER WHERE NAME = :NAME");
    // Bound as a parameter, so quotes in an adapter's name cannot break the statement.
    FDB.BindTextByName("NAME", adapter.Name);
    FDB.ExecPrepared();
    statement.Close();
  }
  // Erased before the adapter leaves the list, so that no row points to a removed one. The
  // reference taken above names the adapter itself, not the row, and stays usable for the next
  // call.
  FRows.erase(FRows.begin() + index);
  FAdapters.Remove(adapter);
}

// Returns the router's row, or -1 when it has none. The caller needs the added flag as well,
// because a router that was already there has a row and must not get a second.
int TAdaptersPresenter::AddRouter(const std::string& configText, const std::string& description, TAdapterKind kind,
                                  bool& added, const TSecretBox* box) {
  const size_t count = FAdapters.Count();
  TAdapterItemEx& adapter = AddRouterAdapter(FAdapters, configText, description, kind, box);
  // AddRouterAdapter returns an adapter in both cases; only a changed count tells a new one from
  // one already in the list.
  added = FAdapters.Count() != count;
  if (added) {
    // A new router starts ticked and goes to the end: with three rows before, it gets index 3.
    FRows.push_back({&adapter, true});
    return static_cast<int>(FRows.size()) - 1;
  }
  // Matched by the adapter's address in memory, since rows and adapter list share the same
  // objects.
  const auto found =
      std::find_if(FRows.begin(), FRows.end(), [&adapter](const TRow& row) { return row.Adapter == &adapter; });
  return found == FRows.end() ? -1 : static_cast<int>(found - FRows.begin());
}

void TAdaptersPresenter::Apply() const {
  for (const TRow& row : FRows) row.Adapter->SetActive(row.Checked);
}

// The details label takes the panel as its parent, so the panel has to be declared, and with that
// initialised, before the label.
TfmAdapters::TfmAdapters(QWidget* parent, TRouterSelectSources routerSources)
    : TfmBaseDialog(parent),
      clAdapters(new QListWidget(this)),
      pnDetails(new QFrame(this)),
      lbDetails(new QLabel(pnDetails)),
      pmAdapterActions(new QMenu(this)),
      FPresenter(GetAdapterList(), DB()),
      FRouterSources(std::move(routerSources)),
      acRename(new QAction(Tr("Rename..."), this)),
      acDeleteAdapter(new QAction(Tr("Delete"), this)) {
  setObjectName(QStringLiteral("fmAdapters"));
  setWindowTitle(Tr("All Connections"));
  resize(506, 389);
  clAdapters->setObjectName(QStringLiteral("clAdapters"));
  clAdapters->setSelectionMode(QAbstractItemView::SingleSelection);
  clAdapters->setContextMenuPolicy(Qt::CustomContextMenu);
  pnDetails->setObjectName(QStringLiteral("pnDetails"));
  lbDetails->setObjectName(QStringLiteral("lbDetails"));
  lbDetails->setTextFormat(Qt::PlainText);  // device descriptions come from the network
  lbDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* details = new QHBoxLayout(pnDetails);
  details->setContentsMargins(0, 6, 0, 0);
  details->addWidget(lbDetails, 1);
  ClientLayout()->addWidget(clAdapters, 1);
  ClientLayout()->addWidget(pnDetails);

  pmAdapterActions->setObjectName(QStringLiteral("pmAdapterActions"));
  acRename->setObjectName(QStringLiteral("acRename"));
  acDeleteAdapter->setObjectName(QStringLiteral("acDeleteAdapter"));
  pmAdapterActions->addAction(acRename);
  pmAdapterActions->addAction(acDeleteAdapter);
  connect(acRename, &QAction::triggered, this, [this] { Guarded([this] { RenameExecute(); }); });
  connect(acDeleteAdapter, &QAction::triggered, this, [this] { Guarded([this] { DeleteAdapterExecute(); }); });
  connect(clAdapters, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Brought up to date before the menu opens, so its entries fit the row under discussion.
    UpdateActions();
    pmAdapterActions->popup(clAdapters->viewport()->mapToGlobal(at));
  });
  connect(clAdapters, &QListWidget::currentRowChanged, this, [this] {
    SelectionChange();
    UpdateActions();
  });
  // The selection can change while the current row stays the same, and deleting depends on both.
  connect(clAdapters, &QListWidget::itemSelectionChanged, this, [this] { UpdateActions(); });

  FillList();
  QPushButton* routers = AddButton(Tr("Router Monitoring"));
  routers->setObjectName(QStringLiteral("btRouterMonitoring"));
  connect(routers, &QPushButton::clicked, this, [this] { Guarded([this] { RouterMonitoringClick(); }); });
  // With no current row yet, no signal has set the details and actions, so their first state is
  // set by hand.
  SelectionChange();
  UpdateActions();
}

bool TfmAdapters::Execute(QWidget* parent) {
  TfmAdapters dialog(parent);
  return dialog.exec() == QDialog::Accepted;
}

// The presenter goes first, because AddItem reads its rows by index.
void TfmAdapters::FillList() {
  FPresenter.FillList();
  clAdapters->clear();
  for (int index = 0; index < static_cast<int>(FPresenter.Rows().size()); ++index) AddItem(index);
}

// The widget item is appended at the end, so the index must be the one that follows the last item;
// otherwise widget and presenter no longer match.
QListWidgetItem* TfmAdapters::AddItem(int index) {
  auto* item = new QListWidgetItem(QString::fromStdString(FPresenter.Text(index)), clAdapters);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(FPresenter.Rows()[static_cast<size_t>(index)].Checked ? Qt::Checked : Qt::Unchecked);
  item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(&FPresenter.GetAdapter(index))));
  return item;
}

int TfmAdapters::Current() const { return clAdapters->currentRow(); }

// Selects the row as well as making it current, so that deleting becomes possible for a router
// just added.
void TfmAdapters::SetCurrent(int index) { clAdapters->setCurrentRow(index, QItemSelectionModel::ClearAndSelect); }

void TfmAdapters::SelectionChange() { lbDetails->setText(QString::fromStdString(FPresenter.DetailsText(Current()))); }

void TfmAdapters::UpdateActions() {
  acRename->setEnabled(TAdaptersPresenter::CanRename(Current()));
  acDeleteAdapter->setEnabled(FPresenter.CanDelete(Current(), !clAdapters->selectedItems().isEmpty()));
}

void TfmAdapters::RenameExecute() {
  const int index = Current();
  if (!TAdaptersPresenter::CanRename(index)) return;
  bool ok = false;
  const QString text = QInputDialog::getText(this, Tr("Connection"), Tr("Rename"), QLineEdit::Normal,
                                             QString::fromStdString(FPresenter.Text(index)), &ok);
  if (!ok) return;
  FPresenter.Rename(index, text.toStdString());
  // Read back from the presenter and not taken from the input, because the adapter's caption
  // decides what the list shows.
  clAdapters->item(index)->setText(QString::fromStdString(FPresenter.Text(index)));
}

void TfmAdapters::DeleteAdapterExecute() {
  const int index = Current();
  if (!FPresenter.CanDelete(index, !clAdapters->selectedItems().isEmpty())) return;
  QMessageBox question(QMessageBox::Warning, windowTitle(),
                       Tr("This will delete all usage data associated with this network interface. Do you want to "
                          "continue?"),
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setTextFormat(Qt::PlainText);
  // Escape and closing the box count as No.
  question.setEscapeButton(QMessageBox::No);
  if (question.exec() != QMessageBox::Yes) return;
  // Comes before the widget's row is removed, so that a failure in the database leaves the list as
  // it was.
  FPresenter.Delete(index);
  // takeItem only detaches the item and hands over its ownership, hence the delete.
  delete clAdapters->takeItem(index);
  RebuildAdapterMenu();
  // The rows below the deleted one have moved up, so details and actions are read again for the
  // final position.
  SelectionChange();
  UpdateActions();
}

void TfmAdapters::RouterMonitoringClick() {
  TfmRouterSelect router(this, FRouterSources);
  if (router.exec() != QDialog::Accepted) return;
  bool added = false;
  const int index = FPresenter.AddRouter(router.GetConfigText(), router.GetDescription(), router.GetKind(), added,
                                         FRouterSources.Box);
  if (added) AddItem(index);
  // Also reached for a router that was already listed: it gets no new row but is selected.
  if (index >= 0) SetCurrent(index);
}

// Copies every tick to the presenter before any adapter is switched. It relies on the widget and
// the presenter having the same rows in the same order, and it never refuses to close.
bool TfmAdapters::Validate() {
  for (int index = 0; index < clAdapters->count(); ++index)
    FPresenter.SetChecked(index, clAdapters->item(index)->checkState() == Qt::Checked);
  FPresenter.Apply();
  return true;
}

void TfmAdapters::done(int result) {
  TfmBaseDialog::done(result);
  // Renames stay also after Cancel, and OK may have changed which adapters are active.
  RebuildAdapterMenu();
}

// Goes through all top-level windows, as the dialog holds no pointer to a main view; the cast
// gives null for windows of other types.
void TfmAdapters::RebuildAdapterMenu() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* view = qobject_cast<TfmMainView*>(widget)) view->RebuildAdapterMenu();
}
