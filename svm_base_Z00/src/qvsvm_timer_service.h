#pragma once
// The process-wide timer service: one worker thread calls registered callables when their
// deadlines (steady clock) pass, once or periodically. The view modes start the worker; in
// this build nothing registers a timer, so it waits until the process ends.
//
// The callables run with the service's mutex released: a callable may register or remove
// timers, and another thread may do so while it runs. The worker collects the ids due in a
// pass first and looks each entry up again before and after its call, so a changed map never
// breaks the walk and a removed entry is never used again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

int64_t TimerNow();

struct TimerEntry {
  uint64_t id = 0;
  int64_t interval = 0;  // ms
  std::function<void()> callable;
  bool repeat = false;   // false: removed after its first call
  int64_t deadline = 0;  // ns of the steady clock
};

class TimerService {
 public:
  TimerService() = default;
  // Stops and joins the worker, then drops every entry.
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Starts the worker unless it runs.
  void Start();
  // Stops the worker (woken when idle) and joins it; the entries stay. Not from a callable.
  void Stop();
  bool Running() const { return running_.load(); }

  // Registers a timer due interval ms from now (an empty callable is refused: 0); answers its
  // id. Wakes the worker.
  uint64_t Add(int64_t interval_ms, std::function<void()> callable, bool repeat);
  // Inserts or replaces the entry under its id; wakes the worker.
  void Set(TimerEntry entry);
  // False when no entry had the id.
  bool Remove(uint64_t id);
  size_t Count();

  // The worker's body: answers 0 once the running flag is cleared.
  int Run();
  // One pass over the entries due on the service's clock, without the worker (tests).
  void RunDue();
  // The steady clock the deadlines count (ns); null puts TimerNow back. Not while timers wait.
  void SetClock(int64_t (*now)());
  int64_t Now() const { return now_(); }

 private:
  // One pass over the due entries: their ids, then each called unlocked. Holds `lock`.
  void CallDue(std::unique_lock<std::mutex>& lock);
  // Waits until the earliest deadline passes, or for a signal while the map is empty.
  void WaitForNext(std::unique_lock<std::mutex>& lock);

  std::unordered_map<uint64_t, TimerEntry> timers_;
  uint64_t next_id_ = 1;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  int64_t (*now_)() = TimerNow;
};

// The instance, made on the first call; destroyed at process exit.
TimerService& GetTimerService();
int TimerThread(TimerService* service);

// The steady clock in nanoseconds, as the deadlines count it.
int64_t TimerNow();
