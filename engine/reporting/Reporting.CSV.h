#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "Reporting.Base.h"

// Encoding of CSV output: 0 the system code page (UTF-8 here), 1 UTF-8, 2 UTF-16 little-endian.
// Every CSV file starts with the encoding's byte-order mark.
inline std::atomic<uint8_t> CSVEncoding{0};

// The list separator of the user's locale: ";" where the decimal separator is a comma, else ",".
[[nodiscard]] char LocaleListSeparator();

// Comma-separated values. Each table is preceded by its caption line (an empty line when the caption
// is empty, since the byte-order mark already counts as data), then the quoted column names; each row
// and the table's end are followed by CR LF. Cells holding a blank, a double quote, the separator,
// CR or LF are quoted with inner double quotes doubled.
class TCSVReportWriter final : public TReportWriter {
public:
  explicit TCSVReportWriter(std::ostream& stream) : TCSVReportWriter(stream, LocaleListSeparator()) {}
  TCSVReportWriter(std::ostream& stream, char separator);
  ~TCSVReportWriter() override = default;

  void BeginTable(std::string_view id, std::string_view caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void SetColumns(const std::vector<std::string>& names) override;
  void WriteValue(std::string_view text) override;
  [[nodiscard]] bool IsHumanReadable() const override { return false; }
  void Finish() override {}

private:
  void WriteQuoted(std::string_view text);

  TBOMStreamWriter FWriter;
  char FSeparator;
  size_t FColumnCount = 0;
  size_t FCellIndex = 0;
  std::string FLine;  // reused cell buffer
};
