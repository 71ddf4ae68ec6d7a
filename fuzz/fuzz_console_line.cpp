// Standard input of the calibration core from arbitrary bytes: the first byte chooses the mode
// (engineering or not), the rest goes through a pipe into the console reader in the loop's
// 10-byte lines and each line into the classifier. The lines must give back the input whole,
// each at most 9 bytes and ending in its only newline unless cut; the classifier's answers
// must lie in their ranges and match the mode they belong to.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/qvsvm_main.h"
#include "plat_svm_console.h"

namespace {

void check_action(const char* line, size_t n, bool interactive) {
  // an exact-size copy without terminator, so that a read past the line is seen
  char* copy = static_cast<char*>(malloc(n ? n : 1));
  memcpy(copy, line, n);
  ConsoleAction a = ClassifyConsoleLine(copy, n, interactive);
  free(copy);
  const bool quit = n >= 2 && (line[0] == 'q' || line[0] == 'Q') && line[1] == '\n';
  if (a.quit != quit) abort();
  switch (a.kind) {
    case ConsoleAction::kNone:
      break;
    case ConsoleAction::kLeaveEngineering:
    case ConsoleAction::kMouseWheel:
      if (!interactive) abort();
      break;
    case ConsoleAction::kMousePosition:
      if (!interactive || a.x < 0 || a.x > 4095 || a.y < 0 || a.y > 4095) abort();
      break;
    case ConsoleAction::kMouseButton:
      if (!interactive || a.button < 0 || a.button > 2) abort();
      break;
    case ConsoleAction::kInlineCalibration:
    case ConsoleAction::kUserCalibration:
    case ConsoleAction::kCaptureSave:
    case ConsoleAction::kEnterEngineering:
      if (interactive) abort();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;  // a pipe holds the whole input without blocking
  const bool interactive = data[0] & 1;
  int fds[2];
  if (pipe(fds) != 0) return 0;
  if (size > 1 && write(fds[1], data + 1, size - 1) != (ssize_t)(size - 1)) abort();
  close(fds[1]);
  plat_console* console = plat_console_open(fds[0]);
  std::string joined;
  char line[10];
  int n;
  while ((n = plat_console_read_line(console, line, sizeof line)) > 0) {
    const char* newline = static_cast<const char*>(memchr(line, '\n', (size_t)n));
    if (n > 9 || (newline && newline != line + n - 1)) abort();
    check_action(line, (size_t)n, interactive);
    joined.append(line, (size_t)n);
  }
  plat_console_close(console);
  close(fds[0]);
  if (n < 0 || joined != std::string(reinterpret_cast<const char*>(data + 1), size - 1)) abort();
  return 0;
}
