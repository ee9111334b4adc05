// Time to write 100,000 usage rows with each report writer (goal: under 200 ms each).
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Reporting.Export.h"

namespace {

constexpr int kRows = 100000;

// Runs once per format. The report is rebuilt from nothing in each iteration, so one timing covers
// creating the writer, all the rows and closing the table.
void BM_WriteRows(benchmark::State& state) {
  const auto format = static_cast<TReportFormat>(state.range(0));
  // The second name has an apostrophe, a space and double quotes, so every odd row gives work to a
  // writer that escapes them.
  const std::vector<std::string> users = {"alice", "O'Brien \"Bob\""};
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    {
      // The inner block destroys the writer before out is read, so bytes includes anything written
      // up to then.
      const auto writer = CreateReportWriter(format, out, "Usage");
      writer->BeginTable("usage", "Usage <all>");
      writer->SetColumns({"User Name", "Date", "Received", "Sent", "Total"});
      const TDateTime firstDay = EncodeDate(2024, 1, 1);
      for (int row = 0; row < kRows; ++row) {
        writer->BeginRecord();
        writer->WriteValue(users[row % 2]);
        // 2024 has 366 days, so the dates stay inside that year and row 366 is back at 1 January.
        writer->WriteDate(firstDay + row % 366);
        writer->WriteUInt64(1000003ULL * static_cast<uint64_t>(row));
        writer->WriteUInt64(7919ULL * static_cast<uint64_t>(row));
        // 1007922 is 1000003 + 7919, so the total column is the sum of the other two. The last
        // row's total, 100,791,192,078, needs 64 bits.
        writer->WriteUInt64(1007922ULL * static_cast<uint64_t>(row));
        writer->EndRecord();
      }
      writer->EndTable();
      writer->Finish();
    }
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_WriteRows)
    ->ArgName("format")  // 0 HTML, 1 CSV, 2 text, 3 XML, 4 JSON
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
