/*
 * Lays out tables as aligned plain text. Cells are collected by column, because a column's width
 * is known only after its last cell; EndTable then measures, prints and clears them. The caption
 * alone is written straight away, by BeginTable.
 */
#include "Reporting.TXT.h"

#include <algorithm>

#include "Core.UTF8.h"

namespace {

// Code points as the stream writer writes them: each malformed byte becomes one U+FFFD.
size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) (void)DecodeUTF8(text, pos);
  return count;
}

}  // namespace

TTextReportWriter::TTextReportWriter(std::ostream& stream) : FWriter(stream, TEncoding::eUTF8) {}

void TTextReportWriter::BeginTable(std::string_view /*id*/, std::string_view caption) {
  if (FWriter.HasData() || !caption.empty()) FWriter.WriteLine(caption);
}

void TTextReportWriter::SetColumns(const std::vector<std::string>& names) {
  FColumns.clear();
  // The name becomes entry 0 of its column, so it is measured and printed like a cell.
  for (const auto& name : names) FColumns.push_back({name});
}

void TTextReportWriter::WriteValue(std::string_view text) {
  if (FCellIndex >= FColumns.size())
    ThrowTooManyValues(FColumns.size());
  // A row is known only by its position in each column, so every record must fill all columns for
  // later rows to line up.
  FColumns[FCellIndex++].emplace_back(text);
}

void TTextReportWriter::EndTable() {
  std::vector<size_t> widths;
  size_t rowCount = 0;
  for (const auto& column : FColumns) {
    size_t width = 0;
    for (const auto& entry : column) width = std::max(width, CodePointCount(entry));
    widths.push_back(width);
    rowCount = std::max(rowCount, column.size());
  }
  std::string line;
  const auto appendCell = [&](size_t column, std::string_view text) {
    if (column > 0) line += ' ';
    // The width is the column's maximum, so this unsigned subtraction cannot wrap; "ab" in width 5
    // gets three blanks.
    line.append(widths[column] - CodePointCount(text), ' ');
    line += text;
  };
  for (size_t row = 0; row < rowCount; ++row) {
    line.clear();
    for (size_t column = 0; column < FColumns.size(); ++column)
      appendCell(column, row < FColumns[column].size() ? std::string_view(FColumns[column][row]) : "");
    FWriter.WriteLine(line);
    // Only the names are followed by a rule: widths 4 and 2 give "==== ==".
    if (row > 0) continue;
    line.clear();
    for (size_t column = 0; column < FColumns.size(); ++column) {
      if (column > 0) line += ' ';
      line.append(widths[column], '=');
    }
    FWriter.WriteLine(line);
  }
  FColumns.clear();
}
