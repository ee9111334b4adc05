/*
 * Turns a quota definition into combo boxes and two text fields, and back. The position of an
 * entry in its list is the code stored in the definition, so the order of the entries must not
 * change. SetDefinition fills the controls, Validate decides whether the entered allowances are
 * acceptable, and Definition reads the result. Validate and Definition share one number parser, so
 * they agree on what counts as a number.
 */
#include "GUI.QuotaModify.h"

#include <charconv>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "Core.Lang.h"
#include "GUI.Utils.h"

namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// The first item added becomes the current one, so a new box starts at code 0.
QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<QString> items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(name));
  for (const QString& item : items) combo->addItem(item);
  return combo;
}

// The whole text as a decimal number; nullopt when it is not one.
std::optional<int64_t> ParseNumber(const QString& text) {
  const std::string digits = text.trimmed().toStdString();
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing stops at the first character that does not fit, so the end is checked too: "12 MB" is
  // rejected, not read as 12. A minus sign is accepted, which lets Validate tell a negative number
  // from plain text; a leading plus is not.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// Anything outside 1 to last, including the -1 of a box without a selection, becomes code 0.
uint8_t Index(const QComboBox& combo, int last) {
  const int index = combo.currentIndex();
  return static_cast<uint8_t>(index >= 1 && index <= last ? index : 0);
}

// The range is checked on the 64-bit value before narrowing, so 4294967297 gives 0 and does not
// wrap to 1.
uint32_t Allowance(const QLineEdit& edit) {
  const auto value = ParseNumber(edit.text());
  return value && *value >= 0 && *value <= UINT32_MAX ? static_cast<uint32_t>(*value) : 0;
}

}  // namespace

TfmQuotaModify::TfmQuotaModify(int slidingWindowHours, QWidget* parent)
    : TfmBaseDialog(parent),
      cmbQuotaKind(Combo(this, "cmbQuotaKind",
                         {Tr("Daily"), Tr("Weekly"), Tr("Monthly"),
                          QString::fromStdString(Language().TranslateFormat("Last %d hours", {slidingWindowHours}))})),
      cmbQuotaHours(Combo(this, "cmbQuotaHours", {Tr("Flat rate"), Tr("On/Off-peak")})),
      cmbQuotaTraffic(Combo(this, "cmbQuotaTraffic", {Tr("Total"), Tr("Downloads only"), Tr("Uploads only")})),
      cmbAllowanceUnit(Combo(this, "cmbAllowanceUnit", {QStringLiteral("MB"), QStringLiteral("GB"), QStringLiteral("TB")})),
      leOnPeakAllowance(new QLineEdit(this)),
      leOffPeakAllowance(new QLineEdit(this)),
      lbOnPeakAllowance(new QLabel(Tr("Peak allowance"), this)),
      lbOffPeakAllowance(new QLabel(Tr("Off-peak allowance"), this)) {
  setObjectName(QStringLiteral("fmQuotaModify"));
  setWindowTitle(Tr("Setup Quota"));
  resize(419, 326);
  leOnPeakAllowance->setObjectName(QStringLiteral("leOnPeakAllowance"));
  leOffPeakAllowance->setObjectName(QStringLiteral("leOffPeakAllowance"));
  lbOnPeakAllowance->setBuddy(leOnPeakAllowance);
  lbOffPeakAllowance->setBuddy(leOffPeakAllowance);
  auto* form = new QFormLayout;
  form->addRow(Tr("Quota type"), cmbQuotaKind);
  form->addRow(Tr("Hours"), cmbQuotaHours);
  form->addRow(Tr("Traffic"), cmbQuotaTraffic);
  form->addRow(Tr("Volume unit"), cmbAllowanceUnit);
  form->addRow(lbOnPeakAllowance, leOnPeakAllowance);
  form->addRow(lbOffPeakAllowance, leOffPeakAllowance);
  ClientLayout()->addLayout(form);
  ClientLayout()->addStretch();
  connect(cmbQuotaHours, &QComboBox::currentIndexChanged, this, [this] { UpdateAllowanceControls(); });
  // The first entry is already current and no signal has come for it, so the flat-rate layout is
  // set by hand.
  UpdateAllowanceControls();
}

// A code beyond its list leaves that box as it was, which in a new dialog means the first entry.
// The allowances are shown in the definition's own unit, without conversion.
void TfmQuotaModify::SetDefinition(const TQuotaDefinition& quota) {
  if (quota.Kind <= 3) cmbQuotaKind->setCurrentIndex(quota.Kind);
  if (quota.Hours <= 1) cmbQuotaHours->setCurrentIndex(quota.Hours);
  if (quota.Traffic <= 2) cmbQuotaTraffic->setCurrentIndex(quota.Traffic);
  if (quota.Unit <= 2) cmbAllowanceUnit->setCurrentIndex(quota.Unit);
  leOnPeakAllowance->setText(QString::number(quota.OnPeakAllowance));
  leOffPeakAllowance->setText(QString::number(quota.OffPeakAllowance));
  // The box signals only when its index changes, so the layout is brought in line here whatever
  // the old index was.
  UpdateAllowanceControls();
}

TQuotaDefinition TfmQuotaModify::Definition() const {
  TQuotaDefinition quota;
  quota.Kind = Index(*cmbQuotaKind, 3);
  quota.Hours = cmbQuotaHours->currentIndex() == 1 ? 1 : 0;
  quota.Traffic = Index(*cmbQuotaTraffic, 2);
  quota.Unit = Index(*cmbAllowanceUnit, 2);
  quota.OnPeakAllowance = Allowance(*leOnPeakAllowance);
  // Read even while the field is hidden, so a flat-rate definition still carries the off-peak
  // number.
  quota.OffPeakAllowance = Allowance(*leOffPeakAllowance);
  return quota;
}

bool TfmQuotaModify::Validate() {
  for (QLineEdit* edit : {leOnPeakAllowance, leOffPeakAllowance}) {
    // Asks whether the field would show within the dialog, which also works before the dialog
    // itself is visible. A hidden field is skipped, as the user could not see what to correct; if
    // its number is out of range, Definition reads it as 0.
    if (!edit->isVisibleTo(this)) continue;
    const auto value = ParseNumber(edit->text());
    if (!value || (*value >= 0 && *value <= UINT32_MAX)) continue;  // not a number reads as 0
    ShowErrorMessage(Language().TranslateFormat("%s must be a number from 0 to %u",
                                                {BuddyCaption(edit).toStdString(), static_cast<uint32_t>(UINT32_MAX)}));
    edit->setFocus();
    // Stops at the first bad field, so the user sees one message and has the cursor where the
    // correction is due.
    return false;
  }
  return true;
}

// Hiding the off-peak field keeps its text, so switching to flat rate and back loses nothing.
void TfmQuotaModify::UpdateAllowanceControls() {
  const bool separate = cmbQuotaHours->currentIndex() == 1;
  leOffPeakAllowance->setVisible(separate);
  lbOffPeakAllowance->setVisible(separate);
  lbOnPeakAllowance->setText(Tr(separate ? "Peak allowance" : "Allowance"));
}
