/*
 * Chooses a report format, builds the matching writer and stores a finished report on disk.
 * WriteReportFile drives the sequence: it opens a temporary file, lets the caller's function fill
 * a writer on it, finishes and closes it, then renames it over the target. Until that rename
 * succeeds, a guard object owns the temporary file and deletes it on every way out.
 */
#include "Reporting.Export.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>

#include "Reporting.CSV.h"
#include "Reporting.HTML.h"
#include "Reporting.JSON.h"
#include "Reporting.TXT.h"
#include "Reporting.XML.h"

namespace {

std::string LowerAscii(std::string text) {
  // Independent of the locale; bytes outside A to Z, those of UTF-8 sequences included, pass
  // unchanged.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::filesystem::path TemporaryPathBeside(const std::filesystem::path& path) {
  static std::atomic<uint64_t> counter{0};
  std::random_device entropy;
  // The counter separates calls within one process, the random part separates processes. Random 3
  // and counter 1 give 3145729, so "out/a.csv" becomes "out/.a.csv.3145729.tmp".
  const uint64_t tag = (static_cast<uint64_t>(entropy()) << 20) ^ ++counter;
  return path.parent_path() / ("." + path.filename().string() + "." + std::to_string(tag) + ".tmp");
}

[[noreturn]] void ThrowFileError(const std::filesystem::path& path, const std::string& reason) {
  throw EReportError("Couldn't write the report file '" + path.string() + "': " + reason);
}

// Removes the temporary file unless it has been renamed into place.
class TTemporaryFile final {
public:
  explicit TTemporaryFile(std::filesystem::path path) : FPath(std::move(path)) {}
  ~TTemporaryFile() {
    std::error_code ignored;
    // The overload with an error code does not report failures by throwing, which matters while
    // another exception unwinds the stack.
    if (!FPath.empty()) std::filesystem::remove(FPath, ignored);
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }
  void Release() { FPath.clear(); }

private:
  std::filesystem::path FPath;
};

}  // namespace

TReportFormat ReportFormatForFile(const std::filesystem::path& fileName) {
  // Only the last suffix counts: "a.csv.txt" is text, and so is a file named just ".csv", which
  // has no extension.
  const std::string extension = LowerAscii(fileName.extension().string());
  if (extension == ".htm" || extension == ".html") return TReportFormat::rfHTM;
  if (extension == ".csv") return TReportFormat::rfCSV;
  if (extension == ".xml") return TReportFormat::rfXML;
  if (extension == ".json") return TReportFormat::rfJSON;
  return TReportFormat::rfTXT;
}

std::unique_ptr<TReportWriter> CreateReportWriter(TReportFormat format, std::ostream& stream,
                                                  std::string_view htmlTitle) {
  switch (format) {
    case TReportFormat::rfHTM: return std::make_unique<THTMLReportWriter>(stream, htmlTitle);
    case TReportFormat::rfCSV: return std::make_unique<TCSVReportWriter>(stream);
    case TReportFormat::rfXML: return std::make_unique<TXMLReportWriter>(stream);
    case TReportFormat::rfJSON: return std::make_unique<TJSONReportWriter>(stream);
    case TReportFormat::rfTXT: break;
  }
  // Reached for rfTXT and for a value outside the enumeration.
  return std::make_unique<TTextReportWriter>(stream);
}

void WriteReportFile(const std::filesystem::path& path, TReportFormat format, std::string_view htmlTitle,
                     const std::function<void(TReportWriter&)>& produce) {
  // Declared before the stream, so that on an exception the stream is closed first and the file
  // removed afterwards.
  TTemporaryFile temporary(TemporaryPathBeside(path));
  std::ofstream file(temporary.Path(), std::ios::binary | std::ios::trunc);
  if (!file) ThrowFileError(path, std::generic_category().message(errno));
  try {
    // The writer lives only inside the try block, so its destructor runs while the stream is still
    // open.
    const auto writer = CreateReportWriter(format, file, htmlTitle);
    produce(*writer);
    writer->Finish();
  } catch (const EReportError& error) {
    ThrowFileError(path, error.what());
  }
  // Closing flushes the last buffered bytes; a failure there shows only in the stream state, so
  // the check has to come after it and before the rename.
  file.close();
  if (!file) ThrowFileError(path, "the data could not be stored");
  std::error_code ec;
  std::filesystem::rename(temporary.Path(), path, ec);
  if (ec) ThrowFileError(path, ec.message());
  temporary.Release();
}
