#pragma once
// The factory tests' clock and waits: a real-time clock of the test's own that moves by a fixed
// step at every read (0: stands still) or cannot be read, and a wait for an item's poller to
// decide it or for a record to change, with a hang guard of a minute (not a timing: a decided item ends it at
// once).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "plat_rtc.h"
#include "qvsvm_factory_mode.h"

namespace qvsvm_test {

struct SteppingRtc {
  static std::atomic<int64_t>& Now() {
    static std::atomic<int64_t> now{1700000000000};
    return now;
  }
  static std::atomic<int64_t>& Step() {
    static std::atomic<int64_t> step{0};
    return step;
  }
  static std::atomic<bool>& Readable() {
    static std::atomic<bool> readable{true};
    return readable;
  }
  static std::atomic<int>& Reads() {
    static std::atomic<int> reads{0};
    return reads;
  }
  // Reads after this many are unreadable (-1: none is).
  static std::atomic<int>& ReadableReads() {
    static std::atomic<int> n{-1};
    return n;
  }
  static bool Read(int64_t* ms) {
    const int read = ++Reads();
    if (!Readable().load()) return false;
    if (ReadableReads().load() >= 0 && read > ReadableReads().load()) return false;
    *ms = Now().fetch_add(Step().load()) + Step().load();
    return true;
  }
  // The clock from now on: moving by step_ms a read, readable or not.
  static void Install(int64_t step_ms, bool readable = true, int readable_reads = -1) {
    Step() = step_ms;
    Readable() = readable;
    ReadableReads() = readable_reads;
    Reads() = 0;
    plat_rtc_set_source(Read);
  }
};

// Waits until the condition holds; false when the hang guard let go first.
template <typename Condition>
bool WaitFor(Condition condition) {
  using namespace std::chrono_literals;
  const auto guard = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waits until the item is decided (state not 0).
inline bool WaitForItemState(FactoryModeQ31r& mode, int32_t id) {
  return WaitFor([&] { return mode.item(id)->state.load() != kFactoryNotRun; });
}

}  // namespace qvsvm_test
