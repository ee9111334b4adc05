#include "Reporting.Base.h"

#include <charconv>
#include <ostream>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[pos] (RFC 3629: no overlongs, no surrogates, at most U+10FFFF);
// a malformed sequence yields U+FFFD and consumes one byte.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  }
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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

void AppendUtf16(std::string& out, char32_t cp, bool bigEndian) {
  if (cp < 0x10000) {
    AppendUtf16Unit(out, static_cast<char16_t>(cp), bigEndian);
    return;
  }
  cp -= 0x10000;
  AppendUtf16Unit(out, static_cast<char16_t>(0xD800 + (cp >> 10)), bigEndian);
  AppendUtf16Unit(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)), bigEndian);
}

bool IsPlainAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

template <class T>
std::string DecimalText(T value) {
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

void TStreamWriter::Write(std::string_view text) {
  if (FEncoding == TEncoding::eUTF8 && IsPlainAscii(text)) {
    WriteBytes(text);
    return;
  }
  FBuffer.clear();
  const bool bigEndian = FEncoding == TEncoding::eUTF16BE;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = DecodeUtf8(text, pos);
    if (FEncoding == TEncoding::eUTF8)
      AppendUtf8(FBuffer, cp);
    else
      AppendUtf16(FBuffer, cp, bigEndian);
  }
  WriteBytes(FBuffer);
}

void TStreamWriter::NewLine() { Write("\r\n"); }

void TStreamWriter::WriteLine(std::string_view text) {
  Write(text);
  NewLine();
}

TBOMStreamWriter::TBOMStreamWriter(std::ostream& stream, TEncoding encoding) : TStreamWriter(stream, encoding) {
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

void TTagStreamWriter::WriteOpenTag(std::string_view name, std::string_view attributes, bool noPush) {
  WriteIndent(FTags.size());
  Write(StartTag(name, attributes) + "\r\n");
  if (!noPush) FTags.emplace_back(name);
}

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
  FTags.pop_back();
  WriteIndent(FTags.size());
  Write("</" + name + ">\r\n");
}

void TTagStreamWriter::CloseAllTags() {
  while (!FTags.empty()) CloseTag();
}
