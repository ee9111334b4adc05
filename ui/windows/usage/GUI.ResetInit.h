#pragma once

#include <cstdint>
#include <string>

#include "GUI.BaseDialog.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// The amount in bytes of an initial-amount text in unit 0 KB, 1 MB or 2 GB of the volume base
// volumeMult (0 binary, 1 decimal; any other base gives 0). A text that is no number gives 0.
// False for a negative amount or one whose bytes do not fit in 64 bits.
[[nodiscard]] bool ResetAmountBytes(const std::string& text, int unit, uint8_t volumeMult, uint64_t& bytes);

// Asks to confirm the reset of the usage statistics of target, with the received and sent amounts
// counting starts from again. Main thread only.
class TfmResetInit final : public TfmBaseDialog {
  Q_OBJECT

public:
  // hasActiveAdapter: the amounts can be booked, so their controls are enabled.
  TfmResetInit(const std::string& target, bool hasActiveAdapter, QWidget* parent = nullptr);

  [[nodiscard]] uint64_t GetBytesIn() const;
  [[nodiscard]] uint64_t GetBytesOut() const;

  QLabel* lbWarning;
  QGroupBox* gbResetTo;
  QLineEdit* leBytesIn;
  QComboBox* cmbBytesUnitIn;
  QLineEdit* leBytesOut;
  QComboBox* cmbBytesUnitOut;

protected:
  bool event(QEvent* event) override;
  bool Validate() override;

private:
  void ComposeWarning(bool translated);

  std::string FTarget;
};
