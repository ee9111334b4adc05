#pragma once

#include <iosfwd>
#include <string>

#include "Reporting.Base.h"

// The HTML page around the tables: doctype, head with charset, title and style, then an open body.
class THTMLWriter final : public TTagStreamWriter {
public:
  THTMLWriter(std::ostream& stream, std::string_view title);
};

// One HTML table per report table, UTF-8 without byte-order mark. The page title is given by the
// producer (the exporting window's caption, or the product name for automatic reports).
class THTMLReportWriter final : public TReportWriter {
public:
  THTMLReportWriter(std::ostream& stream, std::string_view title);
  ~THTMLReportWriter() override = default;  // FWriter closes body and html

  void BeginTable(std::string_view id, std::string_view caption) override;
  void EndTable() override { FWriter.CloseTag(); }
  void BeginRecord() override { FWriter.OpenTag("tr"); }
  void EndRecord() override { FWriter.CloseTag(); }
  void BeginSummary() override { FWriter.OpenTag("tr", "class=\"sum\""); }
  void EndSummary() override { FWriter.CloseTag(); }
  void SetColumns(const std::vector<std::string>& names) override;
  void WriteValue(std::string_view text) override { FWriter.WriteElement("td", text); }
  [[nodiscard]] bool IsHumanReadable() const override { return true; }
  void Finish() override { FWriter.CloseAllTags(); }

private:
  THTMLWriter FWriter;
};
