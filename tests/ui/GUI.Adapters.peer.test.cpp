/*
 * Drives the adapters dialog through its router button against two kinds of router: one reached by
 * SNMP in a network namespace, one found by UPnP discovery. A helper answers the nested router
 * dialog while the click on the button waits, and the tests then look at the list row, the
 * registry entry behind it, the tray menu and the polls. A chosen router is registered at once but
 * becomes active with OK, and choosing a known one again selects its row. The registry is shared
 * by the whole process, so each test removes the router it added.
 */
#include "GUI.Adapters.h"

#include <functional>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "Core.AdapterList.h"
#include "Core.Settings.h"
#include "GUI.RouterSelect.h"
#include "RouterPeer.support.h"
#include "SnmpPeer.support.h"
#include "TestNetNs.h"
#include "TestUi.h"

namespace {

class TAdaptersPeerTest : public TRouterDialogPeerTest {};
class TAdaptersUPnPTest : public TRouterDialogUPnPTest {};

TEST_F(TAdaptersPeerTest, ARouterAddedThroughTheDialogAndTickedIsInTheTrayMenuAndPolled) {
  const TSettings saved = Settings();
  const TRouterNs router(1, 1);
  {
    // The dialog's query and the device's polls run on threads started from here: in the router's
    // namespace. The form's instance election starts there too, where no program on this machine
    // holds the lock, so later tests of this run are primary as well.
    const TEnterNetNs inside(router.Ns());
    TTrayView view;
    const TRouterSelectSources sources{&FOffline, [&router] { return router.Target(); }, nullptr};
    TfmAdapters dialog(nullptr, sources);
    // The same answer object serves both router dialogs opened in this block, which is why the
    // second click expects a count of 2.
    const TModalAnswer answer = AnswerRouterDialog([&](TfmRouterSelect& select) {
      if (!WaitFor([&] { return !select.IsBusy() && select.cmbSNMPWanIf->count() > 0; })) {
        ADD_FAILURE() << "no interfaces listed\n" << router.Log();
        return false;
      }
      select.cmbSNMPWanIf->setCurrentIndex(select.cmbSNMPWanIf->findText(QString::fromLatin1(TRouterNs::kWan)));
      return true;
    });
    Click(dialog, "btRouterMonitoring");
    ASSERT_EQ(answer.Answered(), 1);
    const int row = dialog.clAdapters->currentRow();
    ASSERT_GE(row, 0);
    ASSERT_EQ(row, dialog.clAdapters->count() - 1);
    TAdapterItemEx& item = dialog.GetAdapter(row);
    const std::string caption = router.Target() + " wan0";
    EXPECT_EQ(item.Kind, TAdapterKind::akSNMP);
    EXPECT_EQ(item.Description, caption);
    EXPECT_FALSE(item.Active());  // until OK
    EXPECT_EQ(dialog.clAdapters->item(row)->checkState(), Qt::Checked);
    EXPECT_TRUE(dialog.clAdapters->item(row)->isSelected());
    EXPECT_EQ(TrayEntry(view, caption), nullptr);

    // `item` refers to the registry's entry, not to a copy in the dialog, so the change made by OK
    // is visible through it.
    Click(dialog, "btOK");
    ASSERT_TRUE(item.Active());
    EXPECT_TRUE(PollsThroughWan(router, item)) << router.Log();
    QAction* entry = TrayEntry(view, caption);
    ASSERT_NE(entry, nullptr);

    // Opened again, the running router shows its device's description, and choosing it once more
    // selects it: the configuration is the same though its community was sealed anew.
    TfmAdapters again(nullptr, sources);
    again.clAdapters->setCurrentRow(row);
    EXPECT_EQ(again.lbDetails->text(), QString::fromStdString("Name: " + item.Device()->ToString()));
    // Moves off the router's row first; otherwise the row check below would hold even if the
    // second choice selected nothing.
    again.clAdapters->setCurrentRow(0);
    const size_t registered = GetAdapterList().Count();
    Click(again, "btRouterMonitoring");
    EXPECT_EQ(answer.Answered(), 2);
    EXPECT_EQ(GetAdapterList().Count(), registered);
    EXPECT_EQ(again.clAdapters->currentRow(), row);
    again.reject();
    // The removal bypasses the dialog, so the menu is rebuilt by hand afterwards to drop the
    // router's entry.
    GetAdapterList().Remove(item);
    view.RebuildAdapterMenu();
  }
  // Objects released with deleteLater are destroyed here, before the settings are restored, and
  // not at some later point of the test run.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settings() = saved;
}

TEST_F(TAdaptersUPnPTest, ChoosingAListedGatewayAgainSelectsItInsteadOfAddingIt) {
  TfmAdapters dialog(nullptr, {FDiscovery.get(), [] { return std::string(); }, &FBox});
  bool accept = true;
  // The handler reads `accept` by reference on each opening, so the last click can cancel the
  // dialog without a second handler.
  const TModalAnswer answer = AnswerRouterDialog([&](TfmRouterSelect& select) {
    select.rbUPnP->setChecked(true);
    if (!accept) return false;
    if (!WaitFor([&] { return !select.IsBusy() && select.cmbUPnPWanIf->count() > 0; })) {
      ADD_FAILURE() << "no gateway listed";
      return false;
    }
    return true;
  });
  const int rows = dialog.clAdapters->count();
  Click(dialog, "btRouterMonitoring");
  ASSERT_EQ(dialog.clAdapters->count(), rows + 1);
  const int row = dialog.clAdapters->currentRow();
  ASSERT_EQ(row, rows);
  TAdapterItemEx& item = dialog.GetAdapter(row);
  EXPECT_EQ(item.Kind, TAdapterKind::akUPnP);
  const size_t registered = GetAdapterList().Count();

  // With no current row, the row found current afterwards must have been chosen by the dialog.
  dialog.clAdapters->setCurrentRow(-1);
  Click(dialog, "btRouterMonitoring");
  EXPECT_EQ(answer.Answered(), 2);
  EXPECT_EQ(dialog.clAdapters->count(), rows + 1);
  EXPECT_EQ(GetAdapterList().Count(), registered);
  EXPECT_EQ(dialog.clAdapters->currentRow(), row);
  EXPECT_TRUE(dialog.clAdapters->item(row)->isSelected());

  accept = false;  // a cancelled router dialog adds nothing
  Click(dialog, "btRouterMonitoring");
  EXPECT_EQ(answer.Answered(), 3);
  EXPECT_EQ(GetAdapterList().Count(), registered);

  // Cancel keeps the added router, inactive.
  Click(dialog, "btCancel");
  EXPECT_EQ(&dialog.GetAdapter(row), &item);
  EXPECT_FALSE(item.Active());
  GetAdapterList().Remove(item);
}

}  // namespace
