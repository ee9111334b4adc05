/*
 * Guards operations with the application password and lets the user change it. Both SetPassword
 * and CheckPassword go through Execute, which runs one modal prompt and hands back the typed text,
 * while the settings object stores and compares the password. A cancelled prompt ends either
 * operation without a message.
 */
#include "GUI.PassPrompt.h"

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.SVGRenderer.h"
#include "GUI.Utils.h"

namespace {

// Overwrites the characters before the text is released, so no copy of the clear text lingers.
void Wipe(QString& text) { text.fill(QChar(0)); }

}  // namespace

// Builds the field with hidden input and a default label text, which Execute replaces with its own
// prompt before showing the window.
TfmPassPrompt::TfmPassPrompt(QWidget* parent)
    : TfmBaseDialog(parent), lbPassword(new QLabel(this)), lePassword(new QLineEdit(this)) {
  setObjectName(QStringLiteral("fmPassPrompt"));
  setWindowTitle(QStringLiteral("Password input"));  // English: translated when first shown
  auto* pbPassword = new TSVGPaintBox("MAIN_ICON", Qt::AlignLeft | Qt::AlignVCenter, this);
  pbPassword->setObjectName(QStringLiteral("pbPassword"));
  pbPassword->setFixedHeight(48);
  lbPassword->setObjectName(QStringLiteral("lbPassword"));
  lbPassword->setText(QStringLiteral("Please enter the password"));
  lbPassword->setBuddy(lePassword);
  lePassword->setObjectName(QStringLiteral("lePassword"));
  lePassword->setEchoMode(QLineEdit::Password);
  ClientLayout()->addWidget(pbPassword);
  ClientLayout()->addStretch(1);
  ClientLayout()->addWidget(lbPassword);
  ClientLayout()->addWidget(lePassword);
  setMinimumSize(360, 210);
  // Focus requested before the window is shown is kept for when it becomes active, so the user can
  // type at once.
  lePassword->setFocus();
}

bool TfmPassPrompt::Execute(const std::string& prompt, std::string& password) {
  TfmPassPrompt form;
  form.lbPassword->setText(QString::fromStdString(prompt));
  // On cancel password is left as the caller passed it, so callers must test the result before
  // using it.
  if (form.exec() != QDialog::Accepted) return false;
  QString typed = form.lePassword->text();
  form.lePassword->clear();
  password = typed.toStdString();
  Wipe(typed);
  return true;
}

void TfmPassPrompt::SetPassword() {
  std::string first, second;
  if (!Execute(Language().Translate("Enter a password to set"), first)) return;
  if (!Execute(Language().Translate("Confirm the password"), second)) return;
  // Compared before the entries are overwritten: afterwards two different entries of equal length
  // would both be all zeros and count as the same.
  const bool isSame = first == second;
  if (isSame) Settings().SetUserPassword(first);
  const bool isEmpty = first.empty();
  for (std::string* text : {&first, &second}) std::fill(text->begin(), text->end(), '\0');
  if (!isSame) {
    ShowErrorMessage(Language().Translate("The passwords do not match!"));
    return;
  }
  // Reached only with matching entries, so a mismatch changes neither the settings in memory nor
  // the stored ones.
  Settings().Save(DB());
  if (!isEmpty)
    ShowInfoMessage(Language().Translate(
        "You have password-protected the application. This password will be required to access the settings, "
        "reset usage data and quit the application."));
}

bool TfmPassPrompt::CheckPassword() {
  const TSettings& settings = Settings();
  if (!settings.HasUserPassword()) return true;
  std::string typed;
  if (!Execute(Language().Translate("Please enter the password"), typed)) return false;
  // The answer is taken before typed is overwritten, and the error box comes last because it waits
  // for the user.
  const bool isRight = settings.CheckUserPassword(typed);
  std::fill(typed.begin(), typed.end(), '\0');
  if (!isRight) ShowErrorMessage(Language().Translate("The password is incorrect"));
  return isRight;
}
