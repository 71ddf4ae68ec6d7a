#pragma once
// The newest lines of the core's log, kept for the log window: every line the sink writes is
// appended, the oldest dropped once the ring is full. Any thread logs, so the ring takes lines
// under its lock and the window copies the rows it shows under the same lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct LogRingEntry {
  char level = ' ';
  int32_t counter = 0;  // the line's number since the process started
  std::string message;
  std::string function;  // the two source-location texts
  std::string file;
  int32_t line = 0;
};

// Row i of a ring that starts at `start`: the entry at (start + i) modulo the capacity.
inline int32_t LogRowIndex(int32_t start, int32_t row, int32_t capacity) {
  return capacity > 0 ? (int32_t)(((int64_t)start + row) % capacity) : 0;
}

class LogRing {
 public:
  static constexpr int32_t kCapacity = 1024;

  void Append(char level, const char* message, const char* function, const char* file, int32_t line);
  int32_t size() const;
  // Rows first to first + count - 1 (oldest first), as many as the ring holds.
  std::vector<LogRingEntry> CopyRows(int32_t first, int32_t count) const;
  // True once after a line arrived: the mark the window clears when it scrolls to it.
  bool TakeNewLine();
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRingEntry> entries_;  // grows to the capacity, then is written round
  int32_t start_ = 0;
  int32_t counter_ = 0;
  bool new_line_ = false;
};

// The core's ring, appended to by WriteLogLine.
LogRing& CoreLogRing();
