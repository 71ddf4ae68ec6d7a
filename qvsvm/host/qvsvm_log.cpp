// The core's log sink: every diagnostic of the core goes to the debugger output, to the log
// window's ring and to "qvsvm_log.txt" in the application-data folder.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "host/qvsvm_boundary.h"
#include "host/qvsvm_log_ring.h"
#include "host/qvsvm_main.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "system/qvx_system.h"

namespace {

// Both separators count, so "host\a/b.cpp" gives "b.cpp". The result points into the given path
// and is valid only as long as that is.
const char* file_name_of(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// Reads in blocks of 64 KiB and tests the limit after each, so the result can overshoot
// kLogFileMaxLines; Append compares with >= for that reason.
int32_t count_newlines(FILE* f) {
  int32_t n = 0;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < got; ++i) n += buf[i] == '\n';
    if (n >= kLogFileMaxLines) break;  // enough to know the file is full
  }
  return n;
}

LogFileSink g_log_file;

std::mutex g_failure_mutex;
std::string g_last_failure;

// Levels other than '!' and 'X' leave the earlier failure in place.
void note_failure(char level, const char* message) {
  if (level != '!' && level != 'X') return;
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  g_last_failure = message;
}

}  // namespace

// Answers the number of characters copied, without the ending zero: a size of 10 takes at most 9.
int FormatLogLine(char* out, size_t size, uint32_t elapsed_ms, char level, const char* message,
                  const char* function, const char* source_path, int line) {
  if (!out || size == 0) return 0;
  char buf[kLogLineMax + 1];
  int n = snprintf(buf, sizeof buf, "%6d %c %-80s [%s %s:%d]\n", (int)elapsed_ms, level,
                   message ? message : "", function ? function : "", file_name_of(source_path), line);
  if (n < 0) n = 0;
  // snprintf answers the length the uncut line would have had, so n must be brought back to what
  // buf holds before it sizes the copy.
  if (n > kLogLineMax) {
    n = kLogLineMax;
    buf[n - 1] = '\n';  // a cut line stays one line of the file
  }
  size_t len = (size_t)n < size - 1 ? (size_t)n : size - 1;
  memcpy(out, buf, len);
  out[len] = 0;
  return (int)len;
}

void LogFileSink::Append(const std::string& path, const char* line, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A pending reset is carried out under the lock by the next line, before the count below can
  // read the old file.
  if (reset_pending_) {
    reset_pending_ = false;
    remove(path.c_str());
  }
  // Lines already in the file count toward the limit. The file is read for this once; later
  // appends keep the count themselves.
  if (!counted_) {
    if (FILE* f = fopen(path.c_str(), "rb")) {
      line_count_ = count_newlines(f);
      fclose(f);
    }
    counted_ = true;
  }
  if (line_count_ >= kLogFileMaxLines) return;
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) return;
  if (fwrite(line, 1, length, f) == length) {
    for (size_t i = 0; i < length; ++i) line_count_ += line[i] == '\n';
  }
  fclose(f);
}

// The ring and the debugger output come before the folder check, so they get the line even when
// there is no folder for the file.
void WriteLogLine(char level, const char* file, const char* function, int line, const char* format,
                  va_list args) {
  char message[kLogLineMax + 1];
  message[0] = 0;
  if (format) vsnprintf(message, sizeof message, format, args);
  note_failure(level, message);
  CoreLogRing().Append(level, message, function, file_name_of(file), line);
  char text[kLogLineMax + 1];
  int n = FormatLogLine(text, sizeof text, tick_now() - ProcessState().start_tick, level, message, function,
                        file, line);
  plat_debug_output(text);
  std::string dir = plat_appdata_dir();
  if (dir.empty()) return;
  g_log_file.Append(dir + "/qvsvm_log.txt", text, (size_t)n);
}

std::string LastLoggedFailure() {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  return g_last_failure;
}

void ResetLoggedFailure() {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  g_last_failure.clear();
}
