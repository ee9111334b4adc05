#pragma once

#include "GUI.BaseDialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QSpinBox;

// "Scheduled Speed Tests": whether and how often the automatic speed test runs.
class TfmSchedSpeedTest final : public TfmBaseDialog {
  Q_OBJECT

public:
  static constexpr int kMinMinutes = 5;
  static constexpr int kMaxMinutes = 1440;

  explicit TfmSchedSpeedTest(QWidget* parent = nullptr);

  // minutes is kept within 5..1440.
  void SetValues(bool enabled, int minutes);
  [[nodiscard]] bool Enabled() const;
  [[nodiscard]] int Minutes() const;
  [[nodiscard]] QSpinBox* IntervalEdit() const { return udInterval; }
  [[nodiscard]] QPushButton* OKButton() const { return FOK; }

  // True for an integer from 5 to 1440.
  [[nodiscard]] static bool IsValidInterval(const QString& text);

private:
  void IntervalChanged();

  QLabel* lbHeading;
  QGroupBox* gbSettings;
  QCheckBox* cbEnableScheduledTest;
  QSpinBox* udInterval;
  QPushButton* FOK = nullptr;
};
