// One refresh and paint of a tray popup of each kind over a year of hourly usage of two adapters, and
// one traffic-log line appended to its file. Report the median: --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "GUI.TrafficLog.h"
#include "GUI.TrayPopupLines.h"

namespace {

namespace fs = std::filesystem;

// Prepares a temporary data folder, a database, an adapter list and a process tracker, then times
// popups drawn from them and lines appended to a log. main creates this data after the
// QApplication and publishes it through the Data pointer before any benchmark runs. The destructor
// empties the shared objects and deletes the folder.
struct TBenchData {
  fs::path Folder = fs::temp_directory_path() / ("brimlet-popup-bench-" + std::to_string(::getpid()));

  TBenchData() {
    // The folder must exist and be named in XDG_DATA_HOME before the first DB() call, so that code
    // looking up the data folder by that variable finds this one.
    fs::create_directories(Folder);
    ::setenv("XDG_DATA_HOME", Folder.c_str(), 1);
    TSettings& settings = Settings();
    settings.WeekStartsOn = 1;
    settings.MonthStartsOn = 1;
    settings.EnableGradient = true;
    TBrimletDB& db = DB();
    {
      const TSQLiteLock lock(db);
      db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'Wired', 1), ('wlan0', 0, 'Wireless', 1)");
      db.Exec("INSERT INTO USER (NAME) VALUES ('someone')");
      db.Exec("BEGIN");
      // N runs from 0 to 8783, counting back by days: N = 25 is yesterday, hour 1, with 1000025
      // bytes in and 50025 out. Two adapters and one user make 17,568 rows.
      db.Exec("WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < 366 * 24 - 1) "
              "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
              "SELECT A.ID, U.ID, DATE('now', 'localtime', '-' || (N / 24) || ' days'), N % 24, 1000000 + N, 50000 + N "
              "FROM H, ADAPTER A, USER U");
      db.Exec("COMMIT");
    }
    TAdapterListEx& adapters = GetAdapterList();
    auto item = std::make_unique<TAdapterItemEx>();
    item->Name = "eth0";
    // The list takes over the item here, so the later changes go through the returned reference.
    TAdapterItemEx& added = adapters.Add(std::move(item));
    added.SetActive(true);
    added.PendingIn = 12345;
    added.PendingOut = 678;
    for (uint64_t i = 0; i < 3600; ++i) {
      adapters.InAggregate.Push(100000 + i);
      adapters.OutAggregate.Push(5000 + i);
    }
    // The lock is held to the end of the constructor, covering every insertion into the tracker's
    // dictionary.
    const TProcessTrackLock lock(ProcessTracker());
    for (uint32_t pid = 1; pid <= 40; ++pid) {
      auto process = std::make_unique<TProcessItem>();
      process->PID = pid;
      process->Description = "application " + std::to_string(pid);
      for (uint64_t id = 0; id < 4; ++id) {
        auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
        // Process 3, connection 2 gets 3 * 1000 + 2 = 3002 in and 300 out, so the applications
        // differ in traffic.
        connection->InMeter.Add(pid * 1000 + id);
        connection->OutMeter.Add(pid * 100);
        connection->InMeter.Shift();
        connection->OutMeter.Shift();
        process->Connections.emplace(id, std::move(connection));
      }
      lock.Dict().emplace(pid, std::move(process));
    }
  }
  ~TBenchData() {
    ProcessTracker().Clear();
    GetAdapterList().Clear();
    FreeDB();
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }
};

TBenchData* Data = nullptr;

void BM_RefreshAndPaint(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  TPopupInfo info(nullptr);
  SetTrayPopupContent(info, kind, TrayPopupTitle(kind));
  // The content is set first because the size hint is taken from it, and the image is then made to
  // that size.
  info.resize(info.sizeHint());
  QImage image(info.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    info.Refresh();
    // The painter ends with each pass; an image can have only one active painter at a time.
    QPainter painter(&image);
    info.Paint(painter);
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(BM_RefreshAndPaint)->ArgName("kind")->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_TrafficLogLine(benchmark::State& state) {
  const std::string fileName = (Data->Folder / "traffic.csv").string();
  // The time is taken once, so every pass formats and appends the same line to a growing file.
  const TDateTime now = Now();
  for (auto _ : state) AppendTrafficLog(fileName, TrafficLogLine(now, 123456789, 9876543, ','));
}

BENCHMARK(BM_TrafficLogLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform already chosen in the environment; this must precede the
  // QApplication, which reads it.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // Declared after app, so it is destroyed first, while the application still exists.
  TBenchData data;
  Data = &data;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
