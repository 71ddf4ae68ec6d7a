#include "ustr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plat_desktop.h"

namespace {

struct TextScan {
  bool utf8;
  uint64_t length;  // bytes up to the zero byte or the end
};

// The end of a text given by pointer and length; null when the text runs to its zero byte
// (length 0, all bits set, or a length that would wrap the address space).
inline const unsigned char* text_end(const char* text, uint64_t length) {
  if (length == 0) return nullptr;
  uintptr_t b = reinterpret_cast<uintptr_t>(text);
  if (b + length <= b) return nullptr;
  return reinterpret_cast<const unsigned char*>(text) + length;
}

inline uint64_t measure(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  if (end) {
    while (q < end && *q) ++q;
  } else {
    while (*q) ++q;
  }
  return uint64_t(q - p);
}

// The UTF-8 check. It never reads at or past a given end: a sequence that the end cuts short
// makes the text not UTF-8 (it is then taken as ANSI text, byte by byte). Overlong forms and
// surrogate code points are accepted.
TextScan scan_text(const char* text, uint64_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = text_end(text, length);
  // Up to the zero byte is the same walk as up to an end there: a sequence cut short fails
  // either way. With an end, runs of plain ASCII go eight bytes a step.
  if (!end) end = s + std::strlen(text);
  const unsigned char* p = s;
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto plain = [](const unsigned char* q) {  // eight bytes, none 0 and none 0x80 or above
    uint64_t w;
    std::memcpy(&w, q, 8);
    return !((w | (w - kOnes)) & kHigh);
  };
  for (;;) {
    while (end - p >= 8 && plain(p)) p += 8;
    // fewer than eight left: the last eight bytes of the text, overlapping checked ones
    if (end - p < 8 && end - s >= 8 && plain(end - 8)) p = end;
    if (p >= end) return {true, uint64_t(end - s)};
    unsigned char b = *p;
    if (b == 0) return {true, uint64_t(p - s)};
    if (b < 0x80) {
      ++p;
      continue;
    }
    int follow;
    if (b < 0xC0 || b >= 0xF8) {
      follow = -1;
    } else if (b < 0xE0) {
      follow = 1;
    } else if (b < 0xF0) {
      follow = 2;
    } else {
      follow = 3;
    }
    bool ok = follow > 0;
    for (int i = 1; ok && i <= follow; ++i) {
      if (end && p + i >= end)
        ok = false;
      else if ((p[i] & 0xC0) != 0x80)
        ok = false;
    }
    if (!ok) return {false, uint64_t(p - s) + measure(p, end)};
    p += follow + 1;
  }
}

// ANSI bytes (no zero among them) to a 2-byte svec of UTF-16 units.
char16_t* ansi_to_utf16(const char* text, uint64_t n) {
  if (n == 0 || n > uint64_t(INT32_MAX)) return nullptr;
  auto* w = static_cast<char16_t*>(svec_alloc(n, 2));
  if (!w) return nullptr;
  int got = plat_mbs_to_utf16(PLAT_CP_ANSI, text, int(n), w, int(n));
  if (got <= 0) {
    svec_free(&w);
    return nullptr;
  }
  svec_set_length(&w, uint64_t(got), 2);
  return w;
}

// Appends n bytes of text that failed the UTF-8 check, converted from the ANSI code page.
void append_ansi(ustr* s, const char* text, uint64_t n) {
  char16_t* w = ansi_to_utf16(text, n);
  if (!w) return;
  uint64_t units = svec_length(w);
  uint64_t old = svec_length(*s);
  char* room = svec_append(s, units * 4, 1);
  if (room) {
    const char16_t* src = w;
    uint64_t wrote = u16strnp_to_u8strn(&src, units, room, units * 4);
    svec_set_length(s, old + wrote, 1);
  }
  svec_free(&w);
}

inline bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline uint64_t zterm_length(const char* text, uint64_t length) {
  if (!text) return 0;
  return measure(reinterpret_cast<const unsigned char*>(text), text_end(text, length));
}

// UTF-8 bytes of one code point up to 0x1FFFFF (4-byte layout); answers the byte count.
inline int utf8_width(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

void put_utf8(uint32_t cp, int n, char* d) {
  switch (n) {
    case 1:
      d[0] = char(cp);
      break;
    case 2:
      d[0] = char(0xC0 | (cp >> 6));
      d[1] = char(0x80 | (cp & 0x3F));
      break;
    case 3:
      d[0] = char(0xE0 | (cp >> 12));
      d[1] = char(0x80 | ((cp >> 6) & 0x3F));
      d[2] = char(0x80 | (cp & 0x3F));
      break;
    default:
      d[0] = char(0xF0 | (cp >> 18));
      d[1] = char(0x80 | ((cp >> 12) & 0x3F));
      d[2] = char(0x80 | ((cp >> 6) & 0x3F));
      d[3] = char(0x80 | (cp & 0x3F));
      break;
  }
}

// Shared walk of the UTF-16 and UTF-32 converters.
template <class Unit, bool kUtf16>
uint64_t units_to_utf8(const Unit** source, uint64_t count, char* dst, uint64_t dst_size) {
  if (!source || !*source) return 0;
  const Unit* p = *source;
  uintptr_t b = reinterpret_cast<uintptr_t>(p);
  bool bounded = count <= (UINTPTR_MAX - b) / sizeof(Unit);
  const Unit* end = bounded ? p + count : nullptr;
  uint64_t pos = 0;
  while (!end || p < end) {
    uint32_t u = uint32_t(*p);
    if (u == 0) {
      if (dst && pos < dst_size) dst[pos] = 0;
      *source = p;
      return pos;
    }
    uint32_t cp = u;
    const Unit* next = p + 1;
    if (kUtf16) {
      if (u >= 0xD800 && u <= 0xDBFF) {
        uint32_t lo = (end && next >= end) ? 0 : uint32_t(*next);
        if (lo < 0xDC00 || lo > 0xDFFF) {
          *source = next;
          return 0;
        }
        cp = 0x10000 + (u - 0xD800) * 0x400 + (lo - 0xDC00);
        ++next;
      }
    } else if (u > 0x1FFFFF) {
      *source = p;
      return 0;
    }
    int n = utf8_width(cp);
    if (dst && pos + uint64_t(n) <= dst_size) put_utf8(cp, n, dst + pos);
    pos += uint64_t(n);
    p = next;
  }
  *source = p;
  return pos;
}

template <class Unit, bool kUtf16>
ustr units_to_ustr(const Unit* units, uint64_t count) {
  if (!units || count == 0) return nullptr;
  const Unit* p = units;
  uint64_t need = units_to_utf8<Unit, kUtf16>(&p, count, nullptr, 0);
  if (need == 0) return nullptr;
  ustr s = static_cast<ustr>(svec_alloc(need, 1));
  if (!s) return nullptr;
  p = units;
  units_to_utf8<Unit, kUtf16>(&p, count, s, need);
  return s;
}

}  // namespace

// --- Unicode and code pages ---

uint16_t strn_chkcp(const char* text, uint64_t length, uint64_t* out_length) {
  if (!text) {
    if (out_length) *out_length = 0;
    return QVX_CP_UTF8;
  }
  TextScan t = scan_text(text, length);
  if (out_length) *out_length = t.length;
  return t.utf8 ? QVX_CP_UTF8 : QVX_CP_ANSI;
}

uint64_t u16strnp_to_u8strn(const char16_t** source, uint64_t count, char* dst, uint64_t dst_size) {
  return units_to_utf8<char16_t, true>(source, count, dst, dst_size);
}

uint64_t u32strnp_to_u8strn(const char32_t** source, uint64_t count, char* dst, uint64_t dst_size) {
  return units_to_utf8<char32_t, false>(source, count, dst, dst_size);
}

uint64_t ucs4_to_utf8(uint32_t code_point, char* dst) {
  if (code_point > 0x10FFFF || !dst) return 0;
  int n = utf8_width(code_point);
  put_utf8(code_point, n, dst);
  return uint64_t(n);
}

char16_t* utf16_from_mbs(const char* text, int32_t length, uint16_t code_page) {
  if (!text || length == 0 || length < -1) return nullptr;
  int need = plat_mbs_to_utf16(code_page, text, length, nullptr, 0);
  if (need <= 0) return nullptr;
  auto* w = static_cast<char16_t*>(svec_alloc(uint64_t(need), 2));
  if (!w) return nullptr;
  int got = plat_mbs_to_utf16(code_page, text, length, w, need);
  if (got <= 0) {
    svec_free(&w);
    return nullptr;
  }
  if (got != need) svec_set_length(&w, uint64_t(got), 2);
  return w;
}

char16_t* utf16_from_strn(const char* text, uint64_t length) {
  if (!text) return nullptr;
  TextScan t = scan_text(text, length);
  if (t.length == 0) return nullptr;
  if (!t.utf8) return ansi_to_utf16(text, t.length);
  if (t.length > uint64_t(INT32_MAX)) return nullptr;
  return utf16_from_mbs(text, int32_t(t.length), QVX_CP_UTF8);
}

void swap_utf16_byteorder(void* buffer, uint64_t count) {
  auto* b = static_cast<unsigned char*>(buffer);
  if (!b) return;
  for (uint64_t i = 0; i < count; ++i, b += 2) {
    unsigned char t = b[0];
    b[0] = b[1];
    b[1] = t;
  }
}

void swap_utf32_byteorder(void* buffer, uint64_t count) {
  auto* b = static_cast<unsigned char*>(buffer);
  if (!b) return;
  for (uint64_t i = 0; i < count; ++i, b += 4) {
    unsigned char t0 = b[0], t1 = b[1];
    b[0] = b[3];
    b[1] = b[2];
    b[2] = t1;
    b[3] = t0;
  }
}

// --- strings ---

ustr ustr_cat_strn(ustr* s, const char* text, uint64_t length) {
  if (!s) return nullptr;
  if (!text || length == 0) return *s;
  TextScan t = scan_text(text, length);
  if (t.length == 0) return *s;
  if (t.utf8) {
    svec_cat(s, t.length, 1, text);
  } else {
    append_ansi(s, text, t.length);
  }
  return *s;
}

ustr ustr_from_strn(const char* text, uint64_t length) {
  ustr s = nullptr;
  ustr_cat_strn(&s, text, length);
  return s;
}

ustr ustr_assign_strn(ustr* s, const char* text, uint64_t length) {
  if (!s) return nullptr;
  if (*s == text) return *s;
  ustr n = ustr_from_strn(text, length);
  svec_free(s);
  *s = n;
  return n;
}

ustr ustr_from_strncat(const char* a, uint64_t alength, const char* b, uint64_t blength) {
  ustr s = ustr_from_strn(a, alength);
  ustr_cat_strn(&s, b, blength);
  return s;
}

ustr ustr_append(ustr* s, ustr source) {
  if (!s) {
    svec_free(&source);
    return nullptr;
  }
  if (source) {
    if (!*s) {
      *s = source;  // the consumed reference simply moves over
      return *s;
    }
    svec_cat(s, svec_length(source), 1, source);
    svec_free(&source);
  }
  return *s;
}

ustr ustr_insert(ustr* s, int64_t index, ustr source) {
  if (!s) {
    svec_free(&source);
    return nullptr;
  }
  uint64_t n = svec_length(source);
  if (n) {
    char* gap = svec_insert(s, index, n, 1);
    if (gap) std::memcpy(gap, source, n);
  }
  svec_free(&source);
  return *s;
}

ustr ustr_from_utf16n(const char16_t* units, uint64_t count) {
  return units_to_ustr<char16_t, true>(units, count);
}

ustr ustr_from_utf32n(const char32_t* units, uint64_t count) {
  return units_to_ustr<char32_t, false>(units, count);
}

namespace {

// Formatted text gathered on the stack and appended to the string a run at a time.
class FormatSink {
 public:
  explicit FormatSink(ustr* s) : s_(s) {}
  void put(const char* p, size_t n) {
    total_ += n;
    while (n) {
      if (used_ == sizeof buf_) flush();
      const size_t k = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
    }
  }
  void fill(char c, size_t n) {
    total_ += n;
    while (n) {
      if (used_ == sizeof buf_) flush();
      const size_t k = std::min(n, sizeof buf_ - used_);
      std::memset(buf_ + used_, c, k);
      used_ += k;
      n -= k;
    }
  }
  // False when the string could not grow.
  bool flush() {
    if (used_ && !svec_cat(s_, used_, 1, buf_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }
  uint64_t total() const { return total_; }

 private:
  ustr* s_;
  char buf_[512];
  size_t used_ = 0;
  uint64_t total_ = 0;
  bool failed_ = false;
};

// One conversion of a format: what follows its '%'.
struct Conversion {
  bool left = false, zero = false, plus = false, space = false;
  int64_t width = 0;
  int64_t precision = -1;  // none given
  char length = 0;         // 'H' for hh, 'L' for ll, else the letter
  char kind = 0;
};

// Widths and precisions beyond this are left to the C library.
constexpr int64_t kMaxField = 1 << 16;

// A run of decimal digits at *p as a field size; false beyond kMaxField.
bool read_field(const char** p, int64_t* out) {
  int64_t v = 0;
  for (; **p >= '0' && **p <= '9'; ++*p)
    if ((v = v * 10 + (**p - '0')) > kMaxField) return false;
  *out = v;
  return true;
}

// Flags, width and precision ('*' values taken from args) of the conversion at *f.
bool read_fields(const char** f, va_list* args, Conversion* c) {
  const char* p = *f;
  for (;; ++p) {
    if (*p == '-')
      c->left = true;
    else if (*p == '0')
      c->zero = true;
    else if (*p == '+')
      c->plus = true;
    else if (*p == ' ')
      c->space = true;
    else
      break;  // '#', the grouping flag and any other are the C library's
  }
  if (*p == '*') {
    const int w = va_arg(*args, int);
    if (w < -kMaxField || w > kMaxField) return false;
    c->left |= w < 0;
    c->width = w < 0 ? -int64_t(w) : w;
    ++p;
  } else if (!read_field(&p, &c->width) || *p == '$') {  // argument positions are the C library's
    return false;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      const int v = va_arg(*args, int);
      if (v > kMaxField) return false;
      c->precision = v < 0 ? -1 : v;
      ++p;
    } else if (!read_field(&p, &c->precision)) {
      return false;
    }
  }
  *f = p;
  return true;
}

// The length modifier and conversion letter at *f; false for those the quick path leaves to
// the C library (floating point, pointers, octal, wide characters, counts).
bool read_kind(const char** f, Conversion* c) {
  const char* p = *f;
  if ((p[0] == 'h' || p[0] == 'l') && p[1] == p[0]) {
    c->length = p[0] == 'h' ? 'H' : 'L';
    p += 2;
  } else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't') {
    c->length = *p++;
  }
  c->kind = *p++;
  *f = p;
  switch (c->kind) {
    case 'd':
    case 'i':
      return true;
    case 'u':
    case 'x':
    case 'X':
      return !c->plus && !c->space;
    case 'c':
    case 's':
      return !c->length && !c->zero && !c->plus && !c->space;
    case '%':
      return !c->length && !c->left && !c->zero && !c->plus && !c->space && !c->width && c->precision < 0;
    default:
      return false;
  }
}

// The integer argument of a d or i conversion as sign and magnitude.
uint64_t signed_argument(const Conversion& c, va_list* args, bool* negative) {
  int64_t v;
  switch (c.length) {
    case 'H':
      v = static_cast<signed char>(va_arg(*args, int));
      break;
    case 'h':
      v = static_cast<short>(va_arg(*args, int));
      break;
    case 'l':
      v = va_arg(*args, long);
      break;
    case 'L':
      v = va_arg(*args, long long);
      break;
    case 'j':
      v = va_arg(*args, intmax_t);
      break;
    case 'z':
    case 't':
      v = va_arg(*args, ptrdiff_t);
      break;
    default:
      v = va_arg(*args, int);
  }
  *negative = v < 0;
  return v < 0 ? 0 - uint64_t(v) : uint64_t(v);
}

uint64_t unsigned_argument(const Conversion& c, va_list* args) {
  switch (c.length) {
    case 'H':
      return static_cast<unsigned char>(va_arg(*args, unsigned));
    case 'h':
      return static_cast<unsigned short>(va_arg(*args, unsigned));
    case 'l':
      return va_arg(*args, unsigned long);
    case 'L':
      return va_arg(*args, unsigned long long);
    case 'j':
      return va_arg(*args, uintmax_t);
    case 'z':
    case 't':
      return va_arg(*args, size_t);
    default:
      return va_arg(*args, unsigned);
  }
}

// Sign, zeros to the precision, digits, padded to the width as the flags say.
void put_integer(FormatSink* out, const Conversion& c, uint64_t magnitude, bool negative) {
  const char* table = c.kind == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned base = c.kind == 'x' || c.kind == 'X' ? 16 : 10;
  char digits[24];
  char* d = digits + sizeof digits;
  if (magnitude || c.precision != 0)  // a precision of 0 prints no digit for 0
    do {
      *--d = table[magnitude % base];
      magnitude /= base;
    } while (magnitude);
  const auto n = int64_t(digits + sizeof digits - d);
  const bool is_signed = c.kind == 'd' || c.kind == 'i';
  const char sign = !is_signed ? 0 : negative ? '-' : c.plus ? '+' : c.space ? ' ' : 0;
  const int64_t zeros = c.precision > n ? c.precision - n : 0;
  const int64_t body = (sign ? 1 : 0) + zeros + n;
  const int64_t pad = c.width > body ? c.width - body : 0;
  const bool zero_pad = c.zero && !c.left && c.precision < 0;
  if (pad && !c.left && !zero_pad) out->fill(' ', size_t(pad));
  if (sign) out->put(&sign, 1);
  out->fill('0', size_t(zeros + (zero_pad ? pad : 0)));
  out->put(d, size_t(n));
  if (pad && c.left) out->fill(' ', size_t(pad));
}

// One conversion's text; false for a null string, which the C library writes its own way.
bool put_conversion(FormatSink* out, const Conversion& c, va_list* args) {
  const char* text;
  size_t n;
  char ch;
  switch (c.kind) {
    case '%':
      out->put("%", 1);
      return true;
    case 'd':
    case 'i': {
      bool negative;
      const uint64_t m = signed_argument(c, args, &negative);
      put_integer(out, c, m, negative);
      return true;
    }
    case 'u':
    case 'x':
    case 'X':
      put_integer(out, c, unsigned_argument(c, args), false);
      return true;
    case 'c':
      ch = char(va_arg(*args, int));
      text = &ch;
      n = 1;
      break;
    default:  // 's'
      text = va_arg(*args, const char*);
      if (!text) return false;
      n = c.precision >= 0 ? strnlen(text, size_t(c.precision)) : std::strlen(text);
  }
  const size_t pad = c.width > int64_t(n) ? size_t(c.width) - n : 0;
  if (!c.left) out->fill(' ', pad);
  out->put(text, n);
  if (c.left) out->fill(' ', pad);
  return true;
}

// The formats most text uses (d, i, u, x, X, c, s and %% with the flags -, 0, + and blank,
// widths, precisions and length modifiers) give here the bytes the C library gives, without
// its cost (with the handlers other libraries may register, it takes its slowest path).
// Answers the length written to the sink, or -1 for a format or argument left to the C
// library.
int64_t quick_format(FormatSink* out, const char* f, const char* end, va_list* args) {
  while (f < end) {
    const char* pct = static_cast<const char*>(std::memchr(f, '%', size_t(end - f)));
    const char* run_end = pct ? pct : end;
    out->put(f, size_t(run_end - f));
    if (!pct) break;
    f = pct + 1;
    Conversion c;
    if (!read_fields(&f, args, &c) || !read_kind(&f, &c) || f > end || !put_conversion(out, c, args))
      return -1;
  }
  if (!out->flush() || out->total() > uint64_t(INT32_MAX)) return -1;
  return int64_t(out->total());
}

}  // namespace

// Formats the common conversions itself (quick_format). Other formats go to the C library
// through a buffer on the stack first: text up to its size is formatted once and copied, where
// formatting straight into the string would need the full length before the room is known;
// longer text is formatted again into the string grown to its length.
int32_t ustr_cat_vprintf(ustr* s, const char* format, va_list args) {
  if (!s || !format) return -1;
  constexpr size_t kStack = 1024;
  ustr converted = nullptr;
  const TextScan scan = scan_text(format, USTR_ZTERM);
  uint64_t format_length = scan.length;
  if (!scan.utf8) {
    converted = ustr_from_strn(format, USTR_ZTERM);
    format = converted;
    format_length = svec_length(converted);
    if (!format) return -1;  // no memory for the converted format
  }
  const uint64_t old = svec_length(*s);
  int32_t result = -1;
  {
    va_list quick;
    va_copy(quick, args);
    FormatSink out(s);
    const int64_t n = quick_format(&out, format, format + format_length, &quick);
    va_end(quick);
    if (n >= 0) {
      svec_free(&converted);
      return int32_t(n);
    }
    if (svec_length(*s) != old) svec_set_length(s, old, 1);
  }
  char buf[kStack];
  va_list again;
  va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::vsnprintf(buf, kStack, format, args);
  if (n >= 0 && size_t(n) < kStack) {
    if (n == 0 || svec_cat(s, uint64_t(n), 1, buf)) result = n;
  } else if (n >= 0) {
    // a failed growth leaves the string as it was
    if (char* room = svec_append(s, uint64_t(n), 1)) {
      std::vsnprintf(room, uint64_t(n) + 1, format, again);
      result = n;
    }
  }
#pragma GCC diagnostic pop
  va_end(again);
  svec_free(&converted);
  return result;
}

int32_t ustr_cat_printf(ustr* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = ustr_cat_vprintf(s, format, args);
  va_end(args);
  return n;
}

ustr ustr_from_fmt(const char* format, ...) {
  ustr s = nullptr;
  va_list args;
  va_start(args, format);
  ustr_cat_vprintf(&s, format, args);
  va_end(args);
  return s;
}

uint64_t ustr_dump(const char* s, char* buffer, uint64_t size) {
  uint64_t len = svec_length(s);
  if (size == 0 || !buffer) return len;
  uint64_t n = len < size - 1 ? len : size - 1;
  if (n) std::memcpy(buffer, s, n);
  buffer[n] = 0;
  return n;
}

int64_t ustr_pos(const char* text, const char* needle) {
  if (!text || !needle) return -1;
  const char* p = std::strstr(text, needle);
  return p ? int64_t(p - text) : -1;
}

ustr ustr_trim(ustr s) {
  uint64_t len = svec_length(s);
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  uint64_t a = 0;
  while (a < len && is_space(b[a])) ++a;
  if (a == len) return nullptr;
  uint64_t e = len;
  while (e > a && is_space(b[e - 1])) --e;
  if (a == 0) {
    ustr r = svec_share(s);
    if (e == len) return r;
    svec_set_length(&r, e, 1);  // r is shared now, so this cuts a private copy
    return r;
  }
  return static_cast<ustr>(svec_from_array(s + a, e - a, 1));
}

bool ustr_equals_strn(const char* s, const char* text, uint64_t length) {
  if (s == text) return true;
  if (!s || !text) return false;
  TextScan t = scan_text(text, length);
  if (t.utf8) return svec_equals_raw(s, text, t.length, 1);
  ustr c = nullptr;
  append_ansi(&c, text, t.length);
  bool eq = svec_equals(s, c);
  svec_free(&c);
  return eq;
}

uint64_t check_newline(const char* text) {
  if (!text) return 0;
  char a = text[0];
  if (a != '\r' && a != '\n') return 0;
  char b = text[1];
  if ((a == '\r' && b == '\n') || (a == '\n' && b == '\r')) return 2;
  return 1;
}

// --- string lists ---

int64_t ustrs_add(ustrs* l, ustr key, void* object) {
  if (!l) {
    svec_free(&key);
    return -1;
  }
  int64_t i = svec_inc_length(l, 1, sizeof(ustrs_item));
  if (i < 0) {
    svec_free(&key);
    return -1;
  }
  (*l)[i].key = key;
  (*l)[i].object = object;
  return i;
}

uint64_t ustrs_delete(ustrs* l, int64_t index, ustrs_release_cb release) {
  if (!l) return 0;
  ustrs_item* it = svec_get(*l, index);
  if (!it) return svec_length(*l);
  svec_make_unique(l);
  it = svec_get(*l, index);
  int64_t i = it - *l;
  svec_free(&it->key);
  if (release) release(it->object, 1);
  svec_delete(l, i, 1);
  return uint64_t(reinterpret_cast<uintptr_t>(*l));
}

void ustrs_clear(ustrs* l, ustrs_release_cb release) {
  if (!l || !*l) return;
  svec_make_unique(l);
  for (uint64_t i = svec_length(*l); i-- > 0;) {
    svec_free(&(*l)[i].key);
    if (release) release((*l)[i].object, 1);
  }
  svec_free(l);
}

int64_t ustrs_index_of_key(ustrs l, ustr key) {
  int64_t found = -1;
  uint64_t n = svec_length(l);
  for (uint64_t i = 0; i < n; ++i) {
    if (svec_equals(l[i].key, key)) {
      found = int64_t(i);
      break;
    }
  }
  svec_free(&key);
  return found;
}

ustrs_item* ustrs_item_of_key(ustrs l, ustr key) {
  int64_t i = ustrs_index_of_key(l, key);
  return i < 0 ? nullptr : l + i;
}

int64_t ustrs_index_of_obj(ustrs l, const void* object) {
  uint64_t n = svec_length(l);
  for (uint64_t i = 0; i < n; ++i)
    if (l[i].object == object) return int64_t(i);
  return -1;
}

ustrs_item* ustrs_item_of_obj(ustrs l, const void* object) {
  int64_t i = ustrs_index_of_obj(l, object);
  return i < 0 ? nullptr : l + i;
}

uint64_t ustrs_add_delimited(ustrs* l, const char* text, uint64_t length, char delimiter) {
  if (!l || !text) return 0;
  uint64_t n = zterm_length(text, length);
  uint64_t added = 0, start = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (text[i] != delimiter) continue;
    if (ustrs_add(l, ustr_from_strn(text + start, i - start), nullptr) >= 0) ++added;
    start = i + 1;
  }
  if (start < n && ustrs_add(l, ustr_from_strn(text + start, n - start), nullptr) >= 0) ++added;
  return added;
}

uint64_t ustrs_add_rawtext(ustrs* l, const char* text, uint64_t length) {
  if (!l || !text) return 0;
  uint64_t n = zterm_length(text, length);
  uint64_t added = 0, start = 0, i = 0;
  while (i < n) {
    char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    if (ustrs_add(l, ustr_from_strn(text + start, i - start), nullptr) >= 0) ++added;
    char pair = c == '\r' ? '\n' : '\r';
    i += (i + 1 < n && text[i + 1] == pair) ? 2 : 1;
    start = i;
  }
  // a last line without a break is still a line
  if (start < n && ustrs_add(l, ustr_from_strn(text + start, n - start), nullptr) >= 0) ++added;
  return added;
}

uint64_t ustrs_add_text(ustrs* l, ustr text) {
  uint64_t n = ustrs_add_rawtext(l, text, svec_length(text));
  svec_free(&text);
  return n;
}
