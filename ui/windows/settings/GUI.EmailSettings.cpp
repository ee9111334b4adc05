/*
 * Edits the SMTP settings together with one recipient address that belongs to the caller, and can
 * send a test mail from the values on screen. Execute copies the settings into a
 * TEmailSettingsState, shows it, and after OK writes it back and saves it, undoing the change in
 * memory if saving throws. The test works on a copy of the account and hands its result to
 * TestDone, so it never alters the stored settings. Whether the Test action is enabled depends on
 * the automatic switch, the host, the address and a running test, and is worked out again whenever
 * one of them changes.
 */
#include "GUI.EmailSettings.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.MailMessage.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.Utils.h"

namespace {

QString Tr(const char* text) { return QString::fromStdString(Language().Translate(text)); }

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// The port part of "host:port" or "[v6]:port"; empty when none is given.
std::string PortText(const std::string& host) {
  size_t colon = std::string::npos;
  // An IPv6 address has colons of its own, so in brackets only a colon right after the closing one
  // starts a port: "[::1]:587" gives "587" and "[::1]" gives nothing.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':') colon = close + 1;
  } else {
    // Everything after the first colon counts as the port, so "mail:25:1" gives "25:1", which
    // IsPort then refuses.
    colon = host.find(':');
  }
  return colon == std::string::npos ? std::string() : host.substr(colon + 1);
}

bool IsPort(const std::string& text) {
  // At most five digits means at most 99999, which fits an int, so std::stoi cannot throw. The
  // digit test also refuses signs and leading spaces, which std::stoi would accept.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

}  // namespace

TEmailSettingsState LoadEmailSettings(const TSettings& settings, const std::string& address) {
  TEmailSettingsState state;
  state.Auto = settings.SmtpAuto;
  state.Host = settings.SmtpHost;
  state.Address = address;
  state.User = settings.SmtpUser;
  state.Password = settings.SmtpPass;
  // An unknown stored number becomes 0 here, so the combo box gets a position it has.
  state.Conn = settings.SmtpConn <= 2 ? settings.SmtpConn : 0;
  return state;
}

void StoreEmailSettings(const TEmailSettingsState& state, TSettings& settings) {
  settings.SmtpHost = state.Host;
  settings.SmtpUser = state.User;
  settings.SmtpPass = state.Password;
  settings.SmtpConn = GetConnType(state.Conn);
  settings.SmtpAuto = state.Auto;
}

// The range is tested before the cast, because narrowing alone would turn 257 into 1. An index of
// -1, meaning no selection, becomes 0.
uint8_t GetConnType(int index) { return index == 1 || index == 2 ? static_cast<uint8_t>(index) : 0; }

std::string HostWithConnPort(const std::string& host, int conn) {
  static constexpr const char* kPorts[] = {"25", "587", "465"};
  // GetConnType limits the index to 0..2, the bounds of kPorts.
  const char* port = kPorts[GetConnType(conn)];
  const size_t colon = host.find(':');
  // The colon is kept and only what follows it is replaced: "mail.example.com:25" with connection
  // 2 becomes "mail.example.com:465", and "mail.example.com" with connection 1 becomes
  // "mail.example.com:587".
  return (colon == std::string::npos ? host + ":" : host.substr(0, colon + 1)) + port;
}

bool CanTestEmail(const TEmailSettingsState& state) {
  // Looser than Validate, which parses the whole address list; this runs on each edit of the host
  // or address and only decides whether Test is offered. The automatic settings need no host.
  return (state.Auto || !state.Host.empty()) && state.Address.find('@') != std::string::npos;
}

std::string AddressListError(const std::string& addresses) {
  // The parser reports a bad list by throwing, so its result is dropped and only EMailError counts
  // as a wrong address; other exceptions pass to the caller.
  try {
    (void)ParseAddressList(addresses);
    return {};
  } catch (const EMailError&) {
    return Language().TranslateFormat("%s is not a valid e-mail address", {addresses});
  }
}

std::string SmtpPortError(const std::string& host) {
  const std::string port = PortText(host);
  if (port.empty() || IsPort(port)) return {};  // no port: the connection's usual one
  return Language().TranslateFormat("%s is not a valid port number", {port});
}

TEmailTestResult SendTestMail(const TMailAccount& account, const std::string& address) {
  TMail mail;
  mail.Body = {Language().Translate("Test message from Brimlet")};
  mail.Recipients = address;
  mail.Subject = "Brimlet";
  std::string error;
  // SendMail answers false on failure and leaves the reason in error, which is shown below the
  // general message.
  if (SendMail(account, mail, error)) return {true, Language().Translate("E-mail sent successfully")};
  return {false, Language().Translate("E-mail sending failed") + "\n\n" + error};
}

TfmEmailSettings::TfmEmailSettings(QWidget* parent)
    : TfmBaseDialog(parent), cbSmtpAuto(new QCheckBox(Tr("Use automatic settings"), this)),
      leSmtpHost(new QLineEdit(this)), leSmtpAddr(new QLineEdit(this)), leSmtpUser(new QLineEdit(this)),
      leSmtpPass(new QLineEdit(this)), lbConnType(new QLabel(Tr("Connection"), this)),
      cmbSmtpConn(new QComboBox(this)), acTest(new QAction(Tr("Test"), this)) {
  setObjectName(QStringLiteral("fmEmailSettings"));
  setWindowTitle(Tr("E-mail Settings"));
  resize(505, 362);
  cbSmtpAuto->setObjectName(QStringLiteral("cbSmtpAuto"));
  auto* form = new QFormLayout;
  form->addRow(cbSmtpAuto);
  const auto addEdit = [&](QLineEdit* edit, const char* name, const char* caption) {
    edit->setObjectName(QString::fromLatin1(name));
    auto* label = new QLabel(Tr(caption), this);
    label->setBuddy(edit);
    form->addRow(label, edit);
  };
  addEdit(leSmtpHost, "leSmtpHost", "SMTP server");
  addEdit(leSmtpAddr, "leSmtpAddr", "E-mail address");
  addEdit(leSmtpUser, "leSmtpUser", "User Name");
  addEdit(leSmtpPass, "leSmtpPass", "Password");
  leSmtpPass->setEchoMode(QLineEdit::Password);  // also refuses to copy the text out
  lbConnType->setObjectName(QStringLiteral("lbConnType"));
  lbConnType->setBuddy(cmbSmtpConn);
  cmbSmtpConn->setObjectName(QStringLiteral("cmbSmtpConn"));
  // The order of the items gives the stored connection numbers 0, 1 and 2, which GetConnType and
  // HostWithConnPort rely on.
  for (const char* item : {"Regular", "Secure to regular port (STARTTLS)", "Secure to dedicated port (TLS)"})
    cmbSmtpConn->addItem(Tr(item));
  form->addRow(lbConnType, cmbSmtpConn);
  ClientLayout()->addLayout(form);
  ClientLayout()->addStretch(1);

  acTest->setObjectName(QStringLiteral("acTest"));
  QPushButton* test = AddButton(Tr("Test"));
  test->setObjectName(QStringLiteral("btTest"));
  // The button and the action follow each other: a click triggers the action, and a change of the
  // action enables or disables the button. Other code therefore only has to touch acTest.
  connect(test, &QPushButton::clicked, acTest, &QAction::trigger);
  connect(acTest, &QAction::changed, test, [this, test] { test->setEnabled(acTest->isEnabled()); });
  connect(acTest, &QAction::triggered, this, [this] { Guarded([this] { acTestExecute(); }); });
  connect(cbSmtpAuto, &QCheckBox::toggled, this, [this] { EnableDisableItems(); });
  // Only the user's choice rewrites the port, not loading the stored connection.
  connect(cmbSmtpConn, &QComboBox::activated, this, [this] { cmbSmtpConnChange(); });
  // Of the text fields only these two matter to CanTestEmail; the automatic switch reaches
  // acTestUpdate through EnableDisableItems.
  for (QLineEdit* edit : {leSmtpHost, leSmtpAddr})
    connect(edit, &QLineEdit::textChanged, this, [this] { acTestUpdate(); });
  EnableDisableItems();
}

bool TfmEmailSettings::Execute(std::string& address) {
  // On the heap: the active window owns it and may be freed while it is open.
  QPointer<TfmEmailSettings> form = new TfmEmailSettings(QApplication::activeWindow());
  const auto free = qScopeGuard([&] { delete form.data(); });
  form->LoadState(LoadEmailSettings(Settings(), address));
  // The pointer is tested after exec, since the parent window may have destroyed the dialog in the
  // meantime.
  if (form->exec() != QDialog::Accepted || !form) return false;
  const TEmailSettingsState state = form->State();
  TSettings& settings = Settings();
  // A copy of all settings, taken before the first change, lets a failed save be undone
  // completely.
  const TSettings before = settings;
  StoreEmailSettings(state, settings);
  try {
    settings.Save(DB());
  } catch (...) {
    settings = before;  // nothing was stored: memory says so too
    throw;
  }
  // Reached only after a successful save, so a cancelled dialog or an exception leaves the
  // caller's address as it was.
  address = state.Address;
  return true;
}

void TfmEmailSettings::LoadState(const TEmailSettingsState& state) {
  cbSmtpAuto->setChecked(state.Auto);
  leSmtpHost->setText(QString::fromStdString(state.Host));
  leSmtpAddr->setText(QString::fromStdString(state.Address));
  leSmtpUser->setText(QString::fromStdString(state.User));
  leSmtpPass->setText(QString::fromStdString(state.Password));
  // The clamp serves callers that fill the state themselves: -1 would otherwise clear the
  // selection.
  cmbSmtpConn->setCurrentIndex(std::clamp(state.Conn, 0, 2));
  // The check box sends toggled only when its state changes, so the controls are brought in line
  // here in any case.
  EnableDisableItems();
}

TEmailSettingsState TfmEmailSettings::State() const {
  TEmailSettingsState state;
  state.Auto = cbSmtpAuto->isChecked();
  state.Host = Text(leSmtpHost);
  state.Address = Text(leSmtpAddr);
  state.User = Text(leSmtpUser);
  state.Password = Text(leSmtpPass);
  state.Conn = cmbSmtpConn->currentIndex();
  return state;
}

bool TfmEmailSettings::Validate() {
  if (!CheckRequired({leSmtpHost, leSmtpAddr})) return false;
  const TEmailSettingsState state = State();
  // Reports one problem at a time, the address before the host, and puts the focus on the field
  // concerned. With automatic settings the port is not checked, as the host field is then not the
  // user's to fill in.
  for (const auto& [edit, error] : {std::pair(leSmtpAddr, AddressListError(state.Address)),
                                    std::pair(leSmtpHost, state.Auto ? std::string() : SmtpPortError(state.Host))}) {
    if (error.empty()) continue;
    ShowInfoMessage(error);
    edit->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

void TfmEmailSettings::EnableDisableItems() {
  // The address field is left out of the list below because it belongs to the caller and is needed
  // with automatic settings too.
  const bool own = !cbSmtpAuto->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{leSmtpHost, leSmtpUser, leSmtpPass, lbConnType, cmbSmtpConn})
    control->setEnabled(own);
  acTestUpdate();
}

void TfmEmailSettings::cmbSmtpConnChange() {
  // Setting the text sends textChanged, which also refreshes the Test action.
  leSmtpHost->setText(QString::fromStdString(HostWithConnPort(Text(leSmtpHost), cmbSmtpConn->currentIndex())));
}

void TfmEmailSettings::acTestUpdate() { acTest->setEnabled(!FTest.IsBusy() && CanTestEmail(State())); }

void TfmEmailSettings::acTestExecute() {
  const TEmailSettingsState state = State();
  if (FTest.IsBusy() || !CanTestEmail(state)) return;
  // The edited values go into a copy of the account; the stored settings stay as they are.
  TMailAccount account = TMailAccount::FromSettings(Settings());
  account.UseRelay = state.Auto;
  account.Host = state.Host;
  account.Connection = GetConnType(state.Conn);
  account.User = state.User;
  account.Password = state.Password;
  account.CAFile = FCAFile;
  // The work owns copies of the account and address and reads no widgets, because it runs on
  // another thread. Showing the result does touch widgets, which Qt allows only on the GUI thread,
  // so that part is returned as a function and must not move into the work itself.
  FTest.Start([this, account = std::move(account), address = state.Address]() -> std::function<void()> {
    TEmailTestResult result = SendTestMail(account, address);
    return [this, result = std::move(result)] { TestDone(result); };
  });
  // Comes after Start so that the busy state is seen and a second test cannot be triggered
  // meanwhile.
  acTestUpdate();
}

void TfmEmailSettings::TestDone(const TEmailTestResult& result) {
  acTestUpdate();
  if (result.Ok)
    ShowInfoMessage(result.Text);
  else
    ShowErrorMessage(result.Text);
}
