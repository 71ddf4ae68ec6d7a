#pragma once
// The framework's face towards the operating system: the one diagnostic channel (log_line and
// the replaceable handler), loading shared libraries by name, the millisecond clock, file-name
// helpers over UTF-8 ustr strings, console size, core count and the library version.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "qvx_api.h"
#include "ustr.h"

// --- logging ---
// Levels: 'X' error, '!' warning, 'i' information, '*' notice, ' ' plain note.
typedef void (*log_handler_t)(char level, const char* file, const char* function, int line,
                              const char* format, va_list args);

// Hands everything to the installed handler; until a program installs one, lines are discarded.
QVX_CORE_API void log_line(char level, const char* file, const char* function, int line, const char* format,
                           ...) __attribute__((format(printf, 5, 6)));
// Installs a handler and answers the previous one; null only queries.
QVX_CORE_API log_handler_t change_log_handler(log_handler_t handler);

#define QVX_LOG(level, format, ...) \
  log_line((level), __FILE__, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// --- module loading ---
// Null on failure; *error (when given) is then replaced by the system's text for the failure.
QVX_CORE_API void* load_library(const char* path, ustr* error);
QVX_CORE_API void* get_library_func(void* module, const char* symbol);
QVX_CORE_API int close_library(void* module);  // non-zero on success
// Loads the library (retrying with the platform's default extension) and looks up the entry
// (retrying with a leading '_'); stores the handle only on success. Failures are logged.
QVX_CORE_API void* open_module(void** module, const char* name, const char* entry);

// --- timing: u32 milliseconds, differences wrap modulo 2^32 ---
QVX_CORE_API uint32_t tick_set_start();
QVX_CORE_API uint32_t tick_get_start();
QVX_CORE_API uint32_t tick_now();
QVX_CORE_API uint32_t tick_diff(uint32_t earlier);
QVX_CORE_API uint32_t tick_update(uint32_t* tick);
QVX_CORE_API uint32_t tick_set_resolution(uint32_t microseconds);

// --- file names (a delimiter is '/' or '\'); ustr arguments are consumed ---
QVX_CORE_API int64_t find_last_path_delimiter_raw(const char* text, uint64_t length);
QVX_CORE_API ustr extract_file_path(ustr path);
QVX_CORE_API ustr extract_file_path_raw(const char* text, uint64_t length);
QVX_CORE_API ustr extract_file_name(ustr path);
QVX_CORE_API const char* extract_file_name_raw(const char* text, uint64_t length);
QVX_CORE_API ustr extract_file_ext(ustr path);
QVX_CORE_API ustr change_file_ext(ustr name, ustr ext);
QVX_CORE_API ustr adjust_file_name(ustr dir, ustr name);
QVX_CORE_API ustr adjust_file_name_u8(const char* dir, uint64_t dir_length, const char* name,
                                      uint64_t name_length);
QVX_CORE_API bool file_exists(const char* path);
QVX_CORE_API FILE* qvx_fopen(const char* path, const char* mode);

// --- console, processor, version, memory report ---
QVX_CORE_API uint32_t get_console_size();  // rows << 16 | columns; 20 x 80 without a console
QVX_CORE_API uint32_t get_num_of_cpu_cores();
QVX_CORE_API uint32_t qvx_core_version();
QVX_CORE_API uint64_t check_memory_usage(bool quiet);
