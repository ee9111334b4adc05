/*
 * Follows one user through real windows, with a router in a network namespace of its own: tray
 * action, settings window, adapters dialog, router dialog, and OK on the way back. Each modal
 * dialog runs inside the click that opened it, so its answer is set up before that click and the
 * answers are nested like the dialogs. Afterwards the test looks for the router in the list, the
 * registry, the tray menu and the database, and checks that it is polled. At the end it removes
 * the router and restores the program's settings.
 */
#include "GUI.Settings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "Core.AdapterList.h"
#include "Core.Settings.h"
#include "GUI.Adapters.h"
#include "GUI.RouterSelect.h"
#include "RouterPeer.support.h"
#include "TestNetNs.h"
#include "TestUi.h"

namespace {

class TSettingsPeerTest : public TRouterDialogPeerTest {};

// Returns null when no settings window is visible. The test for visibility passes over a window
// that was closed but is still waiting to be deleted.
TfmSettings* OpenSettingsWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* settings = qobject_cast<TfmSettings*>(widget); settings && settings->isVisible()) return settings;
  return nullptr;
}

QStringList Texts(const QListWidget& list) {
  QStringList texts;
  for (int row = 0; row < list.count(); ++row) texts << list.item(row)->text();
  return texts;
}

// A new user opens the settings from the tray, adds a router through "Settings..." and the router
// dialog, and saves: the router is monitored, listed and in the tray menu.
TEST_F(TSettingsPeerTest, ANewUserAddsARouterFromTheSettingsWindow) {
  // OK stores into the program's own settings, so they are copied here and written back at the
  // end.
  const TSettings saved = Settings();
  const TRouterNs router(1, 1);
  const std::string caption = router.Target() + " wan0";
  {
    // Threads started from here (router query, device polls, election) run in the router's namespace.
    const TEnterNetNs inside(router.Ns());
    TTrayView view;
    view.findChild<QAction*>(QStringLiteral("acSettings"))->trigger();
    // A QPointer turns null when its window is deleted, which is how the test sees later that OK
    // has freed it.
    QPointer<TfmSettings> window = OpenSettingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(Texts(*window->lbMonIfs).contains(QString::fromStdString(caption)));

    bool adaptersAnswered = false;
    const TModalAnswer answer([&](QWidget* modal) {
      auto* adapters = qobject_cast<TfmAdapters*>(modal);
      if (!adapters) {
        ADD_FAILURE() << "unexpected " << modal->metaObject()->className();
        modal->close();
        return;
      }
      adaptersAnswered = true;
      // This answer must exist before btRouterMonitoring is clicked, because that click does not
      // return until the router dialog has closed.
      const TModalAnswer routerAnswer = AnswerRouterDialog([&](TfmRouterSelect& select) {
        select.leSNMPTarget->clear();
        QTest::keyClicks(select.leSNMPTarget, QString::fromStdString(router.Target()));
        // Being idle is not enough, since the dialog may also be idle before the query for the
        // typed address has begun; the interfaces must have arrived too.
        if (!WaitFor([&] { return !select.IsBusy() && select.cmbSNMPWanIf->count() > 0; })) {
          ADD_FAILURE() << "no interfaces listed\n" << router.Log();
          return false;
        }
        select.cmbSNMPWanIf->setCurrentIndex(select.cmbSNMPWanIf->findText(QString::fromLatin1(TRouterNs::kWan)));
        return true;
      });
      Click(*adapters, "btRouterMonitoring");
      EXPECT_EQ(routerAnswer.Answered(), 1);
      Click(*adapters, "btOK");
    });
    ASSERT_TRUE(window->btManageAdapters->isEnabled());
    QTest::mouseClick(window->btManageAdapters, Qt::LeftButton);
    ASSERT_TRUE(adaptersAnswered);
    EXPECT_TRUE(Texts(*window->lbMonIfs).contains(QString::fromStdString(caption))) << Texts(*window->lbMonIfs).join(u'|').toStdString();

    Click(*window, "btOK");
    // Closing only posts the deletion, and no event loop is running here to carry it out, so it is
    // delivered by hand before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "OK closes and frees the window";

    TAdapterItemEx* item = nullptr;
    for (const auto& adapter : GetAdapterList())
      if (adapter->GetCaption() == caption) item = adapter.get();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Kind, TAdapterKind::akSNMP);
    EXPECT_TRUE(item->Active());
    EXPECT_NE(TrayEntry(view, caption), nullptr);
    EXPECT_TRUE(PollsThroughWan(router, *item)) << router.Log();
    EXPECT_EQ(QueryInt64("SELECT ACTIVE FROM ADAPTER WHERE KIND = 1"), 1);

    // Opened again, the window lists it among the monitored adapters.
    view.findChild<QAction*>(QStringLiteral("acSettings"))->trigger();
    window = OpenSettingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Texts(*window->lbMonIfs).contains(QString::fromStdString(caption)));
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The entry goes first, so that the menu rebuilt afterwards no longer offers the router.
    GetAdapterList().Remove(*item);
    view.RebuildAdapterMenu();
  }
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settings() = saved;
}

}  // namespace
