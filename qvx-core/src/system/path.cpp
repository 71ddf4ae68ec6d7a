/*
 * Splits and joins file names held as ustr strings or raw bytes. Searches run from the end, so the
 * last delimiter or dot decides. The functions with ustr parameters take ownership of them and may
 * hand one back as the result, while the raw ones only read their input.
 */
#include <cstring>

#include "plat_desktop.h"
#include "system/qvx_system.h"

namespace {

inline bool is_delimiter(char c) { return c == '/' || c == '\\'; }

inline uint64_t raw_length(const char* text, uint64_t length) {
  if (!text) return 0;
  return length == USTR_ZTERM ? std::strlen(text) : length;
}

int64_t last_dot(const char* text, uint64_t length) {
  for (uint64_t i = length; i-- > 0;)
    if (text[i] == '.') return int64_t(i);
  return -1;
}

// A name that stands on its own: relative to the current folder (".") or rooted ("/", "\",
// "X:").
inline bool name_is_anchored(const char* name, uint64_t length) {
  // Reads name[0] unchecked, so callers rule out an empty name first.
  return name[0] == '.' || is_delimiter(name[0]) || (length >= 2 && name[1] == ':');
}

}  // namespace

int64_t find_last_path_delimiter_raw(const char* text, uint64_t length) {
  uint64_t n = raw_length(text, length);
  for (uint64_t i = n; i-- > 0;)
    if (is_delimiter(text[i])) return int64_t(i);
  return -1;
}

// Keeps the delimiter: "a/b.txt" has it at index 1, so the length becomes 2 and "a/" is left.
ustr extract_file_path(ustr path) {
  int64_t i = find_last_path_delimiter_raw(path, svec_length(path));
  if (i < 0) {
    svec_free(&path);
    return nullptr;
  }
  return svec_set_length(&path, uint64_t(i) + 1, 1);
}

ustr extract_file_path_raw(const char* text, uint64_t length) {
  int64_t i = find_last_path_delimiter_raw(text, length);
  if (i < 0) return nullptr;
  return ustr_from_strn(text, uint64_t(i) + 1);
}

ustr extract_file_name(ustr path) {
  uint64_t n = svec_length(path);
  int64_t i = find_last_path_delimiter_raw(path, n);
  // Without a delimiter the whole path is the name, and the same string goes back unfreed.
  if (i < 0) return path;
  ustr name = static_cast<ustr>(svec_from_array(path + i + 1, n - uint64_t(i) - 1, 1));
  svec_free(&path);
  return name;
}

// The result points into text, so it is valid no longer than the caller's buffer.
const char* extract_file_name_raw(const char* text, uint64_t length) {
  int64_t i = find_last_path_delimiter_raw(text, length);
  return i < 0 ? text : text + i + 1;
}

// The dot is part of the result: "a.txt" has it at index 1 and yields the 4 bytes ".txt".
ustr extract_file_ext(ustr path) {
  uint64_t n = svec_length(path);
  int64_t i = last_dot(path, n);
  ustr ext = i < 0 ? nullptr : static_cast<ustr>(svec_from_array(path + i, n - uint64_t(i), 1));
  svec_free(&path);
  return ext;
}

// Cuts from the dot on, so ext has to bring its own: "a.dll" with ".so" becomes "a.so". A name
// without a dot just gets ext appended.
ustr change_file_ext(ustr name, ustr ext) {
  int64_t i = last_dot(name, svec_length(name));
  if (i >= 0) svec_set_length(&name, uint64_t(i), 1);
  return ustr_append(&name, ext);
}

ustr adjust_file_name(ustr dir, ustr name) {
  uint64_t nn = svec_length(name);
  if (nn == 0) {
    svec_free(&dir);
    return name;
  }
  if (!dir) return name;
  uint64_t dn = svec_length(dir);
  // An anchored name wins over dir, which is then freed because the result no longer needs it.
  if (dn == 0 || name_is_anchored(name, nn)) {
    svec_free(&dir);
    return name;
  }
  if (!is_delimiter(dir[dn - 1])) svec_cat(&dir, 1, 1, "\\");
  svec_cat(&dir, nn, 1, name);
  svec_free(&name);
  return dir;
}

ustr adjust_file_name_u8(const char* dir, uint64_t dir_length, const char* name, uint64_t name_length) {
  if (!name || name_length == 0) return nullptr;
  uint64_t nn = raw_length(name, name_length);
  uint64_t dn = raw_length(dir, dir_length);
  if (nn == 0) return nullptr;
  if (dn == 0 || name_is_anchored(name, nn)) return ustr_from_strn(name, nn);
  if (is_delimiter(dir[dn - 1])) return ustr_from_strncat(dir, dn, name, nn);
  // Room for both parts and one delimiter: "data" and "a.txt" take 4 + 1 + 5 = 10 bytes, with '/'
  // at index 4 and the name from index 5.
  ustr s = static_cast<ustr>(svec_alloc(dn + 1 + nn, 1));
  if (!s) return nullptr;
  std::memcpy(s, dir, dn);
  s[dn] = '/';
  std::memcpy(s + dn + 1, name, nn);
  return s;
}

bool file_exists(const char* path) { return plat_path_exists(path); }

FILE* qvx_fopen(const char* path, const char* mode) { return plat_fopen(path, mode); }
