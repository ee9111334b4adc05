#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TWaitableThread;

// Runs jobs, each on a thread of its own, and hands each job's completion to the main thread.
// The completions run in Dispatch, which the owner calls on the main thread; Poster (when set)
// asks the main thread's event loop to call Dispatch soon, so that completions need not wait for
// the owner's next call. Destruction waits for the running jobs and drops their completions.
class TWorkerSet final {
public:
  // The job's result: what to run on the main thread once it is done (may be empty).
  using TJob = std::function<std::function<void()>()>;
  // Runs a function later on the main thread; called from worker threads.
  using TPoster = std::function<void(std::function<void()>)>;

  TWorkerSet();
  ~TWorkerSet();
  TWorkerSet(const TWorkerSet&) = delete;
  TWorkerSet& operator=(const TWorkerSet&) = delete;

  // Main thread, before the first Run.
  void SetPoster(TPoster poster);
  // Starts job on a new thread named name (4 MiB stack). An exception from the job is swallowed;
  // jobs report their failures through their completion. Throws std::system_error when no thread
  // can be started.
  void Run(std::string name, TJob job);
  // Runs the completions of jobs that have ended, in the order they ended. Main thread.
  void Dispatch();
  // Jobs not yet ended.
  [[nodiscard]] size_t Running() const;
  // Waits until every job has ended (their completions still need Dispatch).
  void WaitAll();

private:
  struct TShared;
  void Reap();

  std::shared_ptr<TShared> FShared;  // also held by the threads and the posted dispatches
  std::vector<std::unique_ptr<TWaitableThread>> FThreads;  // main thread only
};
