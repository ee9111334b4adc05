/*
 * Checks the JSON report in two ways: by exact text for layout and escapes, and by parsing it back
 * with nlohmann::json for the values. Cell texts have no type of their own, so the tests fix which
 * ones become numbers and which stay strings. The last test drives TJsonWriter directly and checks
 * the messages it raises when containers are used wrongly.
 */
#include "Reporting.JSON.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Reporting.support.h"

namespace {

TEST(TJSONReportWriterTest, WritesTablesWithRecordsAndSummary) {
  std::ostringstream out;
  {
    TJSONReportWriter writer(out);
    // Column names turn into keys, such as "Total Bytes" into total-bytes. The text 1024 becomes a
    // number, while the date and the empty summary cell stay strings.
    WriteTable(writer, {"usage", "Cap", {"Total Bytes", "Day"}, {{"1024", "2024-03-05"}}, {"2", ""}});
    // Without id, caption and summary those members are left out, but the records array is still
    // written, with an empty line inside.
    WriteTable(writer, {"", "", {"A"}, {}, {}});
  }
  EXPECT_EQ(out.str(),
            "{\r\n"
            " \"tables\": [\r\n"
            "  {\r\n"
            "   \"id\": \"usage\",\r\n"
            "   \"caption\": \"Cap\",\r\n"
            "   \"records\": [\r\n"
            "    {\r\n"
            "     \"total-bytes\": 1024,\r\n"
            "     \"day\": \"2024-03-05\"\r\n"
            "    }\r\n"
            "   ],\r\n"
            "   \"summary\": {\r\n"
            "    \"total-bytes\": 2,\r\n"
            "    \"day\": \"\"\r\n"
            "   }\r\n"
            "  },\r\n"
            "  {\r\n"
            "   \"records\": [\r\n"
            "\r\n"
            "   ]\r\n"
            "  }\r\n"
            " ]\r\n"
            "}");
}

TEST(TJSONReportWriterTest, ValuesParseBackAsNumbersOrStrings) {
  // Whole numbers that fit a signed or unsigned 64-bit integer become JSON numbers; one step
  // beyond either end stays a string, so no digit is lost. 007 has to lose its zeros because JSON
  // allows none in front of a number. A plus sign, a lone minus or a fraction also keeps the text
  // a string.
  struct {
    const char* name;
    std::string text;
    nlohmann::json value;
  } const rows[] = {
      {"integer", "1024", 1024},
      {"leading zeros", "007", 7},
      {"negative", "-5", -5},
      {"largest unsigned", "18446744073709551615", 18446744073709551615ULL},
      {"smallest signed", "-9223372036854775808", INT64_MIN},
      {"beyond unsigned", "18446744073709551616", "18446744073709551616"},
      {"beyond signed", "-9223372036854775809", "-9223372036854775809"},
      {"fraction", "1.5", "1.5"},
      {"date", "2024-03-05", "2024-03-05"},
      {"plus sign", "+1", "+1"},
      {"lone minus", "-", "-"},
      {"backslashes", "C:\\Windows\\", "C:\\Windows\\"},
      {"controls", "a\b\f\n\r\t\x01z", "a\b\f\n\r\t\x01z"},
      {"quotes and non-ASCII", "\"T\xC3\xB6kyo\" \xF0\x9F\x9A\x80", "\"T\xC3\xB6kyo\" \xF0\x9F\x9A\x80"},
  };
  std::ostringstream out;
  {
    TJSONReportWriter writer(out);
    writer.BeginTable("", "");
    writer.SetColumns({"Value"});
    // Each text gets its own record, so a record's index matches the row it came from.
    for (const auto& row : rows) {
      writer.BeginRecord();
      writer.WriteValue(row.text);
      writer.EndRecord();
    }
    writer.EndTable();
  }
  const std::string text = out.str();
  EXPECT_NE(text.find("\"C:\\\\Windows\\\\\""), std::string::npos);
  EXPECT_NE(text.find("\"a\\b\\f\\n\\r\\t\\u0001z\""), std::string::npos);
  const auto document = nlohmann::json::parse(text);
  const auto& records = document.at("tables").at(0).at("records");
  // Has to stop the test on a mismatch, since the loop below indexes rows by record number.
  ASSERT_EQ(records.size(), std::size(rows));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(records[i].at("value"), rows[i].value);
  }
}

TEST(TJSONReportWriterTest, HostileTextsParseBackInIdsCaptionsAndValues) {
  const auto& texts = HostileTexts();
  std::ostringstream out;
  {
    TJSONReportWriter writer(out);
    // Uses each text in all places at once: id, caption, column name, value and summary.
    for (const auto& text : texts) WriteTable(writer, {text, text, {text}, {{text}}, {text}});
  }
  const auto tables = nlohmann::json::parse(out.str()).at("tables");
  ASSERT_EQ(tables.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string key = ColumnKey(texts[i]);
    const auto& table = tables[i];
    // 007 comes back as the number 7, and this holds for the id and caption as well as for the
    // cells.
    const auto expected = texts[i] == "007" ? nlohmann::json(7) : nlohmann::json(texts[i]);
    // An empty id or caption is not written, and at() would throw for the absent member.
    if (!texts[i].empty()) {
      EXPECT_EQ(table.at("id"), expected);
      EXPECT_EQ(table.at("caption"), expected);
    }
    EXPECT_EQ(table.at("records").at(0).at(key), expected);
    EXPECT_EQ(table.at("summary").at(key), expected);
  }
}

TEST(TJsonWriterTest, MisuseRaisesItsErrors) {
  struct {
    const char* name;
    // Lambdas without captures convert to plain function pointers, which keeps the table simple.
    // In the rows with two calls, the first one is valid and sets up the state in which the second
    // must fail.
    void (*misuse)(TJsonWriter&);
    const char* message;
  } const rows[] = {
      {"array in array", [](TJsonWriter& w) { w.BeginArray("a"), w.BeginArray("b"); }, "Arrays can only contain objects"},
      {"close with none open", [](TJsonWriter& w) { w.EndContainer(); }, "No open array or object to close"},
      {"value outside", [](TJsonWriter& w) { w.Value("a", "1"); }, "No open container to write a value."},
      {"value in array", [](TJsonWriter& w) { w.BeginArray(""), w.Value("a", "1"); },
       "Values can only be written within an object."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    TJsonWriter writer(out);
    try {
      row.misuse(writer);
      // Unlike FAIL(), this does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const EReportError& error) {
      EXPECT_STREQ(error.what(), row.message);
    }
  }
}

}  // namespace
