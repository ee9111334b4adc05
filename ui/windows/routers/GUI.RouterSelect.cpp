/*
 * Finds the router to monitor and turns the choice into a configuration text, a description and an
 * adapter kind. The presenter holds the choice and its rules, while the dialog copies user input
 * into it and refills the combos from it. SNMP interfaces come from a worker thread that gets a
 * copy of the settings and posts its result back to the dialog's thread, where it is taken only if
 * nothing changed meanwhile. UPnP gateways are read from the shared discovery, once at opening and
 * once more after a short wait if none had turned up. The last functions of the presenter's part
 * compare configurations and add the chosen router to the registry without duplicating it.
 */
#include "GUI.RouterSelect.h"

#include <algorithm>
#include <tuple>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "Core.AdapterList.h"
#include "Core.Lang.h"
#include "Core.Monitoring.h"
#include "Core.Sort.h"
#include "Core.UPnP.h"
#include "GUI.Application.h"
#include "GUI.Settings.Snmp.h"
#include "GUI.Utils.h"
#include "NetUtil.IfList.h"

namespace {

QString Tr(const char* text) { return QString::fromStdString(Language().Translate(text)); }

// Both sentences are translated separately and the protocol name is put in afterwards, so one
// translated text serves SNMP and UPnP alike.
std::string Unsupported(const char* empty, const char* protocol) {
  return Language().Translate(empty) + ". " +
         Language().TranslateFormat("Probably your router does not support the %s protocol, which is required for this feature.",
                                    {std::string(protocol)});
}

// Combo indexes are -1 when nothing is selected; that and an index past the end both give "", so
// callers need no check of their own.
std::string At(const std::vector<std::string>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : std::string();
}

// Clearing and adding items make the combo emit currentIndexChanged, so callers set FFilling
// around this call. Otherwise the slots would take the intermediate indexes for a user's choice.
// An index of -1 leaves the combo without a selection.
void FillCombo(QComboBox* combo, const std::vector<std::string>& items, int index) {
  combo->clear();
  for (const std::string& item : items) combo->addItem(QString::fromStdString(item));
  combo->setCurrentIndex(index);
}

}  // namespace

TRouterSelectPresenter::TRouterSelectPresenter(TRouterSelectSources sources)
    : FSources(std::move(sources)), FStartedAt(std::chrono::steady_clock::now()) {
  InitCommInfo(CommInfo);
  // Asking for the routers here also starts the program's discovery if it was not running, and
  // FStartedAt is already set by then, so DiscoveryWait counts from before that start.
  FGatewayKnownAtStart = !Discovery().Routers().empty();
}

TUPnPDiscovery& TRouterSelectPresenter::Discovery() const {
  return FSources.Discovery ? *FSources.Discovery : GetUPnPDiscovery();
}

std::string TRouterSelectPresenter::GatewayTarget(const TIfList& list) {
  // Gateways of other families are passed over, even when they come first on an interface.
  for (const auto& item : list)
    for (const TIPAddr& gateway : item->Gateways)
      if (gateway.Family == kIPv4Family) return IPAddrToStr(gateway);
  return {};
}

std::string TRouterSelectPresenter::DefaultTarget() const {
  return FSources.DefaultTarget ? FSources.DefaultTarget() : GatewayTarget(*CreateIfList());
}

// Works only on its arguments, which is what lets it run outside the main thread. Example: a
// version 1 record without an answer goes round again with Version 2, and the returned record then
// says 2. A record of version 2 or 3 leaves the loop at the second attempt unchanged, so it is
// asked once.
TSnmpInterfaceQuery TRouterSelectPresenter::QueryInterfaces(TCommInfo commInfo, std::stop_token stop) {
  TSnmpInterfaceQuery query;
  for (int attempt = 0; attempt < 2 && !query.Ok; ++attempt) {
    if (attempt == 1) {
      if (commInfo.Version != 1) break;
      commInfo.Version = 2;
    }
    // Names gathered by a failed first attempt must not mix with those of the second.
    query.Names.clear();
    try {
      query.Ok = SnmpGetInterfaces(commInfo, query.Names, stop);
    } catch (const ESNMPError&) {
      break;  // settings that cannot work do not work as version 2 either
    }
  }
  query.CommInfo = std::move(commInfo);
  return query;
}

void TRouterSelectPresenter::TakeInterfaces(TSnmpInterfaceQuery query) {
  // The address may have been edited while the query ran; names from another device must not be
  // offered for this one.
  if (!query.Ok || query.CommInfo.Target != Target) return;
  // The selected name has to be read before the list is replaced, since SnmpInterface is only an
  // index into the old list.
  const std::string current = SnmpInterfaceName();
  CommInfo = std::move(query.CommInfo);
  NaturalSort(query.Names, TNaturalMode::nmWholeNumbers);
  FSnmpInterfaces = std::move(query.Names);
  const auto found = std::find(FSnmpInterfaces.begin(), FSnmpInterfaces.end(), current);
  // Example: with "eth1" selected and a new sorted list of eth0, eth1, eth2 the index becomes 1;
  // if eth1 is gone it becomes 0, and with an empty list -1.
  SnmpInterface = FSnmpInterfaces.empty() ? -1 : found == FSnmpInterfaces.end() ? 0 : static_cast<int>(found - FSnmpInterfaces.begin());
}

// Example: 1200 ms after construction 1800 ms are left; after 3000 ms or more the result is held
// at 0 rather than going negative.
std::chrono::milliseconds TRouterSelectPresenter::DiscoveryWait() const {
  if (FGatewayKnownAtStart) return std::chrono::milliseconds(0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStartedAt);
  return std::max(std::chrono::milliseconds(0), kDiscoveryWait - elapsed);
}

// Makes one entry per service, not per router, so a router with two services is listed twice, each
// time with its own Udn. The selection goes back to the first entry, so an earlier choice is lost
// by calling this again.
void TRouterSelectPresenter::FillGateways() {
  FGateways.clear();
  for (const auto& [usn, list] : Discovery().Routers())
    for (const auto& [udn, item] : list.Services) FGateways.push_back({udn, item.FriendlyName});
  Gateway = FGateways.empty() ? -1 : 0;
}

// Looks the selected Udn up in every discovered router, and each router that has it adds one
// entry. Without a valid gateway the previous list and selection stay as they are.
void TRouterSelectPresenter::FillUPnPInterfaces() {
  if (Gateway < 0 || static_cast<size_t>(Gateway) >= FGateways.size()) return;
  const std::string& udn = FGateways[static_cast<size_t>(Gateway)].Udn;
  FUPnPInterfaces.clear();
  for (const auto& [usn, list] : Discovery().Routers()) {
    const auto found = list.Services.find(udn);
    if (found == list.Services.end()) continue;
    const std::string& id = found->second.ServiceId;
    // Example: "urn:upnp-org:serviceId:WANIPConn1" is listed as "WANIPConn1"; an id without a
    // colon is listed whole.
    const size_t colon = id.rfind(':');
    FUPnPInterfaces.push_back(colon == std::string::npos ? id : id.substr(colon + 1));
  }
  UPnPInterface = FUPnPInterfaces.empty() ? -1 : 0;
}

std::string TRouterSelectPresenter::SnmpInterfaceName() const { return At(FSnmpInterfaces, SnmpInterface); }

std::string TRouterSelectPresenter::GatewayName() const {
  return Gateway >= 0 && static_cast<size_t>(Gateway) < FGateways.size() ? FGateways[static_cast<size_t>(Gateway)].FriendlyName
                                                                          : std::string();
}

std::string TRouterSelectPresenter::UPnPInterfaceName() const { return At(FUPnPInterfaces, UPnPInterface); }

// Checks only the lists of the chosen method, so missing UPnP gateways do not hold up an SNMP
// choice. Filling a non-empty list selects its first entry, which is why the lists are tested
// rather than the indexes.
std::string TRouterSelectPresenter::Validate() const {
  switch (Method) {
    case TRouterMethod::rmSNMP:
      if (FSnmpInterfaces.empty()) return Unsupported("Router interface cannot be empty", "SNMP");
      break;
    case TRouterMethod::rmUPnP:
      if (FGateways.empty()) return Unsupported("Gateway name cannot be empty", "UPnP");
      if (FUPnPInterfaces.empty()) return Unsupported("Gateway WAN interface cannot be empty", "UPnP");
      break;
    case TRouterMethod::rmNone: break;
  }
  return {};
}

std::string TRouterSelectPresenter::GetConfigText() const {
  switch (Method) {
    case TRouterMethod::rmSNMP: {
      TSNMPConfig config(FSources.Box);
      config.CommInfo = CommInfo;
      // Target follows the address box, while the address inside CommInfo dates from the last
      // answered query or settings dialog, so the current one is written over it.
      config.CommInfo.Target = Target;
      config.WanIfName = SnmpInterfaceName();
      return config.SaveToJSON();
    }
    case TRouterMethod::rmUPnP: {
      TUPnPConfig config;
      // The gateway is identified by its Udn. The chosen WAN interface is not put in this
      // configuration; it appears only in the description.
      if (Gateway >= 0 && static_cast<size_t>(Gateway) < FGateways.size()) config.Udn = FGateways[static_cast<size_t>(Gateway)].Udn;
      config.FriendlyName = GatewayName();
      return config.SaveToJSON();
    }
    case TRouterMethod::rmNone: break;
  }
  return {};
}

std::string TRouterSelectPresenter::GetDescription() const {
  switch (Method) {
    case TRouterMethod::rmSNMP: return Target + " " + SnmpInterfaceName();
    case TRouterMethod::rmUPnP: return GatewayName() + " " + UPnPInterfaceName();
    case TRouterMethod::rmNone: break;
  }
  return {};
}

TAdapterKind TRouterSelectPresenter::GetKind() const {
  switch (Method) {
    case TRouterMethod::rmSNMP: return TAdapterKind::akSNMP;
    case TRouterMethod::rmUPnP: return TAdapterKind::akUPnP;
    case TRouterMethod::rmNone: break;
  }
  return TAdapterKind::akLocal;
}

// UPnP configurations are the same only when their texts are equal. For SNMP both texts are loaded
// and compared field by field, the WAN interface included, so the same device watched on two
// interfaces counts as two configurations.
bool IsSameRouterConfig(TAdapterKind kind, const std::string& a, const std::string& b, const TSecretBox* box) {
  if (a == b) return true;
  if (kind != TAdapterKind::akSNMP) return false;
  TSNMPConfig first(box), second(box);
  first.LoadFromJSON(a);
  second.LoadFromJSON(b);
  const TCommInfo& x = first.CommInfo;
  const TCommInfo& y = second.CommInfo;
  // Two records without an address never match, even if all their other fields are equal.
  return !x.Target.empty() && first.WanIfName == second.WanIfName &&
         std::tie(x.Target, x.Version, x.Community, x.UserName, x.AuthPass, x.PrivPass, x.AuthPriv, x.AuthType,
                  x.PrivType) ==
             std::tie(y.Target, y.Version, y.Community, y.UserName, y.AuthPass, y.PrivPass, y.AuthPriv, y.AuthType,
                      y.PrivType);
}

// An equal name matches whatever the item's kind; the comparison of loaded settings is limited to
// items of the same kind. The list owns the returned adapter, whether found or new, so callers
// must not free it.
TAdapterItemEx& AddRouterAdapter(TAdapterList& list, const std::string& configText, const std::string& description,
                                 TAdapterKind kind, const TSecretBox* box) {
  for (const auto& item : list)
    if (item->Name == configText || (item->Kind == kind && IsSameRouterConfig(kind, item->Name, configText, box)))
      return *item;
  auto item = std::make_unique<TAdapterItemEx>();
  item->Name = configText;
  item->Kind = kind;
  // Descriptions are stored NOT NULL and an empty text is stored as NULL.
  std::string trimmed = description;
  // The trimmed copy serves only to detect a blank text; the description is stored with its
  // spaces. Example: an empty target and an empty interface give the description " ", which trims
  // to "" and is replaced by "SNMP". For a text of spaces alone the search returns npos, and erase
  // then removes everything.
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  item->Description = !trimmed.empty() ? description : Language().Translate(kind == TAdapterKind::akUPnP ? "UPnP" : "SNMP");
  return list.Add(std::move(item));
}

TfmRouterSelect::TfmRouterSelect(QWidget* parent, TRouterSelectSources sources)
    : TfmBaseDialog(parent), lbRouterInfo(new QLabel(this)), rbSNMP(new QRadioButton(QStringLiteral("SNMP"), this)),
      leSNMPTarget(new QLineEdit(this)), cmbSNMPWanIf(new QComboBox(this)), rbUPnP(new QRadioButton(QStringLiteral("UPnP"), this)),
      cmbUPnPTarget(new QComboBox(this)), cmbUPnPWanIf(new QComboBox(this)), FPresenter(std::move(sources)),
      acSettings(new QAction(Tr("Settings"), this)), tmGetSnmpWan(new QTimer(this)) {
  setObjectName(QStringLiteral("fmRouterSelect"));
  setWindowTitle(Tr("Router"));
  resize(517, 423);
  lbRouterInfo->setObjectName(QStringLiteral("lbRouterInfo"));
  lbRouterInfo->setWordWrap(true);
  lbRouterInfo->setText(Tr("In order to monitor your router, Brimlet needs to know its IP address and its interface "
                           "connected to the Internet. You may need to experiment to choose the correct interface."));
  rbSNMP->setObjectName(QStringLiteral("rbSNMP"));
  rbUPnP->setObjectName(QStringLiteral("rbUPnP"));
  leSNMPTarget->setObjectName(QStringLiteral("leSNMPTarget"));
  cmbSNMPWanIf->setObjectName(QStringLiteral("cmbSNMPWanIf"));
  cmbUPnPTarget->setObjectName(QStringLiteral("cmbUPnPTarget"));
  cmbUPnPWanIf->setObjectName(QStringLiteral("cmbUPnPWanIf"));
  // Checked before toggled is connected, so UpdateControls does not run until its call at the end
  // of the constructor, when the labels and actions it touches are in place.
  rbSNMP->setChecked(true);

  auto* grid = new QGridLayout;
  const auto addRow = [this, grid](int row, const char* caption, QWidget* control, std::vector<QLabel*>& labels) {
    auto* label = new QLabel(Tr(caption), this);
    label->setBuddy(control);
    labels.push_back(label);
    grid->addWidget(label, row, 1);
    grid->addWidget(control, row, 2);
  };
  grid->addWidget(rbSNMP, 0, 0, 1, 3);
  addRow(1, "IP address", leSNMPTarget, FSnmpLabels);
  addRow(2, "WAN interface", cmbSNMPWanIf, FSnmpLabels);
  grid->addWidget(rbUPnP, 3, 0, 1, 3);
  addRow(4, "Gateway name", cmbUPnPTarget, FUPnPLabels);
  addRow(5, "WAN interface", cmbUPnPWanIf, FUPnPLabels);
  grid->setColumnMinimumWidth(0, 16);
  grid->setColumnStretch(2, 1);
  ClientLayout()->addWidget(lbRouterInfo);
  ClientLayout()->addLayout(grid);
  ClientLayout()->addStretch(1);

  // Switching the method toggles both buttons, so UpdateControls runs for each; it reads both
  // states afresh, and the last run leaves the right result.
  connect(rbSNMP, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  connect(rbUPnP, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  // textEdited reports typing but not setText, so filling in the default address below does not
  // start the countdown.
  connect(leSNMPTarget, &QLineEdit::textEdited, this, [this] {
    FPresenter.Target = leSNMPTarget->text().toStdString();
    FPresenter.TargetEdited();
  });
  connect(cmbSNMPWanIf, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!FFilling) FPresenter.SnmpInterface = index;
  });
  connect(cmbUPnPTarget, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (FFilling) return;
    FPresenter.Gateway = index;
    FillUPnPInterfaces();
  });
  connect(cmbUPnPWanIf, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!FFilling) FPresenter.UPnPInterface = index;
  });
  // The timer runs all the time and is not restarted by typing. With a countdown of 2 the query
  // therefore starts between one and two seconds after the last keystroke, depending on how soon
  // the next tick comes.
  tmGetSnmpWan->setInterval(1000);
  connect(tmGetSnmpWan, &QTimer::timeout, this, [this] {
    if (FPresenter.Tick()) QuerySnmpInterfaces();
  });
  tmGetSnmpWan->start();

  FPresenter.Target = FPresenter.DefaultTarget();
  leSNMPTarget->setText(QString::fromStdString(FPresenter.Target));
  QuerySnmpInterfaces();
  // Gateways found within the first seconds are listed without blocking the window meanwhile.
  const auto wait = FPresenter.DiscoveryWait();
  FillUPnPTargets();
  if (wait.count() > 0) {
    FWaitingForGateways = true;
    SetBusy(true);
    QTimer::singleShot(wait, this, [this] {
      FWaitingForGateways = false;
      SetBusy(FQuerying);
      // Gateways listed at opening are left alone, because filling again would put the selection
      // back to the first one.
      if (FPresenter.Gateways().empty()) FillUPnPTargets();
    });
  }

  acSettings->setObjectName(QStringLiteral("acSettings"));
  QPushButton* settings = AddButton(Tr("Settings"));
  settings->setObjectName(QStringLiteral("btSettings"));
  // The button triggers the action and copies its enabled state, so code elsewhere needs to enable
  // or disable only acSettings.
  connect(settings, &QPushButton::clicked, acSettings, &QAction::trigger);
  connect(acSettings, &QAction::changed, settings, [this, settings] { settings->setEnabled(acSettings->isEnabled()); });
  connect(acSettings, &QAction::triggered, this, [this] { Guarded([this] { SettingsExecute(); }); });
  UpdateControls();
}

// The worker captures this, so it must have ended before the members go. Closing can take as long
// as the running query needs to return after the stop request.
TfmRouterSelect::~TfmRouterSelect() {
  if (FWorker.joinable()) {
    FWorker.request_stop();
    FWorker.join();
  }
  if (FBusyCursor) QApplication::restoreOverrideCursor();
}

// Qt stacks override cursors, so each set needs exactly one restore. FBusyCursor keeps this dialog
// at one entry at most, however many reasons for being busy overlap, and tells the destructor
// whether one is left.
void TfmRouterSelect::SetBusy(bool busy) {
  if (busy == FBusyCursor) return;
  FBusyCursor = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TfmRouterSelect::QuerySnmpInterfaces() {
  FPresenter.Target = leSNMPTarget->text().toStdString();
  if (FPresenter.Target.empty()) return;
  // Only one query runs at a time. Any number of changes during it raise the same flag and lead to
  // a single further query, made with the address and settings that hold when the first one ends.
  if (FQuerying) {
    FQueryAgain = true;
    return;
  }
  if (FWorker.joinable()) FWorker.join();  // finished: its result was posted
  FQuerying = true;
  SetBusy(true);
  // The worker gets its own copy, so the presenter may change freely while the query runs.
  TCommInfo work = FPresenter.CommInfo;
  work.Target = FPresenter.Target;
  FWorker = std::jthread([this, work = std::move(work)](std::stop_token stop) mutable {
    TSnmpInterfaceQuery query = TRouterSelectPresenter::QueryInterfaces(std::move(work), stop);
    if (stop.stop_requested()) return;
    // The queued call brings the result to the dialog's thread, so widgets and presenter are not
    // touched by the worker.
    QMetaObject::invokeMethod(
        this, [this, query = std::move(query)]() mutable { InterfacesQueried(std::move(query)); }, Qt::QueuedConnection);
  });
}

void TfmRouterSelect::InterfacesQueried(TSnmpInterfaceQuery query) {
  // Must be cleared before the repeat below, or QuerySnmpInterfaces would only raise FQueryAgain
  // again and never start.
  FQuerying = false;
  // A query made before the address or the settings changed would bring back the old record.
  if (!FQueryAgain) {
    FPresenter.TakeInterfaces(std::move(query));
    FFilling = true;
    FillCombo(cmbSNMPWanIf, FPresenter.SnmpInterfaces(), FPresenter.SnmpInterface);
    FFilling = false;
  }
  if (FQueryAgain) {
    FQueryAgain = false;
    QuerySnmpInterfaces();
  }
  // Evaluated after a possible restart, so the busy cursor stays on without a gap when another
  // query has begun, and goes off if the address is now empty and none was started.
  SetBusy(FQuerying || FWaitingForGateways);
}

// The combo's slot is silenced while filling, so the interfaces of the newly selected gateway have
// to be filled by the explicit call at the end.
void TfmRouterSelect::FillUPnPTargets() {
  FPresenter.FillGateways();
  std::vector<std::string> names;
  for (const auto& gateway : FPresenter.Gateways()) names.push_back(gateway.FriendlyName);
  FFilling = true;
  FillCombo(cmbUPnPTarget, names, FPresenter.Gateway);
  FFilling = false;
  FillUPnPInterfaces();
}

void TfmRouterSelect::FillUPnPInterfaces() {
  if (FPresenter.Gateway < 0) return;
  FPresenter.FillUPnPInterfaces();
  FFilling = true;
  FillCombo(cmbUPnPWanIf, FPresenter.UPnPInterfaces(), FPresenter.UPnPInterface);
  FFilling = false;
}

// Keeps the presenter's Method in step with the radio buttons, which Validate and the
// configuration getters depend on. Both methods' values are kept while disabled, so switching back
// and forth loses nothing.
void TfmRouterSelect::UpdateControls() {
  const bool snmp = rbSNMP->isChecked();
  const bool upnp = rbUPnP->isChecked();
  FPresenter.Method = snmp ? TRouterMethod::rmSNMP : upnp ? TRouterMethod::rmUPnP : TRouterMethod::rmNone;
  leSNMPTarget->setEnabled(snmp);
  cmbSNMPWanIf->setEnabled(snmp);
  for (QLabel* label : FSnmpLabels) label->setEnabled(snmp);
  cmbUPnPTarget->setEnabled(upnp);
  cmbUPnPWanIf->setEnabled(upnp);
  for (QLabel* label : FUPnPLabels) label->setEnabled(upnp);
  acSettings->setEnabled(snmp);
}

void TfmRouterSelect::SettingsExecute() {
  FPresenter.Target = leSNMPTarget->text().toStdString();
  // The settings dialog has no address field and hands back the address it was given, so the
  // current one must be in the record before loading.
  FPresenter.CommInfo.Target = FPresenter.Target;
  TfmSnmpSettings settings(this);
  settings.LoadCommInfo(FPresenter.CommInfo);
  if (settings.exec() != QDialog::Accepted) return;
  // Replaces the whole record, after which the interfaces are asked for again, since other
  // credentials may give another answer. Cancelling leaves everything but the address as it was.
  FPresenter.CommInfo = settings.SaveCommInfo();
  QuerySnmpInterfaces();
}

bool TfmRouterSelect::Validate() {
  const std::string message = FPresenter.Validate();
  if (message.empty()) return true;
  ShowErrorMessage(message);
  return false;
}
