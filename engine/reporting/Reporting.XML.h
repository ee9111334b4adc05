#pragma once

#include <iosfwd>
#include <string>

#include "Reporting.Base.h"

// An XML document: the declaration, then an open root element.
class TXMLWriter final : public TTagStreamWriter {
public:
  explicit TXMLWriter(std::ostream& stream);
  // As the base, and what XML 1.0 does not allow as a character (C0 controls other than tab, LF and
  // CR, U+FFFE, U+FFFF, malformed UTF-8) becomes U+FFFD, so the document stays well-formed; so do the
  // other Unicode non-characters.
  [[nodiscard]] std::string EscapeText(std::string_view text) const override;
};

// A column's element name: its ColumnKey, with each character that XML 1.0 does not allow in a name
// (and each malformed UTF-8 byte) as "_", and a leading "_" when the first character cannot start
// one. ":" is replaced too, as namespaces give it a meaning.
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
