#include "Reporting.XML.h"

namespace {

bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

TXMLWriter::TXMLWriter(std::ostream& stream) : TTagStreamWriter(stream, TEncoding::eUTF8) {
  WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  OpenTag("root");
}

std::string TXMLWriter::EscapeText(std::string_view text) const {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
      cleaned += "\xEF\xBF\xBD";
    else
      cleaned += c;
  }
  return TTagStreamWriter::EscapeText(cleaned);
}

std::string XMLElementName(std::string_view name) {
  std::string element = ColumnKey(name);
  for (char& c : element)
    if (!IsNameChar(static_cast<unsigned char>(c))) c = '_';
  if (element.empty() || !IsNameStart(static_cast<unsigned char>(element[0]))) element = "_" + element;
  return element;
}

void TXMLReportWriter::BeginTable(std::string_view id, std::string_view caption) {
  FHasSummary = false;
  FWriter.OpenTag("table", id.empty() ? std::string() : FWriter.Attribute("id", id));
  if (!caption.empty()) FWriter.WriteElement("caption", caption);
  FWriter.OpenTag("records");
}

void TXMLReportWriter::EndTable() {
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
  FWriter.WriteElement(FElements[FCellIndex++], text);
}
