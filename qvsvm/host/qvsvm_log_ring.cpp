/*
 * Keeps the newest log lines in a vector that grows to its capacity and is then overwritten from
 * the oldest entry on. Appending, copying and clearing share one mutex, so rows are copied out
 * whole.
 */
#include "host/qvsvm_log_ring.h"

void LogRing::Append(char level, const char* message, const char* function, const char* file, int32_t line) {
  LogRingEntry entry;
  entry.level = level;
  entry.message = message ? message : "";
  entry.function = function ? function : "";
  entry.file = file ? file : "";
  entry.line = line;
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbered under the lock, so the numbers follow the order of the entries.
  entry.counter = ++counter_;
  if ((int32_t)entries_.size() < kCapacity) {
    entries_.push_back(std::move(entry));
  } else {
    // With 1024 entries held, the next line replaces index 0 and start_ becomes 1: row 0 is then
    // index 1 and row 1023 is index 0.
    entries_[start_] = std::move(entry);
    start_ = (start_ + 1) % kCapacity;
  }
  new_line_ = true;
}

int32_t LogRing::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (int32_t)entries_.size();
}

std::vector<LogRingEntry> LogRing::CopyRows(int32_t first, int32_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogRingEntry> rows;
  const int32_t held = (int32_t)entries_.size();
  for (int32_t i = first < 0 ? 0 : first; i < held && i < first + count; ++i)
    rows.push_back(entries_[LogRowIndex(start_, i, held < kCapacity ? held : kCapacity)]);
  return rows;
}

bool LogRing::TakeNewLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool arrived = new_line_;
  new_line_ = false;
  return arrived;
}

// start_ must return to 0 because the refilling vector is appended to from its front; counter_
// runs on.
void LogRing::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  start_ = 0;
  new_line_ = false;
}

LogRing& CoreLogRing() {
  static LogRing ring;
  return ring;
}
