#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Secrets.h"
#include "Core.UPnP.h"
#include "GUI.MainView.h"
#include "GUI.RouterSelect.h"
#include "SnmpPeer.support.h"
#include "TestNetNs.h"
#include "TestSupport.h"
#include "TestUi.h"
#include "UPnPPeer.support.h"

// What the router dialogs' peer tests share: their fixtures, a main form that monitors, and a wait
// that keeps the event loop running.

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class TRouterDialogPeerTest : public TBrimletTest {
protected:
  ~TRouterDialogPeerTest() override { FreeDB(); }

  TUPnPDiscovery FOffline;  // never started
  TSecretBox FBox{TempPath() / "key"};
};

// A gateway running miniupnpd, and a discovery that has been searching for it from the LAN host.
class TRouterDialogUPnPTest : public TRouterDialogPeerTest {
protected:
  TRouterDialogUPnPTest() {
    RunInNetNs(FGateway.Lan(), [&] {
      FDiscovery = std::make_unique<TUPnPDiscovery>(TUPnPTiming{100, 10, std::chrono::seconds(300)});
      FDiscovery->Start();
    });
  }

  TUPnPGateway FGateway;
  std::unique_ptr<TUPnPDiscovery> FDiscovery;
};

// The main form of the one instance that monitors.
class TTrayView final : public TfmMainView {
protected:
  bool IsMonitoringAllowed() override { return true; }
  bool IsPrimary() override { return true; }
  std::string ElectionError() override { return {}; }
};

// Sends through the router's WAN interface until the item's device reads all of it; a counter of 0
// is no reading, so the first baseline needs traffic, and a baseline taken halfway would leave the
// rest to the next measurement.
inline bool PollsThroughWan(const TRouterNs& router, const TAdapterItemEx& item) {
  if (!item.Device()) return false;
  router.SendThroughWan();
  return WaitFor([&] {
    return item.Device()->GetCounters().OutOctets >= TRouterNs::kDatagrams * TRouterNs::kFrameBytes;
  });
}

inline void Click(const QWidget& dialog, const char* button) {
  QTest::mouseClick(dialog.findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
}

// Answers the router dialog that Router Monitoring opens: choose (false cancels it) and then OK.
inline TModalAnswer AnswerRouterDialog(const std::function<bool(TfmRouterSelect&)>& choose) {
  return TModalAnswer([choose](QWidget* modal) {
    auto* select = qobject_cast<TfmRouterSelect*>(modal);
    if (!select) {
      ADD_FAILURE() << "unexpected " << modal->metaObject()->className();
      modal->close();
      return;
    }
    if (!choose(*select)) return select->reject();
    Click(*select, "btOK");
    if (select->isVisible()) {
      ADD_FAILURE() << "the router dialog refused OK";
      select->reject();
    }
  });
}

inline QAction* TrayEntry(const TfmMainView& view, const std::string& text) {
  for (QAction* action : view.PopupMenu().actions())
    if (action->text() == QString::fromStdString(text)) return action;
  return nullptr;
}
