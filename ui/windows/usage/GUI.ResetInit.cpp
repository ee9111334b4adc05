/*
 * Asks whether the statistics of a target may be reset and turns the two typed starting amounts
 * into bytes. ResetAmountBytes does the parsing and scaling for both Validate and the getters, so
 * they agree on what a text means. Validate reports an amount that is refused; the getters drop
 * that result and give 0, so they are meant to be read after Validate has passed. The warning
 * holds the user's own target name, so it is put together here and again on each retranslate
 * event.
 */
#include "GUI.ResetInit.h"

#include <charconv>
#include <limits>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.FormTranslation.h"
#include "GUI.Utils.h"

namespace {

QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }

// Inner quotes are doubled, so the end of the name stays visible: O'Neil becomes 'O''Neil'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

QComboBox* UnitBox(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->addItems({QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
  // Starts at MB. The index itself is the unit that ResetAmountBytes expects, so the order of the
  // items matters.
  box->setCurrentIndex(1);
  return box;
}

}  // namespace

bool ResetAmountBytes(const std::string& text, int unit, uint8_t volumeMult, uint64_t& bytes) {
  // Cleared first, so every early return leaves 0 behind.
  bytes = 0;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  // Tested before the general error: digits too many for 64 bits are still a number and must be
  // refused, not read as 0.
  if (error == std::errc::result_out_of_range) return false;
  // Parsing must reach the end of the text, so "12.5" and "12 MB" count as no number and are
  // accepted as 0.
  if (error != std::errc() || next != end) return true;  // not a number: 0
  if (value < 0) return false;
  if (volumeMult > 1 || unit < 0 || unit > 2) return true;
  uint64_t multiplier = 1;
  // Runs once more than the unit index: decimal GB (2) gives 1000 * 1000 * 1000, binary MB (1)
  // gives 1024 * 1024.
  for (int i = 0; i <= unit; ++i) multiplier *= volumeMult == 0 ? 1024 : 1000;
  // The limit is divided instead of the amount multiplied, since the product could wrap before it
  // is compared. In binary GB the largest amount accepted is 8589934591.
  const auto amount = static_cast<uint64_t>(value);
  // Usage is summed as signed 64-bit numbers in the database.
  if (amount > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / multiplier) return false;
  bytes = amount * multiplier;
  return true;
}

TfmResetInit::TfmResetInit(const std::string& target, bool hasActiveAdapter, QWidget* parent)
    : TfmBaseDialog(parent),
      lbWarning(new QLabel(this)),
      gbResetTo(new QGroupBox(QStringLiteral("Reset usage data"), this)),
      leBytesIn(new QLineEdit(QStringLiteral("0"), gbResetTo)),
      cmbBytesUnitIn(UnitBox(gbResetTo, "cmbBytesUnitIn")),
      leBytesOut(new QLineEdit(QStringLiteral("0"), gbResetTo)),
      cmbBytesUnitOut(UnitBox(gbResetTo, "cmbBytesUnitOut")),
      FTarget(target) {
  setObjectName(QStringLiteral("fmResetInit"));
  setWindowTitle(QStringLiteral("Brimlet"));
  lbWarning->setObjectName(QStringLiteral("lbWarning"));
  lbWarning->setWordWrap(true);
  // Plain text, so a target name that contains markup is shown as typed.
  lbWarning->setTextFormat(Qt::PlainText);
  ComposeWarning(false);
  QFont bold = lbWarning->font();
  bold.setBold(true);
  lbWarning->setFont(bold);
  gbResetTo->setObjectName(QStringLiteral("gbResetTo"));
  leBytesIn->setObjectName(QStringLiteral("leBytesIn"));
  leBytesOut->setObjectName(QStringLiteral("leBytesOut"));
  auto* form = new QFormLayout(gbResetTo);
  const auto row = [&](const QString& caption, QLineEdit* edit, QComboBox* unit) {
    auto* line = new QHBoxLayout;
    line->addWidget(edit, 1);
    line->addWidget(unit);
    auto* label = new QLabel(caption, gbResetTo);
    label->setBuddy(edit);
    form->addRow(label, line);
  };
  // English: translated when first shown.
  row(QStringLiteral("Received"), leBytesIn, cmbBytesUnitIn);
  row(QStringLiteral("Sent"), leBytesOut, cmbBytesUnitOut);
  // Without an active adapter the boxes cannot be edited and keep their initial 0.
  for (QWidget* control : {static_cast<QWidget*>(leBytesIn), static_cast<QWidget*>(cmbBytesUnitIn),
                           static_cast<QWidget*>(leBytesOut), static_cast<QWidget*>(cmbBytesUnitOut)})
    control->setEnabled(hasActiveAdapter);
  ClientLayout()->addWidget(lbWarning);
  ClientLayout()->addSpacing(30);
  ClientLayout()->addWidget(gbResetTo);
  ClientLayout()->addStretch(1);
  resize(490, 298);
}

// Handled without passing it on, because the finished sentence contains the target and only its
// question part has a translation.
bool TfmResetInit::event(QEvent* event) {
  if (event->type() != RetranslateEvent()) return TfmBaseDialog::event(event);
  ComposeWarning(true);
  return true;
}

// The target's name is the user's, so the question is composed around it.
void TfmResetInit::ComposeWarning(bool translated) {
  constexpr const char* kQuestion = "Are you sure you want to reset all statistics for";
  lbWarning->setText((translated ? Tr(kQuestion) : QString::fromUtf8(kQuestion)) + QLatin1Char(' ') +
                     QString::fromStdString(Quoted(FTarget)) + QLatin1Char('?'));
}

// A refused amount leaves bytes at 0, so the result need not be looked at.
uint64_t TfmResetInit::GetBytesIn() const {
  uint64_t bytes = 0;
  (void)ResetAmountBytes(leBytesIn->text().trimmed().toStdString(), cmbBytesUnitIn->currentIndex(),
                         Settings().Hidden.VolumeMult, bytes);
  return bytes;
}

uint64_t TfmResetInit::GetBytesOut() const {
  uint64_t bytes = 0;
  (void)ResetAmountBytes(leBytesOut->text().trimmed().toStdString(), cmbBytesUnitOut->currentIndex(),
                         Settings().Hidden.VolumeMult, bytes);
  return bytes;
}

bool TfmResetInit::Validate() {
  uint64_t bytes = 0;
  // Received is checked before sent, and the first refused amount gets the message and the focus.
  for (const auto& [edit, unit] : {std::pair{leBytesIn, cmbBytesUnitIn}, std::pair{leBytesOut, cmbBytesUnitOut}}) {
    if (ResetAmountBytes(edit->text().trimmed().toStdString(), unit->currentIndex(), Settings().Hidden.VolumeMult, bytes))
      continue;
    ShowErrorMessage(Language().Translate("The amount is negative or too large"));
    edit->setFocus();
    return false;
  }
  return true;
}
