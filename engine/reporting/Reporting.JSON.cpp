/*
 * Writes report tables as one JSON document. The lower layer keeps a stack of open containers,
 * from which it derives commas, indentation and which calls are allowed. The report layer maps
 * tables, records and the summary onto that stack and picks each member name by the cell index.
 * For each table the order is BeginTable, SetColumns, the records, at most one summary, EndTable.
 */
#include "Reporting.JSON.h"

#include <charconv>

namespace {

// Optional minus sign and digits only, within the signed or unsigned 64-bit range; the number's
// canonical digits go to out ("007" gives "7").
bool AsNumber(std::string_view text, std::string& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  // "+5", "1.5" and a lone "-" stop here and end up as strings.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  char buf[24];
  std::to_chars_result printed{};
  if (negative) {
    int64_t value = 0;
    // Parses the whole text, sign included, so the lowest signed value still fits; "-0" comes out
    // as "0".
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return false;
    printed = std::to_chars(buf, buf + sizeof buf, value);
  } else {
    uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // 18446744073709551616 is one above the unsigned range, so it fails here and keeps its digits
    // as a string.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return false;
    printed = std::to_chars(buf, buf + sizeof buf, value);
  }
  // Nothing is appended before this point, so after a false result the caller can go on with the
  // same buffer.
  out.append(buf, printed.ptr);
  return true;
}

}  // namespace

void TJsonWriter::StartItem() {
  if (!FContainers.empty()) {
    TContainer& parent = FContainers.back();
    // The comma is written ahead of the next item, not after the last one, so no trailing comma
    // can appear before a closing bracket.
    if (!parent.First) FLine += ",\r\n";
    parent.First = false;
  }
  FLine.append(FContainers.size(), ' ');
}

// RFC 8259 section 7: quote, backslash and control characters are escaped; the rest stays UTF-8.
void TJsonWriter::AppendString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  FLine += '"';
  for (const char c : text) {
    switch (c) {
      case '"': FLine += "\\\""; break;
      case '\\': FLine += "\\\\"; break;
      case '\b': FLine += "\\b"; break;
      case '\f': FLine += "\\f"; break;
      case '\n': FLine += "\\n"; break;
      case '\r': FLine += "\\r"; break;
      case '\t': FLine += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          FLine += "\\u00";
          FLine += kHex[(c >> 4) & 0xF];
          FLine += kHex[c & 0xF];
        } else {
          FLine += c;
        }
    }
  }
  FLine += '"';
}

void TJsonWriter::BeginContainer(std::string_view name, TContainerType kind) {
  FLine.clear();
  StartItem();
  if (!name.empty()) {
    AppendString(name);
    FLine += ": ";
  }
  FLine += kind == TContainerType::ctObject ? "{\r\n" : "[\r\n";
  Write(FLine);
  // Pushed only after the opening line is built, so that line is indented by the parent's depth;
  // EndContainer pops first to bring the closing bracket to the same depth.
  FContainers.push_back({true, kind});
}

void TJsonWriter::BeginObject(std::string_view name) { BeginContainer(name, TContainerType::ctObject); }

void TJsonWriter::BeginArray(std::string_view name) {
  if (!FContainers.empty() && FContainers.back().Kind == TContainerType::ctArray)
    throw EReportError("Arrays can only contain objects");
  BeginContainer(name, TContainerType::ctArray);
}

void TJsonWriter::EndContainer() {
  if (FContainers.empty()) throw EReportError("No open array or object to close");
  const TContainerType kind = FContainers.back().Kind;
  FContainers.pop_back();
  // Items leave their line unfinished, so the line break comes with whatever follows them.
  FLine = "\r\n";
  FLine.append(FContainers.size(), ' ');
  FLine += kind == TContainerType::ctObject ? '}' : ']';
  Write(FLine);
}

void TJsonWriter::Value(std::string_view name, std::string_view text) {
  if (FContainers.empty()) throw EReportError("No open container to write a value.");
  if (FContainers.back().Kind == TContainerType::ctArray)
    throw EReportError("Values can only be written within an object.");
  FLine.clear();
  StartItem();
  AppendString(name);
  FLine += ": ";
  // AsNumber appends the digits itself when it succeeds. The rule holds for ids and captions too,
  // so an id "007" is written as 7.
  if (!AsNumber(text, FLine)) AppendString(text);
  Write(FLine);
}

TJSONReportWriter::TJSONReportWriter(std::ostream& stream) : FWriter(stream) {
  // These two containers stay open between tables, until Finish.
  FWriter.BeginObject("");
  FWriter.BeginArray("tables");
}

TJSONReportWriter::~TJSONReportWriter() {
  try {
    Finish();
  } catch (const EReportError&) {
    // The stream has failed; an explicit Finish is where that is reported.
  }
}

void TJSONReportWriter::BeginTable(std::string_view id, std::string_view caption) {
  FHasSummary = false;
  FWriter.BeginObject("");
  if (!id.empty()) FWriter.Value("id", id);
  if (!caption.empty()) FWriter.Value("caption", caption);
  FWriter.BeginArray("records");
}

void TJSONReportWriter::EndTable() {
  // Four containers are open after BeginTable: root, tables, table and records. Without a summary
  // both inner ones are closed here; with one, BeginSummary has already closed records, so one
  // call remains. Either way two stay open.
  if (!FHasSummary) FWriter.EndContainer();
  FWriter.EndContainer();
}

void TJSONReportWriter::EndRecord() {
  FWriter.EndContainer();
  FCellIndex = 0;
}

void TJSONReportWriter::BeginSummary() {
  // Closes the records array, so no record may follow the summary.
  FWriter.EndContainer();
  FWriter.BeginObject("summary");
  FHasSummary = true;
}

void TJSONReportWriter::EndSummary() {
  FWriter.EndContainer();
  FCellIndex = 0;
}

void TJSONReportWriter::SetColumns(const std::vector<std::string>& names) {
  // Writes nothing; the names are kept and repeated in each record.
  FMembers.clear();
  for (const auto& name : names) FMembers.push_back(ColumnKey(name));
}

void TJSONReportWriter::WriteValue(std::string_view text) {
  if (FCellIndex >= FMembers.size()) ThrowTooManyValues(FMembers.size());
  FWriter.Value(FMembers[FCellIndex++], text);
}

void TJSONReportWriter::Finish() {
  while (FWriter.OpenCount() > 0) FWriter.EndContainer();
}
