/*
 * Keeps timers in a map by id and runs their callables from one worker thread. Run alternates
 * CallDue, which calls what is due, with WaitForNext, which sleeps until the earliest deadline or
 * a signal. mutex_ guards the map and the next id, and CallDue releases it around each callable.
 */
#include "qvsvm_timer_service.h"

#include <algorithm>
#include <chrono>
#include <vector>

int64_t TimerNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TimerService::~TimerService() {
  // The worker must be gone before the lock below: joining it with mutex_ held could block both
  // threads for good.
  Stop();
  std::lock_guard<std::mutex> hold(mutex_);
  timers_.clear();
}

void TimerService::Start() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (running_.exchange(true)) return;
  worker_ = std::thread(TimerThread, this);
}

void TimerService::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    running_.store(false);
    wake_.notify_all();
  }
  // Joined with mutex_ released, since the worker needs it to leave its wait; a thread cannot join
  // itself.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

uint64_t TimerService::Add(int64_t interval_ms, std::function<void()> callable, bool repeat) {
  if (!callable) return 0;
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t id = next_id_++;
  // A zero or negative interval is due at once; 250 ms adds 250000000 ns.
  timers_[id] = TimerEntry{id, interval_ms, std::move(callable), repeat, now_() + interval_ms * 1000000};
  wake_.notify_all();
  return id;
}

void TimerService::Set(TimerEntry entry) {
  if (!entry.callable) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // Keeps later ids from Add clear of this one: after Set with id 7, Add answers 8 or more.
  if (entry.id >= next_id_) next_id_ = entry.id + 1;
  timers_[entry.id] = std::move(entry);
  wake_.notify_all();
}

bool TimerService::Remove(uint64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  return timers_.erase(id) > 0;
}

size_t TimerService::Count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return timers_.size();
}

void TimerService::CallDue(std::unique_lock<std::mutex>& lock) {
  const int64_t now = now_();
  std::vector<uint64_t> due;
  for (const auto& [id, entry] : timers_)
    if (entry.deadline <= now) due.push_back(id);
  for (const uint64_t id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // removed by an earlier call of this pass
    // A copy, since the callable may remove its own entry while it runs.
    const std::function<void()> call = it->second.callable;
    const int64_t interval = it->second.interval, deadline = it->second.deadline;
    lock.unlock();
    call();
    lock.lock();
    // the entry may have gone or been replaced while the mutex was free
    it = timers_.find(id);
    if (it == timers_.end() || it->second.deadline != deadline) continue;
    // A repeat counts from the start of the pass, not from the old deadline: 100 ms due at 1000
    // and run at 1030 is next due at 1130.
    if (!it->second.repeat)
      timers_.erase(it);
    else
      it->second.deadline = now + interval * 1000000;
  }
}

void TimerService::WaitForNext(std::unique_lock<std::mutex>& lock) {
  if (!running_.load()) return;  // Stop signals under the mutex: nothing is missed
  if (timers_.empty()) {
    wake_.wait(lock);
    return;
  }
  int64_t earliest = timers_.begin()->second.deadline;
  for (const auto& [id, entry] : timers_) earliest = std::min(earliest, entry.deadline);
  // measured on the service's clock, waited on the real one
  wake_.wait_for(lock, std::chrono::nanoseconds(std::max<int64_t>(earliest - now_(), 0)));
}

int TimerService::Run() {
  while (running_.load()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!timers_.empty()) CallDue(lock);
    // Any wake-up may end the wait, even a spurious one: the next turn reads the deadlines afresh.
    WaitForNext(lock);
  }
  return 0;
}

void TimerService::RunDue() {
  std::unique_lock<std::mutex> lock(mutex_);
  CallDue(lock);
}

void TimerService::SetClock(int64_t (*now)()) {
  std::lock_guard<std::mutex> hold(mutex_);
  now_ = now ? now : TimerNow;
}

int TimerThread(TimerService* service) { return service->Run(); }

TimerService& GetTimerService() {
  static TimerService service;
  return service;
}
