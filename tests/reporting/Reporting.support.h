#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "Reporting.Base.h"

// A sink that accepts the first Limit bytes and refuses everything after them.
class TFailingBuffer final : public std::streambuf {
public:
  explicit TFailingBuffer(size_t limit) : FLimit(limit) {}
  [[nodiscard]] const std::string& Data() const { return FData; }

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

private:
  size_t FLimit;
  std::string FData;
};

// One table as a producer writes it: columns, records and an optional summary.
struct TTableFixture {
  std::string Id;
  std::string Caption;
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Records;
  std::vector<std::string> Summary;  // none when empty
};

void WriteTable(TReportWriter& writer, const TTableFixture& table);

// Texts that break naive escaping in one format or another; valid UTF-8, no line breaks.
[[nodiscard]] const std::vector<std::string>& HostileTexts();
