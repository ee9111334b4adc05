/*
 * Waits on its own thread for a machine-wide lock and, once it owns it, sets the primary flag and
 * sleeps with the lock held until a stop is requested. An exception ends the thread and leaves its
 * text for Error to return.
 */
#include "Core.MultiSync.h"

#include <condition_variable>
#include <mutex>

#include <pthread.h>

TMultiSync::TMultiSync()
    : FMutex(kMutexName), FThread([this](std::stop_token stop) { Execute(std::move(stop)); }) {}

TMultiSync::~TMultiSync() {
  FThread.request_stop();
  if (FThread.joinable()) FThread.join();
}

void TMultiSync::Execute(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "multi-sync");
  try {
    if (!FMutex.Lock(stop)) return;
    FPrimary.store(true);
    std::mutex lock;
    std::condition_variable_any stopped;
    std::unique_lock guard(lock);
    // The predicate is constantly false, so a spurious wake cannot end the wait; only the stop
    // request does.
    stopped.wait(guard, stop, [] { return false; });
    FMutex.Unlock();
  } catch (const std::exception& e) {
    // This instance stays idle; the lock, if owned, goes with the object.
    Fail(e.what());
  } catch (...) {
    Fail("Unknown error");
  }
}

void TMultiSync::Fail(std::string error) {
  const std::lock_guard lock(FErrorLock);
  FError = std::move(error);
}

std::string TMultiSync::Error() const {
  const std::lock_guard lock(FErrorLock);
  return FError;
}

TMultiSync& GetMultiSync() {
  static TMultiSync instance;
  return instance;
}
