/*
 * Exercises the waitable thread base class, usage totals, the letters for hour states and the
 * notification list. The thread tests derive a small periodic loop that counts its cycles, then
 * stop it from the test's own thread and look at timing, the cycle count and the stored exception.
 * The remaining tests need no second thread and check plain values, including unsigned wrap-around
 * and a handler that removes itself during a notification.
 */
#include "Core.Common.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Waits on a long period between cycles, as the uptime monitor does.
class TPeriodicThread final : public TWaitableThread {
public:
  explicit TPeriodicThread(uint32_t periodMs, bool throwInCycle = false)
      : TWaitableThread("test-periodic"), FPeriodMs(periodMs), FThrow(throwInCycle) {}
  // The join has to happen in this destructor: DoExecute reads FPeriodMs, FThrow and Cycles, and
  // these are gone by the time the base class destructor runs.
  ~TPeriodicThread() override { StopAndJoin(); }

  // Atomic because the worker increments it while the test thread polls it.
  std::atomic<int> Cycles{0};

private:
  void DoExecute() override {
    while (!Terminated()) {
      ++Cycles;
      if (FThrow) throw std::runtime_error("cycle failed");
      // A timeout alone continues the loop. Any other wake result ends it, so a stop request takes
      // effect during the wait and not after the period.
      if (WaitForWake(FPeriodMs) != TWakeEvent::TWaitResult::wrTimeout) break;
    }
  }

  uint32_t FPeriodMs;
  bool FThrow;
};

TEST(TWaitableThreadTest, StoppingAThreadWaitingOnALongPeriodReturnsAtOnce) {
  auto thread = std::make_unique<TPeriodicThread>(10'000);
  // Cycles is raised just before the wait, so once the poll below sees a nonzero value the worker
  // is at its ten-second wait or about to enter it.
  thread->Start();
  while (thread->Cycles.load() == 0) std::this_thread::sleep_for(milliseconds(1));
  const auto started = steady_clock::now();
  // Destroying the object runs StopAndJoin, so the measured time is the whole stop. A wait that
  // ran to its end would take about 10 s and miss the 2 s limit.
  thread.reset();
  EXPECT_LT(steady_clock::now() - started, seconds(2));
}

TEST(TWaitableThreadTest, AnExceptionInTheLoopEndsTheThreadAndIsKeptForTheOwner) {
  TPeriodicThread thread(10, true);
  thread.Start();
  // No stop is requested here; the throw in the first cycle ends the loop, which is why Cycles
  // stays at 1.
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.Cycles.load(), 1);
  const std::exception_ptr failure = thread.FatalException();
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cycle failed");
  }
  thread.StopAndJoin();  // still usable after the failure
}

TEST(TWaitableThreadTest, ALoopThatReturnsLeavesNoFatalException) {
  TPeriodicThread thread(10);
  thread.Start();
  EXPECT_EQ(thread.FatalException(), nullptr);  // running, or already ended without a failure
  thread.StopAndJoin();
  EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST(TWaitableThreadTest, TerminatingBeforeTheFirstWaitLeavesTheEventSignalled) {
  TPeriodicThread thread(10'000);
  thread.Terminate();
  thread.Start();  // the loop sees the flag, or its first wait returns at once
  const auto started = steady_clock::now();
  thread.WaitFor();
  EXPECT_LT(steady_clock::now() - started, seconds(2));
}

TEST(TWaitableThreadTest, ANeverStartedThreadIsDestroyedWithoutWaiting) {
  // The destructor still calls StopAndJoin, which must therefore cope with a thread that never
  // ran.
  TPeriodicThread thread(10);
  EXPECT_FALSE(thread.Started());
}

TEST(TUsageItemTest, AddItemKeepsTheReceiversDatesAndSumsTheAmounts) {
  TUsageItem a{.Start = 1, .Finish = 2, .RangeHi = 3, .RangeLo = 4, .DataIn = 10, .DataOut = 20};
  const TUsageItem b{.Start = 5, .Finish = 6, .RangeHi = 7, .RangeLo = 8, .DataIn = 1, .DataOut = 2};
  a.AddItem(b);
  EXPECT_EQ(a.Start, 1);
  EXPECT_EQ(a.RangeLo, 4);
  // 10 + 1 bytes in and 20 + 2 bytes out give 33.
  EXPECT_EQ(a.GetTotal(), 33u);
  EXPECT_EQ(TUsageItem{}.GetTotal(), 0u);
  TUsageItem big{.DataIn = UINT64_MAX, .DataOut = 2};
  EXPECT_EQ(big.GetTotal(), 1u);  // wraps, by design
}

TEST(THourStatusTest, LettersOtherThanPAndNReadAsIgnored) {
  EXPECT_EQ(HourStatusFromText("P"), THourStatus::hsOnPeakHour);
  EXPECT_EQ(HourStatusFromText("N"), THourStatus::hsOffPeakHour);
  // The match is on the whole text and is case-sensitive, so "p" and "PN" both fall through to the
  // ignored state.
  for (const char* text : {"I", "", "p", "X", "PN"}) EXPECT_EQ(HourStatusFromText(text), THourStatus::hsIgnoreHour) << text;
  EXPECT_STREQ(HourStatusToText(THourStatus::hsOffPeakHour), "N");
}

TEST(TNotifyListTest, HandlersRunInOrderAndMayRemoveThemselves) {
  struct TOwner {
    int Value = 0;
  } owner;
  TNotifyList<TOwner> list;
  std::string calls;
  TNotifyList<TOwner>::TToken second = 0;
  list.Add([&](TOwner&) { calls += 'a'; });
  // The handler captures the variable by reference because its token exists only after Add
  // returns.
  second = list.Add([&](TOwner&) {
    calls += 'b';
    list.Remove(second);
  });
  list.Add([&](TOwner& sender) { calls += static_cast<char>('0' + sender.Value); });
  owner.Value = 7;
  list.Notify(owner);
  list.Notify(owner);
  // The first Notify gives "ab7" and the second "a7": removing the middle handler during the call
  // must not make the list skip the one after it.
  EXPECT_EQ(calls, "ab7a7");
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
