#pragma once
// Address texts split into scheme, user, password, host, port, path, query and fragment:
//   scheme://user:password@host:port/path?query#fragment
// plus the short forms host:port, :port, [ipv6]:port, scheme:path and local paths that start
// with '.', '/' or '~'.
#include <cstddef>
#include <cstdint>

#include "qvx_intf_api.h"

struct QVX_URI {
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* fragment;  // starts with its '#'
  uint8_t reserved;
  uint8_t bracketed;  // 1 when the host was written in square brackets (IPv6)
  char* buffer;       // owned copy the fields point into; the caller frees it with free()
};

// Fills *out (which the caller has cleared) from text[0, length). Fields that would be empty
// are null. A local path points into the caller's text (up to its zero byte) and leaves buffer
// null. Parsing stops at a zero byte, LF or CR, or after length bytes.
QVX_INTF_API void QVX_URI_Parse(QVX_URI* out, const char* text, size_t length);
// Moves *cursor past blanks (space, TAB, LF); when only blanks remain before end it stays.
QVX_INTF_API void skip_uri_blanks(const char** cursor, const char* end);
