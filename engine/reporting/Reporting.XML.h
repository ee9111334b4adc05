#pragma once

#include <iosfwd>
#include <string>

#include "Reporting.Base.h"

// An XML document: the declaration, then an open root element.
class TXMLWriter final : public TTagStreamWriter {
public:
  explicit TXMLWriter(std::ostream& stream);
  // As the base, and characters XML 1.0 does not allow (C0 controls other than tab, LF and CR)
  // become U+FFFD, so the document stays well-formed.
  [[nodiscard]] std::string EscapeText(std::string_view text) const override;
};

// A column's element name: its ColumnKey, with ASCII characters that cannot appear in an element
// name as "_", and a leading "_" when the name cannot start one.
[[nodiscard]] std::string XMLElementName(std::string_view name);

// root > table (id attribute, caption) > records > record > one element per column, then an optional
// summary in place of the closed records; UTF-8 without byte-order mark.
class TXMLReportWriter final : public TReportWriter {
public:
  explicit TXMLReportWriter(std::ostream& stream) : FWriter(stream) {}
  ~TXMLReportWriter() override = default;  // FWriter closes root

  void BeginTable(std::string_view id, std::string_view caption) override;
  void EndTable() override;
  void BeginRecord() override { FWriter.OpenTag("record"); }
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void SetColumns(const std::vector<std::string>& names) override;
  // Throws EReportError when the row already holds a value for every column.
  void WriteValue(std::string_view text) override;
  [[nodiscard]] bool IsHumanReadable() const override { return false; }
  void Finish() override { FWriter.CloseAllTags(); }

private:
  TXMLWriter FWriter;
  std::vector<std::string> FElements;  // element name per column
  size_t FCellIndex = 0;
  bool FHasSummary = false;  // the current table's records element is closed
};
