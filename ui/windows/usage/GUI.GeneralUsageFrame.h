#pragma once

#include <functional>

#include "GUI.UsageFrame.h"

class QAction;

// The frame of the period pages: rows open into days and days into hours, newest first.
class TfmGeneralUsageFrame final : public TfmUsageFrame {
  Q_OBJECT

public:
  explicit TfmGeneralUsageFrame(QWidget* parent = nullptr);

  [[nodiscard]] int CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const override;
  [[nodiscard]] bool CanExpand() const override { return true; }
  void EndUpdate() override;

  // The "Applications" command: the chosen row's range.
  std::function<void(TDateTime fromDate, TDateTime toDate)> OnProcessInfo;
  QAction* acProcessInfo;

protected:
  void GetDailyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) override;
  void GetHourlyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) override;

private:
  void UpdateProcessInfo();
};
