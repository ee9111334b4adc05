#pragma once

#include <cstdint>
#include <string>

#include "Core.Mail.h"
#include "GUI.BaseDialog.h"
#include "GUI.BusyTask.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
struct TSettings;

// What the e-mail settings dialog edits, without widgets.
struct TEmailSettingsState {
  bool Auto = false;
  std::string Host;     // "host" or "host:port"
  std::string Address;  // the caller's recipient, not a setting
  std::string User;
  std::string Password;
  int Conn = 0;  // 0 regular, 1 STARTTLS, 2 TLS
};

// The mail settings of settings with address; a connection outside 0..2 shows as regular.
[[nodiscard]] TEmailSettingsState LoadEmailSettings(const TSettings& settings, const std::string& address);
// Puts the five mail settings of state into settings (the address stays with the caller).
void StoreEmailSettings(const TEmailSettingsState& state, TSettings& settings);
// The connection index as stored: 1 and 2 as they are, anything else 0.
[[nodiscard]] uint8_t GetConnType(int index);
// host with its port replaced by (or followed by) the usual one of the connection: 25, 587 or 465.
[[nodiscard]] std::string HostWithConnPort(const std::string& host, int conn);
// A test needs a server (or the relay) and an address with "@".
[[nodiscard]] bool CanTestEmail(const TEmailSettingsState& state);
// Why OK must not take these: "" when it may. addresses: one or more, as the mail sender parses them;
// host: a port after the colon must be 1..65535; none stands for the connection's usual one.
[[nodiscard]] std::string AddressListError(const std::string& addresses);
[[nodiscard]] std::string SmtpPortError(const std::string& host);

struct TEmailTestResult {
  bool Ok = false;
  std::string Text;  // the message to show
};
// Sends the one-line test mail to address through account. Blocks; any thread.
[[nodiscard]] TEmailTestResult SendTestMail(const TMailAccount& account, const std::string& address);

// The SMTP settings and one recipient address of the caller's, with a test mail sent from the
// values being edited before anything is stored. The test runs on a thread of its own behind a busy
// cursor.
class TfmEmailSettings final : public TfmBaseDialog {
  Q_OBJECT

public:
  explicit TfmEmailSettings(QWidget* parent = nullptr);

  // Shows the dialog over the active window with address; on OK stores and saves the mail settings
  // at once, address receives the edited one and the result is true. Cancel stores nothing.
  [[nodiscard]] static bool Execute(std::string& address);

  void LoadState(const TEmailSettingsState& state);
  [[nodiscard]] TEmailSettingsState State() const;
  // The certificates the test trusts instead of the system's (tests with their own CA).
  void SetCAFile(std::string caFile) { FCAFile = std::move(caFile); }
  [[nodiscard]] QAction* TestAction() const { return acTest; }
  // A test mail is on its way or its result is about to show; tests wait on it.
  [[nodiscard]] bool IsTesting() const { return FTest.IsBusy(); }

  QCheckBox* cbSmtpAuto;
  QLineEdit* leSmtpHost;
  QLineEdit* leSmtpAddr;
  QLineEdit* leSmtpUser;
  QLineEdit* leSmtpPass;
  QLabel* lbConnType;
  QComboBox* cmbSmtpConn;

protected:
  bool Validate() override;

private:
  void EnableDisableItems();
  void cmbSmtpConnChange();
  void acTestUpdate();
  void acTestExecute();
  void TestDone(const TEmailTestResult& result);

  QAction* acTest;
  std::string FCAFile;
  TBusyTask FTest{this};
};
