// The timer service on its real worker thread (also run under ThreadSanitizer): due entries
// are each called with the service's mutex free, one-shot entries go and repeating ones come
// back, a callable or another thread may change the timers while one runs, and a stop wakes an
// idle worker and joins it. Every wait is bounded; no test sleeps for long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "qvsvm_timer_service.h"

namespace {

using namespace std::chrono_literals;

// Counts calls and lets a test wait for a number of them.
struct Calls {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  void add(int who) {
    std::lock_guard<std::mutex> hold(m);
    order.push_back(who);
    cv.notify_all();
  }
  bool wait_for_count(size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, limit, [&] { return order.size() >= n; });
  }
  size_t count(int who) {
    std::lock_guard<std::mutex> hold(m);
    size_t n = 0;
    for (int w : order) n += w == who;
    return n;
  }
};

// True when another thread can take the service's mutex within the limit: the caller does not
// hold it.
bool mutex_free(TimerService& service) {
  auto f = std::async(std::launch::async, [&] { return service.Count(); });
  return f.wait_for(2s) == std::future_status::ready;
}

TEST(TimerService, TwoDueEntriesAreBothCalledEachWithTheMutexFree) {
  TimerService service;
  Calls calls;
  std::atomic<int> unlocked{0};
  for (int who : {1, 2})
    service.Add(
        0,
        [&, who] {
          unlocked += mutex_free(service);
          calls.add(who);
        },
        false);
  service.Start();
  ASSERT_TRUE(calls.wait_for_count(2));
  EXPECT_EQ(unlocked.load(), 2);
  EXPECT_EQ(calls.count(1), 1u);
  EXPECT_EQ(calls.count(2), 1u);
  service.Stop();
  EXPECT_EQ(service.Count(), 0u) << "one-shot entries go after their call";
}

TEST(TimerService, OneShotRunsOnceAndRepeatingComesBack) {
  TimerService service;
  Calls calls;
  service.Start();
  service.Add(
      5, [&] { calls.add(1); }, false);
  const uint64_t repeating = service.Add(
      5, [&] { calls.add(2); }, true);
  ASSERT_NE(repeating, 0u);
  std::unique_lock<std::mutex> hold(calls.m);
  ASSERT_TRUE(calls.cv.wait_for(hold, 5s, [&] {
    size_t n = 0;
    for (int w : calls.order) n += w == 2;
    return n >= 3;
  }));
  hold.unlock();
  EXPECT_EQ(calls.count(1), 1u);
  EXPECT_EQ(service.Count(), 1u) << "the repeating entry stays";
  EXPECT_TRUE(service.Remove(repeating));
  service.Stop();
}

TEST(TimerService, StopWakesAnIdleWorkerAndJoinsIt) {
  TimerService service;
  service.Start();
  service.Start();  // a second start does nothing
  EXPECT_TRUE(service.Running());
  auto stopped = std::async(std::launch::async, [&] { service.Stop(); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "the worker waited on";
  EXPECT_FALSE(service.Running());
}

TEST(TimerService, StopWakesAWorkerWaitingForAFarDeadline) {
  TimerService service;
  service.Add(
      3600 * 1000, [] {}, false);
  service.Start();
  auto stopped = std::async(std::launch::async, [&] { service.Stop(); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(service.Count(), 1u) << "a stop keeps the entries; destruction drops them";
}

// A callable that registers a new timer and removes one due in the same pass: the new one runs,
// the removed one never does, and the walk goes on.
TEST(TimerService, ACallableMayRegisterAndRemoveTimers) {
  TimerService service;
  Calls calls;
  std::atomic<uint64_t> victim{0};
  const uint64_t first = service.Add(
      0,
      [&] {
        calls.add(1);
        service.Remove(victim.load());
        service.Add(
            0, [&] { calls.add(3); }, false);
      },
      false);
  victim = service.Add(
      0, [&] { calls.add(2); }, false);
  ASSERT_LT(first, victim.load());
  // the map's order decides which runs first; with the victim first, it runs before removal
  service.Start();
  ASSERT_TRUE(calls.wait_for_count(2));
  ASSERT_TRUE(calls.wait_for_count(calls.count(2) ? 3 : 2));
  service.Stop();
  EXPECT_EQ(calls.count(1), 1u);
  EXPECT_EQ(calls.count(3), 1u);
  EXPECT_LE(calls.count(2), 1u);
  if (calls.order.front() == 1) {
    EXPECT_EQ(calls.count(2), 0u) << "removed before its turn";
  }
  EXPECT_EQ(service.Count(), 0u);
}

// Another thread removes a repeating entry while its callable runs: the worker does not use
// the entry afterwards and the callable is not called again.
TEST(TimerService, AnEntryRemovedDuringItsCallIsNotRescheduled) {
  TimerService service;
  std::promise<void> running, removed;
  std::shared_future<void> removed_f = removed.get_future().share();
  std::atomic<int> calls{0};
  const uint64_t id = service.Add(
      0,
      [&] {
        if (calls++ == 0) {
          running.set_value();
          removed_f.wait_for(5s);
        }
      },
      true);
  service.Start();
  ASSERT_EQ(running.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(service.Remove(id));
  removed.set_value();
  // a later timer shows the worker passed the removed entry's reschedule
  std::promise<void> later;
  service.Add(
      0, [&] { later.set_value(); }, false);
  ASSERT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
  service.Stop();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(service.Count(), 0u);
}

TEST(TimerService, EmptyCallablesAreRefused) {
  TimerService service;
  EXPECT_EQ(service.Add(0, nullptr, false), 0u);
  service.Set(TimerEntry{7, 0, nullptr, false, 0});
  EXPECT_EQ(service.Count(), 0u);
}

TEST(TimerService, TheProcessInstanceStartsItsWorkerOnce) {
  TimerService& a = GetTimerService();
  EXPECT_EQ(&a, &GetTimerService());
  a.Start();
  a.Start();
  EXPECT_TRUE(a.Running());
  a.Stop();
  EXPECT_FALSE(a.Running());
}

}  // namespace
