// Display widths from the range tables in text_width_tables.inc (generated from the Unicode
// Character Database by scripts/gen-width-tables.py), and the UTF-8 walk that measures and
// cuts text.
#include "text_width.h"

#include <cstring>

namespace {

#include "text_width_tables.inc"

template <class Range, size_t N>
constexpr int32_t last_of(const Range (&)[N]) {
  return int32_t(N) - 1;
}

template <class Range>
int32_t bisearch(const Range* table, int32_t last, uint32_t value) {
  if (!table || last < 0 || value < table[0].first || value > table[last].last) return -1;
  int32_t lo = 0, hi = last;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (value > table[mid].last)
      lo = mid + 1;
    else if (value < table[mid].first)
      hi = mid - 1;
    else
      return mid;
  }
  return -1;
}

constexpr uint64_t kToZeroByte = ~0ull;

// One character of UTF-8 text; length 0 means undecodable (a stray or invalid byte, a control
// character, or a sequence cut by the zero byte or by the bytes available).
struct u8_char {
  uint32_t length;
  int32_t width;
};

u8_char u8_step(const char* p, uint64_t available) {
  const uint8_t lead = uint8_t(*p);
  if (lead >= 0x20 && lead <= 0x7E) return {1, 1};
  uint32_t length, cp;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07;
  } else {
    return {0, -1};
  }
  if (available < length) return {0, -1};
  for (uint32_t i = 1; i < length; ++i) {
    if (p[i] == 0) return {0, -1};
    cp = cp << 6 | (uint8_t(p[i]) & 0x3F);  // top bits of the trail bytes are not checked
  }
  const int64_t width = qvx_wcwidth(cp);
  if (width < 0) return {0, -1};
  return {length, int32_t(width)};
}

// How the walk over one line stopped.
enum class line_end { text_end, line_break, width, control };

struct line_walk {
  line_end how;
  char* end;          // the byte where the line stops
  char* next;         // the next line's first byte (line break or width)
  int64_t width;      // columns before end
  char* cut;          // with a mark: where the text first exceeded width - mark
  int64_t cut_width;  // columns before cut
};

// Line break at p, or 0: CR LF, LF CR and LF are breaks; a lone CR is not.
int line_break_length(const char* p) {
  if (p[0] == '\n') return p[1] == '\r' ? 2 : 1;
  if (p[0] == '\r' && p[1] == '\n') return 2;
  return 0;
}

line_walk walk_line(char* text, int64_t limit, int64_t full_width, bool marked) {
  line_walk w{line_end::text_end, text, nullptr, 0, nullptr, 0};
  char* p = text;
  for (;;) {
    w.end = p;
    if (*p == 0) return w;
    if (const int n = line_break_length(p)) {
      w.how = line_end::line_break, w.next = p + n;
      return w;
    }
    const u8_char ch = u8_step(p, kToZeroByte);
    if (!ch.length) {
      w.how = line_end::control;
      return w;
    }
    if (w.width + ch.width > limit) {
      if (marked && !w.cut) {
        w.cut = p, w.cut_width = w.width;
        limit = full_width;
      }
      // every line takes at least one character
      if (w.width + ch.width > limit && p != text) {
        w.how = line_end::width, w.next = p;
        return w;
      }
    }
    w.width += ch.width;
    p += ch.length;
  }
}

// Columns of line[0, end), which holds only characters the walk decoded.
int64_t columns_before(const char* line, const char* end) {
  u8s_metrics m;
  qvx_u8smetrics(&m, line, uint64_t(end - line));
  return m.width;
}

// The last character boundary of the line at or before `at` from which the mark and its zero
// byte stay within the text; null when even the line's start is too close to the zero byte.
char* mark_position(char* line, char* at, uint64_t mark_length) {
  const uint64_t room = strnlen(at, mark_length);
  if (room == mark_length) return at;
  const char* zero = at + room;
  if (uint64_t(zero - line) < mark_length) return nullptr;
  const char* last_fit = zero - mark_length;
  char* boundary = line;
  for (;;) {
    const u8_char ch = u8_step(boundary, kToZeroByte);
    if (!ch.length || boundary + ch.length > last_fit) return boundary;
    boundary += ch.length;
  }
}

void end_line_with_mark(word_wrap_state* state, const line_walk& w, const char* mark, const u8s_metrics& m) {
  char* at = w.cut ? w.cut : w.end;
  char* place = mark_position(state->line, at, m.bytes);
  if (!place) {
    *at = 0;
    state->width = uint64_t(w.cut ? w.cut_width : w.width);
    return;
  }
  const int64_t before = place == at ? (w.cut ? w.cut_width : w.width) : columns_before(state->line, place);
  std::memcpy(place, mark, m.bytes);
  place[m.bytes] = 0;
  const int64_t width = before + m.width;
  state->width = width > 0 ? uint64_t(width) : 0;
}

void end_line_plain(word_wrap_state* state, const line_walk& w) {
  state->width = uint64_t(w.width);
  state->next = w.next;
  state->saved = *w.next;
  *w.end = 0;
}

}  // namespace

int32_t range_u16_bisearch(const range_u16* table, int32_t last, uint32_t value) {
  return bisearch(table, last, value);
}

int32_t range_u32_bisearch(const range_u32* table, int32_t last, uint32_t value) {
  return bisearch(table, last, value);
}

int64_t qvx_wcwidth(uint32_t code_point) {
  if (code_point >= 0x20 && code_point <= 0x7E) return 1;
  if (code_point < 0x10000) {
    if (range_u16_bisearch(wide_u16, last_of(wide_u16), code_point) >= 0) return 2;
    if (range_u16_bisearch(zero_u16, last_of(zero_u16), code_point) >= 0) return 0;
    return code_point < 0xA0 ? -1 : 1;
  }
  if (range_u32_bisearch(wide_u32, last_of(wide_u32), code_point) >= 0) return 2;
  if (range_u32_bisearch(zero_u32, last_of(zero_u32), code_point) >= 0) return 0;
  return 1;
}

int64_t qvx_wcswidth(const char16_t* units, uint64_t count) {
  if (!units) return 0;
  int64_t sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    sum += qvx_wcwidth(cp);
  }
  return sum;
}

u8s_metrics* qvx_u8smetrics(u8s_metrics* metrics, const char* text, uint64_t limit) {
  if (!metrics) return nullptr;
  metrics->bytes = 0;
  metrics->width = 0;
  if (!text) return metrics;
  while (metrics->bytes < limit && text[metrics->bytes] != 0) {
    const u8_char ch = u8_step(text + metrics->bytes, limit - metrics->bytes);
    if (!ch.length) {
      metrics->width = -1;
      break;
    }
    metrics->bytes += ch.length;
    metrics->width += ch.width;
  }
  return metrics;
}

word_wrap_state* word_wrap(word_wrap_state* state, char* text, int32_t width, const char* mark) {
  if (!state) return nullptr;
  *state = {text, nullptr, 0, 0};
  if (!text) return state;
  u8s_metrics m{0, 0};
  if (mark) qvx_u8smetrics(&m, mark, kToZeroByte);
  const line_walk w = walk_line(text, int64_t(width) - (mark ? m.width : 0), width, mark != nullptr);
  switch (w.how) {
    case line_end::text_end:
      state->width = uint64_t(w.width);
      break;
    case line_end::control:
      *w.end = 0;
      state->width = uint64_t(w.width);
      break;
    case line_end::line_break:
    case line_end::width:
      if (mark)
        end_line_with_mark(state, w, mark, m);
      else
        end_line_plain(state, w);
      break;
  }
  return state;
}

const char* ellipse(const char* src, char* dst, uint64_t size, int32_t width, const char* mark) {
  if (!src) return src;
  const uint64_t length = strlen(src);
  if (int64_t(length) <= int64_t(width) || !dst || size == 0) return src;
  const uint64_t copied = length < size - 1 ? length : size - 1;
  std::memcpy(dst, src, copied);
  dst[copied] = 0;
  word_wrap_state state;
  word_wrap(&state, dst, width, mark);
  return dst;
}
