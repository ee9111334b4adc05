#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GUI.BaseDialog.h"
#include "GUI.BusyTask.h"
#include "Core.SNMP.h"

class QAction;
class QComboBox;
class QLineEdit;
class QTabWidget;

// What the SNMP settings dialog shows, without widgets.
struct TSnmpSettingsState {
  int Page = 0;  // 0 SNMPv1, 1 SNMPv2, 2 SNMPv3
  std::string Host;  // the router's address, carried through unchanged
  std::string CommunityV1;
  std::string CommunityV2;
  std::string UserName;
  std::string AuthPass;
  std::string PrivPass;
  int AuthPriv = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
  int AuthType = 0;  // 0 MD5, 1 SHA1
  int PrivType = 0;  // 0 DES, 1 3DES, 2 AES, 3 AES-192, 4 AES-256
};

// Which version-3 controls the security level needs.
struct TSnmpSecurityControls {
  bool Auth = false;  // password and algorithm
  bool Priv = false;
};

// Version 0 and unknown versions show the first page; out-of-range choices keep the defaults.
[[nodiscard]] TSnmpSettingsState LoadSnmpSettings(const TCommInfo& commInfo);
// Only the chosen version's fields are taken; the rest stay zero or empty (no GetBulk size either).
[[nodiscard]] TCommInfo SaveSnmpSettings(const TSnmpSettingsState& state);
[[nodiscard]] TSnmpSecurityControls SnmpSecurityControls(int authPriv);
[[nodiscard]] bool CanTestSnmpSettings(const TSnmpSettingsState& state);

// The outcome of asking a router for its system texts.
struct TSnmpTestResult {
  bool Ok = false;
  std::string Text;  // the values joined by "\r\n", or why it failed
};
// Blocks for the request's time-out at most; any thread.
[[nodiscard]] TSnmpTestResult TestSnmpSettings(TCommInfo commInfo);

// Edits the version and credentials of a router's connection record and can test them. The test
// runs on a thread of its own behind a busy cursor.
class TfmSnmpSettings final : public TfmBaseDialog {
  Q_OBJECT

public:
  explicit TfmSnmpSettings(QWidget* parent = nullptr);

  void LoadCommInfo(const TCommInfo& commInfo);
  [[nodiscard]] TCommInfo SaveCommInfo() const;
  [[nodiscard]] QAction* TestAction() const { return acTest; }
  // The test runs or its result is about to show; tests wait on it.
  [[nodiscard]] bool IsTesting() const { return FTest.IsBusy(); }

  QTabWidget* pcDeviceInfo;
  QLineEdit* leCommunityV1;
  QLineEdit* leCommunityV2;
  QComboBox* cmbAuthPriv;
  QLineEdit* leUserName;
  QLineEdit* leAuthPass;
  QLineEdit* lePrivPass;
  QComboBox* cmbAuthType;
  QComboBox* cmbPrivType;

private:
  [[nodiscard]] TSnmpSettingsState State() const;
  void UpdateControls();
  void TestUpdate();
  void TestExecute();
  void TestDone(const TSnmpTestResult& result);

  QAction* acTest;
  std::string FHost;
  TBusyTask FTest{this};
};
