#include "system/qvx_system.h"

namespace {

void discard_line(char, const char*, const char*, int, const char*, va_list) {}

// One handler for the whole process; set before other threads log (unguarded by design).
log_handler_t g_handler = discard_line;

}  // namespace

void log_line(char level, const char* file, const char* function, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_handler(level, file, function, line, format, args);
  va_end(args);
}

log_handler_t change_log_handler(log_handler_t handler) {
  log_handler_t previous = g_handler;
  if (handler) g_handler = handler;
  return previous;
}
