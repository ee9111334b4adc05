/*
 * Checks that the XML report is well-formed and gives back the texts that went in. Layout is
 * compared literally, and column names are checked through XMLElementName. Hostile values are read
 * back with pugixml, while a sweep over many Unicode characters goes through libxml2, which is
 * strict about names and character ranges.
 */
#include "Reporting.XML.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>

#include "Core.UTF8.h"
#include "Reporting.support.h"

namespace {

// A strict XML 1.0 parser (no recovery, no network): unlike pugixml, it checks the name and
// character ranges.
struct TXmlFree {
  // libxml2 documents need their own release function; unique_ptr calls it only for a non-null
  // document.
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TStrictDocument = std::unique_ptr<xmlDoc, TXmlFree>;

TStrictDocument ParseStrictly(const std::string& text, std::string& error) {
  // libxml2 keeps the last error beyond the call, so without the reset an earlier parse could be
  // reported as a failure of this one.
  xmlResetLastError();
  TStrictDocument doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  const xmlError* const last = xmlGetLastError();
  // The error text is filled even when a document was returned, so callers can tell a parse with
  // complaints from one without. It is empty only if there is a document and no recorded error.
  error = last ? (last->message ? last->message : "error") : (doc ? "" : "not well-formed");
  return doc;
}

std::string Utf8(char32_t c) {
  std::string out;
  AppendUTF8(out, c);
  return out;
}

TEST(TXMLReportWriterTest, NestsTablesRecordsAndSummaryUnderRoot) {
  std::ostringstream out;
  {
    TXMLReportWriter writer(out);
    // The column name becomes the element name in both records and summary. The second table shows
    // that id, caption and summary are left out when empty.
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
  // Letters are lowered, a blank becomes a hyphen and other unsuitable characters become
  // underscores, so "Received (%)" ends in one hyphen and three underscores. A character that is
  // valid but cannot come first is kept behind an added underscore, as in _2nd. The colon is
  // replaced although XML permits it, since it separates a namespace prefix.
  struct {
    const char* name;
    const char* element;
  } const rows[] = {
      {"User Name", "user-name"},
      {"Received (%)", "received-___"},  // brackets and percent cannot appear in a name
      {"2nd", "_2nd"},                    // a digit cannot start one
      {"", "_"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "gr\xC3\xB6\xC3\x9F" "e"},
      {"\xC2\xA0x", "_x"},                          // a no-break space is no name character
      {"\xC2\xB7x", "_\xC2\xB7x"},                  // a middle dot may follow, not start
      {"a\xC2\xB7\xCC\x81\xE2\x80\xBF", "a\xC2\xB7\xCC\x81\xE2\x80\xBF"},  // U+00B7, U+0301, U+203F
      {"\xC3\x97\xC3\xB7", "__"},                   // multiplication and division signs
      {"a:b", "a_b"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "__"},          // U+FFFE, U+FFFF
      {"\xF3\xAF\xBF\xBF\xF3\xB0\x80\x80", "\xF3\xAF\xBF\xBF_"},  // U+EFFFF is the last, U+F0000 is out
      {"\xFFx\xC3", "_x_"},                         // malformed bytes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(XMLElementName(row.name), row.element);
  }
}

TEST(TXMLReportWriterTest, HostileTextsParseBackToTheSameValues) {
  std::vector<std::string> texts = HostileTexts();
  // Adds a bare line feed, which must survive parsing unchanged, and a control character that XML
  // 1.0 cannot represent.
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
  // Stops here if parsing fails, as the lookups below would then only find empty nodes.
  ASSERT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
  const pugi::xml_node table = document.child("root").child("table");
  EXPECT_STREQ(table.attribute("id").value(), "id \"<&>\"");
  EXPECT_STREQ(table.child("caption").text().get(), "it's <caption> & \"more\"");
  size_t i = 0;
  for (const pugi::xml_node record : table.child("records").children("record")) {
    // Guards the index against surplus records; the comparison after the loop catches missing
    // ones.
    ASSERT_LT(i, texts.size());
    // A control character that XML cannot carry arrives as U+FFFD.
    const std::string expected = texts[i] == "bell\x07" ? "bell\xEF\xBF\xBD" : texts[i];
    EXPECT_EQ(record.child("value").text().get(), expected);
    ++i;
  }
  EXPECT_EQ(i, texts.size());
}

TEST(TXMLReportWriterTest, EveryCharacterInNamesAndTextGivesAWellFormedDocument) {
  // Each character once as a column name's first character, once after a letter and once in text;
  // the whole BMP and both ends of every other plane.
  std::vector<char32_t> characters;
  // Starts at 1 to leave out NUL. Above the BMP only the first and last 256 code points of a plane
  // are taken: U+1FFFF is in, U+15000 is not.
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c <= 0xFFFF || (c & 0xFFFF) < 0x100 || (c & 0xFFFF) >= 0xFF00) characters.push_back(c);
  std::vector<std::string> names;
  // Two names per character, so character k has its bare form at index 2k and the form after "a"
  // at 2k + 1. textOf below depends on this order.
  for (const char32_t c : characters) {
    names.push_back(Utf8(c));
    names.push_back("a" + Utf8(c));
  }
  names.push_back("\xED\xA0\x80");  // an encoded surrogate is malformed
  std::ostringstream out;
  {
    TXMLReportWriter writer(out);
    writer.BeginTable("id" + Utf8(0xFFFE), "caption" + Utf8(0xFFFF));
    writer.SetColumns(names);
    writer.BeginRecord();
    // Appends U+FFFE and a stray byte to each value. Both are replaced, so every cell text read
    // back should end in two replacement characters.
    for (size_t i = 0; i < names.size(); ++i) writer.WriteValue(names[i] + Utf8(0xFFFE) + "\xFF");
    writer.EndRecord();
    writer.EndTable();
  }
  std::string error;
  const TStrictDocument doc = ParseStrictly(out.str(), error);
  ASSERT_TRUE(doc) << error;
  // A document alone is not enough, because the parser can return one and still have recorded an
  // error.
  EXPECT_EQ(error, "");

  // Text keeps what XML allows and loses only what it does not.
  const xmlNode* record = xmlDocGetRootElement(doc.get())->children;
  // Finds the first child element with the given name, or null. The type check passes over the
  // text nodes that the line breaks and indentation create.
  const auto element = [](const xmlNode* node, const char* name) {
    for (node = node->children; node; node = node->next)
      if (node->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(node->name)) == name)
        return node;
    return static_cast<const xmlNode*>(nullptr);
  };
  while (record && record->type != XML_ELEMENT_NODE) record = record->next;
  // At this point the variable holds the table element, the first element under the root; the next
  // step moves it on to the record.
  ASSERT_TRUE(record);
  record = element(element(record, "records"), "record");
  ASSERT_TRUE(record);
  const std::string replacement = Utf8(kReplacementChar);
  std::vector<std::string> texts;
  for (const xmlNode* cell = record->children; cell; cell = cell->next) {
    // Skips the whitespace between cells, which would otherwise be counted as texts.
    if (cell->type != XML_ELEMENT_NODE) continue;
    // Returns an allocated copy that the caller must release with xmlFree, hence the copy into a
    // std::string first.
    xmlChar* content = xmlNodeGetContent(cell);
    texts.emplace_back(reinterpret_cast<const char*>(content));
    xmlFree(content);
  }
  // Secures the indexing in textOf: one cell must have come back for each name, in the same order.
  ASSERT_EQ(texts.size(), names.size());
  // Reads the cell of the bare character, at twice its position in the list. It works only for
  // characters that the sweep contains.
  const auto textOf = [&](char32_t c) {
    const auto at = std::find(characters.begin(), characters.end(), c) - characters.begin();
    return texts[2 * static_cast<size_t>(at)];
  };
  // A tab is allowed in text and stays; the two replacements after it come from the appended
  // U+FFFE and stray byte.
  EXPECT_EQ(textOf(U'\t'), "\t" + replacement + replacement);
  EXPECT_EQ(textOf(0x7), replacement + replacement + replacement);
  // A no-break space is kept in text, although it is replaced in element names.
  EXPECT_EQ(textOf(0xA0), Utf8(0xA0) + replacement + replacement);
  EXPECT_EQ(textOf(0xFFFD), Utf8(0xFFFD) + replacement + replacement);
  // U+FDD0 and U+1FFFF are Unicode noncharacters and come back replaced, although the XML 1.0
  // character ranges include them. U+10000 just behind the latter is an ordinary character and
  // stays.
  EXPECT_EQ(textOf(0xFDD0), replacement + replacement + replacement);
  EXPECT_EQ(textOf(0x1FFFF), replacement + replacement + replacement);
  EXPECT_EQ(textOf(0x10000), Utf8(0x10000) + replacement + replacement);
}

}  // namespace
