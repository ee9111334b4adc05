/*
 * Tests the e-mail settings dialog without sending any mail. The first tests call the plain rule
 * functions for ports, connection types and addresses; the rest open the dialog over a fixture
 * that has stored old settings. RunExecute drives the modal Execute from start to end: it fills in
 * the dialog, presses OK or Cancel, and returns the result, the address and the messages shown.
 * What was really saved is then read back from the database through Stored.
 */
#include "GUI.EmailSettings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

class TEmailSettingsTest : public TBrimletTest {
protected:
  // Saved as well as set in memory, so a test can tell an untouched database from one the dialog
  // has written to.
  TEmailSettingsTest() {
    Settings().Load(DB(), TSystemTraits());
    Settings().SmtpAuto = false;  // the default is the relay
    Settings().SmtpHost = "old.example.org";
    Settings().SmtpUser = "old-user";
    Settings().SmtpPass = "old-pass";
    Settings().Save(DB());
  }
  // The settings and the database belong to the whole process; without this reset the next test
  // would start from these values.
  ~TEmailSettingsTest() override {
    Settings() = TSettings();
    FreeDB();
  }

  // Loads into a fresh object, so the answer comes from the database and not from the settings
  // held in memory.
  static TSettings Stored() {
    TSettings stored;
    stored.Load(DB(), TSystemTraits());
    return stored;
  }
};

// Runs Execute with address; edit fills the dialog, then OK or Cancel is pressed. Message boxes are
// collected and accepted; a dialog still open after OK is cancelled.
struct TRun {
  bool Result = false;
  std::string Address;
  QStringList Messages;
};

// The address is a copy that Execute changes through its reference; the caller finds the outcome
// in TRun::Address.
TRun RunExecute(std::string address, const std::function<void(TfmEmailSettings&)>& edit, bool ok) {
  TRun run;
  TModalAnswer answer([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      run.Messages << box->text();
      box->accept();
      return;
    }
    auto* dialog = qobject_cast<TfmEmailSettings*>(modal);
    ASSERT_NE(dialog, nullptr);
    edit(*dialog);
    // Queued so that this handler returns before the button is clicked. A refused OK opens a
    // message box inside click(), and the handler must be free to be called again for that box.
    QMetaObject::invokeMethod(
        dialog,
        [dialog, ok] {
          (ok ? dialog->fmModalControls->btOK : dialog->fmModalControls->btCancel)->click();
          // After a refused OK the dialog is still visible. Rejecting it ends Execute with false;
          // otherwise the test would hang in the modal loop.
          if (dialog->isVisible()) dialog->reject();
        },
        Qt::QueuedConnection);
  });
  run.Result = TfmEmailSettings::Execute(address);
  run.Address = address;
  return run;
}

TEST(EmailSettingsRules, ChoosingAConnectionPutsItsPortAfterTheServer) {
  const struct {
    const char* Host;
    int Conn;
    const char* Expected;
  } cases[] = {
      {"smtp.example.org", 1, "smtp.example.org:587"},
      {"smtp.example.org:587", 0, "smtp.example.org:25"},  // the old port goes
      {"smtp.example.org:", 2, "smtp.example.org:465"},
      {"", 1, ":587"},
      {"smtp.example.org:2525", 7, "smtp.example.org:25"},  // an unknown item counts as regular
  };
  // A port already given is replaced, not kept: "smtp.example.org:2525" with the unknown item 7
  // falls back to type 0 and so ends in ":25".
  for (const auto& row : cases) EXPECT_EQ(HostWithConnPort(row.Host, row.Conn), row.Expected) << row.Host;
  EXPECT_EQ(GetConnType(1), 1);
  EXPECT_EQ(GetConnType(2), 2);
  EXPECT_EQ(GetConnType(-1), 0);
  EXPECT_EQ(GetConnType(3), 0);
}

TEST(EmailSettingsRules, TheTestNeedsAServerOrTheRelayAndAnAddress) {
  TEmailSettingsState state;
  state.Host = "smtp.example.org";
  state.Address = "me.example.org";
  EXPECT_FALSE(CanTestEmail(state));  // no "@"
  state.Address = "me@example.org";
  EXPECT_TRUE(CanTestEmail(state));
  state.Host.clear();
  EXPECT_FALSE(CanTestEmail(state));
  // The relay needs no server of its own, so the empty host no longer matters. The address must
  // still be there.
  state.Auto = true;
  EXPECT_TRUE(CanTestEmail(state));
}

TEST(EmailSettingsRules, AddressesAndPortsTheSenderCannotUseAreRefused) {
  EXPECT_EQ(AddressListError("me@example.org"), "");
  // A display name with the address in angle brackets is accepted, and so is a semicolon between
  // entries.
  EXPECT_EQ(AddressListError("Ann <ann@example.org>; bob@example.org"), "");
  EXPECT_EQ(AddressListError("me@"), "me@ is not a valid e-mail address");
  // One bad entry refuses the list, and the message quotes the whole input instead of picking out
  // the entry.
  EXPECT_EQ(AddressListError("ann@example.org, nobody"), "ann@example.org, nobody is not a valid e-mail address");
  // The colons inside the brackets of an IPv6 address do not start a port, and a colon with
  // nothing after it counts as no port given.
  for (const char* host : {"smtp.example.org", "smtp.example.org:2525", "[::1]:465", "[::1]", "smtp.example.org:"})
    EXPECT_EQ(SmtpPortError(host), "") << host;
  // One above 65535, the highest port there is. The messages quote only the part after the colon.
  EXPECT_EQ(SmtpPortError("smtp.example.org:65536"), "65536 is not a valid port number");
  EXPECT_EQ(SmtpPortError("smtp.example.org:0"), "0 is not a valid port number");
  EXPECT_EQ(SmtpPortError("smtp.example.org:smtp"), "smtp is not a valid port number");
}

TEST_F(TEmailSettingsTest, AutomaticSettingsDisableTheOwnServerAndChoosingAConnectionSetsThePort) {
  TfmEmailSettings dialog;
  dialog.LoadState(LoadEmailSettings(Settings(), "me@example.org"));
  EXPECT_EQ(dialog.leSmtpPass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.leSmtpHost->text().toStdString(), "old.example.org");
  dialog.cmbSmtpConn->setCurrentIndex(1);
  // Qt emits activated only when the user picks an item, not for setCurrentIndex, so the test has
  // to send the signal itself to reach the code that rewrites the port.
  emit dialog.cmbSmtpConn->activated(1);
  EXPECT_EQ(dialog.leSmtpHost->text().toStdString(), "old.example.org:587");
  dialog.cmbSmtpConn->setCurrentIndex(0);
  emit dialog.cmbSmtpConn->activated(0);
  EXPECT_EQ(dialog.leSmtpHost->text().toStdString(), "old.example.org:25");

  dialog.leSmtpHost->clear();
  // Neither a server nor the relay is set at this point, so there is nothing to send through.
  EXPECT_FALSE(dialog.TestAction()->isEnabled());
  dialog.cbSmtpAuto->setChecked(true);
  for (QWidget* control : std::initializer_list<QWidget*>{dialog.leSmtpHost, dialog.leSmtpUser, dialog.leSmtpPass,
                                                          dialog.lbConnType, dialog.cmbSmtpConn})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_TRUE(dialog.leSmtpAddr->isEnabled());
  // The host field is still empty; switching to automatic alone brings the test back. The bad
  // address below takes it away again.
  EXPECT_TRUE(dialog.TestAction()->isEnabled());
  dialog.leSmtpAddr->setText(QStringLiteral("me.example.org"));
  EXPECT_FALSE(dialog.TestAction()->isEnabled());
}

TEST_F(TEmailSettingsTest, OkStoresTheSettingsWithThePasswordSealed) {
  const TRun run = RunExecute(
      "me@example.org",
      [](TfmEmailSettings& dialog) {
        dialog.leSmtpHost->setText(QStringLiteral("mail.example.org:2525"));
        dialog.leSmtpUser->setText(QStringLiteral("ann"));
        dialog.leSmtpPass->setText(QStringLiteral("pa55-w0rd"));
        // Changes the item without the activated signal, so the port 2525 typed above stays
        // instead of becoming 465.
        dialog.cmbSmtpConn->setCurrentIndex(2);
        dialog.leSmtpAddr->setText(QStringLiteral("ann@example.org"));
      },
      true);
  ASSERT_TRUE(run.Result) << run.Messages.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(run.Address, "ann@example.org");
  const TSettings stored = Stored();
  EXPECT_EQ(stored.SmtpHost, "mail.example.org:2525");
  EXPECT_EQ(stored.SmtpUser, "ann");
  // Load must give back the clear password although the table holds it only in sealed form, as the
  // queries below check.
  EXPECT_EQ(stored.SmtpPass, "pa55-w0rd");
  EXPECT_EQ(stored.SmtpConn, 2);
  EXPECT_FALSE(stored.SmtpAuto);
  EXPECT_EQ(Settings().SmtpPass, "pa55-w0rd");
  // Sealed: a stored value, but the clear text in no row at all.
  EXPECT_GT(QueryInt64("SELECT length(PARAM_VALUE) FROM CONFIG WHERE PARAM_NAME = 'SmtpPass'"), 0);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM CONFIG WHERE instr(PARAM_VALUE, 'pa55-w0rd') > 0"), 0);
}

TEST_F(TEmailSettingsTest, AutomaticSettingsWithoutAServerAreAccepted) {
  const TRun run = RunExecute(
      "me@example.org",
      [](TfmEmailSettings& dialog) {
        // The same empty host is refused in the next test; the checked box is what makes it
        // acceptable here.
        dialog.leSmtpHost->clear();
        dialog.cbSmtpAuto->setChecked(true);
      },
      true);
  EXPECT_TRUE(run.Result);
  EXPECT_TRUE(run.Messages.isEmpty());
  EXPECT_TRUE(Stored().SmtpAuto);
}

TEST_F(TEmailSettingsTest, RefusedInputKeepsTheDialogOpenAndCancelStoresNothing) {
  const struct {
    const char* Host;
    const char* Address;
    const char* Message;
  } cases[] = {
      {"", "me@example.org", "SMTP server must be specified"},
      {"smtp.example.org", "", "E-mail address must be specified"},
      {"smtp.example.org", "me", "me is not a valid e-mail address"},
      {"smtp.example.org:70000", "me@example.org", "70000 is not a valid port number"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Message);
    const TRun run = RunExecute(
        "me@example.org",
        [&](TfmEmailSettings& dialog) {
          dialog.leSmtpHost->setText(QString::fromLatin1(row.Host));
          dialog.leSmtpAddr->setText(QString::fromLatin1(row.Address));
          // Changed along with the faulty field, so that a partial save would show up in the
          // stored password at the end.
          dialog.leSmtpPass->setText(QStringLiteral("new-pass"));
        },
        true);
    // False because RunExecute cancels the dialog that OK left open. The caller's address must
    // then be the one it passed in.
    EXPECT_FALSE(run.Result);
    EXPECT_EQ(run.Address, "me@example.org");
    // Exactly one message is expected for each refusal.
    EXPECT_EQ(run.Messages, QStringList{QString::fromLatin1(row.Message)});
  }
  const TRun cancelled = RunExecute(
      "me@example.org",
      [](TfmEmailSettings& dialog) {
        dialog.leSmtpHost->setText(QStringLiteral("new.example.org"));
        dialog.leSmtpPass->setText(QStringLiteral("new-pass"));
      },
      false);
  EXPECT_FALSE(cancelled.Result);
  // The refused runs above used the same database, so these checks cover them as well as the
  // cancelled one.
  EXPECT_EQ(Stored().SmtpHost, "old.example.org");
  EXPECT_EQ(Stored().SmtpPass, "old-pass");
  EXPECT_EQ(Settings().SmtpHost, "old.example.org");
}

}  // namespace
