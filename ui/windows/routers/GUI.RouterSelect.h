#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Core.Adapters.h"
#include "Core.SNMP.h"
#include "GUI.BaseDialog.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;
class TAdapterItemEx;
class TAdapterList;
class TIfList;
class TSecretBox;
class TUPnPDiscovery;

enum class TRouterMethod { rmNone, rmSNMP, rmUPnP };

// What the router dialog needs from outside; the defaults are the program's.
struct TRouterSelectSources {
  TUPnPDiscovery* Discovery = nullptr;       // nullptr: the program's, started on first use
  std::function<std::string()> DefaultTarget;  // empty: the first IPv4 gateway of this computer
  const TSecretBox* Box = nullptr;            // seals the stored passwords; nullptr: the program's key
};

// One SNMP interface query, made on any thread from a copy of the dialog's settings.
struct TSnmpInterfaceQuery {
  bool Ok = false;
  TCommInfo CommInfo;  // the settings that answered (version 1 may have become 2)
  std::vector<std::string> Names;
};

// The rules of the router dialog, without widgets. Main thread, except the static queries.
class TRouterSelectPresenter {
public:
  static constexpr std::chrono::milliseconds kDiscoveryWait{3000};
  static constexpr int kQueryDelayTicks = 2;

  struct TGateway {
    std::string Udn;
    std::string FriendlyName;
  };

  explicit TRouterSelectPresenter(TRouterSelectSources sources = {});

  TRouterMethod Method = TRouterMethod::rmSNMP;
  std::string Target;
  TCommInfo CommInfo;  // the connection record; starts with the program's defaults (v1, "public")

  // The first IPv4 gateway address of the interfaces, in list and gateway order; "" without one.
  [[nodiscard]] static std::string GatewayTarget(const TIfList& list);
  [[nodiscard]] std::string DefaultTarget() const;
  // Asks commInfo.Target for its interfaces; a version 1 record that gets no answer is tried once
  // more as version 2. Blocks for the time-outs; any thread.
  [[nodiscard]] static TSnmpInterfaceQuery QueryInterfaces(TCommInfo commInfo, std::stop_token stop = {});
  // A query's result for the current target: on success the record and the interface list (sorted
  // naturally) are taken and the selected name kept when it is still listed, else the first one.
  // A failed query or one for another target changes nothing.
  void TakeInterfaces(TSnmpInterfaceQuery query);
  [[nodiscard]] const std::vector<std::string>& SnmpInterfaces() const { return FSnmpInterfaces; }
  int SnmpInterface = -1;  // index into SnmpInterfaces, -1 none

  // Typing in the address box queries two timer ticks after the last change.
  void TargetEdited() { FCountdown = kQueryDelayTicks; }
  // One tick of the 1 s timer; true when the interfaces are to be queried now.
  [[nodiscard]] bool Tick() { return FCountdown > 0 && --FCountdown == 0; }

  // How much longer to wait before listing gateways, so a discovery started with the dialog has had
  // about three seconds; 0 when one was known already.
  [[nodiscard]] std::chrono::milliseconds DiscoveryWait() const;
  // Re-reads the discovered gateways; the first is selected (none without any).
  void FillGateways();
  [[nodiscard]] const std::vector<TGateway>& Gateways() const { return FGateways; }
  int Gateway = -1;
  // The WAN services of the selected gateway, each under the last part of its colon-separated id.
  void FillUPnPInterfaces();
  [[nodiscard]] const std::vector<std::string>& UPnPInterfaces() const { return FUPnPInterfaces; }
  int UPnPInterface = -1;

  // The message that refuses OK, or "" when the choice is complete.
  [[nodiscard]] std::string Validate() const;
  // The chosen device's configuration text, which becomes the adapter's name; "" without a choice.
  [[nodiscard]] std::string GetConfigText() const;
  [[nodiscard]] std::string GetDescription() const;
  [[nodiscard]] TAdapterKind GetKind() const;

private:
  [[nodiscard]] TUPnPDiscovery& Discovery() const;
  [[nodiscard]] std::string SnmpInterfaceName() const;
  [[nodiscard]] std::string GatewayName() const;
  [[nodiscard]] std::string UPnPInterfaceName() const;

  TRouterSelectSources FSources;
  std::vector<std::string> FSnmpInterfaces;
  std::vector<TGateway> FGateways;
  std::vector<std::string> FUPnPInterfaces;
  int FCountdown = 0;
  bool FGatewayKnownAtStart = false;
  std::chrono::steady_clock::time_point FStartedAt;
};

// Whether two adapter names of kind are the same device configuration: equal texts, or for SNMP
// the same settings once the secrets are opened with box (nullptr: the program's key), since each
// sealing gives another text.
[[nodiscard]] bool IsSameRouterConfig(TAdapterKind kind, const std::string& a, const std::string& b,
                                      const TSecretBox* box = nullptr);

// Adds the router chosen in the dialog to the registry, inactive, unless an adapter of that kind
// has that configuration already (IsSameRouterConfig); either way returns it. An empty description
// is replaced by the kind's name, since a stored adapter needs one.
TAdapterItemEx& AddRouterAdapter(TAdapterList& list, const std::string& configText, const std::string& description,
                                 TAdapterKind kind, const TSecretBox* box = nullptr);

// Chooses a router to monitor, over SNMP (address and WAN interface) or UPnP (a discovered gateway).
// Interface queries run on a thread of their own behind a busy cursor.
class TfmRouterSelect final : public TfmBaseDialog {
  Q_OBJECT

public:
  explicit TfmRouterSelect(QWidget* parent = nullptr, TRouterSelectSources sources = {});
  ~TfmRouterSelect() override;

  [[nodiscard]] std::string GetConfigText() const { return FPresenter.GetConfigText(); }
  [[nodiscard]] std::string GetDescription() const { return FPresenter.GetDescription(); }
  [[nodiscard]] TAdapterKind GetKind() const { return FPresenter.GetKind(); }
  [[nodiscard]] const TRouterSelectPresenter& Presenter() const { return FPresenter; }
  // An interface query or the first gateway listing is still running; tests wait on it.
  [[nodiscard]] bool IsBusy() const { return FQuerying || FWaitingForGateways; }
  [[nodiscard]] QAction* SettingsAction() const { return acSettings; }

  QLabel* lbRouterInfo;
  QRadioButton* rbSNMP;
  QLineEdit* leSNMPTarget;
  QComboBox* cmbSNMPWanIf;
  QRadioButton* rbUPnP;
  QComboBox* cmbUPnPTarget;
  QComboBox* cmbUPnPWanIf;

protected:
  bool Validate() override;

private:
  void QuerySnmpInterfaces();
  void InterfacesQueried(TSnmpInterfaceQuery query);
  void FillUPnPTargets();
  void FillUPnPInterfaces();
  void UpdateControls();
  void SettingsExecute();
  void SetBusy(bool busy);

  TRouterSelectPresenter FPresenter;
  QAction* acSettings;
  QTimer* tmGetSnmpWan;
  std::vector<QLabel*> FSnmpLabels, FUPnPLabels;
  bool FQuerying = false;
  bool FQueryAgain = false;  // the target or settings changed while a query ran
  bool FWaitingForGateways = false;
  bool FBusyCursor = false;
  bool FFilling = false;  // the combos are being refilled, not chosen by the user
  std::jthread FWorker;
};
