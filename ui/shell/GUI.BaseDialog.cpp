/*
 * Lays out the OK / Cancel row and the dialog frame around it, and lets OK close the dialog only
 * after a check. A click on OK goes through OKButtonClick to the virtual Validate; Cancel rejects
 * without asking it. A descendant's Validate can call CheckRequired, which finds the captions with
 * BuddyCaption and leaves the test, the message and the focus to CheckRequiredTexts.
 */
#include "GUI.BaseDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "Core.Lang.h"
#include "GUI.Application.h"
#include "GUI.Utils.h"

namespace {

constexpr QSize kButtonSize(94, 31);
constexpr int kButtonSpacing = 18;

QPushButton* NewButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setFixedSize(kButtonSize);
  return button;
}

}  // namespace

TfmModalButtons::TfmModalButtons(QWidget* parent)
    : QWidget(parent), btOK(NewButton(QString(), this)), btCancel(NewButton(QString(), this)),
      fpFlowPanel(new QHBoxLayout(this)) {
  setObjectName(QStringLiteral("fmModalButtons"));
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setText(QStringLiteral("OK"));  // English: forms are translated when first shown
  btOK->setDefault(true);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btCancel->setText(QStringLiteral("Cancel"));
  fpFlowPanel->setContentsMargins(0, 0, 0, 0);
  fpFlowPanel->setSpacing(kButtonSpacing);
  fpFlowPanel->addStretch(1);
  fpFlowPanel->addWidget(btOK);
  fpFlowPanel->addWidget(btCancel);
}

QPushButton* TfmModalButtons::AddButton(const QString& caption) {
  QPushButton* button = NewButton(caption, this);
  fpFlowPanel->insertWidget(1, button);  // right after the stretch: left of the buttons so far
  return button;
}

TfmBaseDialog::TfmBaseDialog(QWidget* parent)
    : QDialog(parent), fmModalControls(new TfmModalButtons(this)), FClientLayout(new QVBoxLayout) {
  setObjectName(QStringLiteral("fmBaseDialog"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->addLayout(FClientLayout, 1);
  layout->addWidget(fmModalControls);
  fmModalControls->btOK->setAutoDefault(true);
  // Guarded because Validate runs descendants' code: an exception there ends in the error box and
  // the dialog stays open.
  connect(fmModalControls->btOK, &QPushButton::clicked, this, [this] { Guarded([this] { OKButtonClick(); }); });
  connect(fmModalControls->btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmBaseDialog::OKButtonClick() {
  if (Validate()) accept();
}

bool TfmBaseDialog::CheckRequired(std::initializer_list<QLineEdit*> edits) {
  std::vector<std::pair<QWidget*, QString>> controls;
  for (QLineEdit* edit : edits) controls.emplace_back(edit, BuddyCaption(edit));
  return CheckRequiredTexts(controls);
}

bool TfmBaseDialog::CheckRequiredTexts(const std::vector<std::pair<QWidget*, QString>>& controls) {
  for (const auto& [control, caption] : controls) {
    // A disabled control cannot be filled in or take the focus, so it is not asked for.
    if (!control->isEnabled()) continue;
    const QVariant text = control->property("text");
    // Only a control that has the property and holds nothing fails; one without a "text" property
    // is passed over, and a text of blanks counts as given.
    if (!text.isValid() || !text.toString().isEmpty()) continue;
    ShowInfoMessage(Language().TranslateFormat("%s must be specified", {caption.toStdString()}));
    control->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

QString BuddyCaption(const QWidget* control) {
  const QWidget* window = control->window();
  for (const QLabel* label : window->findChildren<QLabel*>()) {
    if (label->buddy() != control) continue;
    QString caption = label->text();
    // The pattern drops an & that no other & follows, so the mnemonic goes and a doubled &&
    // shrinks to one: "Save && &Close:" becomes "Save & Close:" here, and "Save & Close" once the
    // colon is cut.
    caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
    if (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
    return caption.trimmed();
  }
  return control->objectName();
}
