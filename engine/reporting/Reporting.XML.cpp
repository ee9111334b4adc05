/*
 * Writes report tables as an XML document with one element per cell. SetColumns turns column names
 * into valid element names once, and WriteValue picks them by the cell index, which EndRecord and
 * EndSummary reset. Text is cleaned of characters XML cannot hold before the base class escapes
 * it. Records must come before the summary, since BeginSummary closes their parent element.
 */
#include "Reporting.XML.h"

#include <algorithm>

#include "Core.UTF8.h"

namespace {

// XML 1.0 (fifth edition) NameStartChar, without ":", which namespaces give a meaning.
bool IsNameStart(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// XML 1.0 Char, less the Unicode non-characters, which have no place in an exchanged document.
bool IsTextChar(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // Catches the last two code points of every plane: 0x1FFFF masked with 0xFFFE gives 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  // The gap between the two ranges is the surrogates.
  return c <= 0xD7FF || (c >= 0xE000 && c <= 0x10FFFF);
}

}  // namespace

TXMLWriter::TXMLWriter(std::ostream& stream) : TTagStreamWriter(stream, TEncoding::eUTF8) {
  WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  OpenTag("root");
}

std::string TXMLWriter::EscapeText(std::string_view text) const {
  // Plain ASCII needs no decoding and goes straight to the base class. Bytes from 0x80 up fail
  // this test whether char is signed or not.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
  });
  if (plain) return TTagStreamWriter::EscapeText(text);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    // Decoding moves pos forward; a failed decode yields the replacement character, so the loop
    // goes on after malformed input.
    const char32_t c = DecodeUTF8(text, pos).value_or(kReplacementChar);
    AppendUTF8(cleaned, IsTextChar(c) ? c : kReplacementChar);
  }
  // Escaping comes last, so the markup it adds is not run through the character filter.
  return TTagStreamWriter::EscapeText(cleaned);
}

std::string XMLElementName(std::string_view name) {
  const std::string key = ColumnKey(name);
  std::string element;
  // A replaced character never takes more bytes than before, so one extra byte, for a leading "_",
  // is enough.
  element.reserve(key.size() + 1);
  for (size_t pos = 0; pos < key.size();) {
    // Zero is not a name character, so the test below replaces it.
    const char32_t c = DecodeUTF8(key, pos).value_or(U'\0');  // a malformed byte becomes "_"
    if (!IsNameChar(c)) {
      element += '_';
      continue;
    }
    // "50%" becomes "_50_": the first underscore because a digit cannot start a name, the last in
    // place of the percent sign.
    if (element.empty() && !IsNameStart(c)) element += '_';  // a digit, "-", "." or "\u00B7" cannot start a name
    AppendUTF8(element, c);
  }
  // An empty column name still needs an element name.
  if (element.empty()) element.push_back('_');
  return element;
}

void TXMLReportWriter::BeginTable(std::string_view id, std::string_view caption) {
  FHasSummary = false;
  FWriter.OpenTag("table", id.empty() ? std::string() : FWriter.Attribute("id", id));
  if (!caption.empty()) FWriter.WriteElement("caption", caption);
  FWriter.OpenTag("records");
}

void TXMLReportWriter::EndTable() {
  // Without a summary the records element is still open and is closed before the table; otherwise
  // BeginSummary has done that.
  if (!FHasSummary) FWriter.CloseTag();
  FWriter.CloseTag();
}

void TXMLReportWriter::EndRecord() {
  FWriter.CloseTag();
  FCellIndex = 0;
}

void TXMLReportWriter::BeginSummary() {
  FWriter.CloseTag();
  FWriter.OpenTag("summary");
  // Tells EndTable that only the table element is left to close.
  FHasSummary = true;
}

void TXMLReportWriter::EndSummary() {
  FWriter.CloseTag();
  FCellIndex = 0;
}

void TXMLReportWriter::SetColumns(const std::vector<std::string>& names) {
  FElements.clear();
  for (const auto& name : names) FElements.push_back(XMLElementName(name));
}

void TXMLReportWriter::WriteValue(std::string_view text) {
  if (FCellIndex >= FElements.size())
    ThrowTooManyValues(FElements.size());
  // The index moves on with each cell, so values must arrive in column order.
  FWriter.WriteElement(FElements[FCellIndex++], text);
}
