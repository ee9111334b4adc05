#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "Reporting.Base.h"

// The report formats, in the order the automatic reports store them.
enum class TReportFormat { rfHTM, rfCSV, rfTXT, rfXML, rfJSON };

// By the file name's extension, case ignored: ".htm" and ".html" HTML, ".csv" CSV, ".xml" XML,
// ".json" JSON, anything else plain text.
[[nodiscard]] TReportFormat ReportFormatForFile(const std::filesystem::path& fileName);

// A writer of that format on the caller's stream; htmlTitle is the HTML page's title.
[[nodiscard]] std::unique_ptr<TReportWriter> CreateReportWriter(TReportFormat format, std::ostream& stream,
                                                                std::string_view htmlTitle);

// Writes a report file: produce fills the writer, then the document is finished and flushed into a
// temporary file in the same folder, which replaces the file at path only when complete. On any
// failure the temporary file is removed and a file already at path stays as it was. Report errors,
// a failing write among them, are thrown again as EReportError naming the file; other exceptions
// from produce pass through.
void WriteReportFile(const std::filesystem::path& path, TReportFormat format, std::string_view htmlTitle,
                     const std::function<void(TReportWriter&)>& produce);
