/*
 * Sends test mails from the settings dialog to an SMTP peer running inside the test. The fixture
 * stores a set of old settings; each test then edits the dialog to point at the peer, starts the
 * test mail and lets a TModalAnswer handler close the message box that reports the outcome.
 * Afterwards the tests check what the peer received, and that neither the database nor the
 * settings in memory took over the edited values.
 */
#include "GUI.EmailSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Core.DB.h"
#include "Core.DateTime.h"
#include "Core.Settings.h"
#include "OSUtil.h"
#include "TestSmtp.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

using namespace std::chrono_literals;

class TEmailSettingsPeerTest : public TBrimletTest {
protected:
  // The old values go both into the process-wide Settings() and into the database, so a later
  // change to either one can be noticed.
  TEmailSettingsPeerTest() : FClock(EncodeDateTime(2025, 3, 6, 10, 30, 0)) {
    Settings().Load(DB(), TSystemTraits());
    Settings().SmtpAuto = false;  // the default is the relay
    Settings().SmtpHost = "old.example.org";
    Settings().SmtpUser = "old-user";
    Settings().SmtpPass = "old-pass";
    Settings().SmtpAddr = "sender@example.org";
    Settings().Save(DB());
  }
  // Settings() and the database outlive the fixture, so both are reset here to keep these values
  // out of the next test.
  ~TEmailSettingsPeerTest() override {
    Settings() = TSettings();
    FreeDB();
  }

  // The peer's plain port with its login: AUTH without TLS is allowed to this computer only.
  void EditToPeer(TfmEmailSettings& dialog, const char* password) const {
    dialog.leSmtpHost->setText(QStringLiteral("127.0.0.1:%1").arg(FPeer.PlainPort()));
    dialog.leSmtpUser->setText(QString::fromLatin1(TSmtpPeer::kUser));
    dialog.leSmtpPass->setText(QString::fromLatin1(password));
    dialog.cmbSmtpConn->setCurrentIndex(0);
    dialog.leSmtpAddr->setText(QStringLiteral("ann@example.org"));
  }

  // Reads the database afresh and also looks at the settings in memory, since a dialog could leave
  // one untouched and still change the other.
  static void ExpectNothingStored() {
    TSettings stored;
    stored.Load(DB(), TSystemTraits());
    for (const TSettings* settings : {&stored, &Settings()}) {
      EXPECT_EQ(settings->SmtpHost, "old.example.org");
      EXPECT_EQ(settings->SmtpUser, "old-user");
      EXPECT_EQ(settings->SmtpPass, "old-pass");
    }
  }

  TScopedClock FClock;  // a fresh clock hour: the hourly mail limit is the process's
  TSmtpPeer FPeer;
};

TEST_F(TEmailSettingsPeerTest, ATestMailWithUnsavedValuesArrivesAndCancelStoresNothing) {
  QStringList boxes;
  bool wasTesting = false;
  // Called for each modal window in turn: first for the dialog, which it fills in and tests, and
  // later for the message box with the result.
  TModalAnswer answer([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes << box->text();
      box->accept();
      // Then the user cancels the dialog the test ran from.
      QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<TfmEmailSettings*>(QApplication::activeModalWidget())) dialog->reject();
      });
      return;
    }
    auto* dialog = qobject_cast<TfmEmailSettings*>(modal);
    ASSERT_NE(dialog, nullptr);
    EditToPeer(*dialog, TSmtpPeer::kPassword);
    ASSERT_TRUE(dialog->TestAction()->isEnabled());
    dialog->findChild<QPushButton*>(QStringLiteral("btTest"))->click();
    // Sampled right after click() returns, while the send is still running: the action is disabled
    // against a second start and the wait cursor is up.
    wasTesting = dialog->IsTesting() && !dialog->TestAction()->isEnabled() && QApplication::overrideCursor() != nullptr &&
                 QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  });
  std::string address = "me@example.org";
  EXPECT_FALSE(TfmEmailSettings::Execute(address));
  EXPECT_TRUE(wasTesting);  // the send left the main thread at once, behind the busy cursor
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(boxes, QStringList{QStringLiteral("E-mail sent successfully")});
  EXPECT_EQ(address, "me@example.org");

  const auto mail = FPeer.WaitForMail(1, 10s);
  ASSERT_TRUE(mail.has_value());
  const nlohmann::json json = nlohmann::json::parse(mail->Json);
  EXPECT_EQ(json["port"], FPeer.PlainPort());
  // The sender is the stored SmtpAddr, while the recipient is the address typed into the dialog
  // but never saved.
  EXPECT_EQ(json["mail_from"], "sender@example.org");
  EXPECT_EQ(json["rcpt_tos"], nlohmann::json::array({"ann@example.org"}));
  EXPECT_EQ(json["subject"], "[" + OSUtilInstance().GetComputerName() + "] Brimlet");
  EXPECT_NE(mail->Raw.find("VGVzdCBtZXNzYWdlIGZyb20gQnJpbWxldA"), std::string::npos);  // base64 of the body
  ExpectNothingStored();
}

TEST_F(TEmailSettingsPeerTest, AWrongPasswordOrAnUnreachableServerShowsTheFailureAndStoresNothing) {
  const struct {
    const char* Name;
    std::function<void(TfmEmailSettings&)> Edit;
  } cases[] = {
      {"wrong password", [this](TfmEmailSettings& dialog) { EditToPeer(dialog, "not-the-password"); }},
      {"unreachable",
       [this](TfmEmailSettings& dialog) {
         EditToPeer(dialog, TSmtpPeer::kPassword);
         dialog.leSmtpHost->setText(QStringLiteral("127.0.0.1:1"));  // nothing listens there
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    // Used without Execute, so no modal loop runs here; the message box is the only modal window
    // the handler has to answer.
    TfmEmailSettings dialog;
    dialog.LoadState(LoadEmailSettings(Settings(), "me@example.org"));
    row.Edit(dialog);
    QStringList boxes;
    TModalAnswer answer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes << box->text();
        box->accept();
      }
    });
    dialog.TestAction()->trigger();
    // trigger() returns before the send is over, so the test waits for IsTesting() to drop before
    // it reads the collected boxes.
    ASSERT_TRUE(WaitUntil([&] { return !dialog.IsTesting(); }, 20s));
    ASSERT_EQ(boxes.size(), 1);
    const QString prefix = QStringLiteral("E-mail sending failed\n\n");
    EXPECT_TRUE(boxes[0].startsWith(prefix)) << boxes[0].toStdString();
    EXPECT_GT(boxes[0].size(), prefix.size());  // the sender's own reason follows
    // The reason comes from the failed send, and it must not show the password to whoever reads
    // the box. The second case is the one that puts this password into the dialog.
    EXPECT_FALSE(boxes[0].contains(QString::fromLatin1(TSmtpPeer::kPassword)));
    EXPECT_TRUE(dialog.TestAction()->isEnabled());
  }
  // Checked once both sends have ended, so no mail can still be on its way.
  EXPECT_EQ(FPeer.MailCount(), 0);
  ExpectNothingStored();
}

}  // namespace
