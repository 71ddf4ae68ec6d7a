#pragma once
// A console reader that another thread can cancel: one line at a time from a file descriptor
// (standard input), with the line semantics of a bounded fgets (the line keeps its newline;
// a longer line arrives in pieces; a last line without newline arrives at end of input).
#include <cstddef>

struct plat_console;

plat_console* plat_console_open(int fd);
// Reads one line of at most size - 1 bytes into buf, zero-terminated. Answers the byte count,
// 0 at end of input or on a read error, -1 once the reader has been cancelled.
int plat_console_read_line(plat_console* console, char* buf, size_t size);
// Wakes a blocked read and makes every later read answer -1; any thread, any time.
void plat_console_cancel(plat_console* console);
void plat_console_close(plat_console* console);
