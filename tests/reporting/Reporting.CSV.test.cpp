/*
 * Compares the CSV writer's output byte by byte: which cells get quotes, how caption, header,
 * records and summary follow each other, and how the encoding setting changes the bytes. Tables go
 * through WriteTable, and the separator comes from the constructor.
 */
#include "Reporting.CSV.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Reporting.support.h"

namespace {

TEST(TCSVReportWriterTest, QuotesOnlyCellsThatNeedIt) {
  struct {
    const char* name;
    std::string cell;
    std::string written;
  } const rows[] = {
      {"the separator", "a;b", "\"a;b\""},
      {"a plain number", "12", "12"},
      {"a double quote, doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a blank", "a b", "\"a b\""},
      {"a line break", "a\r\nb", "\"a\r\nb\""},
      {"a comma is not the separator here", "a,b", "a,b"},
      {"non-ASCII", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    TCSVReportWriter writer(out, ';');
    WriteTable(writer, {"", "", {"A", "B"}, {{row.cell, "x"}}, {}});
    // An empty caption still takes up a line, and a blank line ends the table. The header names
    // are quoted even though they are plain.
    EXPECT_EQ(out.str(), "\xEF\xBB\xBF\r\n\"A\";\"B\"\r\n" + row.written + ";x\r\n\r\n");
  }
}

TEST(TCSVReportWriterTest, EveryTableFollowsItsCaptionLine) {
  std::ostringstream out;
  TCSVReportWriter writer(out, ',');
  // The id does not appear in the output, and the summary is written like one more record.
  WriteTable(writer, {"ignored id", "", {"Day", "Say \"x\""}, {{"2024-03-05", "1"}}, {"Total", "1"}});
  WriteTable(writer, {"apps", "Apps, all", {"App"}, {{"a"}}, {}});
  EXPECT_EQ(out.str(),
            "\xEF\xBB\xBF\r\n"
            "\"Day\",\"Say \"\"x\"\"\"\r\n"
            "2024-03-05,1\r\n"
            "Total,1\r\n"
            "\r\n"
            "Apps, all\r\n"
            "\"App\"\r\n"
            "a\r\n"
            "\r\n");
}

TEST(TCSVReportWriterTest, Utf16EncodingWritesItsMarkAndTwoByteUnits) {
  // This setting is global, so it is put back to 0 below; otherwise later tests in the same
  // process would inherit UTF-16.
  CSVEncoding = 2;
  std::ostringstream out;
  {
    TCSVReportWriter writer(out, ',');
    WriteTable(writer, {"", "", {"\xC3\xA9"}, {}, {}});
  }
  CSVEncoding = 0;
  // Twenty bytes: two for the mark and nine two-byte units for the empty caption line, the quoted
  // header and the closing blank line.
  EXPECT_EQ(out.str(), std::string("\xFF\xFE\r\0\n\0\"\0\xE9\0\"\0\r\0\n\0\r\0\n\0", 20));
}

}  // namespace
