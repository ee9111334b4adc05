#pragma once

#include <functional>
#include <thread>

class QObject;

// Runs one blocking job (a test mail, a router query) on a thread of its own behind the busy cursor,
// so the window keeps painting, and then the job's answer on the main thread. Main thread only.
class TBusyTask final {
public:
  // context holds the task (as a member) and receives the answer.
  explicit TBusyTask(QObject* context) : FContext(context) {}
  // Waits for a running job.
  ~TBusyTask();
  TBusyTask(const TBusyTask&) = delete;
  TBusyTask& operator=(const TBusyTask&) = delete;

  // A job runs or its answer has yet to run.
  [[nodiscard]] bool IsBusy() const { return FBusy; }
  // Starts job unless one is busy (false then). job runs on the thread; the function it returns runs
  // on the main thread once the cursor is back, with IsBusy false. A job that throws has its message
  // shown instead.
  bool Start(std::function<std::function<void()>()> job);

private:
  void Finish(const std::function<void()>& answer);

  QObject* FContext;
  bool FBusy = false;
  std::jthread FThread;
};
