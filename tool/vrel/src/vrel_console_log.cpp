/*
 * Prints log messages to stdout as table rows that fit the console. The handler formats a message
 * once into a fixed buffer, picks the row formats by level, and refreshes the shared column widths
 * before reading them. It then wraps the text, printing time, function and place with the first
 * piece only.
 */
#include "vrel_console_log.h"

#include <cstdio>
#include <cstring>

#include "system/qvx_system.h"
#include "text_width.h"

namespace {

constexpr int kTextBuffer = 4096;
constexpr int kNameBuffer = 64;
constexpr int kMinText = 3;  // a console too narrow for the columns keeps a short text field

struct ConsoleState {
  int16_t width = 0;
  vrel_log_columns columns{0, 0, 0};
  uint32_t last_check = uint32_t(-1000);  // the first line measures the console
};
ConsoleState g_console;

struct RowFormats {
  const char* first;
  const char* continuation;
};

// All the first-row formats take the same arguments in the same order, as do all the continuation
// formats, because the handler has one printf call for each kind.
RowFormats formats_of(char level) {
  switch (level) {
    case 'X':
      return {"\33[31m%c\33[0m %5d.%03d \33[31m%s\33[0m%*s\33[31m%-*s\33[0m|\33[31m%*s:%-5d\33[0m\n",
              "%12s\33[31m%s\33[0m%*s%*s\n"};
    case '!':
      return {"\33[33m%c\33[0m %5d.%03d \33[33m%s\33[0m%*s\33[33m%-*s\33[0m|\33[33m%*s:%-5d\33[0m\n",
              "%12s\33[33m%s\33[0m%*s%*s\n"};
    case 'i':
      return {"\33[36m%c\33[0m %5d.%03d \33[36m%s\33[0m%*s%-*s|%*s:%-5d\n", "%12s\33[36m%s\33[0m%*s%*s\n"};
    default:
      return {"%c %5d.%03d %s%*s%-*s|%*s:%-5d\n", "%12s%s%*s%*s\n"};
  }
}

void measure_console(uint32_t now) {
  // The unsigned difference survives a wrap of the tick counter; from the initial -1000, a call at
  // tick 0 gives 1000 and so measures.
  if (now - g_console.last_check < 1000) return;
  g_console.last_check = now;
  const int width = int(get_console_size() & 0xFFFF);
  if (width == g_console.width) return;
  g_console.width = int16_t(width);
  g_console.columns = vrel_log_columns_for(width);
}

}  // namespace

vrel_log_columns vrel_log_columns_for(int width) {
  vrel_log_columns c;
  c.file = int(float(width) * 0.12f);
  if (c.file > 63) c.file = 63;
  c.function = int(float(width) * 0.149999991f);
  if (c.function > 63) c.function = 63;
  // The 20 is the 12 characters of level and time, two bars, the colon and five for the line
  // number. Width 80 gives file 9, function 11 and text 40.
  c.text = width - c.function - c.file - 20;
  if (c.text > 4105) c.text = 4105;
  if (c.text < kMinText) c.text = kMinText;
  return c;
}

void console_log_reset() { g_console = ConsoleState{}; }

void console_log_handler(char level, const char* file, const char* function, int line, const char* format,
                         va_list args) {
  const uint32_t now = tick_now();
  const RowFormats f = formats_of(level);
  measure_console(now);
  const vrel_log_columns c = g_console.columns;
  char text[kTextBuffer];
  // Longer messages are cut to 4095 characters; an empty one prints no row.
  if (!format || vsnprintf(text, sizeof text, format, args) < 1) return;

  char file_buffer[kNameBuffer], function_buffer[kNameBuffer];
  const char* path = file ? file : "";
  const char* file_name =
      ellipse(extract_file_name_raw(path, strlen(path)), file_buffer, sizeof file_buffer, c.file, "..");
  const char* function_name =
      ellipse(function ? function : "", function_buffer, sizeof function_buffer, c.function, "..");
  word_wrap_state st;
  char* rest = text;
  for (bool first = true; rest && *rest; first = false) {
    word_wrap(&st, rest, c.text, nullptr);
    const int pad = c.text - int(st.width) + 1;
    if (first)
      printf(f.first, level, int(now / 1000), int(now % 1000), st.line, pad, "|", c.function, function_name,
             c.file, file_name, line);
    else
      printf(f.continuation, " ", st.line, pad, "|", c.function + 1, "|");
    // Puts the saved character back before the next pass starts reading at that position.
    if (st.next) *st.next = st.saved;
    rest = st.next;
  }
  fflush(stdout);
}
