/*
 * Holds what the report writers share: turning values into cell text, encoding text for the output
 * stream and writing indented tags. The typed methods of TReportWriter format a value and hand it
 * to the virtual WriteValue of the concrete writer. In the stream writers every byte ends in
 * WriteBytes, where a stream failure becomes an EReportError. The tag writer adds a stack of open
 * names, which supplies both the indent and the end tags.
 */
#include "Reporting.Base.h"

#include <charconv>
#include <ostream>

#include "Core.UTF8.h"

namespace {

// Shifting and masking make the byte order independent of the host's.
void AppendUtf16Unit(std::string& out, char16_t unit, bool bigEndian) {
  const char hi = static_cast<char>(unit >> 8);
  const char lo = static_cast<char>(unit & 0xFF);
  if (bigEndian) {
    out += hi;
    out += lo;
  } else {
    out += lo;
    out += hi;
  }
}

// Code points from 0x10000 up become a surrogate pair carrying 10 bits each. For U+1F600 the
// remainder is 0xF600, which gives 0xD83D and 0xDE00.
void AppendUtf16(std::string& out, char32_t cp, bool bigEndian) {
  if (cp < 0x10000) {
    AppendUtf16Unit(out, static_cast<char16_t>(cp), bigEndian);
    return;
  }
  cp -= 0x10000;
  AppendUtf16Unit(out, static_cast<char16_t>(0xD800 + (cp >> 10)), bigEndian);
  AppendUtf16Unit(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)), bigEndian);
}

// The cast matters where char is signed: bytes from 0x80 up would compare as negative.
bool IsPlainAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

template <class T>
std::string DecimalText(T value) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room. It writes no terminator; result.ptr marks the end.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

}  // namespace

void TReportWriter::WriteDate(TDateTime value) {
  WriteValue(IsHumanReadable() ? FormatShortDate(value) : DateToDbText(value));
}

void TReportWriter::WriteTime(TDateTime value) {
  WriteValue(IsHumanReadable() ? FormatLongTime(value) : TimeToDbText(value));
}

void TReportWriter::ThrowTooManyValues(size_t columnCount) {
  throw EReportError("Couldn't write the report: a row has more values than its " + std::to_string(columnCount) +
                     " columns");
}

void TReportWriter::WriteInteger(int32_t value) { WriteValue(DecimalText(value)); }
void TReportWriter::WriteInt64(int64_t value) { WriteValue(DecimalText(value)); }
void TReportWriter::WriteUInt64(uint64_t value) { WriteValue(DecimalText(value)); }

// Turns "Bytes Sent" into "bytes-sent". Only ASCII letters are lowered, so the key does not depend
// on the locale and other UTF-8 bytes stay intact.
std::string ColumnKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c == ' ')
      c = '-';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

TStreamWriter::TStreamWriter(std::ostream& stream, TEncoding encoding)
    : FStream(stream), FEncoding(encoding), FHasData(stream.tellp() > 0) {}

void TStreamWriter::WriteBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  FStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!FStream) throw EReportError("Couldn't write the report: the output stream refused the data");
  FHasData = true;
}

// Plain ASCII is already valid UTF-8 and skips the buffer. Other text is decoded and encoded again
// even for UTF-8, which is how malformed sequences get replaced. Nothing is carried over between
// calls, so a character must arrive whole in one of them.
void TStreamWriter::Write(std::string_view text) {
  if (FEncoding == TEncoding::eUTF8 && IsPlainAscii(text)) {
    WriteBytes(text);
    return;
  }
  FBuffer.clear();
  const bool bigEndian = FEncoding == TEncoding::eUTF16BE;
  for (size_t pos = 0; pos < text.size();) {
    // The loop has no step of its own and relies on DecodeUTF8 to move pos, also past malformed
    // input.
    const char32_t cp = DecodeUTF8(text, pos).value_or(kReplacementChar);
    if (FEncoding == TEncoding::eUTF8)
      AppendUTF8(FBuffer, cp);
    else
      AppendUtf16(FBuffer, cp, bigEndian);
  }
  WriteBytes(FBuffer);
}

// Goes through Write so that the line break is encoded too: 0D 00 0A 00 in UTF-16LE.
void TStreamWriter::NewLine() { Write("\r\n"); }

void TStreamWriter::WriteLine(std::string_view text) {
  Write(text);
  NewLine();
}

TBOMStreamWriter::TBOMStreamWriter(std::ostream& stream, TEncoding encoding) : TStreamWriter(stream, encoding) {
  // Appending to existing output must not put a second mark in the middle.
  if (stream.tellp() > 0) return;
  switch (encoding) {
    case TEncoding::eUTF8: WriteBytes("\xEF\xBB\xBF"); break;
    case TEncoding::eUTF16LE: WriteBytes("\xFF\xFE"); break;
    case TEncoding::eUTF16BE: WriteBytes("\xFE\xFF"); break;
  }
}

TTagStreamWriter::~TTagStreamWriter() {
  try {
    CloseAllTags();
  } catch (const EReportError&) {
    // The stream has failed; Finish of the report writer is where that is reported.
  }
}

// Working byte by byte is sound in UTF-8, as these five ASCII characters never occur inside a
// multi-byte sequence.
std::string TTagStreamWriter::EscapeText(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string TTagStreamWriter::Attribute(std::string_view name, std::string_view value) const {
  std::string out(name);
  out += "=\"";
  out += EscapeText(value);
  out += '"';
  return out;
}

// Deep levels are written in blocks: depth 150 gives 64, 64 and 22 blanks.
void TTagStreamWriter::WriteIndent(size_t depth) {
  static const std::string kBlanks(64, ' ');
  for (; depth > kBlanks.size(); depth -= kBlanks.size()) WriteBytes(kBlanks);
  WriteBytes(std::string_view(kBlanks).substr(0, depth));
}

std::string TTagStreamWriter::StartTag(std::string_view name, std::string_view attributes) {
  std::string line = "<";
  line += name;
  if (!attributes.empty()) {
    line += ' ';
    line += attributes;
  }
  line += '>';
  return line;
}

// The indent is taken before the push, so the tag stands at its parent's level and its content one
// blank further in.
void TTagStreamWriter::WriteOpenTag(std::string_view name, std::string_view attributes, bool noPush) {
  WriteIndent(FTags.size());
  Write(StartTag(name, attributes) + "\r\n");
  if (!noPush) FTags.emplace_back(name);
}

// Only the text is escaped; name and attributes go out as given.
void TTagStreamWriter::WriteElement(std::string_view name, std::string_view text, std::string_view attributes) {
  WriteIndent(FTags.size());
  std::string line = StartTag(name, attributes);
  line += EscapeText(text);
  line += "</";
  line += name;
  line += ">\r\n";
  Write(line);
}

void TTagStreamWriter::CloseTag() {
  if (FTags.empty()) throw EReportError("No open tag to close");
  const std::string name = std::move(FTags.back());
  // Popping first lines the end tag up with its start tag. The name is gone even if the write then
  // throws.
  FTags.pop_back();
  WriteIndent(FTags.size());
  Write("</" + name + ">\r\n");
}

void TTagStreamWriter::CloseAllTags() {
  while (!FTags.empty()) CloseTag();
}
