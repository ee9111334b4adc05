#pragma once

#include "GUI.UsageFrame.h"

class QAction;

// An application's row or one of its day and hour rows.
class TProcessData final : public TTableData {
public:
  TProcessData(std::string text, std::string fileName, bool excluded, bool isApplication)
      : TTableData(std::move(text)), FileName(std::move(fileName)), Excluded(excluded), IsApplication(isApplication) {}
  std::string FileName;
  bool Excluded;
  bool IsApplication;
};

// The Applications page: one row per application; an application can be left out of the totals.
class TfmProcessUsageFrame final : public TfmUsageFrame {
  Q_OBJECT

public:
  explicit TfmProcessUsageFrame(QWidget* parent = nullptr);

  [[nodiscard]] bool IncludeInTotals(const TTableData& data) const override;
  [[nodiscard]] int CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const override;
  [[nodiscard]] bool GetRowColor(const TTableData& data, uint32_t& color) const override;
  [[nodiscard]] bool ShowBar(const TTableData& data) const override;
  [[nodiscard]] bool CanExpand() const override { return true; }

  // Stores the exclusion of the selected application first; the rows change only once it is stored.
  void SetExcluded(bool excluded);

  QAction* acExcluded;

protected:
  void GetDailyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) override;
  void GetHourlyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) override;

private:
  void UpdateExcluded();
  void AppendRows(const TTreeUsageItem& parent, const std::vector<TUsageRow>& rows,
                  std::vector<std::unique_ptr<TTreeUsageItem>>& list);
};

// Captions compared with ASCII letters folded to upper case and other bytes by value.
[[nodiscard]] int CompareCaptions(const std::string& a, const std::string& b);
