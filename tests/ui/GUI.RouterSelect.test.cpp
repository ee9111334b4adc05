/*
 * Tests the dialog that picks a router by SNMP or UPnP, together with the presenter, the SNMP
 * settings window and the adapter registry behind it. Settings go from a TCommInfo record into a
 * form state and back, then into a sealed configuration text, and that text becomes the name of an
 * adapter entry. The tests take these stages apart and check them one after another. They run
 * offline: the discovery object is not started and the target callback returns a fixed text. Modal
 * dialogs are answered by a TModalAnswer, which has to exist before exec() is entered.
 */
#include "GUI.RouterSelect.h"

#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Monitoring.h"
#include "Core.Secrets.h"
#include "Core.UPnP.h"
#include "GUI.Settings.Snmp.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

// The discovery and the box are members because the sources carry only their addresses; as members
// they outlive the dialogs and presenters that a test body creates. The destructor calls FreeDB()
// in its body, so the program's database is released before the base class is torn down.
class TRouterDialogTest : public TBrimletTest {
protected:
  ~TRouterDialogTest() override { FreeDB(); }

  // Never started: no gateway is ever known, and nothing is sent.
  TUPnPDiscovery FDiscovery;
  TSecretBox FBox{TempPath() / "key"};
  // The callback keeps its own copy of target, so it stays valid after this call returns. Without
  // an argument it yields an empty string, which stands for a machine with no known gateway.
  TRouterSelectSources Offline(std::string target = {}) {
    return {&FDiscovery, [target] { return target; }, &FBox};
  }
};

TEST_F(TRouterDialogTest, SettingsMapToTheRecordOfTheChosenVersionOnly) {
  TCommInfo v3;
  v3.Target = "10.0.0.1:1161";
  v3.Version = 3;
  v3.Community = "secret";
  v3.UserName = "admin";
  v3.AuthPass = "authpass1";
  v3.PrivPass = "privpass1";
  v3.AuthPriv = 2;
  v3.AuthType = 1;
  v3.PrivType = 4;
  // The page is the version less one, so version 3 opens page 2. The record has one community but
  // the form has one for each of versions 1 and 2, and loading copies it into both even when the
  // record is for version 3.
  TSnmpSettingsState state = LoadSnmpSettings(v3);
  EXPECT_EQ(state.Page, 2);
  EXPECT_EQ(state.CommunityV1, "secret");
  EXPECT_EQ(state.CommunityV2, "secret");
  TCommInfo saved = SaveSnmpSettings(state);
  EXPECT_EQ(saved.Target, v3.Target);
  EXPECT_EQ(saved.Version, 3);
  EXPECT_EQ(saved.Community, "");  // another version's field
  EXPECT_EQ(std::tie(saved.UserName, saved.AuthPass, saved.PrivPass), std::tie(v3.UserName, v3.AuthPass, v3.PrivPass));
  EXPECT_EQ(std::tie(saved.AuthPriv, saved.AuthType, saved.PrivType), std::tie(v3.AuthPriv, v3.AuthType, v3.PrivType));
  EXPECT_EQ(saved.MaxRepetitions, 0);

  // The state still holds the version 3 user and level loaded above. With page 1 chosen they must
  // stay out of the record: it comes out as version 2 with its own community, an empty user and
  // level 0.
  state.Page = 1;
  state.CommunityV2 = "v2only";
  saved = SaveSnmpSettings(state);
  EXPECT_EQ(std::tie(saved.Version, saved.Community, saved.UserName), std::make_tuple(2, std::string("v2only"), std::string()));
  EXPECT_EQ(saved.AuthPriv, 0);

  // Version 0 and unknown versions show the first page; choices out of range keep the defaults.
  TCommInfo odd;
  // Version 7 has no page and falls back to page 0. AuthPriv 3 and PrivType 9 lie past the last
  // choice and load as 0, so the lists are not given an index they lack.
  odd.Version = 7;
  odd.AuthPriv = 3;
  odd.PrivType = 9;
  state = LoadSnmpSettings(odd);
  EXPECT_EQ(std::tie(state.Page, state.AuthPriv, state.PrivType), std::make_tuple(0, 0, 0));
}

TEST_F(TRouterDialogTest, TheSecurityLevelDecidesWhichControlsAndWhetherTestIsPossible) {
  // Community goes into both community fields, so a row holds whichever of them its page reads.
  // AuthPriv sets how many passwords are needed besides the user: 0 needs none, 1 the
  // authentication password, 2 both.
  struct TCase {
    int Page;
    std::string Community, User, Auth, Priv;
    int AuthPriv;
    bool CanTest;
  };
  const TCase cases[] = {
      {0, "", "", "", "", 0, false},  // v1 without a community
      {0, "public", "", "", "", 0, true},
      {1, "", "", "", "", 0, false},
      {2, "", "", "", "", 0, false},  // v3 without a user
      {2, "", "admin", "", "", 0, true},
      {2, "", "admin", "", "", 1, false},
      {2, "", "admin", "authpass1", "", 1, true},
      {2, "", "admin", "authpass1", "", 2, false},
      {2, "", "admin", "authpass1", "privpass1", 2, true},
  };
  for (const TCase& c : cases) {
    TSnmpSettingsState state;
    state.Page = c.Page;
    state.CommunityV1 = state.CommunityV2 = c.Community;
    state.UserName = c.User;
    state.AuthPass = c.Auth;
    state.PrivPass = c.Priv;
    state.AuthPriv = c.AuthPriv;
    EXPECT_EQ(CanTestSnmpSettings(state), c.CanTest) << c.Page << " " << c.User << " " << c.AuthPriv;
  }

  TfmSnmpSettings dialog;
  TCommInfo commInfo;
  commInfo.Version = 3;
  commInfo.UserName = "admin";
  // One dialog is loaded three times, so each load has to recompute the enabled state rather than
  // rely on a fresh window. The loop ends on level 2 with both passwords empty, which the check
  // after it depends on.
  for (const auto& [authPriv, auth, priv] : {std::tuple{0, false, false}, {1, true, false}, {2, true, true}}) {
    commInfo.AuthPriv = static_cast<uint8_t>(authPriv);
    dialog.LoadCommInfo(commInfo);
    EXPECT_EQ(dialog.leAuthPass->isEnabled(), auth) << authPriv;
    EXPECT_EQ(dialog.cmbAuthType->isEnabled(), auth) << authPriv;
    EXPECT_EQ(dialog.lePrivPass->isEnabled(), priv) << authPriv;
    EXPECT_EQ(dialog.cmbPrivType->isEnabled(), priv) << authPriv;
  }
  EXPECT_FALSE(dialog.TestAction()->isEnabled());  // authPriv without passwords
  // Nothing is reloaded between typing and the check, so the text changes themselves must make the
  // dialog evaluate its state again.
  dialog.leAuthPass->setText(QStringLiteral("authpass1"));
  dialog.lePrivPass->setText(QStringLiteral("privpass1"));
  EXPECT_TRUE(dialog.TestAction()->isEnabled());
  // Version 1 without a community cannot be tested, so this load must switch off what the typed
  // passwords had enabled, on the action and on its button alike.
  commInfo = TCommInfo();
  commInfo.Version = 1;
  dialog.LoadCommInfo(commInfo);
  EXPECT_FALSE(dialog.TestAction()->isEnabled());
  EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("btTest"))->isEnabled());
}

TEST_F(TRouterDialogTest, CommunitiesAndPasswordsAreMasked) {
  TfmSnmpSettings dialog;
  for (QLineEdit* edit : {dialog.leCommunityV1, dialog.leCommunityV2, dialog.leAuthPass, dialog.lePrivPass})
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << edit->objectName().toStdString();
  EXPECT_EQ(dialog.leUserName->echoMode(), QLineEdit::Normal);
}

TEST_F(TRouterDialogTest, TheRouterDialogStartsFromTheDefaultRecordAndSealsItsCommunity) {
  TfmRouterSelect dialog(nullptr, Offline());
  const TCommInfo& commInfo = dialog.Presenter().CommInfo;
  EXPECT_EQ(std::tie(commInfo.Version, commInfo.Community, commInfo.MaxRepetitions),
            std::make_tuple(1, std::string("public"), 50));
  EXPECT_TRUE(dialog.rbSNMP->isChecked());
  EXPECT_EQ(dialog.GetKind(), TAdapterKind::akSNMP);

  TRouterSelectPresenter presenter(Offline());
  presenter.Target = "10.0.0.1";
  const std::string text = presenter.GetConfigText();
  // This text is used as the adapter's name in the database, so the community may not appear in it
  // in clear. Loading it through a config with the same box must give "public" back.
  EXPECT_EQ(text.find("public"), std::string::npos) << text;
  TSNMPConfig config(&FBox);
  config.LoadFromJSON(text);
  EXPECT_EQ(config.CommInfo.Community, "public");
  EXPECT_EQ(config.CommInfo.Target, "10.0.0.1");
}

// Presses OK and collects the message boxes it opens.
QStringList PressOk(TfmRouterSelect& dialog) {
  QStringList messages;
  // The handler is called for the router dialog first and then for any message box. The click on
  // btOK is queued, so it runs after the handler has returned; the box it opens can then reach the
  // same handler, which notes the text and accepts it, letting the click finish.
  TModalAnswer answer([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      messages << box->text();
      box->accept();
      return;
    }
    QMetaObject::invokeMethod(
        modal,
        [modal] {
          QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
          // A refused OK leaves the dialog open and exec() would wait for ever. Closing it here
          // ends the loop with the result Rejected.
          if (modal->isVisible()) modal->close();
        },
        Qt::QueuedConnection);
  });
  dialog.exec();
  return messages;
}

TEST_F(TRouterDialogTest, OkIsRefusedWithoutAnInterfaceOrGatewayAndTheSettingsFollowTheChoice) {
  TfmRouterSelect dialog(nullptr, Offline());
  EXPECT_TRUE(dialog.SettingsAction()->isEnabled());
  EXPECT_EQ(PressOk(dialog), QStringList{QStringLiteral(
                                 "Router interface cannot be empty. Probably your router does not support the SNMP "
                                 "protocol, which is required for this feature.")});
  dialog.rbUPnP->setChecked(true);
  EXPECT_FALSE(dialog.SettingsAction()->isEnabled());
  EXPECT_FALSE(dialog.leSNMPTarget->isEnabled());
  EXPECT_TRUE(dialog.cmbUPnPTarget->isEnabled());
  EXPECT_EQ(dialog.GetKind(), TAdapterKind::akUPnP);
  EXPECT_EQ(PressOk(dialog), QStringList{QStringLiteral(
                                 "Gateway name cannot be empty. Probably your router does not support the UPnP "
                                 "protocol, which is required for this feature.")});
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(TRouterDialogTest, TheAddressBoxIsQueriedTwoTicksAfterTheLastChange) {
  TRouterSelectPresenter presenter(Offline());
  EXPECT_FALSE(presenter.Tick());  // nothing pending
  // Each edit starts the wait again. The second edit comes after one tick, so the next tick still
  // returns false and the one after it true; that clears the pending query and a further tick
  // returns false.
  presenter.TargetEdited();
  EXPECT_FALSE(presenter.Tick());
  presenter.TargetEdited();  // another character
  EXPECT_FALSE(presenter.Tick());
  EXPECT_TRUE(presenter.Tick());
  EXPECT_FALSE(presenter.Tick());
}

TEST_F(TRouterDialogTest, SnmpConfigurationsAreTheSameWhenTheirOpenedSettingsAre) {
  // Each text is sealed by a config of its own, as each router dialog does.
  const auto sealed = [&](const std::function<void(TSNMPConfig&)>& change) {
    TSNMPConfig config(&FBox);
    config.CommInfo.Target = "10.0.0.1";
    config.CommInfo.Version = 2;
    config.CommInfo.Community = "public";
    config.WanIfName = "wan0";
    change(config);
    return config.SaveToJSON();
  };
  const auto same = [](TSNMPConfig&) {};
  const std::string stored = sealed(same);
  const std::string resealed = sealed(same);
  // Sealing equal settings twice gives two different texts, so comparing strings would take one
  // router for two. This is why IsSameRouterConfig() needs the box: it has to open both texts and
  // compare what is inside.
  ASSERT_NE(resealed, stored);
  EXPECT_TRUE(IsSameRouterConfig(TAdapterKind::akSNMP, stored, resealed, &FBox));
  for (const auto& change : std::vector<std::function<void(TSNMPConfig&)>>{
           [](TSNMPConfig& c) { c.WanIfName = "wan1"; }, [](TSNMPConfig& c) { c.CommInfo.Community = "x"; },
           [](TSNMPConfig& c) { c.CommInfo.Target = "10.0.0.2"; }, [](TSNMPConfig& c) { c.CommInfo.Version = 1; }})
    EXPECT_FALSE(IsSameRouterConfig(TAdapterKind::akSNMP, stored, sealed(change), &FBox));
  // Two texts that cannot be read must not count as equal just because both fail to open.
  EXPECT_FALSE(IsSameRouterConfig(TAdapterKind::akSNMP, "not json", "nor this", &FBox));
  // Other kinds compare as texts.
  EXPECT_FALSE(
      IsSameRouterConfig(TAdapterKind::akUPnP, R"({"udn":"a","name":"x"})", R"({"name":"x","udn":"a"})", &FBox));

  TAdapterList list;
  TAdapterItemEx& item = AddRouterAdapter(list, stored, "router", TAdapterKind::akSNMP, &FBox);
  // The addresses are compared, not the contents: for the resealed text the call must return the
  // entry that is already there, and the count stays at 1.
  EXPECT_EQ(&AddRouterAdapter(list, resealed, "router", TAdapterKind::akSNMP, &FBox), &item);
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(TRouterDialogTest, ARouterIsAddedOnceWithADescriptionTheDatabaseTakes) {
  TAdapterList list;
  TAdapterItemEx& item = AddRouterAdapter(list, R"({"udn":"uuid:1","name":""})", "", TAdapterKind::akUPnP);
  EXPECT_EQ(item.Description, "UPnP");
  EXPECT_FALSE(item.Active());
  const size_t count = list.Count();
  // The configuration text identifies a router, not its description, so asking again with "other"
  // finds the first entry and adds none.
  EXPECT_EQ(&AddRouterAdapter(list, item.Name, "other", TAdapterKind::akUPnP), &item);
  EXPECT_EQ(list.Count(), count);
  SetDeviceFactory({});  // active without a device: nothing is polled
  item.SetActive(true);
  EXPECT_NO_THROW(list.Save());
  TBrimletDB& db = DB();
  // Binding, stepping and reading go through the database object rather than the statement, so the
  // lock is held from preparing the query until the last column is read.
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT DESC, KIND FROM ADAPTER WHERE NAME = :NAME");
  db.BindTextByName("NAME", item.Name);
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.GetText(0), "UPnP");
  EXPECT_EQ(db.GetInt(1), 2);
}

}  // namespace
