#pragma once

#include <cstdint>

#include "Core.Settings.h"
#include "GUI.BaseDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;

// "Setup Quota": edits a quota definition. Allowances that are not numbers read as 0; negative ones
// or ones beyond 32 bits keep the dialog open.
class TfmQuotaModify final : public TfmBaseDialog {
  Q_OBJECT

public:
  TfmQuotaModify(int slidingWindowHours, QWidget* parent = nullptr);

  void SetDefinition(const TQuotaDefinition& quota);
  [[nodiscard]] TQuotaDefinition Definition() const;

  QComboBox* cmbQuotaKind;
  QComboBox* cmbQuotaHours;
  QComboBox* cmbQuotaTraffic;
  QComboBox* cmbAllowanceUnit;
  QLineEdit* leOnPeakAllowance;
  QLineEdit* leOffPeakAllowance;

protected:
  bool Validate() override;

private:
  void UpdateAllowanceControls();

  QLabel* lbOnPeakAllowance;
  QLabel* lbOffPeakAllowance;
};
