/*
 * Provides the text codes for hour status, an event that wakes a waiting thread, and a thread
 * wrapper with cooperative stopping. Start runs ThreadMain on a new thread, which calls Execute
 * and through it DoExecute. Terminate sets a flag and wakes the thread, which has to notice the
 * flag and return before WaitFor can finish.
 */
#include "Core.Common.h"

#include <cerrno>
#include <system_error>

std::string TUsageItem::GetTimeRangeText() const {
  return FormatShortTime(Start) + " - " + FormatShortTime(Finish);
}

THourStatus HourStatusFromText(std::string_view text) {
  if (text == "P") return THourStatus::hsOnPeakHour;
  if (text == "N") return THourStatus::hsOffPeakHour;
  // Unrecognised text, including empty text, counts as an ignored hour.
  return THourStatus::hsIgnoreHour;
}

const char* HourStatusToText(THourStatus status) {
  switch (status) {
    case THourStatus::hsOnPeakHour: return "P";
    case THourStatus::hsOffPeakHour: return "N";
    case THourStatus::hsIgnoreHour: break;
  }
  return "I";
}

void TWakeEvent::Signal() {
  {
    std::lock_guard lock(FLock);
    // Set under the lock so that a waiter cannot miss it between testing the flag and going to
    // sleep. Signals sent before a wait merge into one.
    FSignaled = true;
  }
  FCond.notify_one();
}

TWakeEvent::TWaitResult TWakeEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(FLock);
  const auto signaled = [this] { return FSignaled; };
  if (timeoutMs == kInfinite)
    FCond.wait(lock, signaled);
  else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled))
    return TWaitResult::wrTimeout;
  // Resets the event, so one signal ends one wait.
  FSignaled = false;
  return TWaitResult::wrSignaled;
}

TWaitableThread::TWaitableThread(std::string name) : FName(std::move(name)) {}

TWaitableThread::~TWaitableThread() {
  // Descendants stop the thread in their own destructor; this only catches a forgotten one
  // before the event it waits on is gone.
  StopAndJoin();
}

void TWaitableThread::Start() {
  // FStarted is not cleared in the code here, so a finished thread cannot be started again.
  if (FStarted) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  const int rc = pthread_create(&FHandle, &attr, &TWaitableThread::ThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "Cannot start thread " + FName);
  // Reached only when the thread exists, so WaitFor does not join an invalid handle.
  FStarted = true;
}

void TWaitableThread::Terminate() {
  // The flag is set before the wake-up so that the woken thread sees it.
  FTerminated.store(true);
  TerminatedSet();
}

void TWaitableThread::TerminatedSet() { Wake(); }

void TWaitableThread::WaitFor() {
  if (!FStarted || FJoined) return;
  pthread_join(FHandle, nullptr);
  FJoined = true;
}

void* TWaitableThread::ThreadMain(void* self) {
  static_cast<TWaitableThread*>(self)->Execute();
  return nullptr;
}

void TWaitableThread::Execute() {
  // Linux allows 15 characters plus the terminator and rejects longer names.
  pthread_setname_np(pthread_self(), FName.substr(0, 15).c_str());
  try {
    DoExecute();
  } catch (...) {
    // A failed loop ends the thread; descendants that must survive catch inside their loop.
    FFatalException = std::current_exception();
  }
  // Stored after FFatalException is written, so a reader that sees true can read the exception
  // without a lock.
  FFinished.store(true);
}

std::exception_ptr TWaitableThread::FatalException() const {
  return FFinished.load() ? FFatalException : nullptr;
}
