#pragma once
// Desktop services on Linux that the framework would take from the Windows desktop system:
// shared libraries, the millisecond timer, debugger output, the local application-data
// folder, native file names, the console size, the core count and code-page conversion.
// Paths are UTF-8; a '\' in a path is taken as a directory separator at this boundary.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// --- shared libraries ---
// Null on failure; plat_library_error() then answers the loader's text for it. A bare name (no
// folder) is looked for in the running program's folder first, as the desktop's loader does.
void* plat_library_open(const char* path);
void* plat_library_symbol(void* module, const char* symbol);
int plat_library_close(void* module);    // non-zero on success
std::string plat_library_error();        // text of this thread's last failure of the above
const char* plat_library_default_ext();  // ".so"

// --- time ---
uint32_t plat_time_ms();                                 // monotonic milliseconds, wrapping modulo 2^32
uint32_t plat_time_begin_period(uint32_t milliseconds);  // 0 on success (timer resolution request)

// --- debugger output ---
void plat_debug_output(const char* text);  // to stderr

// --- folders and file names ---
std::string plat_local_appdata_dir();            // $XDG_DATA_HOME, else ~/.local/share; no trailing '/'
std::string plat_native_path(const char* path);  // '\' becomes '/'
bool plat_path_exists(const char* path);         // file or directory
FILE* plat_fopen(const char* path, const char* mode);

// --- removable media ---
// Each medium is mounted in a folder of its own under the media root ("/run/media/" unless
// the device layer names another through the source function, asked at every call). For a
// native path on a medium: true, its medium's folder ("<root><name>/") and the rest of the
// path below it, both taken lexically (a relative path from the working directory; empty
// and "." parts dropped, ".." kept for the caller to refuse). False for any other path.
void plat_set_media_root_source(std::string (*source)());
bool plat_split_media_path(const std::string& native_path, std::string* medium, std::string* rest);

// --- console and processor ---
bool plat_console_size(uint16_t* rows, uint16_t* columns);  // false without a terminal
uint32_t plat_cpu_cores();                                  // physical cores; 0 when unknown

// --- code pages ---
// Multi-byte text of a code page to UTF-16, with the contract of the desktop converter:
// length -1 converts through the terminating zero (which then counts); dst_units 0 asks for the
// number of units needed; answers the units written (or needed), 0 on failure or an unknown
// code page. Code pages: 0 (ANSI) and 1252 are Windows-1252, 65001 is UTF-8.
int plat_mbs_to_utf16(uint32_t code_page, const char* src, int length, char16_t* dst, int dst_units);
constexpr uint32_t PLAT_CP_ANSI = 0;
constexpr uint32_t PLAT_CP_1252 = 1252;
constexpr uint32_t PLAT_CP_UTF8 = 65001;
