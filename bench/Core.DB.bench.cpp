// Usage database costs: opening and migrating a new file, the per-minute save, and what the SQLite
// layer adds to a large SELECT over the bare C API on the same connection.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "Core.DB.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSelectRows = 100000;
// The column order is part of the contract: the readers by position take column 2 as the day's
// text and the other five as integers.
constexpr const char* kSelect = "SELECT ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT FROM USAGE";
// In the update, "excluded" is the row that was offered, so amounts add up instead of being
// replaced. Sixty saves of 1000 within one hour leave a single row with DATA_IN 60,000.
constexpr const char* kUpsert =
    "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
    "VALUES (:ADAPTER_ID, :USER_ID, :DAY, :HOUR, :DATA_IN, :DATA_OUT) "
    "ON CONFLICT (ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET "
    "DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT";

fs::path gFolder;  // a private temp folder for the run

fs::path MakeFolder() {
  std::string pattern = (fs::temp_directory_path() / "brimlet-bench-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so pattern afterwards holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot create a temporary folder");
  return pattern;
}

// The ids are given explicitly, adapters from 1 up and user 1, because the benchmarks write usage
// rows with these numbers.
void AddAdaptersAndUser(TBrimletDB& db, int adapters) {
  const TSQLiteLock lock(db);
  TSQLiteTransaction transaction(db);
  TSQLiteStatement statement(db, "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (?, ?, 0, 'bench', 1)");
  for (int id = 1; id <= adapters; ++id) {
    db.BindInt(1, id);
    db.BindText(2, "eth" + std::to_string(id));
    db.ExecPrepared();
  }
  statement.Close();
  db.Exec("INSERT INTO USER (ID, NAME) VALUES (1, 'bench')");
  transaction.Commit();
}

void BM_OpenAndMigrateNewFile(benchmark::State& state) {
  const fs::path file = gFolder / "new.db3";
  for (auto _ : state) {
    // Removing the old file is left out of the time. The database object is destroyed at the end
    // of the body with the clock running, so closing it is part of the figure.
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
    const TBrimletDB db(file.string());
    benchmark::DoNotOptimize(db.IsInMemory());
  }
}
BENCHMARK(BM_OpenAndMigrateNewFile)->Unit(benchmark::kMillisecond);

// One minute's save: five adapters' amounts upserted into the current hour, in one transaction.
void BM_SaveFiveUpserts(benchmark::State& state) {
  const fs::path file = gFolder / "save.db3";
  // The library may call this function several times while it looks for an iteration count. A file
  // left from an earlier call would already hold the fixed ids and the inserts would collide.
  fs::remove(file);
  TBrimletDB db(file.string());
  AddAdaptersAndUser(db, 5);
  const TDateTime day = EncodeDate(2024, 5, 1);
  int64_t minute = 0;
  for (auto _ : state) {
    const TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    TSQLiteStatement statement(db, kUpsert);
    for (int adapter = 1; adapter <= 5; ++adapter) {
      db.BindIntByName("ADAPTER_ID", adapter);
      db.BindIntByName("USER_ID", 1);
      // Integer division moves the day on after 1440 saves. Minute 1500 falls on day + 1, and 1500
      // / 60 % 24 gives hour 1.
      db.BindDateByName("DAY", day + static_cast<double>(minute / 1440));
      db.BindIntByName("HOUR", static_cast<int>(minute / 60 % 24));
      db.BindInt64ByName("DATA_IN", 1000 * adapter);
      db.BindInt64ByName("DATA_OUT", 100 * adapter);
      db.ExecPrepared();
    }
    // The statement is finished before the transaction commits.
    statement.Close();
    transaction.Commit();
    ++minute;
  }
}
BENCHMARK(BM_SaveFiveUpserts)->Unit(benchmark::kMillisecond);

// A usage table of fixed content, shared by the three SELECT benchmarks so that they read the same
// rows.
class TSelectFile {
public:
  TSelectFile() {
    const fs::path file = gFolder / "select.db3";
    fs::remove(file);
    FDB = std::make_unique<TBrimletDB>(file.string());
    AddAdaptersAndUser(*FDB, 10);
    const TSQLiteLock lock(*FDB);
    TSQLiteTransaction transaction(*FDB);
    TSQLiteStatement statement(*FDB, "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                     "VALUES (?, 1, ?, ?, ?, ?)");
    const TDateTime first = EncodeDate(2000, 1, 1);
    // Ten adapters times 24 hours make 240 rows a day, so no key repeats. Row 2537 becomes adapter
    // 8, day 10 after the first, hour 253 % 24 = 13.
    for (int row = 0; row < kSelectRows; ++row) {
      FDB->BindInt(1, row % 10 + 1);
      FDB->BindDate(2, first + row / 240);
      FDB->BindInt(3, row / 10 % 24);
      FDB->BindInt64(4, row * 1000LL);
      FDB->BindInt64(5, row * 100LL);
      FDB->ExecPrepared();
    }
    statement.Close();
    transaction.Commit();
  }
  TBrimletDB& DB() { return *FDB; }

private:
  std::unique_ptr<TBrimletDB> FDB;
};

// Built on first use, since gFolder gets its value only in main; a namespace-scope object would be
// constructed before that. The callers fetch it ahead of their timing loops.
TSelectFile& SelectFile() {
  static TSelectFile file;
  return file;
}

// Every row read into the values a caller keeps: five integers and the day's text.
struct TRowSums {
  int64_t Numbers = 0;
  size_t TextBytes = 0;
};

void BM_Select100kBareApi(benchmark::State& state) {
  // Using the layer's own connection gives both sides the same page cache and settings, which
  // leaves the layer's overhead as the difference.
  sqlite3* handle = SelectFile().DB().Handle();
  for (auto _ : state) {
    TRowSums sums;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, kSelect, -1, &statement, nullptr) != SQLITE_OK) state.SkipWithError("prepare");
    while (sqlite3_step(statement) == SQLITE_ROW) {
      sums.Numbers += sqlite3_column_int(statement, 0) + sqlite3_column_int(statement, 1) +
                      sqlite3_column_int(statement, 3) + sqlite3_column_int64(statement, 4) +
                      sqlite3_column_int64(statement, 5);
      // The text is fetched before its length, so that sqlite3_column_bytes reports the size of
      // the converted UTF-8 text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
      // The pointer is valid only until the next step, so a caller who keeps the day needs this
      // copy; it is part of the fair comparison.
      const std::string day(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, 2)));
      sums.TextBytes += day.size();
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(sums);
  }
  // Lets the library report rows per second.
  state.SetItemsProcessed(state.iterations() * kSelectRows);
}
BENCHMARK(BM_Select100kBareApi)->Unit(benchmark::kMillisecond);

// The layer's cursor over the same statement; readRow adds one row to the sums.
template <class TReadRow>
void SelectThroughLayer(benchmark::State& state, TReadRow readRow) {
  TBrimletDB& db = SelectFile().DB();
  for (auto _ : state) {
    TRowSums sums;
    // Locking and preparing happen in each iteration and count as the layer's cost.
    const TSQLiteLock lock(db);
    TSQLiteStatement statement(db, kSelect);
    while (db.Step()) readRow(db, sums);
    statement.Close();
    benchmark::DoNotOptimize(sums);
  }
  state.SetItemsProcessed(state.iterations() * kSelectRows);
}

void BM_Select100kLayerByPosition(benchmark::State& state) {
  SelectThroughLayer(state, [](TBrimletDB& db, TRowSums& sums) {
    // The cursor lives in db, so the getters read the row that the last Step reached.
    sums.Numbers += db.GetInt(0) + db.GetInt(1) + db.GetInt(3) + db.GetInt64(4) + db.GetInt64(5);
    sums.TextBytes += db.GetText(2).size();
  });
}
BENCHMARK(BM_Select100kLayerByPosition)->Unit(benchmark::kMillisecond);

void BM_Select100kLayerByName(benchmark::State& state) {
  // Reads the same six columns as the variant by position, so the gap between the two is the price
  // of finding columns by name.
  SelectThroughLayer(state, [](TBrimletDB& db, TRowSums& sums) {
    sums.Numbers += db.GetIntByName("ADAPTER_ID") + db.GetIntByName("USER_ID") + db.GetIntByName("HOUR") +
                    db.GetInt64ByName("DATA_IN") + db.GetInt64ByName("DATA_OUT");
    sums.TextBytes += db.GetTextByName("DAY").size();
  });
}
BENCHMARK(BM_Select100kLayerByName)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the run, as the benchmarks put their files under this path.
  gFolder = MakeFolder();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The shared SELECT database, if it was built, is still open here and closes after main returns;
  // Linux allows open files to be unlinked.
  fs::remove_all(gFolder, ec);
  return 0;
}
