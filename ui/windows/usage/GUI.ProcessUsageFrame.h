#pragma once

#include <optional>

#include "GUI.UsageFrame.h"

class QAction;
class TProcessActions;
class TProcessIconCache;
struct TLookupTarget;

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
  ~TfmProcessUsageFrame() override;

  [[nodiscard]] bool IncludeInTotals(const TTableData& data) const override;
  [[nodiscard]] int CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const override;
  [[nodiscard]] bool GetRowColor(const TTableData& data, uint32_t& color) const override;
  [[nodiscard]] bool ShowBar(const TTableData& data) const override;
  [[nodiscard]] bool CanExpand() const override { return true; }
  // An application's own row shows its program's icon.
  [[nodiscard]] QPixmap RowIcon(const TTreeUsageItem& item) const override;

  // Stores the exclusion of the selected application first; the rows change only once it is stored.
  void SetExcluded(bool excluded);

  [[nodiscard]] TProcessIconCache& Icons() const { return *FIcons; }
  // Properties, Open File Location and Search Web of the selected application.
  [[nodiscard]] TProcessActions& Lookup() const { return *FLookup; }

  QAction* acExcluded;

protected:
  void GetDailyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) override;
  void GetHourlyItems(const TTreeUsageItem& parent, std::vector<std::unique_ptr<TTreeUsageItem>>& list) override;

private:
  void UpdateExcluded();
  [[nodiscard]] std::optional<TLookupTarget> SelectedApplication() const;
  void AppendRows(const TTreeUsageItem& parent, const std::vector<TUsageRow>& rows,
                  std::vector<std::unique_ptr<TTreeUsageItem>>& list);

  std::unique_ptr<TProcessIconCache> FIcons;
  TProcessActions* FLookup;
};

// Captions compared with ASCII letters folded to upper case and other bytes by value.
[[nodiscard]] int CompareCaptions(const std::string& a, const std::string& b);
