/*
 * Turns report tables into lines of separated cells. SetColumns builds the whole header line and
 * fixes the column count, while WriteValue sends one cell at a time. Both fill the same line
 * buffer, and BeginRecord and BeginSummary restart the cell index that decides where separators
 * go.
 */
#include "Reporting.CSV.h"

#include <clocale>

namespace {

TEncoding SelectedEncoding() {
  // Settings 0 and 1 both give UTF-8. The value is read while a writer is built, so a later change
  // leaves that writer as it is.
  return CSVEncoding.load() == 2 ? TEncoding::eUTF16LE : TEncoding::eUTF8;
}

}  // namespace

char LocaleListSeparator() {
  const lconv* conventions = std::localeconv();
  const bool decimalComma = conventions && conventions->decimal_point && conventions->decimal_point[0] == ',';
  return decimalComma ? ';' : ',';
}

TCSVReportWriter::TCSVReportWriter(std::ostream& stream, char separator)
    : FWriter(stream, SelectedEncoding()), FSeparator(separator) {}

void TCSVReportWriter::BeginTable(std::string_view /*id*/, std::string_view caption) {
  if (FWriter.HasData() || !caption.empty()) FWriter.WriteLine(caption);
}

void TCSVReportWriter::EndTable() { FWriter.NewLine(); }

void TCSVReportWriter::BeginRecord() { FCellIndex = 0; }
void TCSVReportWriter::EndRecord() { FWriter.NewLine(); }
void TCSVReportWriter::BeginSummary() { FCellIndex = 0; }
void TCSVReportWriter::EndSummary() { FWriter.NewLine(); }

void TCSVReportWriter::SetColumns(const std::vector<std::string>& names) {
  FColumnCount = names.size();
  FLine.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) FLine += FSeparator;
    WriteQuoted(names[i]);
  }
  FLine += "\r\n";
  FWriter.Write(FLine);
}

void TCSVReportWriter::WriteQuoted(std::string_view text) {
  FLine += '"';
  for (const char c : text) {
    if (c == '"') FLine += '"';
    FLine += c;
  }
  FLine += '"';
}

void TCSVReportWriter::WriteValue(std::string_view text) {
  FLine.clear();
  if (text.find_first_of(std::string{' ', '"', '\r', '\n', FSeparator}) != std::string_view::npos)
    WriteQuoted(text);
  else
    FLine = text;
  // With three columns the index becomes 1, 2 and 3: two cells get a separator, the last none.
  if (++FCellIndex < FColumnCount) FLine += FSeparator;
  FWriter.Write(FLine);
}
