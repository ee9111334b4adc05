/*
 * Checks the byte-level stream writers and the rules shared by the five report formats. The first
 * tests drive TBOMStreamWriter, TStreamWriter and TTagStreamWriter directly and compare exact
 * bytes. The parameterized fixture then builds a writer through CreateReportWriter, feeds it the
 * same two tables in each format and checks marks, line ends, date and number forms and stream
 * failures. Complete() yields the finished document that the destructor and failure tests use as
 * their reference.
 */
#include "Reporting.Base.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "Reporting.Export.h"
#include "Reporting.support.h"
#include "TestSupport.h"

namespace {

TEST(TStreamWriterTest, WritesByteOrderMarkOnlyAtTheStartOfTheStream) {
  struct {
    const char* name;
    TEncoding encoding;
    std::string mark;
  } const rows[] = {
      {"UTF-8", TEncoding::eUTF8, "\xEF\xBB\xBF"},
      {"UTF-16LE", TEncoding::eUTF16LE, "\xFF\xFE"},
      {"UTF-16BE", TEncoding::eUTF16BE, "\xFE\xFF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The inner scope destroys the writer before the check, so the mark has to be there although
    // no text was written.
    std::ostringstream empty;
    { TBOMStreamWriter writer(empty, row.encoding); }
    EXPECT_EQ(empty.str(), row.mark);

    // A stream that already holds a byte must get no mark, since EF BB BF in the middle would
    // become part of the text. HasData() is true here although this writer wrote nothing itself.
    std::ostringstream holdsData;
    holdsData << "x";
    TBOMStreamWriter writer(holdsData, row.encoding);
    EXPECT_TRUE(writer.HasData());
    EXPECT_EQ(holdsData.str(), "x");
  }
}

TEST(TStreamWriterTest, TranscodesUtf8IntoUtf16WithCrLf) {
  const std::string text = "A\xE2\x82\xAC\xF0\x9F\x98\x80";  // A, euro sign, a face outside the BMP
  std::ostringstream le;
  TStreamWriter(le, TEncoding::eUTF16LE).WriteLine(text);
  // The length of 12 is needed because the literal holds NUL bytes, at which a plain const char*
  // conversion would stop. U+20AC becomes AC 20, and U+1F600 lies outside the BMP, so it becomes
  // the surrogate pair D83D DE00. The expected bytes begin with the text itself: TStreamWriter
  // writes no mark.
  EXPECT_EQ(le.str(), std::string("A\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0", 12));
  std::ostringstream be;
  TStreamWriter(be, TEncoding::eUTF16BE).WriteLine(text);
  EXPECT_EQ(be.str(), std::string("\0A\x20\xAC\xD8\x3D\xDE\x00\0\r\0\n", 12));
}

TEST(TStreamWriterTest, ReplacesMalformedUtf8WithReplacementCharacter) {
  // One U+FFFD stands for each malformed byte, not for each broken sequence: E2 82 gives two and
  // ED A0 80 gives three. The literals are split before "e" because e is a hex digit and would
  // otherwise extend the escape \x9F.
  struct {
    const char* name;
    std::string input;
    std::string output;
  } const rows[] = {
      {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated at the end", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid text passes unchanged", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    TStreamWriter(out, TEncoding::eUTF8).Write(row.input);
    EXPECT_EQ(out.str(), row.output);
  }
}

TEST(TStreamWriterTest, RefusedBytesRaiseReportError) {
  // The buffer takes three bytes, so the fourth character of "four" is refused and has to surface
  // as an exception.
  TFailingBuffer sink(3);
  std::ostream stream(&sink);
  TStreamWriter writer(stream, TEncoding::eUTF8);
  EXPECT_THROW(writer.Write("four"), EReportError);
}

TEST(TTagStreamWriterTest, IndentsByOpenTagsAndEscapesElementText) {
  std::ostringstream out;
  {
    TTagStreamWriter writer(out, TEncoding::eUTF8);
    // Attribute() returns ready-made markup with the quote and ampersand escaped, and OpenTag()
    // places it after the tag name.
    writer.OpenTag("table", writer.Attribute("id", "a\"b&c"));
    writer.OpenTag("tr");
    // WriteTag() does not add a level: the cells that follow stand at the same two blanks as br.
    writer.WriteTag("br");
    writer.WriteElement("td", "a<b & 'c'");
    // The line break inside the text is written as it is, without indentation, and the attribute
    // text in the third argument is passed through unescaped.
    writer.WriteElement("td", "two\r\nlines", "class=\"x\"");
    writer.CloseTag();
  }  // the destructor closes table
  EXPECT_EQ(out.str(),
            "<table id=\"a&quot;b&amp;c\">\r\n"
            " <tr>\r\n"
            "  <br>\r\n"
            "  <td>a&lt;b &amp; &apos;c&apos;</td>\r\n"
            "  <td class=\"x\">two\r\nlines</td>\r\n"
            " </tr>\r\n"
            "</table>\r\n");
}

TEST(TTagStreamWriterTest, ClosingWithNoOpenTagIsAnError) {
  std::ostringstream out;
  TTagStreamWriter writer(out, TEncoding::eUTF8);
  EXPECT_THROW(writer.CloseTag(), EReportError);
}

std::string FormatName(const ::testing::TestParamInfo<TReportFormat>& info) {
  // Indexed by the numeric value of the format, so the order must match the enumerators. A format
  // added to the suite below needs its name at the same position.
  static const char* const kNames[] = {"HTML", "CSV", "Text", "XML", "JSON"};
  return kNames[static_cast<int>(info.param)];
}

// The same rules for every writer: marks, line ends, human-readable forms, numbers, failing streams.
class TReportWriterContract : public ::testing::TestWithParam<TReportFormat> {
protected:
  [[nodiscard]] std::unique_ptr<TReportWriter> Make(std::ostream& stream) const {
    // The title holds markup characters and quotes, so a writer that puts it into its document has
    // to escape them.
    return CreateReportWriter(GetParam(), stream, "Usage <&> \"report\"");
  }
  [[nodiscard]] bool HasMark() const {
    return GetParam() == TReportFormat::rfCSV || GetParam() == TReportFormat::rfTXT;
  }
  [[nodiscard]] bool IsHuman() const {
    return GetParam() == TReportFormat::rfHTM || GetParam() == TReportFormat::rfTXT;
  }

  // Two tables of hostile texts, the first with a summary.
  static void Produce(TReportWriter& writer) {
    const auto& hostile = HostileTexts();
    // The id and caption carry quotes and markup characters too, and the last list is the summary
    // row.
    TTableFixture table{"usage \"1\"", "Caption <&> 'x'", {"User Name", "Value"}, {}, {"Total", "1024"}};
    // Pairs each text with its mirror image in the list, so that each one appears in both the
    // first and the last column.
    for (size_t i = 0; i < hostile.size(); ++i) table.Records.push_back({hostile[i], hostile[hostile.size() - 1 - i]});
    WriteTable(writer, table);
    // The second table has no id, caption or summary, which covers the parts a writer may have to
    // leave out and the transition from one table to the next.
    WriteTable(writer, {"", "", {"A"}, {{"1"}, {"-5"}}, {}});
  }

  [[nodiscard]] std::string Complete() const {
    std::ostringstream out;
    const auto writer = Make(out);
    Produce(*writer);
    // The stream is read while the writer still exists, so Finish() has to write the closing part
    // first.
    writer->Finish();
    return out.str();
  }
};

TEST_P(TReportWriterContract, MarksAndLineEndsFollowTheFormat) {
  const std::string text = Complete();
  // rfind with position 0 can only match at the start, which makes it a prefix test.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0) == 0, HasMark());
  // Checks both directions, so neither a lone LF nor a lone CR gets through, including those that
  // come from cell texts.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  // The JSON document ends with its closing brace, without a line end.
  EXPECT_EQ(text.ends_with("\r\n"), GetParam() != TReportFormat::rfJSON);
}

TEST_P(TReportWriterContract, HumanReadableWritersUseLocaleDateForms) {
  std::ostringstream out;
  const auto writer = Make(out);
  EXPECT_EQ(writer->IsHumanReadable(), IsHuman());
  writer->BeginTable("", "");
  writer->SetColumns({"Date", "Time", "Int", "Int64", "UInt64"});
  writer->BeginRecord();
  const TDateTime when = EncodeDateTime(2024, 3, 5, 13, 4, 5);
  writer->WriteDate(when);
  writer->WriteTime(when);
  writer->WriteInteger(-5);
  // The extremes of both 64-bit types would show a detour through a narrower type, a double or the
  // wrong sign.
  writer->WriteInt64(std::numeric_limits<int64_t>::min());
  writer->WriteUInt64(std::numeric_limits<uint64_t>::max());
  writer->EndRecord();
  writer->EndTable();
  writer->Finish();
  const std::string text = out.str();
  // Only the HTML and text writers use the locale forms; the others write ISO dates and 24-hour
  // times. Searching for substrings keeps the check independent of the markup around the values.
  EXPECT_NE(text.find(IsHuman() ? FormatShortDate(when) : "2024-03-05"), std::string::npos);
  EXPECT_NE(text.find(IsHuman() ? FormatLongTime(when) : "13:04:05"), std::string::npos);
  EXPECT_NE(text.find("-5"), std::string::npos);
  EXPECT_NE(text.find("-9223372036854775808"), std::string::npos);
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
}

TEST_P(TReportWriterContract, DestroyingTheWriterFinishesTheDocument) {
  std::ostringstream out;
  {
    const auto writer = Make(out);
    // Finish() is left out on purpose: the destructor alone must produce the same bytes as
    // Complete().
    Produce(*writer);
  }
  EXPECT_EQ(out.str(), Complete());
}

TEST_P(TReportWriterContract, StreamFailingAtAnyByteIsReported) {
  const std::string complete = Complete();
  // Runs the whole production once per possible failure point, up to and including the full size.
  // At that last limit nothing is refused and the output must be complete.
  for (size_t limit = 0; limit <= complete.size(); ++limit) {
    TFailingBuffer sink(limit);
    std::ostream stream(&sink);
    // The writer is created inside the lambda so that a failure during construction counts as
    // well. The explicit Finish() lets a refusal of the last bytes come out as an exception
    // instead of leaving them to the destructor.
    const auto run = [&] {
      const auto writer = Make(stream);
      Produce(*writer);
      writer->Finish();
    };
    if (limit < complete.size()) {
      EXPECT_THROW(run(), EReportError) << "limit " << limit;
    } else {
      EXPECT_NO_THROW(run());
      EXPECT_EQ(sink.Data(), complete);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, TReportWriterContract,
                         ::testing::Values(TReportFormat::rfHTM, TReportFormat::rfCSV, TReportFormat::rfTXT,
                                           TReportFormat::rfXML, TReportFormat::rfJSON),
                         FormatName);

}  // namespace
