/*
 * Checks the plain text tables: right-aligned columns, a rule of equal signs under the header, and
 * widths counted in characters instead of bytes. A column is as wide as its widest entry, so the
 * header cannot be written until the rows are known. The other tests cover malformed text, short
 * rows, stacked tables and rows that are too long.
 */
#include "Reporting.TXT.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Reporting.support.h"

namespace {

TEST(TTextReportWriterTest, RightAlignsCellsToTheWidestEntryInCodePoints) {
  std::ostringstream out;
  TTextReportWriter writer(out);
  // The first column is 10 wide because of the date, the second 8 because of its header. The two
  // bytes C3 BC are one code point, so that cell gets nine blanks in front, not eight.
  WriteTable(writer, {"usage", "", {"Date", "Received"}, {{"2024-03-05", "5 MB"}, {"\xC3\xBC", "1"}}, {"Sum", "5 MB"}});
  EXPECT_EQ(out.str(),
            "\xEF\xBB\xBF\r\n"
            "      Date Received\r\n"
            "========== ========\r\n"
            "2024-03-05     5 MB\r\n"
            "         \xC3\xBC        1\r\n"
            "       Sum     5 MB\r\n");
}

TEST(TTextReportWriterTest, MalformedBytesTakeTheWidthOfTheirReplacementCharacters) {
  // A stray continuation byte and a cut sequence, as in a file name that is not UTF-8: each malformed
  // byte is written as one U+FFFD, so it takes one column.
  std::ostringstream out;
  TTextReportWriter writer(out);
  WriteTable(writer, {"", "", {"Name", "N"}, {{"5\xB0", "1"}, {"\xE2\x82", "2"}}, {}});
  // The header makes the first column 4 wide, and both cells take two columns, so each gets two
  // blanks.
  EXPECT_EQ(out.str(),
            "\xEF\xBB\xBF\r\n"
            "Name N\r\n"
            "==== =\r\n"
            "  5\xEF\xBF\xBD 1\r\n"
            "  \xEF\xBF\xBD\xEF\xBF\xBD 2\r\n");
}

TEST(TTextReportWriterTest, ShortColumnsShowEmptyCellsAndTablesStackWithCaptions) {
  std::ostringstream out;
  TTextReportWriter writer(out);
  writer.BeginTable("", "First");
  writer.SetColumns({"A", "Bee"});
  writer.BeginRecord();
  // Only one of two values is written. The missing cell is filled with blanks: one separator and
  // three for the width of "Bee".
  writer.WriteValue("xx");
  writer.EndRecord();
  writer.EndTable();
  WriteTable(writer, {"", "Second", {"C"}, {{"1"}}, {}});
  // The literal is split after \xBF because the F of "First" is a hex digit and would join the
  // escape.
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
    // The error comes from the surplus value itself, not from EndRecord() or EndTable().
    writer.WriteValue("2");
    FAIL() << "no error";
  } catch (const EReportError& error) {
    EXPECT_STREQ(error.what(), "Couldn't write the report: a row has more values than its 1 columns");
  }
}

}  // namespace
