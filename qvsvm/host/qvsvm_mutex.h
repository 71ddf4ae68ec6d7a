#pragma once
// The core mutex: recursive, and able to let go of every level its owner holds for the length
// of a call out of the core (a reply to the host) and take them all back afterwards, so a host
// callback that waits on another thread taking the mutex cannot deadlock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CoreMutex {
 public:
  // Waiters are served in the order they came (a ticket each): the loop thread, which takes the
  // mutex again right after every frame, cannot keep a host thread waiting frame after frame.
  void lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(state_);
    if (owner_ == me) {
      ++depth_;
      return;
    }
    const uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    owner_ = me;
    depth_ = 1;
  }
  bool try_lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(state_);
    if (owner_ == me) {
      ++depth_;
      return true;
    }
    if (serving_ != next_ticket_) return false;  // held, or others wait before us
    ++next_ticket_;
    owner_ = me;
    depth_ = 1;
    return true;
  }
  void unlock() {
    std::lock_guard<std::mutex> guard(state_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    ++serving_;
    turn_.notify_all();
  }
  // Releases every level the calling thread holds; answers how many (0 when it holds none).
  int ReleaseAll() {
    const int held = HeldByCaller();
    for (int i = 0; i < held; ++i) unlock();
    return held;
  }
  void Reacquire(int levels) {
    for (int i = 0; i < levels; ++i) lock();
  }
  int HeldByCaller() const {
    std::lock_guard<std::mutex> guard(state_);
    return owner_ == std::this_thread::get_id() ? depth_ : 0;
  }

 private:
  mutable std::mutex state_;  // guards the fields below, held only for a moment
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0, serving_ = 0;
  std::thread::id owner_{};
  int depth_ = 0;
};

// Lets go of the core mutex for the life of the scope (a call out of the core).
class CoreMutexRelease {
 public:
  explicit CoreMutexRelease(CoreMutex& m) : mutex_(m), levels_(m.ReleaseAll()) {}
  ~CoreMutexRelease() { mutex_.Reacquire(levels_); }
  CoreMutexRelease(const CoreMutexRelease&) = delete;
  CoreMutexRelease& operator=(const CoreMutexRelease&) = delete;

 private:
  CoreMutex& mutex_;
  int levels_;
};
