/*
 * Lists the known networks as rows with a name and a tick, and edits the dictionary that the
 * caller passes in. A refresh reads the ticks off the old rows, clears the model and builds the
 * rows anew from the dictionary, so unsaved ticks live in the rows alone. Names reach the
 * dictionary at once, ticks only when the dialog is accepted. A change reported by the monitor is
 * queued to the dialog, which renews its gateways, updates the dictionary and refreshes.
 */
#include "GUI.NetSelection.h"

#include <algorithm>

#include <QButtonGroup>
#include <QGroupBox>
#include <QInputDialog>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.NetSelection.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.CommonTree.h"

namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// The rows' hardware addresses live in the nodes' objects; the model never frees them.
const THWAddr& KeyOf(const TTreeNode& node) { return *static_cast<const THWAddr*>(node.Object); }

// Bold for the network the computer is on.
class TNetworkModel final : public TCommonTreeModel {
public:
  // The dialog is still under construction when it creates its model, so the constructor may only
  // store the reference.
  TNetworkModel(const TfmNetSelection& dialog, QObject* parent) : TCommonTreeModel(parent), FDialog(dialog) {}

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::FontRole) {
      // An invalid index can give no node, and a node without an object has no address to compare;
      // both fall through to the base class.
      if (const TTreeNode* node = NodeOf(index); node && node->Object && FDialog.IsCurrent(KeyOf(*node))) {
        QFont font;
        font.setBold(true);
        return font;
      }
    }
    return TCommonTreeModel::data(index, role);
  }

private:
  const TfmNetSelection& FDialog;
};

}  // namespace

TfmNetSelection::TfmNetSelection(TNetSelectionDict& dict, TNetConfigMonitor& monitor, TSQLiteDBEx& db, QWidget* parent)
    : TfmBaseDialog(parent),
      FDict(dict),
      FMonitor(monitor),
      FDB(db),
      rbAll(new QRadioButton(Tr("All networks that I connect to"), this)),
      rbSelected(new QRadioButton(Tr("Only networks selected below"), this)),
      stNetworks(new TCommonTree(this)),
      FModel(new TNetworkModel(*this, this)) {
  setObjectName(QStringLiteral("fmNetSelection"));
  setWindowTitle(Tr("Networks"));
  resize(529, 387);
  auto* group = new QGroupBox(Tr("Monitor usage in"), this);
  group->setObjectName(QStringLiteral("rgNetSelection"));
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(rbAll);
  groupLayout->addWidget(rbSelected);
  rbAll->setChecked(true);
  ClientLayout()->addWidget(group);
  stNetworks->setObjectName(QStringLiteral("stNetworks"));
  FModel->SetColumns({Tr("Name"), Tr("Gateway MAC Address"), Tr("Last Connect")});
  stNetworks->setModel(FModel);
  stNetworks->Setup(0x28);
  ClientLayout()->addWidget(stNetworks, 1);
  connect(stNetworks, &TCommonTree::nodeDoubleClicked, this, [this](TTreeNode* node) {
    Guarded([this, node] {
      if (!node || !node->Object) return;
      // Copied, because the input box runs an event loop in which a queued ConfigChange can
      // rebuild the rows. Rename then looks the entry up again by this key.
      const THWAddr key = KeyOf(*node);
      const TNetSelectionItem* item = FDict.Find(key);
      if (!item) return;
      bool ok = false;
      const QString name = QInputDialog::getText(this, Tr("Name"), Tr("Name"), QLineEdit::Normal,
                                                 QString::fromStdString(item->Name), &ok);
      if (ok) Rename(key, name.toStdString());
    });
  });
  FGateways = FMonitor.GetGateways();
  // Changes arrive on the monitor's thread; the dialog follows on its own.
  FListener = FMonitor.OnChange.Add([this](TNetConfigMonitor&) {
    // With the dialog as context, a call still waiting in the queue is dropped when the dialog is
    // destroyed.
    QMetaObject::invokeMethod(this, [this] { Guarded([this] { ConfigChange(); }); }, Qt::QueuedConnection);
  });
  Refresh();
}

// The listener captures the dialog's pointer, so it has to be removed before the dialog goes.
TfmNetSelection::~TfmNetSelection() { FMonitor.OnChange.Remove(FListener); }

// Any value other than 1 selects all networks.
void TfmNetSelection::SetNetSelection(int value) { (value == 1 ? rbSelected : rbAll)->setChecked(true); }

int TfmNetSelection::NetSelection() const { return rbSelected->isChecked() ? 1 : 0; }

bool TfmNetSelection::IsCurrent(const THWAddr& hwAddr) const {
  return std::find(FGateways.begin(), FGateways.end(), hwAddr) != FGateways.end();
}

void TfmNetSelection::ConfigChange() {
  // Renewed first, since both the dictionary update and the bold rows depend on the current list.
  FGateways = FMonitor.GetGateways();
  (void)FDict.UpdateCurrent(FDB, FGateways, Date());
  Refresh();
}

// An unknown address changes no entry. An empty name is stored as such and appears as "Unnamed".
// Cancel does not take a new name back.
void TfmNetSelection::Rename(const THWAddr& hwAddr, const std::string& name) {
  if (TNetSelectionItem* item = FDict.Find(hwAddr)) item->Name = name;
  Refresh();
}

// Empty while the model has no rows, as in the constructor's first Refresh; each row then starts
// from its stored Enabled flag.
std::map<THWAddr, bool> TfmNetSelection::Ticks() const {
  std::map<THWAddr, bool> ticks;
  FModel->ForEachNode([&](TTreeNode& node) {
    if (node.Object) ticks[KeyOf(node)] = node.Check == Qt::Checked;
  });
  return ticks;
}

void TfmNetSelection::Refresh() {
  // Ticks the user changed stay with their network, whatever rows appear.
  const std::map<THWAddr, bool> ticks = Ticks();
  const TFormatter& formatter = Formatter();
  FModel->BeginUpdate();
  FModel->Clear();
  for (const auto& [key, item] : FDict.Items()) {
    std::vector<QString> texts{item.Name.empty() ? Tr("Unnamed") : QString::fromStdString(item.Name),
                               QString::fromStdString(HWAddrToStr(key, '-')),
                               QString::fromStdString(formatter.FormatDate(true, item.LastSeen))};
    // The node keeps the address of the dictionary's key, not a copy, so the entry must stay in
    // place as long as its row is shown. The const_cast only fits the pointer to the node; KeyOf
    // reads it as const again.
    TTreeNode* node = FModel->AddNode(nullptr, std::move(texts), const_cast<THWAddr*>(&key));
    const auto tick = ticks.find(key);
    // A tick already shown wins over the stored flag: a network stored as enabled but unticked by
    // the user stays unticked, while one that has just appeared takes its Enabled value.
    node->Check = (tick != ticks.end() ? tick->second : item.Enabled) ? Qt::Checked : Qt::Unchecked;
  }
  FModel->EndUpdate();
}

// Accepting copies the ticks before the base class finishes the dialog. A network whose entry is
// no longer found is skipped; any other result leaves the flags as they were.
void TfmNetSelection::done(int result) {
  if (result == QDialog::Accepted) {
    for (const auto& [key, ticked] : Ticks())
      if (TNetSelectionItem* item = FDict.Find(key)) item->Enabled = ticked;
  }
  TfmBaseDialog::done(result);
}
