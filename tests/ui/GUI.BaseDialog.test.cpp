/*
 * Tests the checks a dialog makes when OK is pressed and the prompts that ask for and set the
 * application's password. Each helper installs a handler for modal windows before it opens one,
 * because exec() blocks until the window is closed; the handler types into the window, accepts
 * message boxes and keeps their texts for the test. The password tests work on the global
 * settings, which the fixture resets together with the database.
 */
#include "GUI.BaseDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.PassPrompt.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

// Two required fields, as a settings dialog has them.
class TRequiredDialog final : public TfmBaseDialog {
public:
  // The label is tied to its field as buddy, which gives the message its field name: an empty
  // FServer is reported as "Server", without the & that marks the shortcut key.
  TRequiredDialog() {
    for (QLineEdit* edit : {FServer, FUser}) {
      auto* label = new QLabel(edit == FServer ? QStringLiteral("&Server:") : QStringLiteral("User name"), this);
      label->setBuddy(edit);
      ClientLayout()->addWidget(label);
      ClientLayout()->addWidget(edit);
    }
  }
  QLineEdit* FServer = new QLineEdit(this);
  QLineEdit* FUser = new QLineEdit(this);

protected:
  // The order of the list decides which of several empty fields is named.
  bool Validate() override { return CheckRequired({FServer, FUser}); }
};

// Presses OK through the keyboard and collects the message boxes shown meanwhile.
struct TOkPress {
  QStringList Messages;
  QWidget* FocusAfter = nullptr;
};

TOkPress PressOk(TRequiredDialog& dialog) {
  TOkPress press;
  // The handler runs for the dialog and again for a message box that OK brings up, telling them
  // apart by type.
  TModalAnswer answer([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      press.Messages << box->text();
      box->accept();
      return;
    }
    // The dialog: Return presses OK. Queued, so the message box it may open is answered by this
    // handler too; a dialog still open afterwards is closed.
    QMetaObject::invokeMethod(
        modal,
        [&press, modal] {
          // Returns only after a message box opened by it has been answered, so the focus read
          // next is the one left by the failed check.
          QTest::keyClick(modal, Qt::Key_Return);
          press.FocusAfter = modal->focusWidget();  // the window's focus, active or not
          // An accepted dialog is already hidden; one that refused is closed here, or exec() below
          // would not return.
          if (modal->isVisible()) modal->close();
        },
        Qt::QueuedConnection);
  });
  dialog.exec();
  return press;
}

class TBaseDialogTest : public TBrimletTest {
protected:
  ~TBaseDialogTest() override {
    Settings() = TSettings();
    FreeDB();
  }
};

TEST_F(TBaseDialogTest, AnEmptyRequiredFieldKeepsTheDialogOpenNamesItAndTakesTheFocus) {
  TRequiredDialog dialog;
  dialog.FServer->setText(QStringLiteral("smtp.example"));
  const TOkPress press = PressOk(dialog);
  EXPECT_EQ(press.Messages, QStringList{QStringLiteral("User name must be specified")});
  EXPECT_EQ(press.FocusAfter, dialog.FUser);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);  // closed by the test, not by OK
}

TEST_F(TBaseDialogTest, OnlyTheFirstEmptyFieldIsNamedAndADisabledOneDoesNotBlock) {
  TRequiredDialog first;
  EXPECT_EQ(PressOk(first).Messages, QStringList{QStringLiteral("Server must be specified")});

  TRequiredDialog disabled;
  disabled.FServer->setText(QStringLiteral(" "));  // not trimmed: a blank is a text
  // FUser stays empty, but being disabled it is not checked, so OK goes through.
  disabled.FUser->setEnabled(false);
  const TOkPress press = PressOk(disabled);
  EXPECT_TRUE(press.Messages.isEmpty());
  EXPECT_EQ(disabled.result(), QDialog::Accepted);
}

TEST_F(TBaseDialogTest, FurtherButtonsStandLeftOfOkAndCancel) {
  TfmBaseDialog dialog;
  QPushButton* test = dialog.AddButton(QStringLiteral("Test"));
  dialog.show();
  const auto& buttons = *dialog.fmModalControls;
  EXPECT_EQ(test->size(), buttons.btOK->size());
  EXPECT_LT(test->x(), buttons.btOK->x());
  EXPECT_LT(buttons.btOK->x(), buttons.btCancel->x());
}

// Answers each password prompt with the next text (null: Cancel) and counts the boxes.
struct TPromptScript {
  explicit TPromptScript(std::vector<const char*> entries) : Entries(std::move(entries)) {}
  std::vector<const char*> Entries;
  QStringList Boxes;
  size_t Next = 0;

  void operator()(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Boxes << box->text();
      box->accept();
      return;
    }
    auto* prompt = qobject_cast<TfmPassPrompt*>(modal);
    ASSERT_NE(prompt, nullptr);
    // A prompt beyond the script fails the test instead of reading past the entries.
    ASSERT_LT(Next, Entries.size());
    const char* entry = Entries[Next++];
    if (entry == nullptr) {
      QTest::keyClick(prompt, Qt::Key_Escape);
      return;
    }
    QTest::keyClicks(prompt->lePassword, QString::fromUtf8(entry));
    QTest::keyClick(prompt->lePassword, Qt::Key_Return);
  }
};

bool RunCheck(TPromptScript& script) {
  // The script keeps its place in Next, so it is passed on by reference; a copy would lose the
  // count and the collected texts.
  TModalAnswer answer([&script](QWidget* modal) { script(modal); });
  return TfmPassPrompt::CheckPassword();
}

void RunSet(TPromptScript& script) {
  TModalAnswer answer([&script](QWidget* modal) { script(modal); });
  TfmPassPrompt::SetPassword();
}

TEST_F(TBaseDialogTest, CheckPasswordPassesOnlyTheRightPasswordAndTellsAWrongOneOnce) {
  TPromptScript none({});
  EXPECT_TRUE(RunCheck(none)) << "no password set: no prompt";
  EXPECT_EQ(none.Next, 0u);

  Settings().SetUserPassword("Secret");
  struct TRow {
    const char* Typed;
    bool Passes;
    QStringList Boxes;
  };
  // The check is case-sensitive: "secret" fails against "Secret". A wrong entry is reported once
  // and not asked for again, so one prompt is used in each case.
  for (const TRow& row : {TRow{nullptr, false, {}}, TRow{"secret", false, {QStringLiteral("The password is incorrect")}},
                          TRow{"Secret", true, {}}}) {
    SCOPED_TRACE(row.Typed ? row.Typed : "cancel");
    TPromptScript script({row.Typed});
    EXPECT_EQ(RunCheck(script), row.Passes);
    EXPECT_EQ(script.Boxes, row.Boxes);
    EXPECT_EQ(script.Next, 1u);
  }
}

TEST_F(TBaseDialogTest, SetPasswordStoresEqualEntriesAndTwoEmptyOnesRemoveItSilently) {
  // Setting asks twice, and differing entries leave the settings without a password.
  TPromptScript mismatch({"one", "two"});
  RunSet(mismatch);
  EXPECT_EQ(mismatch.Boxes, QStringList{QStringLiteral("The passwords do not match!")});
  EXPECT_FALSE(Settings().HasUserPassword());

  TPromptScript set({"pass word", "pass word"});
  RunSet(set);
  ASSERT_EQ(set.Boxes.size(), 1);
  EXPECT_TRUE(set.Boxes[0].startsWith(QStringLiteral("You have password-protected the application.")));
  // Reloaded from the database, so the checks below see the stored value and not the one left in
  // memory.
  Settings().Load(DB(), TSystemTraits{});
  EXPECT_TRUE(Settings().CheckUserPassword("pass word")) << "stored";
  EXPECT_FALSE(Settings().CheckUserPassword("Pass word"));
  // A stored hash is encoded without blanks, so the blank of the password cannot appear by chance.
  EXPECT_EQ(Settings().UserPass.find("pass word"), std::string::npos) << "never in the clear";

  // The cancel comes at the second prompt, when "x" has already been entered at the first.
  TPromptScript cancel({"x", nullptr});
  RunSet(cancel);
  EXPECT_TRUE(Settings().CheckUserPassword("pass word")) << "a cancel changes nothing";

  TPromptScript clear({"", ""});
  RunSet(clear);
  EXPECT_TRUE(clear.Boxes.isEmpty());
  EXPECT_FALSE(Settings().HasUserPassword());
}

}  // namespace
