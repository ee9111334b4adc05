/*
 * Checks how a report file is chosen, written and replaced on disk. ReportFormatForFile picks the
 * format from the name, and WriteReportFile hands a writer to a callback that produces the tables.
 * The file tests look at both the target and its folder, since a run must either replace the old
 * file completely or leave it untouched.
 */
#include "Reporting.Export.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "Reporting.support.h"
#include "TestSupport.h"

namespace {

TEST(ReportExportTest, ChoosesTheFormatByExtensionIgnoringCase) {
  // Only the last extension counts, so usage.htm.bak is plain text, as is a name without an
  // extension.
  struct {
    const char* name;
    TReportFormat format;
  } const rows[] = {
      {"usage.htm", TReportFormat::rfHTM},   {"USAGE.HTM", TReportFormat::rfHTM},
      {"usage.html", TReportFormat::rfHTM},  {"usage.csv", TReportFormat::rfCSV},
      {"usage.Xml", TReportFormat::rfXML},   {"usage.json", TReportFormat::rfJSON},
      {"usage.txt", TReportFormat::rfTXT},   {"usage", TReportFormat::rfTXT},
      {"usage.htm.bak", TReportFormat::rfTXT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReportFormatForFile(row.name), row.format);
  }
}

class ReportFileTest : public TBrimletTest {};

TEST_F(ReportFileTest, WritesTheCompleteDocumentUnderTheFinalName) {
  const auto path = TempPath() / "report.json";
  WriteFileText(path, "old");
  // The callback writes tables but does not finish the document; the closing brace checked below
  // comes from WriteReportFile and the writer.
  WriteReportFile(path, ReportFormatForFile(path), "", [](TReportWriter& writer) {
    WriteTable(writer, {"export", "", {"A"}, {{"1"}}, {}});
  });
  const std::string text = ReadFileText(path);
  EXPECT_TRUE(text.starts_with("{\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\n}")) << text;
  // Counts the folder's entries: a single one means that no temporary file stayed behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(TempPath()), {}), 1);
}

TEST_F(ReportFileTest, FailureLeavesTheOldFileAndNoTemporaryFile) {
  const auto path = TempPath() / "report.htm";
  WriteFileText(path, "old");
  // An exception from the callback passes through with its own type, even with a table still open.
  EXPECT_THROW(WriteReportFile(path, TReportFormat::rfHTM, "t",
                               [](TReportWriter& writer) {
                                 writer.BeginTable("export", "");
                                 throw std::runtime_error("producer failed");
                               }),
               std::runtime_error);
  // Here the writer itself raises the error, because the record has two values for one column.
  EXPECT_THROW(WriteReportFile(path, TReportFormat::rfXML, "",
                               [](TReportWriter& writer) {
                                 WriteTable(writer, {"", "", {"A"}, {{"1", "one too many"}}, {}});
                               }),
               EReportError);
  EXPECT_EQ(ReadFileText(path), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(TempPath()), {}), 1);
}

TEST_F(ReportFileTest, MissingFolderIsReportedWithTheFileName) {
  const auto path = TempPath() / "missing" / "report.csv";
  try {
    WriteReportFile(path, TReportFormat::rfCSV, "", [](TReportWriter&) {});
    // FAIL() returns from the test without throwing, so it cannot land in the handler below.
    FAIL() << "no error";
  } catch (const EReportError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Couldn't write the report file '" + path.string() + "': No such file or directory");
  }
}

}  // namespace
