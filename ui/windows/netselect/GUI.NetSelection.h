#pragma once

#include <map>
#include <vector>

#include "Core.Common.h"
#include "GUI.BaseDialog.h"
#include "NetUtil.h"

class QRadioButton;
class TCommonTree;
class TCommonTreeModel;
class TNetConfigMonitor;
class TNetSelectionDict;
class TSQLiteDBEx;

// The "Networks" dialog: count on every network or only on the ticked ones, name them, and follow
// network changes while open. Rows are keyed by the gateway's hardware address, so a network that
// appears meanwhile moves no tick. Enabled flags change only on OK; nothing is saved here.
class TfmNetSelection final : public TfmBaseDialog {
  Q_OBJECT

public:
  TfmNetSelection(TNetSelectionDict& dict, TNetConfigMonitor& monitor, TSQLiteDBEx& db, QWidget* parent = nullptr);
  ~TfmNetSelection() override;

  // 0 all networks, 1 only the selected ones.
  void SetNetSelection(int value);
  [[nodiscard]] int NetSelection() const;

  // The current gateways changed: record them and show the list again.
  void ConfigChange();
  void Rename(const THWAddr& hwAddr, const std::string& name);

  [[nodiscard]] TCommonTree& List() const { return *stNetworks; }
  [[nodiscard]] bool IsCurrent(const THWAddr& hwAddr) const;

protected:
  void done(int result) override;  // FormClose

private:
  void Refresh();
  // The ticks shown, by hardware address.
  [[nodiscard]] std::map<THWAddr, bool> Ticks() const;

  TNetSelectionDict& FDict;
  TNetConfigMonitor& FMonitor;
  TSQLiteDBEx& FDB;
  std::vector<THWAddr> FGateways;
  TNotifyList<TNetConfigMonitor>::TToken FListener = 0;
  QRadioButton* rbAll;
  QRadioButton* rbSelected;
  TCommonTree* stNetworks;
  TCommonTreeModel* FModel;
};
