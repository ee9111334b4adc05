#include "Reporting.TXT.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Reporting.support.h"

namespace {

TEST(TTextReportWriterTest, RightAlignsCellsToTheWidestEntryInCodePoints) {
  std::ostringstream out;
  TTextReportWriter writer(out);
  WriteTable(writer, {"usage", "", {"Date", "Received"}, {{"2024-03-05", "5 MB"}, {"\xC3\xBC", "1"}}, {"Sum", "5 MB"}});
  EXPECT_EQ(out.str(),
            "\xEF\xBB\xBF\r\n"
            "      Date Received\r\n"
            "========== ========\r\n"
            "2024-03-05     5 MB\r\n"
            "         \xC3\xBC        1\r\n"
            "       Sum     5 MB\r\n");
}

TEST(TTextReportWriterTest, ShortColumnsShowEmptyCellsAndTablesStackWithCaptions) {
  std::ostringstream out;
  TTextReportWriter writer(out);
  writer.BeginTable("", "First");
  writer.SetColumns({"A", "Bee"});
  writer.BeginRecord();
  writer.WriteValue("xx");
  writer.EndRecord();
  writer.EndTable();
  WriteTable(writer, {"", "Second", {"C"}, {{"1"}}, {}});
  EXPECT_EQ(out.str(),
            "\xEF\xBB\xBF" "First\r\n"
            " A Bee\r\n"
            "== ===\r\n"
            "xx    \r\n"
            "Second\r\n"
            "C\r\n"
            "=\r\n"
            "1\r\n");
}

TEST(TTextReportWriterTest, MoreValuesThanColumnsIsAnError) {
  std::ostringstream out;
  TTextReportWriter writer(out);
  writer.BeginTable("", "");
  writer.SetColumns({"A"});
  writer.BeginRecord();
  writer.WriteValue("1");
  try {
    writer.WriteValue("2");
    FAIL() << "no error";
  } catch (const EReportError& error) {
    EXPECT_STREQ(error.what(), "Couldn't write the report: a row has more values than its 1 columns");
  }
}

}  // namespace
