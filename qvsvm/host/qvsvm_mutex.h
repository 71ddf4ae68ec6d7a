#pragma once
// The core mutex: recursive, and able to let go of every level its owner holds for the length
// of a call out of the core (a reply to the host) and take them all back afterwards, so a host
// callback that waits on another thread taking the mutex cannot deadlock.
#include <atomic>
#include <mutex>
#include <thread>

class CoreMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
    return true;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Releases every level the calling thread holds; answers how many (0 when it holds none).
  int ReleaseAll() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
    int held = depth_;
    for (int i = 0; i < held; ++i) unlock();
    return held;
  }
  void Reacquire(int levels) {
    for (int i = 0; i < levels; ++i) lock();
  }
  int HeldByCaller() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() ? depth_ : 0;
  }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched only by the owner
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
