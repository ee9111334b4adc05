/*
 * Drives the network selection dialog against a running configuration monitor whose input the test
 * controls. The monitor asks one callback for an interface list with the gateway address last
 * stored in a string, and another for the hardware address that goes with it, so changing the
 * string moves the computer to another network. The string is read and written under a lock, and a
 * test waits until the monitor reports the new gateway before it goes on. The dialog works on the
 * fixture's dictionary, which the tests inspect after Cancel or OK to see what was kept.
 */
#include "GUI.NetSelection.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <arpa/inet.h>

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "Core.NetSelection.h"
#include "Core.Settings.h"
#include "GUI.CommonTree.h"
#include "TestIfList.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// A configuration monitor whose one interface has the gateway the test names; the gateway's
// hardware address ends in the address's last byte.
class TNetSelectionDialogTest : public TBrimletTest {
protected:
  TBrimletDB FDB{(TempPath() / "net.db3").string()};
  TNetSelectionDict FDict;
  std::mutex FLock;
  std::string FGateway = "198.18.0.2";
  std::unique_ptr<TNetConfigMonitor> FMonitor;

  TNetSelectionDialogTest() {
    // Settings() gives shared state, so it is reset before anything here reads it.
    Settings() = TSettings();
    FMonitor = std::make_unique<TNetConfigMonitor>(
        [this] {
          auto list = std::make_unique<TFixedIfList>();
          TIfItem& item = list->FindOrAdd("eth0");
          std::lock_guard lock(FLock);
          TIPAddr gateway;
          (void)StrToIPAddr(FGateway, gateway);
          item.Gateways = {gateway};
          return list;
        },
        [](const TIPAddr& gateway) -> std::optional<THWAddr> { return THWAddr{2, 0, 0, 0, 0, gateway.Address[3]}; });
    FMonitor->Start();
    // Without this wait a test could start while the gateway list is still empty.
    WaitForGateways(2);
  }
  // The monitor goes first because its callback uses FLock and FGateway, which must outlive it.
  ~TNetSelectionDialogTest() override { FMonitor.reset(); }

  // Asks up to 50 times, 100 ms apart, so for about five seconds. Byte 5 of the first gateway's
  // hardware address decides. FAIL() leaves only this method; the caller runs on with the failure
  // recorded.
  void WaitForGateways(uint8_t last) {
    for (int i = 0; i < 50; ++i) {
      const auto gateways = FMonitor->GetGateways();
      if (!gateways.empty() && gateways[0][5] == last) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the monitor did not see the gateway";
  }
  void SetGateway(const char* address) {
    std::lock_guard lock(FLock);
    FGateway = address;
  }
  // Matches the text in column 1 and returns null when no row has it. The node belongs to the
  // dialog's model, so the tests look it up again after a dialog change.
  static TTreeNode* Row(TfmNetSelection& dialog, const QString& mac) {
    TTreeNode* found = nullptr;
    dialog.List().TreeModel()->ForEachNode([&](TTreeNode& node) {
      if (node.Texts.size() > 1 && node.Texts[1] == mac) found = &node;
    });
    return found;
  }
};

TEST_F(TNetSelectionDialogTest, ANetworkSeenWhileOpenIsAddedUntickedAndBoldAndTicksStayWithTheirNetwork) {
  const THWAddr home{2, 0, 0, 0, 0, 9};
  FDict.Add({"Home", home, true, Date() - 3});
  TfmNetSelection dialog(FDict, *FMonitor, FDB);
  ASSERT_NE(Row(dialog, QStringLiteral("02-00-00-00-00-09")), nullptr);
  Row(dialog, QStringLiteral("02-00-00-00-00-09"))->Check = Qt::Unchecked;  // the user unticks Home

  dialog.ConfigChange();  // the current gateway, 198.18.0.2, is new
  TTreeNode* current = Row(dialog, QStringLiteral("02-00-00-00-00-02"));
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->Check, Qt::Unchecked);
  EXPECT_EQ(current->Texts[0], QStringLiteral("Unnamed"));
  EXPECT_EQ(current->Texts[2], QStringLiteral("Today"));
  const QModelIndex index = dialog.List().TreeModel()->IndexOf(current);
  EXPECT_TRUE(dialog.List().TreeModel()->data(index, Qt::FontRole).value<QFont>().bold());
  // The new row sorts before Home; Home keeps the user's untick.
  EXPECT_EQ(Row(dialog, QStringLiteral("02-00-00-00-00-09"))->Check, Qt::Unchecked);

  // The untick above lives only in the tree node, so the dictionary still has Home enabled.
  dialog.reject();  // Cancel changes no enabled flag
  EXPECT_TRUE(FDict.Find(home)->Enabled);
}

TEST_F(TNetSelectionDialogTest, OkStoresTheTicksAndRenamingShowsAtOnce) {
  {
    TfmNetSelection dialog(FDict, *FMonitor, FDB);
    dialog.ConfigChange();
    TTreeNode* current = Row(dialog, QStringLiteral("02-00-00-00-00-02"));
    ASSERT_NE(current, nullptr);
    current->Check = Qt::Checked;
    const THWAddr key{2, 0, 0, 0, 0, 2};
    // Renaming comes after the tick and before OK, so it must neither lose the tick nor wait for
    // accept() to show the name.
    dialog.Rename(key, "Office");
    EXPECT_EQ(Row(dialog, QStringLiteral("02-00-00-00-00-02"))->Texts[0], QStringLiteral("Office"));
    EXPECT_EQ(Row(dialog, QStringLiteral("02-00-00-00-00-02"))->Check, Qt::Checked);
    dialog.SetNetSelection(1);
    EXPECT_EQ(dialog.NetSelection(), 1);
    dialog.accept();
    EXPECT_TRUE(FDict.Find(key)->Enabled);
    EXPECT_EQ(FDict.Find(key)->Name, "Office");
  }
  // Counting now goes on there and stops when the computer moves to an unknown network.
  EXPECT_TRUE(FDict.UpdateCurrent(FDB, FMonitor->GetGateways(), Date()));
  SetGateway("198.18.0.7");
  // The monitor picks up the new address in its own time; asking at once could still return the
  // gateway ending in 2, which is enabled.
  WaitForGateways(7);
  EXPECT_FALSE(FDict.UpdateCurrent(FDB, FMonitor->GetGateways(), Date()));
}

}  // namespace
