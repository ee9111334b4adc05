#pragma once

#include "GUI.UsageFrame.h"

// The Computers page: this computer and the peers of the local network, by name.
class TfmComputerUsageFrame final : public TfmUsageFrame {
  Q_OBJECT

public:
  using TfmUsageFrame::TfmUsageFrame;

  [[nodiscard]] int CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const override;
};
