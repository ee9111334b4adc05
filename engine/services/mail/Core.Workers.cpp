#include "Core.Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>

#include "Core.Common.h"

struct TWorkerSet::TShared {
  std::mutex Lock;  // guards Done and Running
  std::condition_variable Ended;
  std::deque<std::function<void()>> Done;
  size_t Running = 0;
  std::atomic<bool> Alive{true};  // false once the set is being destroyed
  TPoster Poster;                 // written before the first Run only
};

namespace {

class TJobThread final : public TWaitableThread {
public:
  TJobThread(std::string name, std::function<void()> body) : TWaitableThread(std::move(name)), FBody(std::move(body)) {}
  ~TJobThread() override { WaitFor(); }

protected:
  void DoExecute() override { FBody(); }

private:
  std::function<void()> FBody;
};

}  // namespace

TWorkerSet::TWorkerSet() : FShared(std::make_shared<TShared>()) {}

TWorkerSet::~TWorkerSet() {
  FShared->Alive = false;
  for (const auto& thread : FThreads) thread->WaitFor();
}

void TWorkerSet::SetPoster(TPoster poster) { FShared->Poster = std::move(poster); }

void TWorkerSet::Run(std::string name, TJob job) {
  Reap();
  const std::shared_ptr<TShared> shared = FShared;
  auto body = [shared, job = std::move(job)] {
    std::function<void()> completion;
    try {
      completion = job();
    } catch (...) {
      // The job's own handler reports its failures; nothing may leave the thread.
    }
    {
      std::lock_guard lock(shared->Lock);
      if (completion) shared->Done.push_back(std::move(completion));
    }
    if (shared->Poster && shared->Alive) {
      const std::weak_ptr<TShared> weak = shared;
      try {
        shared->Poster([weak] {
          // Dispatch through the set only while it lives; a late post finds it gone.
          if (const auto alive = weak.lock(); alive && alive->Alive) {
            std::deque<std::function<void()>> done;
            {
              std::lock_guard lock(alive->Lock);
              done.swap(alive->Done);
            }
            for (auto& completion : done) completion();
          }
        });
      } catch (...) {
        // The owner's next Dispatch picks the completion up.
      }
    }
    // Counted as ended only after the post, so that WaitAll also means no thread uses the poster.
    {
      std::lock_guard lock(shared->Lock);
      --shared->Running;
    }
    shared->Ended.notify_all();
  };
  {
    std::lock_guard lock(FShared->Lock);
    ++FShared->Running;
  }
  auto thread = std::make_unique<TJobThread>(std::move(name), std::move(body));
  try {
    thread->Start();
  } catch (...) {
    std::lock_guard lock(FShared->Lock);
    --FShared->Running;
    throw;
  }
  FThreads.push_back(std::move(thread));
}

void TWorkerSet::Dispatch() {
  Reap();
  std::deque<std::function<void()>> done;
  {
    std::lock_guard lock(FShared->Lock);
    done.swap(FShared->Done);
  }
  for (auto& completion : done) completion();
}

size_t TWorkerSet::Running() const {
  std::lock_guard lock(FShared->Lock);
  return FShared->Running;
}

void TWorkerSet::WaitAll() {
  std::unique_lock lock(FShared->Lock);
  FShared->Ended.wait(lock, [this] { return FShared->Running == 0; });
}

void TWorkerSet::Reap() {
  std::erase_if(FThreads, [](const std::unique_ptr<TWaitableThread>& thread) {
    if (!thread->Finished()) return false;
    thread->WaitFor();
    return true;
  });
}
