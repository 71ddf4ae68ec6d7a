// The address-text parser: one pass over a copy of the text, cutting fields out of the copy by
// writing zero bytes over their separators.
#include "comm/qvx_uri.h"

#include <cstdlib>
#include <cstring>

namespace {

// Character classes, one byte per code.
enum : uint8_t {
  kOther = 1,
  kSpace = 2,
  kDigit = 4,
  kLetter = 8,
  kDot = 16,
  kMark = 32,   // '-', '_', '~'
  kBreak = 64,  // TAB, LF
  kBlank = kSpace | kBreak,
};

struct char_classes {
  uint8_t of[256];
  constexpr char_classes() : of() {
    for (int c = 0; c < 256; ++c) of[c] = kOther;
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 32] = kLetter;
    of[uint8_t(' ')] = kSpace;
    of[uint8_t('\t')] = of[uint8_t('\n')] = kBreak;
    of[uint8_t('\r')] = 0;
    of[uint8_t('.')] = kDot;
    of[uint8_t('-')] = of[uint8_t('_')] = of[uint8_t('~')] = kMark;
  }
};
constexpr char_classes kClasses;

bool is_blank(char c) { return kClasses.of[uint8_t(c)] & kBlank; }

enum class uri_state { scheme, authority, host, bracket, port, path, query, fragment };

// The copy being cut: `field` is where the current text began, `w` where the next byte goes.
// Every character writes at most one byte, so the copy needs its length plus the '/' and '#'
// put back and the zero byte after the last field.
struct uri_cutter {
  QVX_URI* out;
  char* field;
  char* w;
  char* limit;
  int dots;  // '.' in the current text

  // Ends the current text with a zero byte; answers it, or null when it is empty.
  const char* cut() {
    char* text = field;
    const bool empty = w == field;
    if (w < limit) *w++ = 0;
    field = w;
    dots = 0;
    return empty ? nullptr : text;
  }
  void restart() {
    field = w;
    dots = 0;
  }
  void put(char c) {
    if (w < limit) *w++ = c;
  }
};

bool is_end(char c) { return c == 0 || c == '\n' || c == '\r'; }

// The text before a ':' in the starting state: a scheme, a host, or nothing before a port.
uri_state after_scheme_colon(uri_cutter& u, const char* next, const char* end, const char** p) {
  const bool has_dot = u.dots > 0;
  const char* text = u.field;
  const bool localhost = uint64_t(u.w - u.field) >= 9 && std::memcmp(text, "localhost", 9) == 0;
  const char* scheme = u.cut();
  if (end - next >= 2 && next[0] == '/' && next[1] == '/') {
    u.out->scheme = scheme;
    *p += 2;
    return uri_state::authority;
  }
  if (!scheme) return uri_state::port;
  if (!has_dot && !localhost) {
    u.out->scheme = scheme;
    return uri_state::path;
  }
  u.out->host = scheme;
  return uri_state::port;
}

// A '/' or '\' after the host or port starts the path; a '/' stays its first character unless a
// '.' follows.
void start_path(uri_cutter& u, char c, const char* next, const char* end) {
  if (c == '/' && !(next < end && *next == '.')) u.put('/');
}

void end_field(uri_cutter& u, uri_state state) {
  const char* text = u.cut();
  switch (state) {
    case uri_state::port:
      u.out->port = text;
      break;
    case uri_state::path:
      u.out->path = text;
      break;
    case uri_state::query:
      u.out->query = text;
      break;
    case uri_state::fragment:
      u.out->fragment = text;
      break;
    default:
      u.out->host = text;
      break;
  }
}

// One character of the walk; answers the next state.
uri_state step(uri_cutter& u, uri_state state, char c, const char** p, const char* end) {
  const char* next = *p;
  const bool in_host =
      state == uri_state::scheme || state == uri_state::authority || state == uri_state::host;
  switch (c) {
    case ':':
      if (state == uri_state::scheme) return after_scheme_colon(u, next, end, p);
      if (state == uri_state::authority || state == uri_state::host) {
        u.out->host = u.cut();
        return uri_state::port;
      }
      if (state == uri_state::port) {
        u.restart();
        return state;
      }
      break;
    case '@':
      if (state == uri_state::authority) {
        u.out->user = u.cut();
        return uri_state::host;
      }
      if (state == uri_state::port) {
        u.out->user = u.out->host;
        u.out->password = u.cut();
        u.out->host = nullptr;
        return uri_state::host;
      }
      break;
    case '[':
      if (in_host) {
        u.restart();
        u.out->bracketed = 1;
        return uri_state::bracket;
      }
      break;
    case ']':
      if (state == uri_state::bracket) {
        u.out->host = u.cut();
        return uri_state::port;
      }
      break;
    case '/':
    case '\\':
      if (in_host || state == uri_state::port) {
        end_field(u, state);
        start_path(u, c, next, end);
        return uri_state::path;
      }
      break;
    case '?':
      if (state == uri_state::path) {
        u.out->path = u.cut();
        return uri_state::query;
      }
      break;
    case '#':
      if (state == uri_state::query) {
        u.out->query = u.cut();
        u.put('#');
        return uri_state::fragment;
      }
      break;
    case '.':
      ++u.dots;
      break;
  }
  u.put(c);
  return state;
}

}  // namespace

void skip_uri_blanks(const char** cursor, const char* end) {
  if (!cursor || !*cursor) return;
  const char* p = *cursor;
  while (p < end && is_blank(*p)) ++p;
  if (p < end) *cursor = p;
}

void QVX_URI_Parse(QVX_URI* out, const char* text, size_t length) {
  if (!out || !text) return;
  const char* end = text + length;
  const char* p = text;
  skip_uri_blanks(&p, end);
  if (p < end && (*p == '.' || *p == '/' || *p == '~')) {
    out->path = p;
    return;
  }
  const size_t size = size_t(end - p) + 3;  // a '/' and a '#' put back, and the last zero byte
  out->buffer = static_cast<char*>(std::malloc(size));
  if (!out->buffer) return;
  uri_cutter u{out, out->buffer, out->buffer, out->buffer + size, 0};
  uri_state state = uri_state::scheme;
  for (;;) {
    // the byte at `end` is never read: the given length ends the text like its zero byte
    const char c = p < end ? *p : 0;
    ++p;
    if (is_end(c)) {
      end_field(u, state);
      return;
    }
    state = step(u, state, c, &p, end);
  }
}
