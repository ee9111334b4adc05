/*
 * Builds an HTML page whose body stays open while tables are added. The constructor writes the
 * head, then each table, row and cell becomes a nested element. Every begin call needs its end
 * call before the next sibling starts.
 */
#include "Reporting.HTML.h"

namespace {

constexpr std::string_view kStyle =
    "th { background-color: gold; }\r\n"
    "td { background-color: lightyellow; padding: 10px; }\r\n"
    ".sum {font-weight: bold; }\r\n"
    "table { border-spacing: 2px; }";

}  // namespace

THTMLWriter::THTMLWriter(std::ostream& stream, std::string_view title) : TTagStreamWriter(stream, TEncoding::eUTF8) {
  WriteLine("<!DOCTYPE html>");
  OpenTag("html");
  OpenTag("head");
  WriteTag("meta", "charset=\"UTF-8\"");
  WriteElement("title", title);
  WriteElement("style", kStyle);
  CloseTag();
  OpenTag("body");
}

THTMLReportWriter::THTMLReportWriter(std::ostream& stream, std::string_view title) : FWriter(stream, title) {}

void THTMLReportWriter::BeginTable(std::string_view id, std::string_view caption) {
  FWriter.OpenTag("table", id.empty() ? std::string() : FWriter.Attribute("id", id));
  if (!caption.empty()) FWriter.WriteElement("caption", caption);
}

void THTMLReportWriter::SetColumns(const std::vector<std::string>& names) {
  // Written at once, so the table element must already be open.
  FWriter.OpenTag("tr");
  for (const auto& name : names) FWriter.WriteElement("th", name);
  FWriter.CloseTag();
}
