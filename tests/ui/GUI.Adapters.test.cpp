/*
 * Tests the adapters dialog and its presenter over a small database of four adapters. The fixture
 * fills the database, loads the registry from it and builds the tray menu from the registry; each
 * test then acts on the dialog or the presenter and checks the outcome in list rows, registry
 * entries, menu entries or table rows. Renaming and deleting take effect at once, whereas ticks
 * reach the registry only when OK is pressed. Modal boxes are answered by a handler installed
 * beforehand, since triggering the action does not return until its box is closed.
 */
#include "GUI.Adapters.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.MainView.h"
#include "NetUtil.IfList.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

// Gives fixed answers to the questions the main view asks about its right to monitor, so the tests
// do not depend on another running instance.
class TAdaptersView final : public TfmMainView {
protected:
  bool IsMonitoringAllowed() override { return true; }
  bool IsPrimary() override { return true; }
  std::string ElectionError() override { return {}; }
};

// The configuration JSON serves as the adapter's name, and the name is the key by which a router
// is found and recognised as already listed. Neither text holds a single quote, so both can be
// pasted into the SQL literals below.
constexpr const char* kSnmpName = R"({"target":"10.9.9.1","wan":"wan0"})";
constexpr const char* kUPnPName = R"({"udn":"uuid:gw-1","name":"Gateway"})";

// A database with a local interface and an SNMP router, both active and with an hour of usage, an
// inactive UPnP router and the active applications adapter; the registry and the tray menu loaded
// from it. Routers get no device, so nothing is polled.
class TAdaptersDialogTest : public TBrimletTest {
protected:
  TAdaptersDialogTest() : FSaved(Settings()) {
    FreeDB();
    FView = std::make_unique<TAdaptersView>();
    FView->findChild<QTimer*>(QStringLiteral("tmRead"))->stop();  // no ticks: the registry stays as loaded
    SetDeviceFactory({});
    const auto interfaces = CreateIfList();
    // Takes the first interface with an IPv4 address. Without one the made-up name below stands
    // in, FLocalAddress stays empty and the address check is skipped.
    for (const auto& item : *interfaces)
      if (!item->IPv4Addrs.empty()) {
        FLocal = item->Name;
        FLocalAddress = IPv4ToStr(item->IPv4Addrs.front());
        break;
      }
    if (FLocal.empty()) FLocal = "eth-gone";
    TBrimletDB& db = DB();
    {
      // The lock is confined to this block and released before the registry loads.
      const TSQLiteLock lock(db);
      db.Exec("DELETE FROM ADAPTER");  // what the first start stored
      db.Exec("INSERT OR IGNORE INTO USER (ID, NAME) VALUES (1, 'tester')");
      // Kinds 0 to 3 are local, SNMP, UPnP and applications. Tests address the table rows by these
      // ids, and the dialog lists ids 1, 2 and 3 as rows 0, 1 and 2.
      db.Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '" + FLocal + "', 0, 'Local', 1), (2, '" +
              kSnmpName + "', 1, 'Office router', 1), (3, '" + kUPnPName + "', 2, 'Home gateway', 0), (4, '" +
              kApplicationsAdapterName + "', 3, 'Applications', 1)");
      // One usage row for adapter 1 and two for adapter 2: deleting the router must take its count
      // from 2 to 0 and leave the other at 1.
      db.Exec(
          "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
          "(1, 1, '2026-12-01', 10, 100, 200), (2, 1, '2026-12-01', 10, 300, 400), (2, 1, '2026-12-01', 11, 5, 6)");
    }
    GetAdapterList().Load();
    FView->RebuildAdapterMenu();
  }
  ~TAdaptersDialogTest() override {
    // The view is destroyed first, and deletions still queued are carried out before the settings
    // are put back and the database is released.
    FView.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Settings() = FSaved;
    FreeDB();
  }

  // Compares the whole name and returns a pointer to the registry's own entry, null if none
  // matches. The pointer must not be used once that adapter is removed.
  static TAdapterItemEx* Find(const std::string& name) {
    for (const auto& item : GetAdapterList())
      if (item->Name == name) return item.get();
    return nullptr;
  }
  static QStringList Texts(const QListWidget& list) {
    QStringList texts;
    for (int row = 0; row < list.count(); ++row)
      texts << (list.item(row)->checkState() == Qt::Checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) +
                   list.item(row)->text();
    return texts;
  }
  // The adapters stand before the menu's first separator, so reading stops there. Expected lists
  // run against the database order and leave out inactive adapters: ids 4, 2 and 1 give
  // Applications, Office router, Local.
  QStringList TrayEntries() const {
    QStringList entries;
    for (const QAction* action : FView->PopupMenu().actions()) {
      if (action->isSeparator()) break;
      entries << action->text();
    }
    return entries;
  }
  static void Click(const TfmAdapters& dialog, const char* button) {
    QTest::mouseClick(dialog.findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
  }

  std::string FLocal, FLocalAddress;
  std::unique_ptr<TAdaptersView> FView;

private:
  TSettings FSaved;
};

TEST_F(TAdaptersDialogTest, ListsEveryAdapterButTheApplicationsOneAndOnlyRoutersCanBeDeleted) {
  TfmAdapters dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("All Connections"));
  ASSERT_EQ(Texts(*dialog.clAdapters), (QStringList{QStringLiteral("[x] Local"), QStringLiteral("[x] Office router"),
                                                    QStringLiteral("[ ] Home gateway")}));
  EXPECT_EQ(&dialog.GetAdapter(1), Find(kSnmpName));
  EXPECT_EQ(dialog.clAdapters->item(1)->data(Qt::UserRole).value<void*>(), Find(kSnmpName));
  EXPECT_NE(dialog.findChild<QPushButton*>(QStringLiteral("btRouterMonitoring")), nullptr);

  // Nothing current: nothing to rename or delete, no details.
  EXPECT_FALSE(dialog.RenameAction()->isEnabled());
  EXPECT_FALSE(dialog.DeleteAction()->isEnabled());
  EXPECT_EQ(dialog.lbDetails->text(), QString());
  struct TCase {
    int Row;
    bool CanDelete;
  };
  // Row 0 is the local interface: it can be renamed but not deleted, while both routers allow
  // either.
  for (const TCase c : {TCase{0, false}, TCase{1, true}, TCase{2, true}}) {
    dialog.clAdapters->setCurrentRow(c.Row);
    EXPECT_TRUE(dialog.RenameAction()->isEnabled()) << c.Row;
    EXPECT_EQ(dialog.DeleteAction()->isEnabled(), c.CanDelete) << c.Row;
  }
  // A router current but nothing selected (deselected with Ctrl+click).
  dialog.clAdapters->setCurrentRow(1);
  dialog.clAdapters->clearSelection();
  EXPECT_EQ(dialog.clAdapters->currentRow(), 1);
  EXPECT_FALSE(dialog.DeleteAction()->isEnabled());

  // Details: the addresses of a local interface; nothing for a router without a running device.
  dialog.clAdapters->setCurrentRow(0);
  if (!FLocalAddress.empty()) {
    EXPECT_TRUE(dialog.lbDetails->text().startsWith(QStringLiteral("IP address: ")))
        << dialog.lbDetails->text().toStdString();
    EXPECT_TRUE(dialog.lbDetails->text().contains(QString::fromStdString(FLocalAddress)))
        << dialog.lbDetails->text().toStdString();
  }
  dialog.clAdapters->setCurrentRow(2);
  EXPECT_EQ(dialog.lbDetails->text(), QString());
}

TEST_F(TAdaptersDialogTest, RenamesStayOnCancelWhileTicksWaitForOk) {
  // The references stay good across both dialogs because nothing is removed in this test.
  TAdapterItemEx& local = *Find(FLocal);
  TAdapterItemEx& snmp = *Find(kSnmpName);
  TAdapterItemEx& upnp = *Find(kUPnPName);
  {
    TfmAdapters dialog;
    QStringList prompts;
    // The renamed text, or nothing for Cancel.
    std::optional<QString> answer = QString();
    // The handler sees `answer` by reference. An optional holding an empty string means OK with no
    // text, whereas a reset one means Cancel, so the two cases stay distinct.
    TModalAnswer input([&](QWidget* modal) {
      auto* box = qobject_cast<QInputDialog*>(modal);
      ASSERT_NE(box, nullptr);
      // Recorded before the text is replaced, so the prompt shows the name the dialog offered.
      prompts << box->windowTitle() + QLatin1Char('|') + box->labelText() + QLatin1Char('|') + box->textValue();
      if (!answer) return box->reject();
      box->setTextValue(*answer);
      box->accept();
    });
    dialog.clAdapters->setCurrentRow(1);
    dialog.RenameAction()->trigger();
    EXPECT_EQ(dialog.clAdapters->item(1)->text(), QString());  // an empty name is taken
    EXPECT_EQ(snmp.Description, "");
    answer.reset();
    dialog.clAdapters->setCurrentRow(0);
    dialog.RenameAction()->trigger();
    EXPECT_EQ(local.Description, "Local");
    EXPECT_EQ(prompts, (QStringList{QStringLiteral("Connection|Rename|Office router"),
                                    QStringLiteral("Connection|Rename|Local")}));

    dialog.clAdapters->item(1)->setCheckState(Qt::Unchecked);
    dialog.clAdapters->item(2)->setCheckState(Qt::Checked);
    Click(dialog, "btCancel");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  EXPECT_TRUE(snmp.Active());
  EXPECT_FALSE(upnp.Active());
  // The rename shows in the tray menu.
  EXPECT_EQ(TrayEntries(), (QStringList{QStringLiteral("Applications"), QString(), QStringLiteral("Local")}));

  // The empty name is stored as it is, and the minute's save still goes through.
  ASSERT_NO_THROW(GetAdapterList().Save());
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE ID = 2 AND DESC = ''"), 1);

  {
    TfmAdapters dialog;
    EXPECT_EQ(Texts(*dialog.clAdapters),
              (QStringList{QStringLiteral("[x] Local"), QStringLiteral("[x] "), QStringLiteral("[ ] Home gateway")}));
    dialog.clAdapters->item(1)->setCheckState(Qt::Unchecked);
    dialog.clAdapters->item(2)->setCheckState(Qt::Checked);
    Click(dialog, "btOK");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(local.Active());
  EXPECT_FALSE(snmp.Active());
  EXPECT_TRUE(upnp.Active());
  EXPECT_EQ(TrayEntries(),
            (QStringList{QStringLiteral("Applications"), QStringLiteral("Home gateway"), QStringLiteral("Local")}));
  EXPECT_TRUE(Find(kApplicationsAdapterName)->Active());  // never listed, so never unticked
}

TEST_F(TAdaptersDialogTest, DeleteAsksThenRemovesTheRouterWithItsUsageAndItsTrayEntry) {
  ASSERT_EQ(TrayEntries(),
            (QStringList{QStringLiteral("Applications"), QStringLiteral("Office router"), QStringLiteral("Local")}));
  TfmAdapters dialog;
  dialog.clAdapters->setCurrentRow(1);
  QStringList questions;
  // Read by the handler at the time the box appears, so setting it to Yes below changes the second
  // answer.
  QMessageBox::StandardButton reply = QMessageBox::No;
  TModalAnswer answer([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    questions << box->windowTitle() + QLatin1Char('|') + box->text();
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    box->button(reply)->click();
  });
  dialog.DeleteAction()->trigger();
  ASSERT_EQ(questions.size(), 1);
  EXPECT_EQ(questions[0], QStringLiteral("All Connections|This will delete all usage data associated with this network "
                                         "interface. Do you want to continue?"));
  EXPECT_NE(Find(kSnmpName), nullptr);
  EXPECT_EQ(dialog.clAdapters->count(), 3);

  reply = QMessageBox::Yes;
  dialog.DeleteAction()->trigger();
  EXPECT_EQ(questions.size(), 2);
  EXPECT_EQ(Find(kSnmpName), nullptr);
  EXPECT_EQ(Texts(*dialog.clAdapters), (QStringList{QStringLiteral("[x] Local"), QStringLiteral("[ ] Home gateway")}));
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE ID = 2"), 0);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM USAGE WHERE ADAPTER_ID = 2"), 0);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM USAGE WHERE ADAPTER_ID = 1"), 1);
  EXPECT_EQ(TrayEntries(), (QStringList{QStringLiteral("Applications"), QStringLiteral("Local")}));
  ASSERT_NO_THROW(GetAdapterList().Save());  // and it does not come back
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE NAME = '" + std::string(kSnmpName) + "'"), 0);
}

TEST_F(TAdaptersDialogTest, AFailedDeleteKeepsTheRouterListedAndMonitored) {
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    // Makes SQLite abort every delete from ADAPTER, so the removal fails at the database and the
    // test can see what was left standing.
    db.Exec("CREATE TRIGGER KEEP_ADAPTER BEFORE DELETE ON ADAPTER BEGIN SELECT RAISE(ABORT, 'kept'); END");
  }
  TAdaptersPresenter presenter(GetAdapterList(), DB());
  presenter.FillList();
  EXPECT_THROW(presenter.Delete(1), ESQLiteException);
  EXPECT_EQ(presenter.Rows().size(), 3u);
  EXPECT_EQ(&presenter.GetAdapter(1), Find(kSnmpName));
  // Both usage rows survive as well: the failed delete leaves no half-removed router.
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM USAGE WHERE ADAPTER_ID = 2"), 2);
}

TEST_F(TAdaptersDialogTest, AChosenRouterIsAddedTickedButInactiveUnlessItsConfigurationIsListed) {
  TAdaptersPresenter presenter(GetAdapterList(), DB());
  presenter.FillList();
  const size_t registered = GetAdapterList().Count();
  bool added = true;
  // The match is by configuration, not by description: the known text returns its row 2, and the
  // new caption is ignored. `added` starts as true, so false shows that the call wrote it.
  EXPECT_EQ(presenter.AddRouter(kUPnPName, "Again", TAdapterKind::akUPnP, added), 2);
  EXPECT_FALSE(added);
  EXPECT_EQ(Find(kUPnPName)->Description, "Home gateway");

  const std::string other = R"({"udn":"uuid:gw-2","name":"Other"})";
  EXPECT_EQ(presenter.AddRouter(other, "Other WANCommonIFC1", TAdapterKind::akUPnP, added), 3);
  EXPECT_TRUE(added);
  EXPECT_EQ(GetAdapterList().Count(), registered + 1);
  EXPECT_TRUE(presenter.Rows()[3].Checked);
  EXPECT_FALSE(Find(other)->Active());
  EXPECT_EQ(Find(other)->Kind, TAdapterKind::akUPnP);
  // The applications adapter is never listed, so it can never be chosen.
  EXPECT_EQ(presenter.AddRouter(kApplicationsAdapterName, "", TAdapterKind::akUPnP, added), -1);
  EXPECT_FALSE(added);
}

}  // namespace
