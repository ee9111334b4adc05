#include "Reporting.XML.h"

#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "Reporting.support.h"

namespace {

TEST(TXMLReportWriterTest, NestsTablesRecordsAndSummaryUnderRoot) {
  std::ostringstream out;
  {
    TXMLReportWriter writer(out);
    WriteTable(writer, {"usage", "Cap", {"Total Bytes"}, {{"1"}}, {"2"}});
    WriteTable(writer, {"", "", {"A"}, {{"3"}}, {}});
  }
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<root>\r\n"
            " <table id=\"usage\">\r\n"
            "  <caption>Cap</caption>\r\n"
            "  <records>\r\n"
            "   <record>\r\n"
            "    <total-bytes>1</total-bytes>\r\n"
            "   </record>\r\n"
            "  </records>\r\n"
            "  <summary>\r\n"
            "   <total-bytes>2</total-bytes>\r\n"
            "  </summary>\r\n"
            " </table>\r\n"
            " <table>\r\n"
            "  <records>\r\n"
            "   <record>\r\n"
            "    <a>3</a>\r\n"
            "   </record>\r\n"
            "  </records>\r\n"
            " </table>\r\n"
            "</root>\r\n");
}

TEST(TXMLReportWriterTest, ColumnNamesBecomeValidElementNames) {
  struct {
    const char* name;
    const char* element;
  } const rows[] = {
      {"User Name", "user-name"},
      {"Received (%)", "received-___"},  // brackets and percent cannot appear in a name
      {"2nd", "_2nd"},                    // a digit cannot start one
      {"", "_"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "gr\xC3\xB6\xC3\x9F" "e"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(XMLElementName(row.name), row.element);
  }
}

TEST(TXMLReportWriterTest, HostileTextsParseBackToTheSameValues) {
  std::vector<std::string> texts = HostileTexts();
  texts.push_back("two\nlines");
  texts.push_back("bell\x07");
  std::ostringstream out;
  {
    TXMLReportWriter writer(out);
    writer.BeginTable("id \"<&>\"", "it's <caption> & \"more\"");
    writer.SetColumns({"Value"});
    for (const auto& text : texts) {
      writer.BeginRecord();
      writer.WriteValue(text);
      writer.EndRecord();
    }
    writer.EndTable();
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_string(out.str().c_str());
  ASSERT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
  const pugi::xml_node table = document.child("root").child("table");
  EXPECT_STREQ(table.attribute("id").value(), "id \"<&>\"");
  EXPECT_STREQ(table.child("caption").text().get(), "it's <caption> & \"more\"");
  size_t i = 0;
  for (const pugi::xml_node record : table.child("records").children("record")) {
    ASSERT_LT(i, texts.size());
    // A control character that XML cannot carry arrives as U+FFFD.
    const std::string expected = texts[i] == "bell\x07" ? "bell\xEF\xBF\xBD" : texts[i];
    EXPECT_EQ(record.child("value").text().get(), expected);
    ++i;
  }
  EXPECT_EQ(i, texts.size());
}

}  // namespace
