/*
 * Runs the router dialog, its presenter and the SNMP settings dialog against real peers: an SNMP
 * daemon, a router in its own network namespace and a UPnP gateway. In the SNMP path a copy of the
 * presenter's CommInfo with the target goes to QueryInterfaces, and TakeInterfaces brings the
 * answer back. The chosen interface is then validated and written as JSON for a device to load.
 * Text sealed with one secret box must be opened with the same one, so presenter and configuration
 * share FBox. The last test follows such a router through to the tray menu, graph and database.
 */
#include "GUI.RouterSelect.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QRadioButton>
#include <QTest>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Monitoring.h"
#include "Core.Secrets.h"
#include "Core.Settings.h"
#include "Core.UPnP.h"
#include "GUI.MainView.h"
#include "GUI.Settings.Snmp.h"
#include "RouterPeer.support.h"
#include "SnmpPeer.support.h"
#include "TestNetNs.h"
#include "TestSupport.h"
#include "TestUi.h"
#include "UPnPPeer.support.h"

namespace {

using namespace std::chrono;

// Accepts only SNMPv2c, as some routers do.
constexpr const char* kV2cOnly =
    "com2sec v2only default only2c\n"
    "group v2grp v2c v2only\n"
    "access v2grp \"\" v2c noauth exact all none none\n";

TEST_F(TRouterDialogPeerTest, AV2cOnlyRouterIsAskedAgainAsV2cAndKeepsThatVersion) {
  const TRouterNs router(0, 2, kV2cOnly);
  TRouterSelectPresenter presenter({&FOffline, {}, &FBox});
  presenter.Target = router.Target();
  presenter.CommInfo.Community = "only2c";
  // The presenter holds the target apart from CommInfo, so the query gets a copy with both.
  TCommInfo work = presenter.CommInfo;
  work.Target = presenter.Target;
  TSnmpInterfaceQuery query;
  // QueryInterfaces is static and works only on what it is given, so it can run inside the
  // router's namespace while the presenter stays outside.
  router.Run([&] { query = TRouterSelectPresenter::QueryInterfaces(work); });
  ASSERT_TRUE(query.Ok) << router.Log();
  presenter.TakeInterfaces(std::move(query));
  // The version that got an answer is taken over from the query, so later polls start with it.
  EXPECT_EQ(presenter.CommInfo.Version, 2);
  EXPECT_EQ(presenter.SnmpInterfaces(), (std::vector<std::string>{"e0", "e1", "lo", "wan0"}));
  EXPECT_EQ(presenter.SnmpInterface, 0);
  // Index 3 is wan0 in the list above.
  presenter.SnmpInterface = 3;
  EXPECT_EQ(presenter.Validate(), "");
  EXPECT_EQ(presenter.GetDescription(), router.Target() + " wan0");
  // Built with the same box as the presenter; the community in the JSON must come back readable.
  TSNMPConfig config(&FBox);
  config.LoadFromJSON(presenter.GetConfigText());
  EXPECT_EQ(std::tie(config.CommInfo.Version, config.CommInfo.Community, config.WanIfName),
            std::make_tuple(2, std::string("only2c"), std::string("wan0")));

  // A second query keeps the chosen interface.
  router.Run([&] { query = TRouterSelectPresenter::QueryInterfaces(presenter.CommInfo); });
  query.CommInfo.Target = presenter.Target;
  presenter.TakeInterfaces(std::move(query));
  // The first answer selected index 0. A refresh must not do that again, or the user's choice
  // would be lost.
  EXPECT_EQ(presenter.SnmpInterface, 3);
}

TEST_F(TRouterDialogPeerTest, AWrongCommunityFailsWithinTheTimeOutsAndKeepsTheList) {
  const TSnmpd snmpd;
  TRouterSelectPresenter presenter({&FOffline, {}, &FBox});
  presenter.Target = snmpd.Target();
  TCommInfo work = presenter.CommInfo;
  work.Target = presenter.Target;
  presenter.TakeInterfaces(TRouterSelectPresenter::QueryInterfaces(work));
  ASSERT_FALSE(presenter.SnmpInterfaces().empty()) << snmpd.Log();
  const auto listed = presenter.SnmpInterfaces();

  // An SNMP agent drops a request with a wrong community without replying, so the failure shows
  // only as a time-out.
  work.Community = "wrong";
  const auto start = steady_clock::now();
  TSnmpInterfaceQuery query = TRouterSelectPresenter::QueryInterfaces(work);
  EXPECT_LT(steady_clock::now() - start, milliseconds(3000));  // v1, then v2c: one time-out each
  EXPECT_FALSE(query.Ok);
  // A failed answer must not clear the interfaces listed before.
  presenter.TakeInterfaces(std::move(query));
  EXPECT_EQ(presenter.SnmpInterfaces(), listed);
}

TEST_F(TRouterDialogPeerTest, TheTestReportsTheSystemTextsOrAConnectionError) {
  const TSnmpd snmpd("sysName testrouter\nsysLocation lab\n");
  TSnmpSettingsState v2;
  v2.Host = snmpd.Target();
  // Pages count from 0: 1 uses the v2c community, and 2 below uses the v3 user and passwords.
  v2.Page = 1;
  v2.CommunityV2 = "public";
  TSnmpTestResult result = TestSnmpSettings(SaveSnmpSettings(v2));
  EXPECT_TRUE(result.Ok) << result.Text;
  // The first 12 characters are the 10 of "testrouter" plus CR and LF, so the system name stands
  // alone on the first line.
  EXPECT_EQ(result.Text.substr(0, 12), "testrouter\r\n");
  EXPECT_NE(result.Text.find("\r\nlab"), std::string::npos);

  TSnmpSettingsState v3;
  v3.Host = snmpd.Target();
  v3.Page = 2;
  v3.UserName = "shaaes";
  v3.AuthPass = TSnmpd::kAuthPass;
  // The same user is tried with a wrong, a right and again a wrong password, so a result or key
  // kept from an earlier attempt would show up.
  v3.PrivPass = "wrongpass";
  v3.AuthPriv = 2;
  v3.AuthType = 1;
  v3.PrivType = 2;
  result = TestSnmpSettings(SaveSnmpSettings(v3));
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Text, "Connection error");
  v3.PrivPass = TSnmpd::kPrivPass;  // corrected
  result = TestSnmpSettings(SaveSnmpSettings(v3));
  EXPECT_TRUE(result.Ok) << result.Text;
  EXPECT_EQ(result.Text.substr(0, 10), "testrouter");
  v3.PrivPass = "wrongpass";  // and wrong again
  result = TestSnmpSettings(SaveSnmpSettings(v3));
  EXPECT_FALSE(result.Ok);
  // This type fails with a text that names 3DES instead of the general connection error, although
  // the password is still wrong too.
  v3.PrivType = 1;
  result = TestSnmpSettings(SaveSnmpSettings(v3));
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Text.find("3DES"), std::string::npos) << result.Text;
}

TEST_F(TRouterDialogPeerTest, TheTestButtonShowsTheAnswerInABox) {
  const TSnmpd snmpd("sysName testrouter\n");
  TfmSnmpSettings dialog;
  TCommInfo commInfo;
  InitCommInfo(commInfo);
  commInfo.Target = snmpd.Target();
  commInfo.Version = 2;
  dialog.LoadCommInfo(commInfo);
  EXPECT_EQ(dialog.pcDeviceInfo->currentIndex(), 1);
  QStringList boxes;
  // The boxes open while WaitFor handles events, so the handler must outlive both rounds of the
  // loop.
  TModalAnswer answer([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes << box->text();
      box->accept();
    }
  });
  for (const char* community : {"public", "wrong"}) {
    dialog.leCommunityV2->setText(QString::fromLatin1(community));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btTest")), Qt::LeftButton);
    // The click returns while the test is still running, so the request doesn't block the dialog.
    EXPECT_TRUE(dialog.IsTesting());
    EXPECT_FALSE(dialog.TestAction()->isEnabled());  // one test at a time
    EXPECT_TRUE(WaitFor([&] { return !dialog.IsTesting(); }, seconds(5)));
  }
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("testrouter\r\n"))) << boxes[0].toStdString();
  EXPECT_EQ(boxes[1], QStringLiteral("Connection error"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(dialog.SaveCommInfo().Target, snmpd.Target());
}

TEST_F(TRouterDialogPeerTest, TheDialogKeepsPaintingWhileItsQueryWaitsAndThenListsTheInterfaces) {
  const TSnmpd snmpd;
  {
    const auto start = steady_clock::now();
    TfmRouterSelect dialog(nullptr, {&FOffline, [] { return std::string("127.0.0.1:9"); }, &FBox});  // nobody answers
    // The constructor has to return long before the unanswered query gives up, which shows that
    // the query runs in the background.
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_TRUE(dialog.IsBusy());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_TRUE(WaitFor([&] { return !dialog.IsBusy(); }, seconds(6)));
    // Override cursors are stacked in Qt, so a null here means that each one set was also
    // restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(dialog.cmbSNMPWanIf->count(), 0);

    // Typing another address queries it a tick or two later.
    dialog.leSNMPTarget->clear();
    // Real key events pass through every partial address on the way, as when a user types.
    QTest::keyClicks(dialog.leSNMPTarget, QString::fromStdString(snmpd.Target()));
    EXPECT_TRUE(WaitFor([&] { return dialog.cmbSNMPWanIf->count() > 0; }, seconds(6))) << snmpd.Log();
    EXPECT_GE(dialog.cmbSNMPWanIf->findText(QStringLiteral("lo")), 0);
    EXPECT_EQ(dialog.GetDescription(), snmpd.Target() + " " + dialog.cmbSNMPWanIf->currentText().toStdString());
  }
  // Closed while a query runs: it is waited for, and the cursor comes back.
  { TfmRouterSelect dialog(nullptr, {&FOffline, [] { return std::string("127.0.0.1:9"); }, &FBox}); }
  // The dialog was destroyed right after its constructor, with the query still waiting. The wait
  // cursor belongs to the whole application, so it would stay if the destructor didn't restore it.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TRouterDialogUPnPTest, TheDiscoveredGatewayIsListedWithItsWanService) {
  TfmRouterSelect dialog(nullptr, {FDiscovery.get(), [] { return std::string(); }, &FBox});
  dialog.rbUPnP->setChecked(true);
  // A filled target list alone is not enough: the WAN services are checked next, so the dialog
  // must also have finished its work.
  ASSERT_TRUE(WaitFor([&] { return dialog.cmbUPnPTarget->count() > 0 && !dialog.IsBusy(); }));
  ASSERT_EQ(dialog.cmbUPnPTarget->count(), 1);
  EXPECT_FALSE(dialog.cmbUPnPTarget->currentText().isEmpty());
  ASSERT_EQ(dialog.cmbUPnPWanIf->count(), 1);
  EXPECT_EQ(dialog.cmbUPnPWanIf->currentText(), QStringLiteral("WANCommonIFC1"));  // the id's last part
  EXPECT_EQ(dialog.Presenter().Validate(), "");
  TUPnPConfig config;
  // Reading the configuration back from the JSON checks what a device would get, not just what the
  // dialog shows.
  config.LoadFromJSON(dialog.GetConfigText());
  // The counters are offered by the WAN device, whose UUID is the root's with the last digit + 1.
  EXPECT_EQ(config.Udn, "uuid:" + std::string(TUPnPGateway::kUuid).replace(35, 1, "2"));
  EXPECT_EQ(config.FriendlyName, dialog.cmbUPnPTarget->currentText().toStdString());
  EXPECT_EQ(dialog.GetDescription(), config.FriendlyName + " WANCommonIFC1");

  // Opened again once the gateway is known, the dialog lists it at once.
  TfmRouterSelect again(nullptr, {FDiscovery.get(), [] { return std::string(); }, &FBox});
  // Checked without a wait, so the entry has to come from what FDiscovery already knows.
  EXPECT_FALSE(again.IsBusy());
  EXPECT_EQ(again.cmbUPnPTarget->count(), 1);
}

TEST_F(TRouterDialogPeerTest, ARouterAddedThroughTheDialogIsInTheTrayMenuItsGraphAndItsUsageRows) {
  // The settings are shared by all tests in the process, so this copy is put back at the end.
  const TSettings saved = Settings();
  const TRouterNs router(1, 1);
  {
    // The inner block makes the view go away before the deferred deletions are handled and the
    // settings restored.
    TTrayView view;
    TRouterSelectPresenter presenter({&FOffline, {}, nullptr});  // sealed with the program's key, as devices open it
    presenter.Target = router.Target();
    TCommInfo work = presenter.CommInfo;
    work.Target = presenter.Target;
    TSnmpInterfaceQuery query;
    router.Run([&] { query = TRouterSelectPresenter::QueryInterfaces(work); });
    presenter.TakeInterfaces(std::move(query));
    const auto& names = presenter.SnmpInterfaces();
    // Looked up by name, since the position depends on which interfaces the router has.
    presenter.SnmpInterface = static_cast<int>(std::find(names.begin(), names.end(), "wan0") - names.begin());
    ASSERT_EQ(presenter.Validate(), "");

    TAdapterListEx& adapters = GetAdapterList();
    TAdapterItemEx& item = AddRouterAdapter(adapters, presenter.GetConfigText(), presenter.GetDescription(), presenter.GetKind());
    router.Run([&] { item.SetActive(true); });  // the device polls from inside the router's namespace
    ASSERT_NE(item.Device(), nullptr);
    view.RebuildAdapterMenu();
    // The rebuilt menu starts with the adapters, so the only one is its first entry.
    QAction* entry = view.PopupMenu().actions().constFirst();
    ASSERT_EQ(entry->text(), QString::fromStdString(router.Target() + " wan0"));
    entry->trigger();
    EXPECT_TRUE(item.IsGraphVisible());

    // Traffic may be sent only once polls get through; otherwise there is no first reading to
    // measure it against.
    ASSERT_TRUE(PollsThroughWan(router, item));
    // Takes in what was counted so far, so that the next Update yields a sample for the datagrams
    // alone.
    adapters.Update();
    const uint32_t before = item.Device()->GetCounters().OutOctets;
    router.SendThroughWan();
    // The device polls on its own schedule. Updating before it has seen the whole burst would
    // split the traffic over two samples.
    ASSERT_TRUE(WaitFor([&] { return item.Device()->GetCounters().OutOctets - before >= TRouterNs::kDatagrams * TRouterNs::kFrameBytes; }));
    adapters.Update();
    EXPECT_GE(item.OutHistory.GetSample(0), TRouterNs::kDatagrams * TRouterNs::kFrameBytes);  // what the graph draws
    // Writes the usage to the database, where the query below looks for it.
    adapters.Save();

    TBrimletDB& db = DB();
    {
      // The lock is declared before the statement, so the statement is closed first and the lock
      // released last, both before the adapter is removed.
      const TSQLiteLock lock(db);
      TSQLiteStatement statement(
          db, "SELECT SUM(DATA_OUT), MIN(DESC) FROM USAGE JOIN ADAPTER ON ADAPTER.ID = ADAPTER_ID WHERE NAME = :NAME");
      // Binding, stepping and reading go through db; the statement object only keeps the query
      // open for this block.
      db.BindTextByName("NAME", item.Name);
      ASSERT_TRUE(db.Step());
      EXPECT_GE(db.GetInt64(0), TRouterNs::kDatagrams * TRouterNs::kFrameBytes);
      // The upper bound leaves 200 bytes for other frames on the link, while a total counted from
      // the wrong starting point would exceed it.
      EXPECT_LE(db.GetInt64(0), TRouterNs::kDatagrams * TRouterNs::kFrameBytes + 200);
      EXPECT_EQ(db.GetText(1), router.Target() + " wan0");
    }
    // The graph is closed while its adapter still exists, since item is gone after Remove.
    item.HideGraph();
    adapters.Remove(item);
  }
  // Objects released with deleteLater are destroyed only when their event is delivered. No event
  // loop follows here, so it is sent by hand, before the settings change back.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settings() = saved;
}

}  // namespace
