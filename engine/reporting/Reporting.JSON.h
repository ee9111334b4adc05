#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Reporting.Base.h"

enum class TContainerType { ctObject, ctArray };

// One open JSON container.
struct TContainer {
  bool First = true;  // no member or element written yet
  TContainerType Kind = TContainerType::ctObject;
};

// JSON onto a stream, indented by one blank per open container, items parted by "," and CR LF.
// Misuse throws EReportError with the texts below; a well-ordered producer never meets them.
class TJsonWriter final : public TStreamWriter {
public:
  explicit TJsonWriter(std::ostream& stream) : TStreamWriter(stream, TEncoding::eUTF8) {}

  // An empty name starts an unnamed container (the root, or an element of an array).
  void BeginObject(std::string_view name);
  // Throws "Arrays can only contain objects" inside an array.
  void BeginArray(std::string_view name);
  // Throws "No open array or object to close".
  void EndContainer();
  // A decimal integer within the 64-bit ranges is written as a number, anything else as a string.
  // Throws "No open container to write a value." and "Values can only be written within an object."
  void Value(std::string_view name, std::string_view text);

  [[nodiscard]] size_t OpenCount() const { return FContainers.size(); }

private:
  void BeginContainer(std::string_view name, TContainerType kind);
  void StartItem();  // separator and indentation
  void AppendString(std::string_view text);

  std::vector<TContainer> FContainers;  // innermost last
  std::string FLine;                    // reused output buffer
};

// {"tables": [{"id", "caption", "records": [{...}], "summary": {...}}, ...]}, UTF-8 without mark;
// member names are the column names in lower case with blanks as "-".
class TJSONReportWriter final : public TReportWriter {
public:
  explicit TJSONReportWriter(std::ostream& stream);
  ~TJSONReportWriter() override;

  void BeginTable(std::string_view id, std::string_view caption) override;
  void EndTable() override;
  void BeginRecord() override { FWriter.BeginObject(""); }
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void SetColumns(const std::vector<std::string>& names) override;
  // Throws EReportError when the row already holds a value for every column.
  void WriteValue(std::string_view text) override;
  [[nodiscard]] bool IsHumanReadable() const override { return false; }
  // Ends every open container; the document ends with "}" and no line break.
  void Finish() override;

private:
  TJsonWriter FWriter;
  std::vector<std::string> FMembers;  // member name per column
  size_t FCellIndex = 0;
  bool FHasSummary = false;  // the current table's records array is closed
};
