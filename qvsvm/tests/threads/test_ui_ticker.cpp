// The loading ticker's thread as the memory format starts it: it steps its observer until the
// ticker stops, one thread at a time (a second start stops and joins the first), a stop flag
// set alone (as the update screens do) ends it after one interval, and freeing the start-up
// ticker joins its thread before the ticker goes. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "qvsvm_qv_gui.h"
#include "qvsvm_system_menu.h"

namespace {

// Counts its steps and the most steps that ever ran at once (each step lasts a moment).
struct CountingObserver : qv_gui::QvGuiObserver {
  void Update() override {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    --running;
    ++steps;
  }
  int Steps() const { return steps.load(); }
  std::atomic<int> steps{0}, running{0}, most{0};
};

bool WaitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(UiTicker, StepsUntilStoppedOneThreadAtATime) {
  CountingObserver counter;
  LoadingTicker ticker;
  ticker.observer = &counter;
  ASSERT_TRUE(StartUiTicker(&ticker, 1));
  ASSERT_TRUE(WaitFor([&] { return counter.Steps() >= 5; }));
  // a second start ends the first thread before the next begins; starts in a row as well
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(StartUiTicker(&ticker, 1));
  const int before = counter.Steps();
  ASSERT_TRUE(WaitFor([&] { return counter.Steps() >= before + 5; }));
  StopUiTicker();
  EXPECT_TRUE(ticker.stop.load());
  const int stopped = counter.Steps();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter.Steps(), stopped) << "joined: no step after the stop";
  EXPECT_EQ(counter.most.load(), 1) << "never two ticker threads at once";
  StopUiTicker();  // nothing runs: nothing to do
}

TEST(UiTicker, AStopFlagAloneEndsTheThreadAfterOneInterval) {
  CountingObserver counter;
  LoadingTicker ticker;
  ticker.observer = &counter;
  ASSERT_TRUE(StartUiTicker(&ticker, 2));
  ASSERT_TRUE(WaitFor([&] { return counter.Steps() >= 2; }));
  ticker.stop.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int stopped = counter.Steps();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter.Steps(), stopped);
  StopUiTicker();
}

// The start-up ticker over the global indicator: freed while its thread waits a long interval,
// the thread is woken and joined first.
TEST(UiTicker, FreeingTheStartUpTickerJoinsItsThread) {
  CreateLoadingTicker();
  ASSERT_NE(Ticker(), nullptr);
  LoadingIndicator().frame.store(0);
  ASSERT_TRUE(StartUiTicker(Ticker(), 1));
  ASSERT_TRUE(WaitFor([] { return LoadingIndicator().frame.load() >= 3; }));
  ASSERT_TRUE(StartUiTicker(Ticker(), 60000));
  const auto start = std::chrono::steady_clock::now();
  FreeLoadingTicker();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "woken, not waited out";
  EXPECT_EQ(Ticker(), nullptr);
  const int32_t frame = LoadingIndicator().frame.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(LoadingIndicator().frame.load(), frame);
  LoadingIndicator().frame.store(0);
}

}  // namespace
