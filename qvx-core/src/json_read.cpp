// Relaxed JSON reader. Open containers collect their children on scratch stacks and become
// exactly sized blocks when they close, so the reader neither recurses nor regrows blocks.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "json.h"
#include "json_strict.h"
#include "svec_pool.h"
#include "var_key_hash.h"
#include "system/qvx_system.h"
#include "varconv.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Status { kOk, kMalformed };

inline bool is_digit(char c) { return uint8_t(c - '0') < 10; }

inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  uint8_t l = uint8_t(c | 0x20);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// The pool's blocks of the reader's three element sizes, out of line: inline they would crowd
// the token loop.
template <class T>
[[gnu::noinline]] void* carve(svec_pool* pool, const T* src, size_t n) {
  return pool->from_array_of<sizeof(T)>(src, n);
}

// A string of the document: carved from the reader's pool when it has one.
ustr new_ustr(const char* p, size_t n, svec_pool* pool) {
  if (!n) return nullptr;
  return static_cast<ustr>(pool ? carve(pool, p, n) : svec_from_array(p, n, 1));
}

size_t append_utf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | cp >> 6);
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | cp >> 12);
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | cp >> 18);
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// Reads "\u" and up to four hexadecimal digits at p; -1 when there is none.
int32_t read_u_escape(const char*& p, const char* end) {
  if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return -1;
  const char* q = p + 2;
  int32_t v = 0;
  int n = 0;
  while (n < 4 && q < end) {
    int h = hex_value(*q);
    if (h < 0) break;
    v = v << 4 | h;
    ++q;
    ++n;
  }
  if (!n) return -1;
  p = q;
  return v;
}

// The first byte in [p, end) that ends a run of plain string text: the quote, a backslash or
// a zero byte; end when there is none. Sixteen bytes at a time while that many remain, so
// nothing past end is read.
inline const char* find_string_stop(const char* p, const char* end, char quote) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote), bs = _mm_set1_epi8('\\'), zero = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, q), _mm_cmpeq_epi8(c, bs)), _mm_cmpeq_epi8(c, zero));
    if (const int m = _mm_movemask_epi8(hit)) return p + std::countr_zero(unsigned(m));
  }
#endif
  while (p < end && *p != quote && *p != '\\' && *p != 0) ++p;
  return p;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that start blanks or a comment.
struct SkipTable {
  bool may_skip[256];
  constexpr SkipTable() : may_skip() {
    for (char c : {' ', '\t', '\r', '\n', '/'}) may_skip[uint8_t(c)] = true;
  }
};
constexpr SkipTable kSkip;

// The first byte in [p, end) that is no blank (end when there is none), with the same bounds
// as find_string_stop.
const char* skip_blanks(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i sp = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'),
                lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, sp), _mm_cmpeq_epi8(c, tab)),
                                       _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(c, lf)));
    const unsigned other = ~unsigned(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (other) return p + std::countr_zero(other);
  }
#endif
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// Unquoted key at p: everything up to the next ':' (left unread); false with *text at the
// failing place.
[[gnu::noinline]] bool scan_unquoted_key(std::string_view* out, const char** text, const char* end) {
  const char* p = *text;
  const void* colon = std::memchr(p, ':', size_t(end - p));
  const char* stop = colon ? static_cast<const char*>(colon) : end;
  const void* zero = std::memchr(p, 0, size_t(stop - p));
  if (zero || !colon) {
    *text = zero ? static_cast<const char*>(zero) : end;
    return false;
  }
  *out = std::string_view(p, size_t(stop - p));
  *text = stop;
  return true;
}

// The character a one-letter escape stands for, 0 for 'u' and for letters that are no escape.
char simple_escape(char e) {
  switch (e) {
    case '"':
      return '"';
    case '/':
      return '/';
    case '\\':
      return '\\';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// One escape at p (a backslash with at least one more byte) appended to buf as UTF-8; false
// for an escape that is none, a broken \u escape or a lone surrogate.
bool scan_escape(const char*& p, const char* end, std::string* buf) {
  if (char c = simple_escape(p[1])) {
    buf->push_back(c);
    p += 2;
    return true;
  }
  if (p[1] != 'u') return false;
  int32_t cp = read_u_escape(p, end);
  if (cp < 0) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    int32_t lo = read_u_escape(p, end);
    if (lo < 0xDC00 || lo > 0xDFFF) return false;
    cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return false;  // a low surrogate on its own has no UTF-8 form
  }
  char u[4];
  buf->append(u, append_utf8(u, uint32_t(cp)));
  return true;
}

// The rest of a quoted string from its first escape at p (its text from start): buf receives
// the whole text.
[[gnu::noinline]] bool scan_escaped_string(std::string_view* out, const char** text, const char* start,
                                           const char* p, const char* end, char quote, std::string* buf) {
  buf->assign(start, size_t(p - start));
  while (p < end) {
    const char* stop = find_string_stop(p, end, quote);
    buf->append(p, size_t(stop - p));
    p = stop;
    if (p >= end || *p == 0) break;
    if (*p == quote) {
      *out = *buf;
      *text = p + 1;
      return true;
    }
    const char* at = p;
    if (end - p < 2 || !scan_escape(p, end, buf)) {
      *text = at;  // the escape's backslash
      return false;
    }
  }
  *text = p;
  return false;
}

// The text of one string or unquoted key: a view into the document, or into buf when the
// string holds escapes; false with *text at the failing place.
inline bool scan_string_text(std::string_view* out, std::string* buf, const char** text, const char* end) {
  const char* p = *text;
  *out = {};
  if (p >= end) return false;
  char quote = *p;
  if (quote != '"' && quote != '\'') return scan_unquoted_key(out, text, end);
  ++p;
  const char* start = p;
  p = find_string_stop(p, end, quote);  // the other kind of quote is an ordinary character
  if (p >= end || *p == 0) {
    *text = p;
    return false;
  }
  if (*p == quote) {
    *out = std::string_view(start, size_t(p - start));
    *text = p + 1;
    return true;
  }
  return scan_escaped_string(out, text, start, p, end, quote, buf);
}

// One string or unquoted key as a ustr (buf holds the text of one with escapes); false with
// *text at the failing place.
bool scan_string(ustr* out, size_t* length, const char** text, const char* end, svec_pool* pool,
                 std::string* buf) {
  std::string_view s;
  *out = nullptr;
  *length = 0;
  if (!scan_string_text(&s, buf, text, end)) return false;
  *out = new_ustr(s.data(), s.size(), pool);
  *length = s.size();
  return true;
}

// Whether a[0, n) and b[0, n) hold the same bytes: keys are short, so a call into memcmp
// costs more than comparing them here, in overlapping words that stay inside both.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word(a + i, uint64_t()) != word(b + i, uint64_t())) return false;
    return word(a + n - 8, uint64_t()) == word(b + n - 8, uint64_t());
  }
  if (n >= 4)
    return word(a, uint32_t()) == word(b, uint32_t()) &&
           word(a + n - 4, uint32_t()) == word(b + n - 4, uint32_t());
  if (n >= 2)
    return word(a, uint16_t()) == word(b, uint16_t()) &&
           word(a + n - 2, uint16_t()) == word(b + n - 2, uint16_t());
  return !n || *a == *b;
}

// Keys repeat throughout a document: each distinct key is allocated once and every member
// with it holds a reference (keys are copy-on-write strings), which also makes equal keys of
// one document equal pointers. The members keep the key's lookup hash.
class KeyTable {
 public:
  explicit KeyTable(svec_pool* pool) : pool_(pool) {}
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;
  ~KeyTable() {
    for (Entry& e : entries_) svec_free(reinterpret_cast<void**>(&e.key));
  }

  // The text of the key at *p when it is the key that followed after last time, double-quoted:
  // the view scan_string_text gives, with *p past the closing quote. False, with *p as it
  // was, for any other text.
  bool predicted(uintptr_t after, const char** p, const char* end, std::string_view* text) const {
    const Successor& next = successors_[(after * 0x9E3779B97F4A7C15ull) >> 56];
    if (next.after != after || !next.plain) return false;  // plain only with a key
    const size_t n = next.length;
    const char* q = *p;
    if (size_t(end - q) < n + 2 || q[0] != '"' || q[n + 1] != '"' || !same_bytes(q + 1, next.key, n))
      return false;
    *text = std::string_view(q + 1, n);
    *p = q + n + 2;
    return true;
  }

  // predicted() taking the key at once: a new reference to it and its hash.
  bool predicted_key(uintptr_t after, const char** p, const char* end, ustr* key, uint64_t* hash) {
    std::string_view text;
    if (!predicted(after, p, end, &text)) return false;
    const Successor& next = successors_[(after * 0x9E3779B97F4A7C15ull) >> 56];
    *hash = next.hash;
    *key = share_unpublished(next.key);
    return true;
  }

  // A new reference to the key with text k (null for the empty key) and its hash; false, with
  // the null key, when memory cannot be had. after names what precedes the key (see
  // Successor): a document's objects repeat their keys in the same order, so the key that
  // followed it last time is tried first, before hashing the text.
  // was_predicted: predicted(after, ...) answered k, so the successor is known to match.
  [[gnu::always_inline]] bool share(std::string_view k, uintptr_t after, ustr* key, uint64_t* hash,
                                    bool was_predicted = false) {
    Successor& next = successors_[(after * 0x9E3779B97F4A7C15ull) >> 56];
    if (was_predicted || (next.key && next.after == after && svec_header(next.key)->length == k.size() &&
                          same_bytes(next.key, k.data(), k.size()))) {
      *hash = next.hash;
      *key = share_unpublished(next.key);
      return true;
    }
    const uint64_t h = var_key_hash(k.data(), k.size());
    *hash = h;
    *key = nullptr;
    if (k.empty()) return true;
    if ((used_ + 1) * 4 > entries_.size() * 3) grow();
    const size_t mask = entries_.size() - 1;
    size_t i = size_t(h) & mask;
    for (; entries_[i].key; i = (i + 1) & mask) {
      const Entry& e = entries_[i];
      if (e.hash == h && svec_header(e.key)->length == k.size() && same_bytes(e.key, k.data(), k.size())) {
        *key = share_unpublished(e.key);
        next = Successor{after, e.key, h};
        return true;
      }
    }
    ustr fresh = new_ustr(k.data(), k.size(), pool_);
    if (!fresh) {
      *hash = var_key_hash("", 0);  // the null key it becomes
      return false;
    }
    entries_[i] = Entry{h, fresh};
    ++used_;
    *key = share_unpublished(fresh);
    next = Successor{after, fresh, h};
    return true;
  }

 private:
  // The table's keys are seen by this reader's thread alone until the tree is handed back, so
  // their counts need no atomic read-modify-write (one per member otherwise).
  static ustr share_unpublished(ustr key) {
    ++svec_header(key)->refcount;
    return key;
  }

  struct Entry {
    uint64_t hash;
    ustr key;  // null: free
  };
  // The key (one of the table's) that last followed after: the previous key of its object, or
  // the key of the member holding the object (tagged in bit 0) for an object's first key.
  struct Successor {
    Successor() = default;
    Successor(uintptr_t a, ustr k, uint64_t h)
        : after(a), key(k), hash(h), length(svec_header(k)->length), plain(is_plain(k)) {}
    uintptr_t after = 0;
    ustr key = nullptr;  // null: none yet
    uint64_t hash = 0;
    size_t length = 0;   // the key's length, kept here to spare a load from its header
    bool plain = false;  // nothing in it stops the scan of a double-quoted string
  };
  static bool is_plain(ustr k) {
    for (size_t i = 0, n = svec_header(k)->length; i < n; ++i)
      if (k[i] == '"' || k[i] == '\\' || k[i] == 0) return false;
    return true;
  }
  void grow() {
    std::vector<Entry> old(entries_.empty() ? 64 : entries_.size() * 2);
    old.swap(entries_);
    const size_t mask = entries_.size() - 1;
    for (const Entry& e : old) {
      if (!e.key) continue;
      size_t i = size_t(e.hash) & mask;
      while (entries_[i].key) i = (i + 1) & mask;
      entries_[i] = e;
    }
  }
  svec_pool* pool_;
  std::vector<Entry> entries_;
  size_t used_ = 0;
  Successor successors_[256];
};

// Hexadecimal integer after "0x" at p: 1 to 16 digits, typed by the digit count.
Status scan_hex(var_t* out, const char** text, const char* p, const char* end) {
  uint64_t v = 0;
  int n = 0;
  for (; p < end; ++p) {
    int h = hex_value(*p);
    if (h < 0) break;
    if (n == 16) {
      *text = p;
      return kMalformed;
    }
    v = v << 4 | uint64_t(h);
    ++n;
  }
  *text = p;
  if (!n) return kMalformed;
  if (n <= 8)
    *out = var_u32_(uint32_t(v));
  else if (n <= 12)
    *out = var_make48(VAR_TAG_U48, v);
  else
    *out = var_make_ptr(VAR_TAG_U64, force_alloc_i64(int64_t(v)));
  return kOk;
}

// The digits of a decimal number: a 64-bit mantissa, the fraction digits and the exponent.
struct Decimal {
  uint64_t mant = 0;
  bool overflow = false;    // the mantissa needs more than 64 bits
  bool apostrophe = false;  // digit-group marks to drop before a binary conversion
  bool exp_neg = false;
  int64_t frac = 0, expv = 0;
  int64_t exponent() const { return (exp_neg ? -expv : expv) - frac; }
};

// The value of the digits in the low n bytes of w (the first in the lowest byte, each already
// less '0'), eight at most: pairs, then fours, then the eight combined by multiplication.
inline uint64_t digits_value(uint64_t w, unsigned n) {
  if (n < 8) w <<= 8 * (8 - n);  // leading zero digits
  w = w * 10 + (w >> 8);
  w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  return uint32_t(w);
}

// The eight bytes at p as digit values (each byte less '0'), and how many of them lead as
// digits.
inline unsigned digit_window(const char* p, uint64_t* w) {
  std::memcpy(w, p, 8);
  *w ^= 0x3030303030303030ull;  // digits become 0 to 9
  // a byte is no digit when its high nibble is set or it is above 9
  const uint64_t other =
      (*w & 0xF0F0F0F0F0F0F0F0ull) | ((*w + 0x0606060606060606ull) & 0x1010101010101010ull);
  return other ? unsigned(std::countr_zero(other)) / 8 : 8;
}

// Appends the digits at *q to the mantissa *m while one more digit surely fits (*m below
// kRoom before each), moving *q past them. Eight bytes at a time while that many remain and
// the mantissa is small enough for eight more digits, four while it is for four: the same
// digits, the same stop.
inline void accumulate_digits(const char** q, const char* end, uint64_t* m) {
  constexpr uint64_t kRoom = (UINT64_MAX - 9) / 10;  // one more digit always fits below it
  constexpr uint64_t kRoomFor8 = (kRoom - 100000000) / 100000000;
  constexpr uint64_t kRoomFor4 = (kRoom - 10000) / 10000;
  static constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const char* p = *q;
  uint64_t v = *m;
  while (std::endian::native == std::endian::little && end - p >= 8 && v < kRoomFor4) {
    uint64_t w;
    const unsigned run = digit_window(p, &w);
    if (!run) break;
    const unsigned n = v < kRoomFor8 ? run : std::min(run, 4u);
    v = v * kPow10[n] + digits_value(w, n);
    p += n;
    if (n < 8 && n == run) break;  // the digits ended inside the window
  }
  while (p < end && is_digit(*p) && v < kRoom) v = v * 10 + unsigned(*p++ - '0');
  *q = p;
  *m = v;
}

// Bytes that continue a number past its plain digits.
struct NumberTailTable {
  bool more[256];
  constexpr NumberTailTable() : more() {
    for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '\'', 'e', 'E'})
      more[uint8_t(c)] = true;
  }
};
constexpr NumberTailTable kNumberTail;

// The common number: plain digits, an optional point and plain digits, an optional exponent,
// ending in a byte that is no part of a number, with a mantissa that cannot overflow. False (d
// untouched) for every other form, which scan_decimal reads.
bool scan_plain_decimal(const char* p, const char* end, Decimal* d, const char** stop) {
  const char* q = p;
  uint64_t m = 0;
  accumulate_digits(&q, end, &m);
  if (*p == '0' && q - p > 1) return false;  // a leading zero before more digits
  int64_t frac = 0;
  if (q < end && *q == '.') {
    const char* f = ++q;
    accumulate_digits(&q, end, &m);
    frac = q - f;
  }
  bool exp_neg = false;
  int64_t expv = 0;
  if (q < end && (*q | 0x20) == 'e') {  // an exponent: a sign, and digits as scan_decimal reads them
    if (end - q > 1 && (q[1] == '+' || q[1] == '-')) exp_neg = *++q == '-';
    for (++q; q < end && is_digit(*q); ++q)
      if (expv < 100000) expv = expv * 10 + (*q - '0');
    if (q < end && (*q == '\'' || *q == '.' || (*q | 0x20) == 'e')) return false;
  } else if (q < end && kNumberTail.more[uint8_t(*q)]) {
    return false;
  }
  d->mant = m;
  d->frac = frac;
  d->exp_neg = exp_neg;
  d->expv = expv;
  *stop = q;
  return true;
}

// Scans the digits, point, exponent and digit-group marks at p (a digit); *stop is where the
// number ends, or the offending character for kMalformed.
Status scan_decimal(const char* p, const char* end, Decimal* d, const char** stop) {
  if (scan_plain_decimal(p, end, d, stop)) return kOk;
  enum { kInt, kFrac, kExp } phase = kInt;
  const bool leading_zero = *p == '0';
  int64_t int_digits = 0;
  for (; p < end; ++p) {
    char c = *p;
    if (is_digit(c)) {
      if (phase == kExp) {
        if (d->expv < 100000) d->expv = d->expv * 10 + (c - '0');
        continue;
      }
      if (phase == kInt) {
        if (leading_zero && int_digits) break;
        ++int_digits;
      } else {
        ++d->frac;
      }
      unsigned digit = unsigned(c - '0');
      if (d->mant > (UINT64_MAX - digit) / 10)
        d->overflow = true;
      else
        d->mant = d->mant * 10 + digit;
    } else if (c == '\'') {
      d->apostrophe = true;
    } else if (c == '.') {
      if (phase != kInt) break;
      phase = kFrac;
    } else if (c == 'e' || c == 'E') {
      if (phase == kExp) break;
      phase = kExp;
      if (end - p > 1 && (p[1] == '+' || p[1] == '-')) {
        d->exp_neg = p[1] == '-';
        ++p;
      }
    } else {
      *stop = p;
      return kOk;
    }
  }
  *stop = p;
  return p < end ? kMalformed : kOk;
}

// A whole number that fits 64 bits (signed when negative) as an integer; false otherwise.
bool decimal_to_integer(const Decimal& d, bool neg, var_t* out) {
  const int64_t exponent = d.exponent();
  if (exponent < 0 || d.overflow) return false;
  uint64_t v = d.mant;
  for (int64_t i = 0; i < exponent && v; ++i) {
    if (v > UINT64_MAX / 10) return false;
    v *= 10;
  }
  if (!neg) {
    *out = var_uint_(v);
    return true;
  }
  if (v > (uint64_t(1) << 63)) return false;
  *out = var_int_(int64_t(0 - v));
  return true;
}

// The powers of ten exact in a double and in a float.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kExactPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The correctly rounded value without a text conversion where both the mantissa and the
// power of ten are exact in the binary type: then one multiplication or division rounds once.
// False for the other numbers.
bool decimal_to_binary_exact(const Decimal& d, bool neg, bool as_float, var_t* out) {
  const int64_t e = d.exponent();
  if (d.overflow) return false;
  if (as_float) {
    if (d.mant > (uint64_t(1) << 24) || e < -10 || e > 10) return false;
    float f = float(d.mant);
    f = e < 0 ? f / kExactPow10f[-e] : f * kExactPow10f[e];
    *out = var_f32_(neg ? -f : f);
    return true;
  }
  if (d.mant > (uint64_t(1) << 53) || e < -22 || e > 22) return false;
  double v = double(d.mant);
  v = e < 0 ? v / kExactPow10[-e] : v * kExactPow10[e];
  *out = var_f64_(neg ? -v : v);
  return true;
}

// Mantissas past 53 bits (the 17 digits that round-trip a double) with a power of ten exact
// in the x87 format: one multiplication or division there rounds to 64 bits, and rounding that
// to 53 bits is the correctly rounded double unless the first rounding landed exactly halfway
// between two doubles (low 11 bits 10000000000), which the caller then reads from the text.
// Rounding is monotonic and the halfway point is itself a 64-bit value, so any other first
// result lies on the same side of it as the exact quotient.
bool decimal_to_binary_wide(const Decimal& d, bool neg, var_t* out) {
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    return false;
  } else {
    static constexpr long double kPow10[] = {
        1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
        1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
    const int64_t e = d.exponent();
    if (d.overflow || d.mant >= (uint64_t(1) << 63) || e < -27 || e > 27) return false;
    const long double m = static_cast<long double>(int64_t(d.mant));  // exact: below 2^63
    const long double q = e < 0 ? m / kPow10[-e] : m * kPow10[e];
    uint64_t bits;
    std::memcpy(&bits, &q, sizeof bits);  // the 64-bit significand, explicit leading one
    if ((bits & 0x7FF) == 0x400) return false;
    const double v = static_cast<double>(q);
    *out = var_f64_(neg ? -v : v);
    return true;
  }
}

// 5^q as a 128-bit significand t and a binary exponent e: t * 2^e at or below 5^q (equal for q
// from 0 to 55, the powers that fit 128 bits), 2^127 <= t < 2^128.
struct Pow5 {
  uint64_t hi, lo;
  int32_t exp2;
};
constexpr int kPow5Min = -342, kPow5Max = 308;
constexpr Pow5 kPow5[] = {
#include "json_pow5.inc"
};
static_assert(std::size(kPow5) == kPow5Max - kPow5Min + 1);

// w * 10^q correctly rounded to a double from the 192-bit product of w (shifted to its top bit)
// and the table's 5^q. The exact product lies in [P, P + w) (P itself when the power is
// exact), so only its low word is unknown: that decides nothing unless the bits between it and
// the rounding bit are all ones, where a carry could reach the rounding. Below an inexact
// power the exact value is never a tie. False for those rare products, for results that are
// subnormal or beyond the largest double, and outside the table.
bool decimal_to_double_fast(uint64_t w, int64_t q, bool neg, var_t* out) {
  if (!w || q < kPow5Min || q > kPow5Max) return false;
  using u128 = unsigned __int128;
  const Pow5& t = kPow5[q - kPow5Min];
  const int l = std::countl_zero(w);
  w <<= l;
  const u128 low = u128(w) * t.lo;
  const u128 upper = u128(w) * t.hi + (low >> 64);  // the product's top 128 bits, below 2^128
  const int top = int(upper >> 127);                // the product's top bit: 190 + top
  const int shift = 73 + top;                       // of upper: below the 53 bits and the rounding bit
  const uint64_t with_round = uint64_t(upper >> shift);
  const u128 rest_mask = (u128(1) << shift) - 1;
  const u128 rest = upper & rest_mask;
  bool sticky = true;
  if (q >= 0 && q <= 55)
    sticky = rest != 0 || uint64_t(low) != 0;
  else if (rest == rest_mask)
    return false;
  uint64_t m = with_round >> 1;
  if ((with_round & 1) && (sticky || (m & 1))) ++m;  // to nearest, ties to even
  int64_t biased = q + t.exp2 - l + 138 + top + 52 + 1023;
  if (m >> 53) {
    m >>= 1;
    ++biased;
  }
  if (biased < 1 || biased > 2046) return false;
  const uint64_t bits = uint64_t(neg) << 63 | uint64_t(biased) << 52 | (m & ((uint64_t(1) << 52) - 1));
  *out = var_f64_(std::bit_cast<double>(bits));
  return true;
}

// A fraction, or an integer beyond 64 bits: the correctly rounded binary value of text [s, p).
var_t decimal_to_binary(const char* s, const char* p, const Decimal& d, bool neg, bool float_flag) {
  const int64_t exponent = d.exponent();
  if (var_t exact; decimal_to_binary_exact(d, neg, float_flag && exponent < 0, &exact)) return exact;
  if (var_t wide; !(float_flag && exponent < 0) && decimal_to_binary_wide(d, neg, &wide)) return wide;
  if (var_t fast;
      !(float_flag && exponent < 0) && !d.overflow && decimal_to_double_fast(d.mant, exponent, neg, &fast))
    return fast;
  std::string clean;
  const char* a = s;
  const char* b = p;
  if (d.apostrophe) {
    clean.reserve(size_t(p - s));
    for (const char* q = s; q < p; ++q)
      if (*q != '\'') clean.push_back(*q);
    a = clean.data();
    b = a + clean.size();
  }
  if (float_flag && exponent < 0) {
    float f = 0;
    auto r = std::from_chars(a, b, f);
    if (r.ec == std::errc::result_out_of_range) f = neg ? -0.0f : 0.0f;  // underflow
    return var_f32_(f);
  }
  double v = 0;
  auto r = std::from_chars(a, b, v);
  if (r.ec == std::errc::result_out_of_range)  // underflow to zero or overflow to infinity
    v = exponent < 0 ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  return var_f64_(v);
}

// The number of leading digits among the eight bytes at p, and their value in *v.
inline unsigned leading_digits(const char* p, uint64_t* v) {
  uint64_t w;
  const unsigned n = digit_window(p, &w);
  *v = n ? digits_value(w, n) : 0;
  return n;
}

// The commonest numbers in one pass: up to seven digits, an optional point and up to seven
// more, ending in a byte that is no part of a number, at least eight bytes before the end.
// The result is the one scan_decimal and the conversions give (an integer, or the mantissa
// divided by an exact power of ten); false, with nothing read, for every other number.
inline bool scan_short_number(var_t* out, const char** text, const char* p, const char* end, bool neg,
                              bool float_flag) {
  if (end - p < 8 || std::endian::native != std::endian::little) return false;
  uint64_t whole;
  const unsigned n = leading_digits(p, &whole);
  if (n == 8 || (n > 1 && *p == '0')) return false;
  const char* q = p + n;
  if (*q != '.') {
    if (kNumberTail.more[uint8_t(*q)]) return false;
    *out = neg ? var_i32_(-int32_t(whole)) : var_u32_(uint32_t(whole));
    *text = q;
    return true;
  }
  if (end - ++q < 8) return false;
  uint64_t frac;
  const unsigned nf = leading_digits(q, &frac);
  if (nf == 8 || kNumberTail.more[uint8_t(q[nf])]) return false;
  static constexpr uint32_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  const uint64_t mant = whole * kScale[nf] + frac;  // below 10^14
  if (!nf) {
    *out = neg ? var_i32_(-int32_t(whole)) : var_u32_(uint32_t(whole));
  } else if (float_flag) {
    if (mant > (uint64_t(1) << 24)) return false;
    const uint32_t bits = std::bit_cast<uint32_t>(float(mant) / kExactPow10f[nf]) | uint32_t(neg) << 31;
    *out = var_f32_(std::bit_cast<float>(bits));
  } else {
    // the sign set without a branch: it is as often one as the other
    const uint64_t bits = std::bit_cast<uint64_t>(double(mant) / kExactPow10[nf]) | uint64_t(neg) << 63;
    *out = var_f64_(std::bit_cast<double>(bits));
  }
  *text = q + nf;
  return true;
}

// The other decimals from their first digit at p (s: the sign or p), out of line so that the
// common numbers pay for none of its state.
[[gnu::noinline]] Status scan_long_number(var_t* out, const char** text, const char* s, const char* p,
                                          const char* end, bool neg, bool float_flag) {
  Decimal d;
  if (scan_decimal(p, end, &d, text) != kOk) return kMalformed;
  if (!decimal_to_integer(d, neg, out)) *out = decimal_to_binary(s, *text, d, neg, float_flag);
  return kOk;
}

// One number at *text. kMalformed leaves *text at the offending character and *out as it was.
inline Status scan_number(var_t* out, const char** text, const char* end, bool float_flag) {
  const char* s = *text;
  const char* p = s;
  const bool neg = p < end && *p == '-';
  p += neg;
  if (p >= end || !is_digit(*p)) {
    *text = p;
    return kMalformed;
  }
  if (!neg && *p == '0' && end - p > 1 && (p[1] | 0x20) == 'x') return scan_hex(out, text, p + 2, end);
  if (scan_short_number(out, text, p, end, neg, float_flag)) return kOk;
  return scan_long_number(out, text, s, p, end, neg, float_flag);
}

// What a token starting with a byte is: one lookup instead of a chain of comparisons.
enum TokenKind : uint8_t {
  kTokNone,
  kTokNumber,
  kTokString,
  kTokComma,
  kTokOpen,
  kTokClose,
  kTokTrue,
  kTokFalse,
  kTokNull
};
struct TokenTable {
  TokenKind kind[256];
  constexpr TokenTable() : kind() {
    for (char c : {'-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}) kind[uint8_t(c)] = kTokNumber;
    kind[uint8_t('"')] = kind[uint8_t('\'')] = kTokString;
    kind[uint8_t(',')] = kTokComma;
    kind[uint8_t('[')] = kind[uint8_t('{')] = kTokOpen;
    kind[uint8_t(']')] = kind[uint8_t('}')] = kTokClose;
    kind[uint8_t('t')] = kTokTrue;
    kind[uint8_t('f')] = kTokFalse;
    kind[uint8_t('n')] = kTokNull;
  }
};
constexpr TokenTable kTokens;

// The scratch stack of open containers' children: std::vector's interface as far as the reader
// uses it, with the count kept as a count (the vector's size of 24-byte members is a division
// each time it is asked).
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return !size_; }
  T* data() { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  void push_back(const T& v) {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 64);
    data_[size_++] = v;
  }
  void resize(size_t n) { size_ = n; }  // only ever shrinks
  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n <= capacity_) return;
    void* p = std::realloc(data_, n * sizeof(T));
    if (!p) throw std::bad_alloc();  // as the vector it replaces
    data_ = static_cast<T*>(p);
    capacity_ = n;
  }

 private:
  static_assert(std::is_trivially_copyable_v<T>);
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Where the next value goes: the kind of place in the top two bits, the index in the others.
// One word, so that a slot written just before it is read again comes back from the store.
struct Slot {
  enum Where : uint64_t { kNone, kTop, kArr, kObj };
  uint64_t word = 0;

  Slot() = default;
  Slot(Where w, size_t index) : word(uint64_t(w) << 62 | index) {}
  Where where() const { return Where(word >> 62); }
  size_t index() const { return size_t(word & ~(uint64_t(3) << 62)); }
};

// Plain data, so that opening a container is a store into the scratch stack.
struct Frame {
  uint32_t kind;                                  // VAR_TAG_OBJ or VAR_TAG_ARR
  Slot parent;                                    // where the container itself is stored
  size_t base;                                    // first child on the scratch stack
  std::unordered_map<const char*, size_t>* keys;  // large objects only, by key pointer; owned
  uintptr_t context = 0;  // what precedes the first key (KeyTable::share): the holding member's key
  uint64_t seen = 0;      // one bit per member key hash's top six bits: a key whose bit is clear is new
};

class Reader {
 public:
  // Strict: the text is one value in closed containers and nothing but blanks and comments
  // after it; the relaxed reader closes what the text leaves open and keeps the last value.
  Reader(const char* p, const char* end, bool float_flag, bool strict = false)
      : start_(p), p_(p), end_(end), float_(float_flag), strict_(strict), keys_(&pool_) {
    // room for a typical document's open containers without regrowing the stacks
    frames_.reserve(32);
    vals_.reserve(512);
    mems_.reserve(512);
  }

  ~Reader() {
    for (Frame& f : frames_) delete f.keys;  // left when an allocation threw
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  int32_t run(var_t* result) {
    if (!strict_) {
      if (read_standard()) {
        *result = top_;
        return 0;
      }
      restart();
    }
    int32_t rc = parse();
    if (rc != 0) {
      release_all();
      *result = VAR_NULL;
    } else {
      while (!frames_.empty()) close();
      *result = top_;
    }
    return rc;
  }
  const char* position() const { return p_; }

 private:
  var_t& at(Slot s) {
    switch (s.where()) {
      case Slot::kArr:
        return vals_[s.index()];
      case Slot::kObj:
        return mems_[s.index()].value;
      default:
        return top_;
    }
  }

  void store(var_t v) {
    if (slot_.where() == Slot::kTop) top_done_ = true;
    var_t& dst = at(slot_);
    if (dst != VAR_NULL) var_free(&dst);  // a repeated key: the later value wins
    dst = v;
  }

  // Most tokens follow the last one directly or after one blank (after a colon or a comma).
  void skip_space() {
    if (p_ < end_ && !kSkip.may_skip[uint8_t(*p_)]) return;
    if (end_ - p_ > 1 && *p_ == ' ' && !kSkip.may_skip[uint8_t(p_[1])]) {
      ++p_;
      return;
    }
    p_ = skip_blanks(p_, end_);  // a line break and the next line's indent, most often
    if (p_ < end_ && *p_ == '/') skip_space_and_comments();
  }

  [[gnu::noinline]] void skip_space_and_comments() {
    while (p_ < end_) {
      char c = *p_;
      if (is_blank(c)) {
        p_ = skip_blanks(p_, end_);
      } else if (c == '/' && end_ - p_ > 1 && p_[1] == '/') {
        const void* nl = std::memchr(p_ + 2, '\n', size_t(end_ - p_ - 2));
        p_ = nl ? static_cast<const char*>(nl) + 1 : end_;
      } else if (c == '/' && end_ - p_ > 1 && p_[1] == '*') {
        const char* q = p_ + 2;
        for (;;) {
          const void* star = std::memchr(q, '*', size_t(end_ - q));
          if (!star) {
            q = end_;  // an open comment runs to the end of the text
            break;
          }
          q = static_cast<const char*>(star) + 1;
          if (q < end_ && *q == '/') {
            ++q;
            break;
          }
        }
        p_ = q;
      } else {
        return;
      }
    }
  }

  uint32_t kind() const { return frames_.empty() ? 0 : frames_.back().kind; }

  // Finds or appends the member of the innermost object; the key reference is taken over.
  // Keys come from one table, so equal keys are equal pointers.
  [[gnu::always_inline]] size_t member_of_key(ustr key, uint64_t hash) {
    Frame& f = frames_.back();
    const size_t n = mems_.size();  // the new member's index
    if (f.keys) {
      auto it = f.keys->find(key);
      if (it != f.keys->end()) {
        svec_free(reinterpret_cast<void**>(&key));
        return it->second;
      }
    } else {
      const uint64_t bit = uint64_t(1) << (hash >> 58);
      if (f.seen & bit) {  // equal keys are equal pointers with equal hashes
        for (size_t i = n; i-- > f.base;) {
          if (mems_[i].key == key) {
            svec_free(reinterpret_cast<void**>(&key));
            return i;
          }
        }
      }
      f.seen |= bit;
      if (n - f.base < 16) {
        mems_.push_back({key, hash, VAR_NULL});
        return n;
      }
      f.keys = new std::unordered_map<const char*, size_t>();
      for (size_t i = f.base; i < n; ++i) f.keys->emplace(mems_[i].key, i);
    }
    mems_.push_back({key, hash, VAR_NULL});
    f.keys->emplace(key, n);
    return n;
  }

  [[gnu::always_inline]] void open(uint32_t kind) {
    store(VAR_NULL);
    // an object in an array follows its siblings' keys: it takes the array's context
    uintptr_t context = 0;
    if (slot_.where() == Slot::kObj)
      context = uintptr_t(mems_[slot_.index()].key) | 1;
    else if (slot_.where() == Slot::kArr)
      context = frames_.back().context;
    frames_.push_back({kind, slot_, kind == VAR_TAG_OBJ ? mems_.size() : vals_.size(), nullptr, context});
    slot_ = Slot{};
  }

  // Turns the innermost container's children into its block; the container's slot becomes
  // current again.
  [[gnu::always_inline]] void close() {
    Frame& f = frames_.back();
    var_t v;
    if (f.kind == VAR_TAG_ARR) {
      size_t n = vals_.size() - f.base;
      void* block = n ? carve(&pool_, vals_.data() + f.base, n) : nullptr;
      if (n && !block)
        for (size_t i = f.base; i < vals_.size(); ++i) var_free(&vals_[i]);
      vals_.resize(f.base);
      v = block ? var_make_ptr(VAR_TAG_ARR, block) : VAR_EMPTY_ARR;
    } else {
      size_t n = mems_.size() - f.base;
      void* block = n ? carve(&pool_, mems_.data() + f.base, n) : nullptr;
      if (n && !block)
        for (size_t i = f.base; i < mems_.size(); ++i) {
          svec_free(reinterpret_cast<void**>(&mems_[i].key));
          var_free(&mems_[i].value);
        }
      mems_.resize(f.base);
      v = block ? var_make_ptr(VAR_TAG_OBJ, block) : VAR_EMPTY_OBJ;
    }
    slot_ = f.parent;
    delete f.keys;
    frames_.resize(frames_.size() - 1);
    at(slot_) = v;
  }

  void release_all() {
    for (var_t& v : vals_) var_free(&v);
    for (var_member& m : mems_) {
      svec_free(reinterpret_cast<void**>(&m.key));
      var_free(&m.value);
    }
    vals_.clear();
    mems_.clear();
    for (Frame& f : frames_) delete f.keys;
    frames_.clear();
    var_free(&top_);
    top_ = VAR_NULL;
  }

  bool word(const char* w, size_t n, var_t v) {
    if (size_t(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    store(v);
    return true;
  }

  int32_t parse() {
    slot_ = Slot{Slot::kTop, 0};
    for (;;) {
      skip_space();
      if (p_ >= end_ || *p_ == 0) return strict_ && !ended_whole() ? QVX_JSON_UNEXPECTED_TOKEN : 0;
      if (strict_ && top_done_ && frames_.empty()) return QVX_JSON_UNEXPECTED_TOKEN;
      if (slot_.where() == Slot::kNone) {
        bool member = false;
        if (int32_t rc = open_slot(&member)) return rc;
        if (member) {  // the value follows the key's colon, inside an object
          skip_space();
          if (p_ >= end_ || *p_ == 0) return strict_ && !ended_whole() ? QVX_JSON_UNEXPECTED_TOKEN : 0;
        }
      }
      if (int32_t rc = token(*p_)) return rc;
      // a value in a container is most often followed by its comma: taken here, as the next
      // round would take it
      if (p_ < end_ && *p_ == ',' && slot_.where() != Slot::kNone && !frames_.empty()) {
        ++p_;
        slot_ = Slot{};
      }
    }
  }

  // After a comma or an opening bracket: the key of the next member (the slot becomes the
  // member, *member true), or the next array element.
  int32_t open_slot(bool* member) {
    const uint32_t k = kind();
    if (k == VAR_TAG_OBJ) {
      const Frame& f = frames_.back();
      const uintptr_t after = mems_.size() > f.base ? uintptr_t(mems_.back().key) : f.context;
      std::string_view text;  // in the document or in buf_, which nothing else uses meanwhile
      const bool predicted = keys_.predicted(after, &p_, end_, &text);
      if (!predicted && !scan_string_text(&text, &buf_, &p_, end_)) return QVX_JSON_SYNTAX_ERROR;
      if (p_ >= end_ || *p_ != ':') skip_space();  // the colon most often follows at once
      if (p_ >= end_ || *p_ != ':') return QVX_JSON_UNEXPECTED_TOKEN;
      ++p_;
      ustr key;
      uint64_t hash;
      keys_.share(text, after, &key, &hash,
                  predicted);  // out of memory: the null key, as an allocation failure always gave
      slot_ = Slot{Slot::kObj, member_of_key(key, hash)};
      *member = true;
      return 0;
    }
    if (k != VAR_TAG_ARR) {
      log_line('X', "qvx_var", "var_read_json_str", __LINE__, "Invalid owner_type 0x%02x", 0u);
      return QVX_JSON_UNEXPECTED_TOKEN;
    }
    vals_.push_back(VAR_NULL);
    slot_ = Slot{Slot::kArr, vals_.size() - 1};
    return 0;
  }

  // One token at the current slot: a value, a separator or a closing bracket.
  int32_t token(char c) {
    switch (kTokens.kind[uint8_t(c)]) {
      case kTokNumber: {
        var_t v = VAR_NULL;
        if (scan_number(&v, &p_, end_, float_) != kOk) return QVX_JSON_UNEXPECTED_TOKEN;
        store(v);
        return 0;
      }
      case kTokString: {
        ustr s;
        size_t len;
        if (!scan_string(&s, &len, &p_, end_, &pool_, &buf_)) return QVX_JSON_SYNTAX_ERROR;
        store(s ? var_make_ptr(VAR_TAG_USTR, s) : VAR_EMPTY_USTR);
        return 0;
      }
      case kTokComma:
        ++p_;
        slot_ = Slot{};
        return 0;
      case kTokOpen:
        open_container(c == '{');
        return 0;
      case kTokClose:
        if (frames_.empty()) return QVX_JSON_UNEXPECTED_TOKEN;
        ++p_;
        close();
        return 0;
      case kTokTrue:
        return word("true", 4, var_bool_(true)) ? 0 : QVX_JSON_UNEXPECTED_TOKEN;
      case kTokFalse:
        return word("false", 5, var_bool_(false)) ? 0 : QVX_JSON_UNEXPECTED_TOKEN;
      case kTokNull:
        return word("null", 4, VAR_NULL) ? 0 : QVX_JSON_UNEXPECTED_TOKEN;
      default:
        return QVX_JSON_UNEXPECTED_TOKEN;  // nothing starts with it
    }
  }

  // An empty container is stored whole; any other becomes the innermost open one.
  void open_container(bool obj) {
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == (obj ? '}' : ']')) {
      ++p_;
      store(obj ? VAR_EMPTY_OBJ : VAR_EMPTY_ARR);
    } else {
      open(obj ? VAR_TAG_OBJ : VAR_TAG_ARR);
    }
  }

  // Standard JSON read by its grammar: each step knows what may follow it, so no token asks
  // where its value goes or what the innermost container is, and the text position stays in a
  // register between the scans. False, with what was made still held, for anything else
  // (comments, a separator out of place, brackets that do not pair, a key without quotes, a
  // text that ends open or holds more after its value, any error): the general reading then
  // starts again from the beginning and gives its tree or its error.
  [[gnu::noinline]] bool read_standard() {
    const char* p = p_;
    const char* const end = end_;
    bool whole = false;
    slot_ = Slot{Slot::kTop, 0};
    if (!skip_blanks_only(p, end)) goto done;
  value:
    if (p >= end) goto done;
    switch (kTokens.kind[uint8_t(*p)]) {
      case kTokNumber: {
        var_t v = VAR_NULL;
        if (scan_number(&v, &p, end, float_) != kOk) goto done;
        put(v);
        goto after_value;
      }
      case kTokString: {
        ustr str;
        size_t len;
        if (!scan_string(&str, &len, &p, end, &pool_, &buf_)) goto done;
        put(str ? var_make_ptr(VAR_TAG_USTR, str) : VAR_EMPTY_USTR);
        goto after_value;
      }
      case kTokOpen: {
        const bool obj = *p++ == '{';
        if (!skip_blanks_only(p, end) || p >= end) goto done;
        if (*p == (obj ? '}' : ']')) {
          ++p;
          put(obj ? VAR_EMPTY_OBJ : VAR_EMPTY_ARR);
          goto after_value;
        }
        open(obj ? VAR_TAG_OBJ : VAR_TAG_ARR);
        if (obj) goto key;
        goto element;
      }
      case kTokTrue:
      case kTokFalse:
      case kTokNull: {
        var_t v;
        if (!literal(&p, end, &v)) goto done;
        put(v);
        goto after_value;
      }
      default:
        goto done;
    }
  after_value:  // its container's comma or closing bracket
    if (frames_.empty()) {
      whole = skip_blanks_only(p, end) && (p >= end || *p == 0);
      goto done;
    }
    if ((p >= end || *p != ',') && (!skip_blanks_only(p, end) || p >= end)) goto done;
    if (*p == ',') {
      ++p;
      if (!skip_blanks_only(p, end)) goto done;
      if (frames_.back().kind == VAR_TAG_OBJ) goto key;
      goto element;
    }
    if (*p != (frames_.back().kind == VAR_TAG_OBJ ? '}' : ']')) goto done;
    ++p;
    close();
    goto after_value;
  key:  // a quoted key, its colon and the blanks after it: the slot becomes its member
    if (!standard_key(p, end)) goto done;
    goto value;
  element:
    vals_.push_back(VAR_NULL);
    slot_ = Slot{Slot::kArr, vals_.size() - 1};
    goto value;
  done:
    p_ = p;
    return whole;
  }

  // The key step of read_standard at p.
  [[gnu::always_inline]] bool standard_key(const char*& p, const char* end) {
    const Frame& f = frames_.back();
    const uintptr_t after = mems_.size() > f.base ? uintptr_t(mems_.back().key) : f.context;
    ustr k;
    uint64_t hash;
    if (!keys_.predicted_key(after, &p, end, &k, &hash)) {
      std::string_view text;
      if (p >= end || (*p != '"' && *p != '\'') || !scan_string_text(&text, &buf_, &p, end)) return false;
      keys_.share(text, after, &k, &hash);  // out of memory: the null key, as the general reading gives
    }
    if ((p >= end || *p != ':') && !skip_blanks_only(p, end)) {
      svec_free(reinterpret_cast<void**>(&k));
      return false;
    }
    if (p >= end || *p != ':') {
      svec_free(reinterpret_cast<void**>(&k));
      return false;
    }
    ++p;
    slot_ = Slot{Slot::kObj, member_of_key(k, hash)};
    return skip_blanks_only(p, end);
  }

  // store() where the slot was made by the standard reading: an element's holds null, and only a
  // member whose key repeats holds a value.
  void put(var_t v) {
    const Slot::Where w = slot_.where();
    if (w == Slot::kArr) {
      vals_[slot_.index()] = v;
    } else if (w == Slot::kObj) {
      var_t& dst = mems_[slot_.index()].value;
      if (dst != VAR_NULL) var_free(&dst);
      dst = v;
    } else {
      store(v);
    }
  }

  // true, false or null at *p.
  static bool literal(const char** p, const char* end, var_t* v) {
    const char* q = *p;
    const size_t n = *q == 'f' ? 5 : 4;
    const char* w = *q == 't' ? "true" : *q == 'f' ? "false" : "null";
    if (size_t(end - q) < n || std::memcmp(q, w, n) != 0) return false;
    *v = *q == 't' ? var_bool_(true) : *q == 'f' ? var_bool_(false) : VAR_NULL;
    *p = q + n;
    return true;
  }

  // skip_space without comments: false at a '/', which the general reading takes.
  [[gnu::always_inline]] static bool skip_blanks_only(const char*& p, const char* end) {
    if (p < end && !kSkip.may_skip[uint8_t(*p)]) return true;
    if (end - p > 1 && *p == ' ' && !kSkip.may_skip[uint8_t(p[1])]) {
      ++p;
      return true;
    }
    p = skip_blanks(p, end);
    return p >= end || *p != '/';
  }

  // Back to the start of the text with nothing made; the key table keeps its keys.
  void restart() {
    release_all();
    p_ = start_;
    slot_ = Slot{};
    top_done_ = false;
  }

  // The text ends after one closed value (a zero byte inside the text is no end).
  bool ended_whole() const { return p_ >= end_ && top_done_ && frames_.empty(); }

  // the tree's blocks; declared first, so that it outlives every block the reader holds
  svec_pool pool_;
  const char* start_;
  const char* p_;
  const char* end_;
  bool float_;
  bool strict_;
  bool top_done_ = false;  // a value was stored at the top
  var_t top_ = VAR_NULL;
  Slot slot_;
  Scratch<Frame> frames_;
  Scratch<var_t> vals_;
  Scratch<var_member> mems_;
  KeyTable keys_;
  std::string buf_;  // the text of a string or key with escapes
};

var_t error_of(int32_t rc) {
  return var_err_code_msg_func_(rc, rc == QVX_JSON_SYNTAX_ERROR ? "Syntax error" : "Unexpected token",
                                nullptr);
}

}  // namespace

int32_t var_read_json_str(var_t* result, const char** text, const char* end, bool float_flag) {
  if (!result || !text) return QVX_JSON_UNEXPECTED_TOKEN;
  *result = VAR_NULL;
  if (!*text) return 0;
  if (!end) end = *text + std::strlen(*text);
  Reader r(*text, end, float_flag);
  int32_t rc = r.run(result);
  *text = r.position();
  return rc;
}

int64_t read_string(var_t* out, const char** text, const char* end) {
  if (!out || !text || !*text) {
    if (out) *out = VAR_ALL_ONES;
    return -1;
  }
  if (!end) end = *text + std::strlen(*text);
  ustr s;
  size_t len;
  std::string buf;
  if (!scan_string(&s, &len, text, end, nullptr, &buf)) {
    *out = VAR_ALL_ONES;
    return -1;
  }
  *out = s ? var_make_ptr(VAR_TAG_USTR, s) : VAR_EMPTY_USTR;
  return int64_t(len);
}

uint32_t read_number(var_t* out, const char** text, const char* end, bool float_flag) {
  if (!out || !text || !*text) return 0;
  if (!end) end = *text + std::strlen(*text);
  const char* start = *text;
  scan_number(out, text, end, float_flag);
  return uint32_t(*text - start);
}

var_t var_json_(const char* text, uint64_t length, bool float_flag) {
  if (!text) return VAR_NULL;
  if (length == USTR_ZTERM) length = std::strlen(text);
  const char* p = text;
  var_t v;
  int32_t rc = var_read_json_str(&v, &p, text + length, float_flag);
  return rc ? error_of(rc) : v;
}

var_t var_json_strict_(const char* text, uint64_t length, bool float_flag) {
  if (!text) return VAR_NULL;
  Reader r(text, text + length, float_flag, true);
  var_t v;
  int32_t rc = r.run(&v);
  return rc ? error_of(rc) : v;
}

var_t var_json_file_(const char* path, bool float_flag) {
  ustr s = path ? ustr_from_file(path) : nullptr;
  if (!s) return var_err_code_msg_func_(-600, "Cannot read file", nullptr);
  var_t v = var_json_(s, USTR_ZTERM, float_flag);
  svec_free(reinterpret_cast<void**>(&s));
  return v;
}

var_t var_json_stream_(QVX_STREAM* stream, bool float_flag) {
  if (!stream) return var_err_code_msg_func_(-301, "Stream cannot be NULL", nullptr);
  ustr s = nullptr;
  if (!ustr_read_stream(&s, stream) || !s) {
    svec_free(reinterpret_cast<void**>(&s));
    return var_err_code_msg_func_(-600, "Empty data", nullptr);
  }
  var_t v = var_json_(s, USTR_ZTERM, float_flag);
  svec_free(reinterpret_cast<void**>(&s));
  return v;
}
