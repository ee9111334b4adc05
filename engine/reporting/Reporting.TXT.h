#pragma once

#include <iosfwd>

#include "Reporting.Base.h"

// A fixed-width table for people, UTF-8 with its byte-order mark. Each table is written when it ends:
// the names, a line of "=" under each column, then the rows; cells are right-aligned to the widest
// entry of their column (counted in code points) and columns are parted by one blank.
class TTextReportWriter final : public TReportWriter {
public:
  explicit TTextReportWriter(std::ostream& stream);
  ~TTextReportWriter() override = default;

  void BeginTable(std::string_view id, std::string_view caption) override;
  void EndTable() override;
  void BeginRecord() override { FCellIndex = 0; }
  void EndRecord() override {}
  void BeginSummary() override { FCellIndex = 0; }
  void EndSummary() override {}
  void SetColumns(const std::vector<std::string>& names) override;
  // Throws EReportError when the row already holds a value for every column.
  void WriteValue(std::string_view text) override;
  [[nodiscard]] bool IsHumanReadable() const override { return true; }
  void Finish() override {}

private:
  TBOMStreamWriter FWriter;
  std::vector<std::vector<std::string>> FColumns;  // per column: its name, then its cells
  size_t FCellIndex = 0;
};
