#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core.DateTime.h"

// Failures of the report writers: a stream that refused bytes, or calls out of order.
class EReportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Tabular output in one of several formats. The producer's calling order, the same for every writer:
// for each table BeginTable, SetColumns, then per row BeginRecord, one WriteValue per column,
// EndRecord; optionally one summary row (BeginSummary ... EndSummary); then EndTable. Several tables
// may follow one another. Finish completes the document and reports a failing stream; the destructor
// of every writer finishes a document that was not finished, without reporting. The stream stays open
// and belongs to the caller. Every operation that writes throws EReportError when the stream fails.
class TReportWriter {
public:
  virtual ~TReportWriter() = default;
  TReportWriter(const TReportWriter&) = delete;
  TReportWriter& operator=(const TReportWriter&) = delete;

  // id: a machine name ("export", "usage"); caption: a title for people. Either may be empty.
  virtual void BeginTable(std::string_view id, std::string_view caption) = 0;
  virtual void EndTable() = 0;
  virtual void BeginRecord() = 0;
  virtual void EndRecord() = 0;
  virtual void BeginSummary() = 0;
  virtual void EndSummary() = 0;
  // Once per table, before its first record.
  virtual void SetColumns(const std::vector<std::string>& names) = 0;
  // The next cell of the current record or summary.
  virtual void WriteValue(std::string_view text) = 0;
  // True for text and HTML: producers then write translated headings and formatted amounts.
  [[nodiscard]] virtual bool IsHumanReadable() const = 0;
  // Closes whatever is still open. Later calls do nothing.
  virtual void Finish() = 0;

  // The locale's short date when human-readable, else "yyyy-mm-dd".
  void WriteDate(TDateTime value);
  // The locale's long time when human-readable, else "hh:nn:ss".
  void WriteTime(TDateTime value);
  void WriteInteger(int32_t value);
  void WriteInt64(int64_t value);
  void WriteUInt64(uint64_t value);

protected:
  TReportWriter() = default;
  // For writers that name or place each value by its column.
  [[noreturn]] static void ThrowTooManyValues(size_t columnCount);
};

// A column name as a machine key (XML element, JSON member): lower case, blanks as "-".
[[nodiscard]] std::string ColumnKey(std::string_view name);

enum class TEncoding {
  eUTF8,     // also the system code page
  eUTF16LE,  // byte-order mark FF FE
  eUTF16BE,  // byte-order mark FE FF
};

// Text in a chosen encoding onto a stream owned by the caller. Input is UTF-8; a malformed sequence
// is written as U+FFFD, so the output is always well-formed in its encoding.
class TStreamWriter {
public:
  TStreamWriter(std::ostream& stream, TEncoding encoding);
  virtual ~TStreamWriter() = default;
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  // Throws EReportError when the stream refuses them; nothing happens for no bytes.
  void WriteBytes(std::string_view bytes);
  void Write(std::string_view text);
  void NewLine();  // CR LF
  void WriteLine(std::string_view text);

  // True when the stream held data before this writer or has been written to since.
  [[nodiscard]] bool HasData() const { return FHasData; }

private:
  std::ostream& FStream;
  TEncoding FEncoding;
  bool FHasData;
  std::string FBuffer;  // reused for transcoding
};

// A stream writer that starts with the encoding's byte-order mark when the stream is at position 0.
class TBOMStreamWriter final : public TStreamWriter {
public:
  TBOMStreamWriter(std::ostream& stream, TEncoding encoding);
};

// Indented tags for HTML and XML: every line is indented by one blank per open tag.
class TTagStreamWriter : public TStreamWriter {
public:
  TTagStreamWriter(std::ostream& stream, TEncoding encoding) : TStreamWriter(stream, encoding) {}
  // Closes the open tags, without reporting a failing stream.
  ~TTagStreamWriter() override;

  // Replaces " & ' < > by their entities; every other byte is copied.
  [[nodiscard]] virtual std::string EscapeText(std::string_view text) const;

  // One line "<Name Attributes>"; attributes are written as they are (callers escape the values).
  void WriteOpenTag(std::string_view name, std::string_view attributes, bool noPush);
  void OpenTag(std::string_view name, std::string_view attributes = {}) { WriteOpenTag(name, attributes, false); }
  // A tag without end tag, such as meta.
  void WriteTag(std::string_view name, std::string_view attributes = {}) { WriteOpenTag(name, attributes, true); }
  // One line "<Name Attributes>escaped text</Name>"; line breaks in the text are kept.
  void WriteElement(std::string_view name, std::string_view text, std::string_view attributes = {});
  // Closes the innermost open tag; throws EReportError when none is open.
  void CloseTag();
  void CloseAllTags();

  // The attribute text name="value" with the value escaped.
  [[nodiscard]] std::string Attribute(std::string_view name, std::string_view value) const;

private:
  [[nodiscard]] static std::string StartTag(std::string_view name, std::string_view attributes);
  void WriteIndent(size_t depth);

  std::vector<std::string> FTags;  // open tag names, innermost last
};
