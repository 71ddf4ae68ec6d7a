/*
 * Collects the process's log lines in the innermost living LogCapture. The constructor puts itself
 * on top of a chain and installs a handler, which formats each line and hands it to the capture on
 * top; the destructor undoes both. Captures must therefore end in the reverse order of their
 * creation.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "system/qvx_system.h"

namespace qvx_test {

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogRecord> records;
};

namespace {
// Guards g_active and the chain of outer captures. Where both locks are needed, this one is taken
// before a State's mutex.
std::mutex g_stack_mutex;
LogCapture* g_active = nullptr;
}  // namespace

struct LogCaptureAccess {
  static void record(LogCapture* c, LogRecord r) {
    std::lock_guard<std::mutex> lock(c->state_->mutex);
    c->state_->records.push_back(std::move(r));
  }
};

namespace {
void capture_handler(char level, const char* file, const char* function, int line, const char* format,
                     va_list args) {
  std::string message;
  if (format) {
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, args);
    // n excludes the terminator: 511 characters still fit, while 512 need a second pass into 513
    // bytes, cut back to 512. A negative n leaves the message empty.
    if (n >= int(sizeof small)) {
      message.resize(size_t(n) + 1);
      std::vsnprintf(message.data(), message.size(), format, again);
      message.resize(size_t(n));
    } else if (n > 0) {
      message.assign(small, size_t(n));
    }
    va_end(again);
  }
  // Held until the record is stored, so the destructor cannot delete the capture's state in
  // between.
  std::lock_guard<std::mutex> lock(g_stack_mutex);
  if (!g_active) return;
  LogCaptureAccess::record(g_active,
                           LogRecord{level, file ? file : "", function ? function : "", line, message});
}
}  // namespace

LogCapture::LogCapture() : state_(new State) {
  std::lock_guard<std::mutex> lock(g_stack_mutex);
  outer_ = g_active;
  g_active = this;
  previous_handler_ = reinterpret_cast<void*>(change_log_handler(capture_handler));
}

LogCapture::~LogCapture() {
  {
    std::lock_guard<std::mutex> lock(g_stack_mutex);
    change_log_handler(reinterpret_cast<log_handler_t>(previous_handler_));
    g_active = outer_;
  }
  // The handler can no longer reach this capture, since g_active was changed under the lock.
  delete state_;
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->records;
}

size_t LogCapture::size() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->records.size();
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->records.clear();
}

bool LogCapture::contains(char level, const std::string& message) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& r : state_->records)
    if (r.level == level && r.message == message) return true;
  return false;
}

// An empty text matches any record of the level.
bool LogCapture::contains_text(char level, const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& r : state_->records)
    if (r.level == level && r.message.find(text) != std::string::npos) return true;
  return false;
}

std::string LogCapture::dump() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::string out;
  for (const auto& r : state_->records) {
    out += r.level;
    out += ' ';
    out += r.message;
    out += '\n';
  }
  return out;
}

}  // namespace qvx_test
