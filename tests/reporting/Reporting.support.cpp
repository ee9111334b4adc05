#include "Reporting.support.h"

#include <algorithm>

std::streamsize TFailingBuffer::xsputn(const char* s, std::streamsize n) {
  const auto room = static_cast<std::streamsize>(FLimit - std::min(FLimit, FData.size()));
  const std::streamsize taken = std::min(room, n);
  FData.append(s, static_cast<size_t>(taken));
  return taken;
}

TFailingBuffer::int_type TFailingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (FData.size() >= FLimit) return traits_type::eof();
  FData += traits_type::to_char_type(c);
  return c;
}

TFailingBuffer::pos_type TFailingBuffer::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
  if (off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
  return pos_type(static_cast<off_type>(FData.size()));
}

void WriteTable(TReportWriter& writer, const TTableFixture& table) {
  writer.BeginTable(table.Id, table.Caption);
  writer.SetColumns(table.Columns);
  for (const auto& record : table.Records) {
    writer.BeginRecord();
    for (const auto& cell : record) writer.WriteValue(cell);
    writer.EndRecord();
  }
  if (!table.Summary.empty()) {
    writer.BeginSummary();
    for (const auto& cell : table.Summary) writer.WriteValue(cell);
    writer.EndSummary();
  }
  writer.EndTable();
}

const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> texts = {
      "say \"hi\"",          // double quotes
      "it's",                // apostrophe
      "<b>&amp;</b>",        // markup and an entity that must not survive as one
      "a;b,c\td",            // every separator a CSV reader might use
      "C:\\Program Files\\", // backslashes
      "Grüße, 東京 🚀",      // two-, three- and four-byte sequences
      "",                    // empty cell
      "007",                 // digits that JSON turns into a number
  };
  return texts;
}
