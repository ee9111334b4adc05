// CPU per gigabyte of the speed test's download and upload over loopback HTTPS, against curl moving
// the same gigabyte from the same server in the same run. The server runs in a child process, so
// each side's CPU is its own.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core.SpeedTest.h"
#include "TestSpeedService.h"

namespace {

constexpr int64_t kGiB = 1073741824;

std::filesystem::path gFolder;
std::string gBaseURL;
std::string gCAFile;
// Both sides store their averages here under keys such as "ours upload" and "curl upload", which
// main pairs up at the end.
std::map<std::string, double> gSeconds;  // CPU seconds per GiB by case

// User and system time together: 1.2 s plus 0.3 s gives 1.5.
double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF covers all threads of this process but no children, which keeps the server's work
// out of the figure.
double SelfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

void Ours(benchmark::State& state, bool upload) {
  double total = 0;
  for (auto _ : state) {
    TSpeedTestOptions options;
    options.BaseURL = gBaseURL;
    options.CAFile = gCAFile;
    options.FirstSize = kGiB / 2;  // one pass of a gigabyte
    options.MaxSize = kGiB;
    TSpeedTest test(options);
    std::mutex lock;
    std::condition_variable done;
    bool ready = false, finished = false;
    int64_t rate = 0;
    // The callbacks set their flags under the mutex and the waits test them, so a notification
    // that comes before the wait is not lost.
    test.OnReady = [&](TSpeedTest&) {
      std::lock_guard guard(lock);
      ready = true;
      done.notify_all();
    };
    test.OnFinished = [&](TSpeedTest&) {
      std::lock_guard guard(lock);
      finished = true;
      done.notify_all();
    };
    (upload ? test.OnUpload : test.OnDownload) = [&](TSpeedTest&, int64_t, int64_t max) { rate = max; };
    // Launched only after the callbacks are in place; the CPU spent until the ready signal falls
    // before the first reading and is not counted.
    test.Launch();
    {
      std::unique_lock guard(lock);
      done.wait(guard, [&] { return ready; });
    }
    // The measured span runs from just before Start to the finished signal.
    const double before = SelfCpu();
    test.Start();
    {
      std::unique_lock guard(lock);
      done.wait(guard, [&] { return finished; });
    }
    total += SelfCpu() - before;
    state.counters["MiB_per_s"] = static_cast<double>(rate) / 1048576;
  }
  const double perGiB = total / static_cast<double>(state.iterations());
  state.counters["cpu_s_per_GiB"] = perGiB;
  gSeconds[upload ? "ours upload" : "ours download"] = perGiB;
}

void Curl(benchmark::State& state, bool upload) {
  double total = 0;
  const std::string body = gFolder / "gigabyte";
  for (auto _ : state) {
    std::vector<std::string> args{"/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert", gCAFile};
    if (upload) {
      // --upload-file alone would send a PUT; -X POST changes the method.
      args.insert(args.end(), {"-X", "POST", "--upload-file", body, gBaseURL + "/__up?measId=1"});
    } else {
      args.push_back(gBaseURL + "/__down?measId=1&bytes=" + std::to_string(kGiB));
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the exec.
    // Building the list before the fork leaves the child nothing to do but execv.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, and the non-zero status marks the run as failed.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, whereas RUSAGE_CHILDREN would accumulate over the
    // earlier curl runs.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    total += CpuSeconds(usage);
  }
  const double perGiB = total / static_cast<double>(state.iterations());
  state.counters["cpu_s_per_GiB"] = perGiB;
  gSeconds[upload ? "curl upload" : "curl download"] = perGiB;
}

}  // namespace

int main(int argc, char** argv) {
  gFolder = std::filesystem::temp_directory_path() / ("speedtest-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(gFolder);
  const TTestCertificates certs(gFolder);
  gCAFile = certs.CAFile;
  {
    std::ofstream sparse(gFolder / "gigabyte", std::ios::binary);
  }
  // Extending the empty file leaves a hole that reads as zeros, so the gigabyte takes almost no
  // disk space.
  std::filesystem::resize_file(gFolder / "gigabyte", kGiB);

  int pipes[2];
  if (pipe(pipes) != 0) return 1;
  // Forked before any benchmark runs; the child inherits the certificates and sends its port back
  // through the pipe.
  const pid_t server = fork();
  if (server == 0) {
    close(pipes[0]);
    TTestSpeedService service(certs, {});
    const uint16_t port = service.Port();
    (void)!write(pipes[1], &port, sizeof port);
    // Keeps the child and its service alive until the parent's SIGTERM.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking for ever.
  close(pipes[1]);
  uint16_t port = 0;
  if (read(pipes[0], &port, sizeof port) != sizeof port) return 1;
  gBaseURL = "https://127.0.0.1:" + std::to_string(port);

  // Registering at run time lets one function serve both directions through its extra argument.
  // Three fixed iterations keep the library from choosing its own count of gigabyte transfers.
  benchmark::RegisterBenchmark("SpeedTest/Download", Ours, false)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Curl/Download", Curl, false)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SpeedTest/Upload", Ours, true)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Curl/Upload", Curl, true)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  kill(server, SIGTERM);
  // Reaps the server before its certificate folder is removed.
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(gFolder);
  for (const char* direction : {"download", "upload"}) {
    // A case that was filtered out reads as 0 here, and the test on curl then avoids dividing by
    // it. With 0.60 s against 0.50 s the ratio printed is 1.20.
    const double ours = gSeconds[std::string("ours ") + direction];
    const double curl = gSeconds[std::string("curl ") + direction];
    if (curl > 0)
      std::printf("CPU per GiB %s: ours %.3f s, curl %.3f s, ratio %.2f (limit 1.20)\n", direction, ours, curl,
                  ours / curl);
  }
  return 0;
}
