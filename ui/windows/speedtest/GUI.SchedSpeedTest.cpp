/*
 * Dialog for switching periodic speed tests on and choosing their interval in minutes. The caller
 * fills it through SetValues and reads the choice back through Enabled and Minutes; nothing is
 * stored here. Each change of the interval's text, typed or set by code, rechecks it and enables
 * or disables OK.
 */
#include "GUI.SchedSpeedTest.h"

#include <algorithm>

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include "Core.Lang.h"

namespace {

QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }

}  // namespace

TfmSchedSpeedTest::TfmSchedSpeedTest(QWidget* parent) : TfmBaseDialog(parent) {
  setWindowTitle(Tr("Scheduled Speed Tests"));
  resize(562, 220);
  lbHeading = new QLabel(Tr("Here you can schedule speed tests to run automatically. Please note this will use a "
                            "share of your usage allowance."),
                         this);
  lbHeading->setWordWrap(true);
  ClientLayout()->addWidget(lbHeading);
  gbSettings = new QGroupBox(Tr("Settings"), this);
  auto* row = new QHBoxLayout(gbSettings);
  cbEnableScheduledTest = new QCheckBox(Tr("Perform a speed test every (minutes)"), gbSettings);
  udInterval = new QSpinBox(gbSettings);
  udInterval->setRange(kMinMinutes, kMaxMinutes);
  udInterval->setSingleStep(5);
  udInterval->setValue(5);
  // Digits only; the range check is the OK button's, so "3" can be typed on the way to "30".
  udInterval->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  row->addWidget(cbEnableScheduledTest);
  row->addWidget(udInterval);
  row->addStretch();
  ClientLayout()->addWidget(gbSettings);
  FOK = fmModalControls->btOK;
  // The edit's own signal: the spin box reports only acceptable values.
  connect(udInterval->findChild<QLineEdit*>(), &QLineEdit::textChanged, this, &TfmSchedSpeedTest::IntervalChanged);
}

void TfmSchedSpeedTest::SetValues(bool enabled, int minutes) {
  cbEnableScheduledTest->setChecked(enabled);
  // Clamping keeps an out-of-range interval from the caller within the limits the spin box
  // accepts.
  udInterval->setValue(std::clamp(minutes, kMinMinutes, kMaxMinutes));
}

bool TfmSchedSpeedTest::Enabled() const { return cbEnableScheduledTest->isChecked(); }

// While the text is unacceptable this can still be the last accepted number, which is why OK is
// disabled then.
int TfmSchedSpeedTest::Minutes() const { return udInterval->value(); }

bool TfmSchedSpeedTest::IsValidInterval(const QString& text) {
  // Nine digits at most, so toInt cannot overflow: 999999999 fits a 32-bit int. Empty text and
  // signs fail here, while leading zeros pass, "007" counting as 7.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
  if (!digits.match(text).hasMatch()) return false;
  const int value = text.toInt();
  return value >= kMinMinutes && value <= kMaxMinutes;
}

void TfmSchedSpeedTest::IntervalChanged() {
  // Checked even when the check box is off. The text must stay bare digits: a prefix or suffix on
  // the spin box would fail the match.
  if (FOK) FOK->setEnabled(IsValidInterval(udInterval->text()));
}
