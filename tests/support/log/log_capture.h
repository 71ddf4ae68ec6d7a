#pragma once
// Test helper: while a LogCapture lives, every log_line of the process is recorded instead of
// being discarded. Captures nest; the innermost one records, and each restores the handler it
// replaced when it goes away.
#include <string>
#include <vector>

namespace qvx_test {

struct LogRecord {
  char level;
  std::string file;
  std::string function;
  int line;
  std::string message;  // formatted
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;  // a copy: lines may arrive from other threads
  size_t size() const;
  void clear();
  // true when some record has this level and exactly this message
  bool contains(char level, const std::string& message) const;
  // true when some record has this level and a message containing the text
  bool contains_text(char level, const std::string& text) const;
  // all messages, one per line, prefixed by the level character (for failure output)
  std::string dump() const;

 private:
  friend struct LogCaptureAccess;
  void* previous_handler_;
  LogCapture* outer_;
  struct State;
  State* state_;
};

}  // namespace qvx_test
