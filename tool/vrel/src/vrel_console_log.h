#pragma once
// The tool's console log handler: one coloured row per line of text with the seconds since
// start, the message in a text column and the function and file:line in columns sized from the
// console's width (measured at most once a second; 80 columns without a console).
#include <cstdarg>
#include <cstdint>

struct vrel_log_columns {
  int32_t file;      // G
  int32_t function;  // F
  int32_t text;      // T
};

// The columns of a console W columns wide: G = trunc(W x 0.12f) and F = trunc(W x 0.149999991f),
// each at most 63, and T = W - F - G - 20, at most 4105 and at least 3.
vrel_log_columns vrel_log_columns_for(int width);

void console_log_handler(char level, const char* file, const char* function, int line, const char* format,
                         va_list args);
// Forgets the measured width, so that the next line measures the console again.
void console_log_reset();
