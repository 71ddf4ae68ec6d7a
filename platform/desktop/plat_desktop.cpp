/*
 * Answers the program's platform calls on a Linux desktop: shared libraries, a millisecond clock,
 * folders and paths, removable media, console size, core count and text conversion to UTF-16.
 * Opening a library, testing a path and opening a file first turn backslashes into slashes, while
 * the media split expects a path already in native form. The library calls share one error text
 * per thread, which plat_library_error hands back. Text conversion decodes one character at a time
 * into a sink that either writes or merely counts.
 */
#include "plat_desktop.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

namespace {

// Holds the last failure on this thread. Success doesn't clear it, so it is meaningful only right
// after a library call that failed.
thread_local std::string t_library_error;

// dlerror hands out its message once and then forgets it, so the text is copied here at once.
void note_library_error(const char* fallback) {
  const char* e = dlerror();
  t_library_error = e ? e : fallback;
}

// Windows-1252 bytes 0x80-0x9F; the five bytes the code page leaves undefined map to the C1
// control of the same value, as the desktop converter does. 0xA0-0xFF equal Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

inline char16_t cp1252_unit(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
}

// Output sink that only counts when there is no room to write.
struct Units {
  // Null means counting only: cap is then ignored and n grows without limit.
  char16_t* dst;
  int cap;
  int n = 0;
  bool overflow = false;
  // A refused unit leaves n at cap, so later units are refused too.
  void put(char16_t u) {
    if (dst) {
      if (n >= cap) {
        overflow = true;
        return;
      }
      dst[n] = u;
    }
    ++n;
  }
};

// One UTF-8 sequence at s (n bytes left) to a code point; invalid input gives U+FFFD and
// consumes one byte.
uint32_t decode_utf8(const unsigned char* s, size_t n, size_t* used) {
  // Reads s[0] unchecked, so the caller must have at least one byte left.
  unsigned char b = s[0];
  *used = 1;
  if (b < 0x80) return b;
  int extra;
  uint32_t cp;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF, so
  // neither range is accepted.
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    cp = b & 0x07;
  } else {
    return 0xFFFD;
  }
  if (size_t(extra) >= n) return 0xFFFD;
  for (int i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0xFFFD;
    // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms and surrogates. *used is still 1 here, so E0 80 80 becomes three
  // U+FFFD, one for each byte.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *used = size_t(extra) + 1;
  return cp;
}

// The name inside the running program's folder when it is a bare name (no folder) and a file
// of that name is there; empty otherwise.
std::string program_folder_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return {};
  char exe[4096];
  // readlink writes no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, size_t(n));
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return {};
  std::string path = dir.substr(0, slash + 1) + name;
  return access(path.c_str(), F_OK) == 0 ? path : std::string();
}

}  // namespace

void* plat_library_open(const char* path) {
  if (!path || !*path) {
    t_library_error = "empty module name";
    return nullptr;
  }
  std::string native = plat_native_path(path);
  // Drops any message left by an earlier call, so that a later failure isn't reported with a stale
  // text.
  dlerror();
  void* h = nullptr;
  // The desktop's loader looks in the program's own folder before the system's paths.
  const std::string beside = program_folder_path(native);
  if (!beside.empty()) h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Also reached when the file beside the program exists but won't load; the error kept is then
  // the one from this second try.
  if (!h) h = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) note_library_error("cannot load library");
  return h;
}

void* plat_library_symbol(void* module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  dlerror();
  void* f = dlsym(module, symbol);
  // A symbol whose address is null counts as missing; dlerror may have no message then, and the
  // fallback text is used.
  if (!f) note_library_error("symbol not found");
  return f;
}

int plat_library_close(void* module) {
  if (!module) return 0;
  dlerror();
  if (dlclose(module) != 0) {
    note_library_error("cannot unload library");
    return 0;
  }
  return 1;
}

std::string plat_library_error() { return t_library_error; }

const char* plat_library_default_ext() { return ".so"; }

uint32_t plat_time_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The 32-bit result wraps after about 49.7 days. Compare times by unsigned subtraction, which
  // stays right across one wrap.
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

uint32_t plat_time_begin_period(uint32_t) { return 0; }  // the monotonic clock is always 1 ms or finer

void plat_debug_output(const char* text) {
  if (!text) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

std::string plat_local_appdata_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string dir;
  // A relative XDG_DATA_HOME is ignored, as the base directory convention asks.
  if (xdg && xdg[0] == '/') {
    dir = xdg;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : ".") + "/.local/share";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string plat_native_path(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

bool plat_path_exists(const char* path) {
  if (!path || !*path) return false;
  struct stat st {};
  return stat(plat_native_path(path).c_str(), &st) == 0;
}

FILE* plat_fopen(const char* path, const char* mode) {
  if (!path || !*path || !mode || !*mode) return nullptr;
  return std::fopen(plat_native_path(path).c_str(), mode);
}

namespace {

// Atomic because the source may be set on one thread while another splits a path; null selects the
// default root.
std::atomic<std::string (*)()> g_media_root_source{nullptr};

// The path's parts from the root, lexically: empty and "." parts dropped.
std::vector<std::string> path_parts(const std::string& path) {
  // A relative path is taken from the current folder. ".." parts are kept, since removing them
  // without looking at the disk could go wrong across symbolic links.
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[4096];
    whole = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + whole;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= whole.size()) {
    const size_t end = std::min(whole.find('/', at), whole.size());
    const std::string part = whole.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

}  // namespace

void plat_set_media_root_source(std::string (*source)()) { g_media_root_source.store(source); }

// With the default root, "/run/media/usb0/maps/a.bin" gives medium "/run/media/usb0/" and rest
// "maps/a.bin". The medium's own folder, with nothing after it, answers false. Both outputs stay
// untouched on false.
bool plat_split_media_path(const std::string& native_path, std::string* medium, std::string* rest) {
  std::string (*source)() = g_media_root_source.load();
  const std::vector<std::string> root = path_parts(source ? source() : "/run/media/");
  const std::vector<std::string> parts = path_parts(native_path);
  // The size test must come before std::equal, which would otherwise read past the end of a
  // shorter path.
  if (root.empty() || std::find(root.begin(), root.end(), "..") != root.end() ||
      parts.size() <= root.size() + 1 || !std::equal(root.begin(), root.end(), parts.begin()))
    return false;
  const std::string& name = parts[root.size()];
  if (name == "..") return false;  // beside the media, not on one
  std::string folder;
  for (const std::string& part : root) folder += "/" + part;
  *medium = folder + "/" + name + "/";
  rest->clear();
  for (size_t i = root.size() + 1; i < parts.size(); ++i) *rest += (rest->empty() ? "" : "/") + parts[i];
  // path_parts drops a closing slash, so it is put back to keep a folder path recognisable.
  if (native_path.back() == '/') *rest += '/';
  return true;
}

bool plat_console_size(uint16_t* rows, uint16_t* columns) {
  winsize ws{};
  // Fails when standard output is not a terminal, for example when redirected to a file; the
  // outputs are then left alone.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  if (rows) *rows = ws.ws_row;
  if (columns) *columns = ws.ws_col;
  return true;
}

uint32_t plat_cpu_cores() {
  // distinct (package, core) pairs of the online processors
  std::set<std::pair<long, long>> cores;
  DIR* d = opendir("/sys/devices/system/cpu");
  if (d) {
    while (dirent* e = readdir(d)) {
      const char* n = e->d_name;
      // Requires a digit after "cpu", which skips neighbours such as "cpufreq" and "cpuidle".
      if (std::strncmp(n, "cpu", 3) != 0 || n[3] < '0' || n[3] > '9') continue;
      std::string base = std::string("/sys/devices/system/cpu/") + n + "/topology/";
      std::ifstream pk(base + "physical_package_id"), co(base + "core_id");
      long p = -1, c = -1;
      // Hardware threads of one core give the same pair, so eight processors on four cores count
      // as 4.
      if (pk >> p && co >> c) cores.insert({p, c});
    }
    closedir(d);
  }
  if (!cores.empty()) return uint32_t(cores.size());
  // Without readable topology this counts logical processors, which can exceed the cores.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? uint32_t(n) : 0;
}

// Returns the units written, or the units needed when dst_units is 0. Length -1 includes the
// terminator in text and count; an explicit length adds none. 0 means empty input, bad arguments
// or too little room.
int plat_mbs_to_utf16(uint32_t code_page, const char* src, int length, char16_t* dst, int dst_units) {
  if (!src || length == 0 || length < -1 || dst_units < 0) return 0;
  if (code_page != PLAT_CP_ANSI && code_page != PLAT_CP_1252 && code_page != PLAT_CP_UTF8) return 0;
  size_t n = length == -1 ? std::strlen(src) + 1 : size_t(length);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  Units out{dst_units ? dst : nullptr, dst_units};
  if (code_page == PLAT_CP_UTF8) {
    size_t i = 0;
    while (i < n) {
      size_t used;
      uint32_t cp = decode_utf8(s + i, n - i, &used);
      i += used;
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 here, giving the pair 0xD83D, 0xDE00.
        cp -= 0x10000;
        out.put(char16_t(0xD800 + (cp >> 10)));
        out.put(char16_t(0xDC00 + (cp & 0x3FF)));
      } else {
        out.put(char16_t(cp));
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) out.put(cp1252_unit(s[i]));
  }
  // The units that did fit are already in dst, so its content must not be used after a 0.
  if (out.overflow) return 0;
  return out.n;
}
