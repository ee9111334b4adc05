/*
 * Edits the SNMP connection settings of one device on a tab page per protocol version and can try
 * them out before they are accepted. A TCommInfo is converted to a plain state that mirrors the
 * widgets and back again by free functions without widgets, and the dialog only moves that state
 * in and out of its controls. The caller loads a record, runs the dialog and reads the record
 * back. The test runs on a copy of the settings through FTest, and its action is enabled only
 * while no test is busy and the current page gives a valid record.
 */
#include "GUI.Settings.Snmp.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Core.Lang.h"
#include "GUI.Application.h"
#include "GUI.Utils.h"

namespace {

QString Tr(const char* text) { return QString::fromStdString(Language().Translate(text)); }

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// The edit and its label are created without a parent; adding them to the form hands them to the
// page that holds it.
QLineEdit* AddEdit(QFormLayout* form, const char* caption, const char* name, bool masked) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  if (masked) edit->setEchoMode(QLineEdit::Password);
  auto* label = new QLabel(Tr(caption));
  label->setBuddy(edit);
  form->addRow(label, edit);
  return edit;
}

// The items are protocol terms and stay untranslated. Their order matters: the selected index
// itself is stored in the record, so items must not be reordered or inserted in between.
QComboBox* AddCombo(QFormLayout* form, const char* caption, const char* name, std::initializer_list<const char*> items) {
  auto* combo = new QComboBox;
  combo->setObjectName(QString::fromLatin1(name));
  for (const char* item : items) combo->addItem(QString::fromLatin1(item));
  auto* label = new QLabel(Tr(caption));
  label->setBuddy(combo);
  form->addRow(label, combo);
  return combo;
}

}  // namespace

// Values outside the ranges the controls can show are dropped, and the state's own defaults stay.
// The limits match the combos: three security levels (0 to 2), two auth types (0 to 1) and five
// priv types (0 to 4).
TSnmpSettingsState LoadSnmpSettings(const TCommInfo& commInfo) {
  TSnmpSettingsState state;
  state.Host = commInfo.Target;
  // Versions 1 to 3 become pages 0 to 2; SaveSnmpSettings adds the 1 back.
  if (commInfo.Version >= 1 && commInfo.Version <= 3) state.Page = commInfo.Version - 1;
  // The record has one community but there are two pages for it; filling both lets the user change
  // between versions 1 and 2 without retyping it.
  state.CommunityV1 = state.CommunityV2 = commInfo.Community;
  state.UserName = commInfo.UserName;
  state.AuthPass = commInfo.AuthPass;
  state.PrivPass = commInfo.PrivPass;
  if (commInfo.AuthPriv <= 2) state.AuthPriv = commInfo.AuthPriv;
  if (commInfo.AuthType <= 1) state.AuthType = commInfo.AuthType;
  if (commInfo.PrivType <= 4) state.PrivType = commInfo.PrivType;
  return state;
}

// Copies only what the chosen version uses, and the other fields keep the defaults of a new
// TCommInfo. Example: with page 1 the version is 2 and CommunityV2 is saved, while a user name
// typed on the version 3 page is left out.
TCommInfo SaveSnmpSettings(const TSnmpSettingsState& state) {
  TCommInfo commInfo;
  commInfo.Target = state.Host;
  commInfo.Version = state.Page + 1;
  switch (commInfo.Version) {
    case 1: commInfo.Community = state.CommunityV1; break;
    case 2: commInfo.Community = state.CommunityV2; break;
    default:
      commInfo.UserName = state.UserName;
      commInfo.AuthPass = state.AuthPass;
      commInfo.PrivPass = state.PrivPass;
      commInfo.AuthPriv = static_cast<uint8_t>(state.AuthPriv);
      commInfo.AuthType = static_cast<uint8_t>(state.AuthType);
      commInfo.PrivType = static_cast<uint8_t>(state.PrivType);
  }
  return commInfo;
}

// Level 0 enables neither group, level 1 only authentication, level 2 authentication and privacy.
TSnmpSecurityControls SnmpSecurityControls(int authPriv) { return {authPriv > 0, authPriv > 1}; }

bool CanTestSnmpSettings(const TSnmpSettingsState& state) { return IsCommInfoValid(SaveSnmpSettings(state)); }

// Reports failure in its result instead of throwing, and uses no widgets, so the caller may run it
// apart from the dialog.
TSnmpTestResult TestSnmpSettings(TCommInfo commInfo) {
  try {
    std::vector<std::string> values;
    if (!SnmpGetSystemInfo(commInfo, values)) return {false, Language().Translate("Connection error")};
    std::string text;
    // The line break goes before a value only once there is text, so the result neither starts nor
    // ends with an added one: "a" and "b" give "a\r\nb".
    for (const std::string& value : values) text += (text.empty() ? "" : "\r\n") + value;
    return {true, text};
  } catch (const std::exception& e) {
    // Settings that cannot work (3DES) say why, not just that nothing answered.
    return {false, Language().Translate("Connection error") + ". " + e.what()};
  }
}

TfmSnmpSettings::TfmSnmpSettings(QWidget* parent)
    : TfmBaseDialog(parent), pcDeviceInfo(new QTabWidget(this)), acTest(new QAction(Tr("Test"), this)) {
  setObjectName(QStringLiteral("fmSnmpSettings"));
  setWindowTitle(Tr("Settings"));
  resize(450, 380);
  pcDeviceInfo->setObjectName(QStringLiteral("pcDeviceInfo"));
  ClientLayout()->addWidget(pcDeviceInfo);

  // Pages must be added in version order, since the tab index is used as the version minus 1.
  const auto addPage = [this](const char* name, const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    auto* form = new QFormLayout(page);
    pcDeviceInfo->addTab(page, QString::fromLatin1(caption));
    return form;
  };
  // Communities are passwords in all but name: masked like the v3 ones.
  leCommunityV1 = AddEdit(addPage("tsSNMPv1", "SNMPv1"), "Community", "leCommunityV1", true);
  leCommunityV2 = AddEdit(addPage("tsSNMPv2", "SNMPv2"), "Community", "leCommunityV2", true);
  QFormLayout* v3 = addPage("tsSNMPv3", "SNMPv3");
  cmbAuthPriv = AddCombo(v3, "Security level", "cmbAuthPriv", {"noAuthNoPriv", "authNoPriv", "authPriv"});
  leUserName = AddEdit(v3, "User Name", "leUserName", false);
  leAuthPass = AddEdit(v3, "Auth password", "leAuthPass", true);
  cmbAuthType = AddCombo(v3, "Auth type", "cmbAuthType", {"MD5", "SHA1"});
  lePrivPass = AddEdit(v3, "Priv password", "lePrivPass", true);
  cmbPrivType = AddCombo(v3, "Priv type", "cmbPrivType", {"DES", "3DES", "AES", "AES-192", "AES-256"});

  acTest->setObjectName(QStringLiteral("acTest"));
  QPushButton* test = AddButton(Tr("Test"));
  test->setObjectName(QStringLiteral("btTest"));
  connect(test, &QPushButton::clicked, acTest, &QAction::trigger);
  connect(acTest, &QAction::changed, test, [this, test] { test->setEnabled(acTest->isEnabled()); });
  connect(acTest, &QAction::triggered, this, [this] { Guarded([this] { TestExecute(); }); });
  // Connected after the combo is filled, so adding its items does not call UpdateControls while
  // later controls are still missing.
  connect(cmbAuthPriv, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
  // The action follows every edit, as an idle-time update would.
  for (QLineEdit* edit : {leCommunityV1, leCommunityV2, leUserName, leAuthPass, lePrivPass})
    connect(edit, &QLineEdit::textChanged, this, [this] { TestUpdate(); });
  connect(pcDeviceInfo, &QTabWidget::currentChanged, this, [this] { TestUpdate(); });
  UpdateControls();
}

// Reads all pages, and disabled fields too; SaveSnmpSettings then decides what belongs to the
// chosen version. The host comes from FHost because no control shows it.
TSnmpSettingsState TfmSnmpSettings::State() const {
  TSnmpSettingsState state;
  state.Page = pcDeviceInfo->currentIndex();
  state.Host = FHost;
  state.CommunityV1 = Text(leCommunityV1);
  state.CommunityV2 = Text(leCommunityV2);
  state.UserName = Text(leUserName);
  state.AuthPass = Text(leAuthPass);
  state.PrivPass = Text(lePrivPass);
  state.AuthPriv = cmbAuthPriv->currentIndex();
  state.AuthType = cmbAuthType->currentIndex();
  state.PrivType = cmbPrivType->currentIndex();
  return state;
}

void TfmSnmpSettings::LoadCommInfo(const TCommInfo& commInfo) {
  const TSnmpSettingsState state = LoadSnmpSettings(commInfo);
  FHost = state.Host;
  pcDeviceInfo->setCurrentIndex(state.Page);
  leCommunityV1->setText(QString::fromStdString(state.CommunityV1));
  leCommunityV2->setText(QString::fromStdString(state.CommunityV2));
  leUserName->setText(QString::fromStdString(state.UserName));
  leAuthPass->setText(QString::fromStdString(state.AuthPass));
  lePrivPass->setText(QString::fromStdString(state.PrivPass));
  cmbAuthPriv->setCurrentIndex(state.AuthPriv);
  cmbAuthType->setCurrentIndex(state.AuthType);
  cmbPrivType->setCurrentIndex(state.PrivType);
  // Needed even though the signals above also update: setting an index the combo already has emits
  // nothing, and updates made halfway through saw a mixture of old and new values.
  UpdateControls();
}

TCommInfo TfmSnmpSettings::SaveCommInfo() const { return SaveSnmpSettings(State()); }

// Disabled fields keep their text, so lowering the security level and raising it again does not
// lose a password. TestUpdate follows because the level is part of the record being judged.
void TfmSnmpSettings::UpdateControls() {
  const TSnmpSecurityControls controls = SnmpSecurityControls(cmbAuthPriv->currentIndex());
  leAuthPass->setEnabled(controls.Auth);
  cmbAuthType->setEnabled(controls.Auth);
  lePrivPass->setEnabled(controls.Priv);
  cmbPrivType->setEnabled(controls.Priv);
  TestUpdate();
}

void TfmSnmpSettings::TestUpdate() { acTest->setEnabled(!FTest.IsBusy() && CanTestSnmpSettings(State())); }

void TfmSnmpSettings::TestExecute() {
  // The condition is checked again here, so a second test cannot start even if the action is
  // triggered before its state has caught up.
  if (FTest.IsBusy() || !CanTestSnmpSettings(State())) return;
  // The settings are copied at the start, so edits made during the test do not affect it. The work
  // returns a second function holding the result, which keeps everything that touches the dialog
  // in TestDone.
  FTest.Start([this, commInfo = SaveCommInfo()]() -> std::function<void()> {
    TSnmpTestResult result = TestSnmpSettings(commInfo);
    return [this, result = std::move(result)] { TestDone(result); };
  });
  // Disables the action as soon as the test is under way; TestDone evaluates it again at the end.
  TestUpdate();
}

void TfmSnmpSettings::TestDone(const TSnmpTestResult& result) {
  // Comes before the message, so the action is brought up to date without depending on how long
  // the message stays open.
  TestUpdate();
  if (result.Ok)
    ShowInfoMessage(result.Text);
  else
    ShowErrorMessage(result.Text);
}
