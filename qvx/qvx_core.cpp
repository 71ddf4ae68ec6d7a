/*
 * Keeps arrays in malloc blocks whose 8-byte header holds a packed reference count and element
 * size plus a length, while callers hold a pointer to the first element. Strings, named lists and
 * the matrix stack are such arrays, so they change length through rcm_resize, which copies a
 * shared block before changing it, and they end through rcm_free. Stream records save an array raw
 * or LZ4-compressed and append it back after checking the claimed sizes. The script conversion
 * walks nested objects with an explicit stack, so that a script error can be cleaned up from
 * outside the protected call.
 */
#include "qvx/qvx_core.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat_desktop.h"
#include "math/mat4.h"
#include "system/qvx_system.h"

namespace qv {

// QV_ASSERT has no release-build switch, so a failed condition ends the process in every build.
// The flush comes first because abort does not promise to write out buffered text.
void qv_assert_fail(const char* condition, const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::fflush(stderr);
  std::abort();
}

namespace {

constexpr uint32_t kCountMask = 0x0000FFFFu;

// Bytes of a block of n elements (plus the terminator element for sizes 1 and 2); 0 when the
// size cannot be represented, so the caller fails instead of getting a short block.
size_t block_bytes(int64_t n, uint16_t elem_size) {
  if (n < 0 || n > INT32_MAX) return 0;
  // Three 1-byte elements need 3 + 1 + 8 = 12 bytes; three 16-byte elements need 48 + 8 = 56, with
  // no terminator.
  uint64_t elems = uint64_t(n) + (elem_size <= 2 ? 1 : 0);
  uint64_t bytes;
  // The product is compared with SIZE_MAX less the header, so adding the header below cannot wrap
  // to a small size.
  if (__builtin_mul_overflow(elems, uint64_t(elem_size), &bytes) || bytes > SIZE_MAX - sizeof(rcm_header))
    return 0;
  return size_t(bytes) + sizeof(rcm_header);
}

// Reads the length from the header, so the length must be set first. Larger elements are skipped
// because block_bytes reserves no extra slot for them, and writing one would run past the block.
inline void set_terminator(rcm_header* r, uint16_t elem_size) {
  if (elem_size <= 2)
    std::memset(reinterpret_cast<char*>(r + 1) + size_t(r->length) * elem_size, 0, elem_size);
}

// Drops one reference of the block; frees it when none is left.
int release_block(rcm_header* r) {
  // fetch_sub answers the value before the subtraction, hence the extra - 1: 0x00040002 becomes
  // 0x00040001 and the answer is 1. The acquire-release order lets the last holder see the other
  // holders' writes before it frees the block.
  uint32_t now = r->ctx.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if ((now & kCountMask) == 0) {
    r->~rcm_header();
    std::free(r);
  }
  return int(now & kCountMask);
}

inline void** as_pp(void* pp) { return static_cast<void**>(pp); }

}  // namespace

rcm_header* rcm_alloc(int32_t n, uint16_t elem_size) {
  QV_ASSERT(elem_size > 0);
  size_t bytes = block_bytes(n, elem_size);
  if (!bytes) return nullptr;
  void* mem = std::malloc(bytes);
  if (!mem) return nullptr;
  rcm_header* r = new (mem) rcm_header;
  // Elements of 4 bytes start as 0x00040001. Relaxed order is enough because no other thread can
  // know the block yet.
  r->ctx.store(1u | (uint32_t(elem_size) << 16), std::memory_order_relaxed);
  r->length = n;
  set_terminator(r, elem_size);
  return r;
}

// Clears the caller's pointer before dropping the reference, so a second call on the same variable
// finds NULL and answers 0.
int rcm_free(void* pp) {
  QV_ASSERT(pp != NULL);
  void* p = *as_pp(pp);
  if (!p) return 0;
  *as_pp(pp) = nullptr;
  return release_block(rcm_head(p));
}

int32_t rcm_length(const void* array) { return array ? rcm_head(array)->length : 0; }

int64_t rcm_size(const void* array) {
  if (!array) return 0;
  const rcm_header* r = rcm_head(array);
  // Widened to 64 bits before multiplying, as the length alone may take up 31 bits.
  return int64_t(r->length) * rcm_elem_size_(r);
}

// Uses a compare-and-swap loop instead of a plain increment because the count must be known to be
// below 65535 before it is raised. NULL for a non-empty array means the copy of a saturated block
// could not be allocated, and the caller has gained no reference.
void* rcm_ref(const void* array) {
  if (!array) return nullptr;
  rcm_header* r = rcm_head(array);
  uint32_t old = r->ctx.load(std::memory_order_relaxed);
  for (;;) {
    QV_ASSERT((r->ctx & 0x0000ffffu) != 0);
    if ((old & kCountMask) == kCountMask) {
      // Another holder would carry the count into the element-size bits: give it a copy.
      uint16_t elem_size = uint16_t(old >> 16);
      rcm_header* c = rcm_alloc(r->length, elem_size);
      if (!c) return nullptr;
      std::memcpy(rcm_data(c), array, size_t(r->length) * elem_size);
      return c + 1;
    }
    // A failed exchange reloads old, so the next round tests the full count again with the fresh
    // value.
    if (r->ctx.compare_exchange_weak(old, old + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return const_cast<void*>(array);
  }
}

// Takes one of three ways: a new block for an empty array, realloc for a sole holder, or a private
// copy for a shared block. Elements gained by growing are uninitialised. NULL is the normal answer
// for n = 0, so callers that can pass 0 must not read it as a failure.
void* rcm_resize(void* pp, int32_t n, uint16_t elem_size) {
  QV_ASSERT(pp != NULL && elem_size > 0);
  void* p = *as_pp(pp);
  if (n < 0) return nullptr;
  if (!p) {
    if (n == 0) return nullptr;
    rcm_header* r = rcm_alloc(n, elem_size);
    if (!r) return nullptr;
    *as_pp(pp) = r + 1;
    return r + 1;
  }
  if (n == 0) {
    rcm_free(pp);
    return nullptr;
  }
  rcm_header* r = rcm_head(p);
  // The header keeps the element size given at allocation, and byte offsets are computed from it,
  // so an array cannot change element size while it has elements.
  QV_ASSERT((uint16_t)rcm_elem_size_(r) == elem_size);
  // With a count of 1 no other holder has the address, so realloc may move the block.
  if (rcm_refcount_(r) == 1) {
    if (r->length == n) return p;
    size_t bytes = block_bytes(n, elem_size);
    if (!bytes) return nullptr;
    void* mem = std::realloc(r, bytes);
    // A failed realloc leaves the old block valid and *pp still points to it.
    if (!mem) return nullptr;
    r = static_cast<rcm_header*>(mem);
    r->length = n;
    set_terminator(r, elem_size);
    *as_pp(pp) = r + 1;
    return r + 1;
  }
  // The copy is complete before this caller's reference is dropped, so a failed allocation leaves
  // *pp intact and other holders keep their old elements.
  rcm_header* c = rcm_alloc(n, elem_size);
  if (!c) return nullptr;
  // The smaller length bounds the copy: growing must not read past the old block, shrinking must
  // not write past the new one.
  std::memcpy(rcm_data(c), p, size_t(std::min(n, r->length)) * elem_size);
  release_block(r);
  *as_pp(pp) = c + 1;
  return c + 1;
}

// Grows the array first and then shifts the tail, so a shared array is already a private copy when
// elements move. The caller must fill the gap.
void* rcm_insert(void* pp, int32_t index, int32_t n, uint16_t elem_size) {
  QV_ASSERT(pp != NULL && elem_size > 0);
  if (n < 0) return nullptr;
  void* p = *as_pp(pp);
  int32_t b = rcm_length(p);
  // With no elements, any index means the same place and the gap is the whole new array.
  if (b == 0) return rcm_resize(pp, n, elem_size);
  if (int64_t(b) + n > INT32_MAX) return nullptr;
  // With 5 elements, -1 becomes 4 and opens the gap before the last element; -9 is clamped to 0.
  if (index < 0) index = std::max(index + b, 0);
  char* d = static_cast<char*>(rcm_resize(pp, b + n, elem_size));
  if (!d) return nullptr;
  if (index >= b) return d + size_t(b) * elem_size;
  // Source and target overlap, so memmove is needed. With 5 elements, index 2 and n = 1, elements
  // 2 to 4 move to 3 to 5.
  std::memmove(d + size_t(index + n) * elem_size, d + size_t(index) * elem_size,
               size_t(b - index) * elem_size);
  return d + size_t(index) * elem_size;
}

void rcm_delete(void* pp, int32_t index) {
  QV_ASSERT(pp != NULL);
  void* p = *as_pp(pp);
  int32_t b = rcm_length(p);
  if (b == 0) return;
  // With 5 elements, -1 selects element 4 and -9 is clamped to element 0, while 5 or more gives c
  // == b and removes nothing.
  int32_t c = index < 0 ? std::max(index + b, 0) : std::min(index, b);
  if (c == b) return;
  rcm_header* r = rcm_head(p);
  uint16_t elem_size = uint16_t(rcm_elem_size_(r));
  // Removing the last element leaves no tail to move. If it was the only one, the resize to 0
  // releases the block and sets *pp to NULL.
  if (c + 1 == b) {
    rcm_resize(pp, c, elem_size);
    return;
  }
  if (rcm_refcount_(r) == 1) {
    char* d = static_cast<char*>(p);
    // The tail moves down before the shrink; the other way round, realloc could cut off the last
    // element before it was moved.
    std::memmove(d + size_t(c) * elem_size, d + size_t(c + 1) * elem_size, size_t(b - c - 1) * elem_size);
    rcm_resize(pp, b - 1, elem_size);
    return;
  }
  // Shared: keep the old block alive on our own reference while the tail is copied out of it.
  void* old = rcm_ref(p);
  if (!old) return;
  // The resize gives *pp its own copy of the first b - 1 elements, and the tail is then
  // overwritten from the old block. With 4 elements and c = 1 it copies 0, 1, 2, then old elements
  // 2 and 3 land at 1 and 2.
  char* d = static_cast<char*>(rcm_resize(pp, b - 1, elem_size));
  if (d)
    std::memcpy(d + size_t(c) * elem_size, static_cast<char*>(old) + size_t(c + 1) * elem_size,
                size_t(b - c - 1) * elem_size);
  rcm_free(&old);
}

// --- strings ---

int rcm_vprintf(char** pp, const char* format, va_list args) {
  va_list again;
  // vsnprintf uses up args, so a second pass over a long text needs its own copy.
  va_copy(again, args);
  int n = -1;
  // Tries 55 characters plus the terminator first, so short texts are formatted once. The old text
  // of *pp is overwritten here, so the arguments must not point into it.
  char* s = static_cast<char*>(rcm_resize(pp, 55, 1));
  if (s) {
    n = std::vsnprintf(s, 56, format, args);
    if (n < 0) {
      rcm_resize(pp, 0, 1);
    } else {
      s = static_cast<char*>(rcm_resize(pp, n, 1));
      // A text of 80 characters was cut at 55 in the first pass; now that the array has room for
      // 80, it is formatted again from the start.
      if (n > 55 && s) std::vsnprintf(s, size_t(n) + 1, format, again);
    }
  }
  va_end(again);
  return n;
}

char* rcm_printf(char** pp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  rcm_vprintf(pp, format, args);
  va_end(args);
  return *pp;
}

int rcm_cat_vprintf(char** pp, const char* format, va_list args) {
  int32_t len = rcm_length(*pp);
  // The first pass reserves 64 characters past the current text, and that temporary length must
  // also fit the 31-bit length field.
  if (int64_t(len) + 64 > INT32_MAX) return -1;
  va_list again;
  va_copy(again, args);
  int n = -1;
  char* s = static_cast<char*>(rcm_resize(pp, len + 64, 1));
  if (s) {
    // The limit is 65 because the terminator slot after the 64 new characters may be written too.
    // The old terminator at s[len] is overwritten by the new text.
    n = std::vsnprintf(s + len, 65, format, args);
    if (n < 0 || int64_t(len) + n > INT32_MAX) {
      // Cuts the string back to its old length, so a failed format leaves the text as it was.
      rcm_resize(pp, len, 1);
      n = -1;
    } else {
      s = static_cast<char*>(rcm_resize(pp, len + n, 1));
      if (n > 64 && s) std::vsnprintf(s + len, size_t(n) + 1, format, again);
    }
  }
  va_end(again);
  return n;
}

int rcm_cat_printf(char** pp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = rcm_cat_vprintf(pp, format, args);
  va_end(args);
  return n;
}

char* rcm_strndup(const char* text, size_t len) {
  if (!text || len == 0 || len > size_t(INT32_MAX)) return nullptr;
  rcm_header* r = rcm_alloc(int32_t(len), 1);
  if (!r) return nullptr;
  std::memcpy(rcm_data(r), text, len);
  return reinterpret_cast<char*>(r + 1);
}

// Overwrites *out without releasing what it held, so pass a fresh variable or free the old string
// first.
char** rcm_strdup(char** out, const char* text) {
  *out = text ? rcm_strndup(text, std::strlen(text)) : nullptr;
  return out;
}

// The length of other comes from its header, so it must be an array of this layer and not a plain
// C string.
char** rcm_cat(char** pp, const char* other) {
  int32_t add = rcm_length(other);
  if (add == 0) return pp;
  int32_t len = rcm_length(*pp);
  if (int64_t(len) + add > INT32_MAX) return pp;
  bool self = other == *pp;  // appending a string to itself: the source moves with the resize
  char* s = static_cast<char*>(rcm_resize(pp, len + add, 1));
  // After the resize, the start of s still holds the old text. In the self case add equals len, so
  // source and target lie side by side without overlap.
  if (s) std::memcpy(s + len, self ? s : other, size_t(add));
  return pp;
}

bool rcm_str_equals(char* const* pp, const char* other) {
  const char* a = *pp;
  if (a == other) return true;
  int32_t n = rcm_length(a);
  if (n != rcm_length(other)) return false;
  return n == 0 || std::strncmp(a, other, size_t(n)) == 0;
}

char* rcm_file_name(const char* path, int32_t length) {
  if (!path) return nullptr;
  size_t n = length < 0 ? std::strlen(path) : strnlen(path, size_t(length));
  size_t start = 0;
  // Remembers the position after the last separator: "a/b\c.txt" gives start 4 and "c.txt". A path
  // that ends in a separator leaves length 0, hence NULL.
  for (size_t i = 0; i < n; ++i)
    if (path[i] == '\\' || path[i] == '/') start = i + 1;
  return rcm_strndup(path + start, n - start);
}

namespace {

// Length of the text that passes the UTF-8 lead/continuation check; stops at the first byte
// that breaks it, at the zero byte or at the limit.
size_t utf8_prefix(const unsigned char* s, size_t limit, bool* broke) {
  size_t i = 0;
  *broke = false;
  while (i < limit && s[i]) {
    unsigned char b = s[i];
    // The high bits of the lead byte tell how many continuation bytes follow: 0xE2 gives 2. A
    // stray continuation byte or a byte from 0xF8 up gives 4, which marks it as invalid.
    size_t follow = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : 4;
    if (follow == 4) {
      *broke = true;
      return i;
    }
    for (size_t k = 1; k <= follow; ++k) {
      // A sequence cut off by the limit counts as broken. A zero byte fails the continuation test
      // as well, so the scan does not run past the end of the text.
      if (i + k >= limit || (s[i + k] & 0xC0) != 0x80) {
        *broke = true;
        return i;
      }
    }
    i += follow + 1;
  }
  return i;
}

int mbs_to_utf16(uint16_t* dst, int length, uint32_t code_page, const char* src) {
  QV_ASSERT(dst != NULL && length > 0);
  return plat_mbs_to_utf16(code_page, src, length, reinterpret_cast<char16_t*>(dst), length);
}

}  // namespace

uint16_t* rcm_utf16_from_strn(const char* text, int32_t max_length) {
  if (!text) return nullptr;
  size_t limit = max_length < 0 ? size_t(1000000000) : size_t(max_length);
  bool broke;
  // Only the verdict is used: one broken sequence sends the whole text through the ANSI code page.
  utf8_prefix(reinterpret_cast<const unsigned char*>(text), limit, &broke);
  uint32_t code_page = broke ? PLAT_CP_ANSI : PLAT_CP_UTF8;
  size_t n = strnlen(text, limit);
  if (n == 0 || n > size_t(INT32_MAX)) return nullptr;
  // One unit per source byte is enough room, since UTF-8 never needs more units than bytes: a
  // 4-byte sequence becomes 2 units. The resize at the end trims the array to the units written.
  rcm_header* r = rcm_alloc(int32_t(n), 2);
  if (!r) return nullptr;
  uint16_t* out = reinterpret_cast<uint16_t*>(r + 1);
  int units = mbs_to_utf16(out, int(n), code_page, text);
  if (units <= 0) {
    rcm_free(&out);
    return nullptr;
  }
  return static_cast<uint16_t*>(rcm_resize(&out, units, 2));
}

// Stops at the first character that is not a hex digit. "12ab" stores 0xAB, 0x12 and answers 4;
// "1aG" stores 0x1A, 0x00 and answers 2. NULL text stores zeros and answers 0.
int rcm_hex_read(void* out, const char* text) {
  unsigned value = 0;
  int digits = 0;
  for (; digits < 4 && text && text[digits]; ++digits) {
    char c = text[digits];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      break;
    value = value << 4 | d;
  }
  unsigned char* o = static_cast<unsigned char*>(out);
  o[0] = uint8_t(value);
  o[1] = uint8_t(value >> 8);
  return digits;
}

// --- named lists ---

namespace {
// Compares a counted entry name with a plain C string. NULL and "" match each other, because the
// empty string is stored as NULL.
bool name_matches(const char* entry_name, const char* name) {
  if (entry_name == name) return true;
  size_t n = name ? std::strlen(name) : 0;
  if (size_t(rcm_length(entry_name)) != n) return false;
  return n == 0 || std::strncmp(entry_name, name, n) == 0;
}
}  // namespace

int32_t rcm_named_add(rcm_named_entry** pp, const char* name, void* data) {
  int32_t n = rcm_length(*pp);
  // The new entry is uninitialised, so both fields are set below. The position n is also the new
  // entry's index, which is the answer.
  auto* e = static_cast<rcm_named_entry*>(rcm_insert(pp, n, 1, sizeof(rcm_named_entry)));
  if (!e) return -1;
  rcm_strdup(&e->name, name);
  e->data = data;
  return n;
}

// Answers the first match when names repeat. The pointer leads into the list block, so it must not
// be used after an add, which may move the block.
rcm_named_entry* rcm_named_find(rcm_named_entry* list, const char* name) {
  int32_t n = rcm_length(list);
  for (int32_t i = 0; i < n; ++i)
    if (name_matches(list[i].name, name)) return &list[i];
  return nullptr;
}

// Index -1 means the last entry. *out receives its own reference to the name, which the caller
// must drop with rcm_free; until then the name outlives the list.
char** rcm_named_key_at(rcm_named_entry** pp, char** out, int32_t index) {
  int32_t n = rcm_length(*pp);
  if (index < 0) index += n;
  *out = (index >= 0 && index < n) ? static_cast<char*>(rcm_ref((*pp)[index].name)) : nullptr;
  return out;
}

char** rcm_named_key_of(rcm_named_entry** pp, char** out, const void* data) {
  *out = nullptr;
  int32_t n = rcm_length(*pp);
  for (int32_t i = 0; i < n; ++i) {
    if ((*pp)[i].data == data) {
      *out = static_cast<char*>(rcm_ref((*pp)[i].name));
      break;
    }
  }
  return out;
}

void rcm_named_free(rcm_named_entry** pp) {
  rcm_named_entry* list = *pp;
  if (!list) return;
  // The names belong to the list block: another holder of the block still reads them.
  if (rcm_refcount_(rcm_head(list)) == 1) {
    int32_t n = rcm_length(list);
    // The names go before the block because their pointers are stored in it. Each call drops just
    // the list's reference, so names handed out earlier stay valid.
    for (int32_t i = 0; i < n; ++i) rcm_free(&list[i].name);
  }
  rcm_free(pp);
}

// --- matrices ---

// Same layout as the framework's matrix, whose inverse it is (no singularity check either).
mat4_t* mat4_inverse_simd(mat4_t* mat, mat4_t* out) {
  static_assert(sizeof(mat4_t) == sizeof(::tag_mat4_t));
  return reinterpret_cast<mat4_t*>(::mat4_inverse(reinterpret_cast<const ::tag_mat4_t*>(mat),
                                                  reinterpret_cast<::tag_mat4_t*>(out ? out : mat)));
}

mat4_t* mat4_axis_angle(mat4_t* out, float angle, const float axis[4]) {
  float len2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  // The axis may have any length except zero, for which the reciprocal has no usable value.
  float r = 1.0f / std::sqrt(len2);
  r = r * (3.0f - r * len2 * r) * 0.5f;  // one Newton step, as the reciprocal-root estimate gets
  // The fourth component is scaled too, but it feeds only m[3], m[7] and m[11]. Pass 0 there for a
  // pure rotation.
  float n[4] = {axis[0] * r, axis[1] * r, axis[2] * r, axis[3] * r};
  float s = float(std::sin(double(angle)));
  float c = float(std::cos(double(angle)));
  float t = 1.0f - c;
  float* m = out->m;
  // A quarter turn about (0, 0, 1) has s = 1 and c = 0, so column 0 becomes (0, 1, 0) and column 1
  // becomes (-1, 0, 0): x turns towards y.
  m[0] = n[0] * n[0] * t + c;
  m[1] = n[0] * n[1] * t + n[2] * s;
  m[2] = n[0] * n[2] * t - n[1] * s;
  m[3] = t * n[0] * n[3];
  m[4] = n[0] * n[1] * t - n[2] * s;
  m[5] = n[1] * n[1] * t + c;
  m[6] = n[1] * n[2] * t + n[0] * s;
  m[7] = t * n[1] * n[3];
  m[8] = n[0] * n[2] * t + n[1] * s;
  m[9] = n[1] * n[2] * t - n[0] * s;
  m[10] = n[2] * n[2] * t + c;
  m[11] = t * n[2] * n[3];
  m[12] = 0.0f;
  m[13] = 0.0f;
  m[14] = 0.0f;
  m[15] = 1.0f;
  return out;
}

mat4_t* mat4_rotate_axis_angle(mat4_t* mat, float angle, const float axis[4]) {
  mat4_t rot;
  mat4_axis_angle(&rot, angle, axis);
  // The product is built aside because each result column reads the old first three columns of the
  // matrix. Column 3 of the rotation is (0, 0, 0, 1), so that column of the product needs no
  // computing.
  float res[12];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 4; ++r) {
      float v = 0.0f;
      for (int k = 0; k < 4; ++k) v += mat->m[4 * k + r] * rot.m[4 * c + k];
      res[4 * c + r] = v;
    }
  std::memcpy(mat->m, res, sizeof(res));  // column 3 stays
  return mat;
}

mat4_t* mat4_stack_push(qv_mat4_stack* stack) {
  // depth is an index, so the new top needs depth + 2 matrices. With depth 3 and length 4 the
  // array grows to 8. A resize may move it, which makes pointers from earlier pushes stale. The
  // bottom matrix must be set before the first push.
  if (stack->depth + 1 >= rcm_length(stack->m)) {
    if (!rcm_resize(&stack->m, 2 * stack->depth + 2, sizeof(mat4_t))) return nullptr;
  }
  stack->m[stack->depth + 1] = stack->m[stack->depth];
  stack->depth += 1;
  return &stack->m[stack->depth];
}

void MSTK_pop(qv_mat4_stack* stack) {
  if (stack->depth <= 0) {
    log_line('X', __FILE__, "MSTK_pop", __LINE__, "Matrix stack underflow!");
    return;
  }
  stack->depth -= 1;
}

}  // namespace qv

// --- stream records ---

#include <lz4.h>

#include <fstream>
#include <iostream>

#include "stream.h"
#include "stream_io.h"
#include "system/qvx_system.h"

namespace qv {

uint64_t rcm_decode_varilength(const uint8_t* bytes) { return bytes ? decode_varilength(bytes) : 0; }
int rcm_varilength_trailbytes(uint8_t first) { return int(get_varilength_trailbytes(first)); }
uint64_t rcm_stream_write_varilength(QVX_STREAM* stream, uint64_t value) {
  return stream_write_varilength(stream, value);
}

uint64_t rcm_save_to_stream(const void* array, QVX_STREAM* stream) {
  if (!stream || !stream->ops || !stream->ops->write) return 0;
  const uint64_t count = uint64_t(rcm_length(array));
  const uint64_t elem = array ? rcm_elem_size_(rcm_head(array)) : 0;
  // The size is doubled into a 16-bit field whose low bit marks compression; 32767 gives at most
  // 65535.
  if (elem > 0x7FFF) {
    QVX_LOG('X', "Element size %u does not fit an array record", unsigned(elem));
    return 0;
  }
  uint64_t written = stream_write_varilength(stream, count);
  if (count == 0) return written;
  const uint64_t total = count * elem;
  // LZ4 takes int sizes and refuses inputs above this limit; larger arrays are stored raw.
  if (total <= 0x7E000000) {
    const int bound = LZ4_compressBound(int(total));
    auto* packed = static_cast<char*>(std::malloc(size_t(bound)));
    if (packed) {
      const int clen = LZ4_compress_default(static_cast<const char*>(array), packed, int(total), bound);
      // Compression must save at least one byte. Otherwise, or when there is no memory for the
      // buffer, the raw form below is written.
      if (clen > 0 && uint64_t(clen) < total) {
        // 4-byte elements give 9 here and 8 in the raw form; the reader takes the size from field
        // / 2 and the form from the low bit.
        written += stream_write_varilength(stream, ((elem * 2) & 0xFFFF) + 1);
        written += stream_write_varilength(stream, uint64_t(clen));
        written += qvx_io::write_full(stream, packed, uint64_t(clen));
        std::free(packed);
        return written;
      }
      std::free(packed);
    }
  }
  written += stream_write_varilength(stream, (elem * 2) & 0xFFFF);
  written += qvx_io::write_full(stream, array, total);
  return written;
}

namespace {

int64_t reject_record(const char* why) {
  QVX_LOG('X', "Invalid array record: %s", why);
  return -1;
}

// The payload's bytes as they stand in the stream (a malloc block), read before the array
// grows: a forged count or length costs no more memory than the bytes that really arrive.
uint8_t* read_stored_payload(QVX_STREAM* stream, bool packed, uint64_t total, uint64_t* stored,
                             const char** why) {
  *stored = total;
  if (packed) {
    if (!stream_read_varilength(stream, stored)) return *why = "compressed length cut short", nullptr;
    // what the writer produces: no block beyond the compressor's bound or 255-fold expansion
    if (*stored == 0 || *stored > uint64_t(LZ4_compressBound(int(total))) || total / 255 > *stored + 16)
      return *why = "bad compressed length", nullptr;
  }
  uint8_t* block = qvx_io::read_block(stream, *stored);
  if (!block) *why = packed ? "compressed payload cut short" : "payload cut short";
  return block;
}

// Fills the new elements at dst: a raw payload of a stream that knows its size straight from
// the stream, anything else through the stored block.
bool read_payload(QVX_STREAM* stream, bool packed, char* dst, uint64_t total, uint8_t* block,
                  uint64_t stored) {
  if (!block) return qvx_io::read_exact(stream, dst, total);
  if (!packed) {
    std::memcpy(dst, block, size_t(total));
    return true;
  }
  // A malformed block gives a negative result and cannot write past total. A block that decodes to
  // fewer bytes is refused as well, since it would leave elements unset.
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block), dst, int(stored), int(total));
  return got >= 0 && uint64_t(got) == total;
}

}  // namespace

// Checks the whole header before touching the array, and then grows it once the stored bytes are
// in memory or known to be in the stream. The stream position is not restored after a refusal.
int64_t rcm_append_from_stream(void* pp, QVX_STREAM* stream) {
  if (!pp || !stream || !stream->ops || !stream->ops->read) return reject_record("no variable or stream");
  uint64_t count = 0, field = 0;
  if (!stream_read_varilength(stream, &count)) return reject_record("count cut short");
  if (count == 0) return 0;
  if (!stream_read_varilength(stream, &field)) return reject_record("element size cut short");
  if (field > 0xFFFF) return reject_record("element size field wider than 16 bits");
  const uint64_t elem = field / 2;
  const bool packed = field & 1;
  if (elem == 0) return reject_record("element size 0");
  void* array = *static_cast<void**>(pp);
  const int32_t old_length = rcm_length(array);
  // Checked here because rcm_resize would stop the program on a different element size, and stream
  // data must not cause that.
  if (array && rcm_elem_size_(rcm_head(array)) != elem)
    return reject_record("element size differs from the array's");
  // Keeps the combined length within 31 bits, which also keeps count times elem far from a 64-bit
  // overflow.
  if (count > uint64_t(INT32_MAX - old_length)) return reject_record("count too large for an array");
  const uint64_t total = count * elem;
  if (packed && total > uint64_t(LZ4_MAX_INPUT_SIZE)) return reject_record("compressed payload too large");
  const int64_t avail = qvx_io::remaining(stream);
  // A negative remainder means the stream cannot tell its size. When it can, a raw payload is
  // checked against it and read straight into the array, which saves the intermediate block.
  const bool direct = !packed && avail >= 0;
  if (direct && total > uint64_t(avail)) return reject_record("payload cut short");
  const char* why = nullptr;
  uint64_t stored = 0;
  uint8_t* block = direct ? nullptr : read_stored_payload(stream, packed, total, &stored, &why);
  if (!direct && !block) return reject_record(why);
  auto* data = static_cast<char*>(rcm_resize(pp, old_length + int32_t(count), uint16_t(elem)));
  if (!data) {
    std::free(block);
    return reject_record("out of memory");
  }
  const bool good = read_payload(stream, packed, data + size_t(old_length) * elem, total, block, stored);
  std::free(block);
  if (!good) {
    // Removes the partly filled elements. If the array was empty before, this resize to 0 sets *pp
    // back to NULL.
    rcm_resize(pp, old_length, uint16_t(elem));
    return reject_record(packed ? "LZ4 payload does not decode to count x size bytes" : "payload cut short");
  }
  return int64_t(total);
}

bool read_float_file(const char* path, float* out) {
  std::ifstream in(path ? path : "", std::ios::binary);
  if (!in) {
    std::cerr << "Failed to open file for reading: " << (path ? path : "") << std::endl;
    if (out) *out = 1.0f;
    return false;
  }
  // The bytes arrive in a local buffer first, so a short file cannot leave half a value in *out.
  char bytes[4];
  in.read(bytes, 4);
  if (!in || !out) {
    std::cerr << "Error occurred while reading from file: " << path << std::endl;
    return false;
  }
  std::memcpy(out, bytes, 4);
  return true;
}

bool write_float_file(const char* path, float value) {
  const std::string target = path ? path : "";
  QVX_STREAM* out = new_file_stream(target.c_str(), "wb");
  if (!out) {
    std::cerr << "Failed to open file for writing: " << target << std::endl;
    return false;
  }
  // the close answers for the flush: a commit or a direct close that did not take fails it
  if (!file_stream_finish(out, qvx_io::write_all(out, &value, 4))) {
    std::cerr << "Error occurred while writing to file: " << target << std::endl;
    return false;
  }
  return true;
}

}  // namespace qv

// --- script values ---

#include <duktape.h>

#include "qvx/qvx_var.h"

namespace qv {

namespace {

// Sets the size of the open array and the stack reservation. The log text in var_from_duk spells
// the number out, so change both together.
constexpr int kMaxScriptDepth = 99;

// Plain data only: a script error (a throwing getter, say) leaves through longjmp, and what
// was built so far is released from here afterwards.
struct duk_conversion {
  const char* name;
  qv_var_t result;
  // Containers not yet finished, outermost first; open[depth - 1] is the one being filled. A
  // container enters its parent only when it closes, so until then this entry is the one place to
  // release it from.
  struct open_container {
    qv_var_t value;
    bool is_array;
  } open[kMaxScriptDepth];
  int depth;
  bool too_deep;
};

qv_var_t script_scalar(duk_context* ctx, duk_idx_t idx) {
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_BOOLEAN:
      return var_make_bool(duk_get_boolean(ctx, idx) != 0);
    case DUK_TYPE_NUMBER:
      return var_make_f64(duk_get_number(ctx, idx));
    case DUK_TYPE_STRING:
      return var_make_text(duk_get_string(ctx, idx));
    default:
      return 0;  // undefined, null, buffer, pointer, light function
  }
}

// Array parents ignore the key and take values in enumeration order, so a script array with
// elements at just 0 and 5 gives two adjacent elements.
void add_to(duk_conversion::open_container& parent, const char* key, qv_var_t value) {
  if (parent.is_array)
    var_arr_append(&parent.value, value);
  else
    var_obj_add(&parent.value, key ? key : "", value);
}

// Opens the object on top of the stack as a container and starts enumerating it.
bool open_object(duk_context* ctx, duk_conversion* c, bool outermost) {
  if (c->depth == kMaxScriptDepth) {
    c->too_deep = true;
    return false;
  }
  // The outermost object skips the test: a global [5, 6] becomes an object with keys "0" and "1",
  // while the same array one level down becomes an array.
  const bool is_array = !outermost && duk_has_prop_string(ctx, -1, "length");
  // The container is recorded before duk_enum runs, so an error raised there still finds it in the
  // list to release.
  c->open[c->depth++] = {is_array ? QV_EMPTY_ARR : QV_EMPTY_OBJ, is_array};
  duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
  return true;
}

// Stack while a nested container is open: ... parent, parent's enumerator, key, object,
// enumerator.
duk_ret_t convert_global(duk_context* ctx, void* udata) {
  auto* c = static_cast<duk_conversion*>(udata);
  // A call may push only a few values of its own; every open container holds three.
  duk_require_stack(ctx, 3 * kMaxScriptDepth + 4);
  // A missing global pushes undefined, which script_scalar turns into 0.
  duk_get_global_string(ctx, c->name);
  if (duk_get_type(ctx, -1) != DUK_TYPE_OBJECT) {
    c->result = script_scalar(ctx, -1);
    return 0;
  }
  open_object(ctx, c, true);
  // For {a: {b: 1}}, the root opens, then a opens above it and receives b. When a's enumerator
  // runs out, a closes into the root under the key still on the stack, and the root closes last as
  // the result.
  while (c->depth > 0) {
    if (!duk_next(ctx, -1, 1)) {
      duk_pop_2(ctx);  // enumerator and object
      // Lowering depth takes the container off the list of unfinished ones as its value passes to
      // the parent or the result, so it cannot be released twice.
      const qv_var_t done = c->open[--c->depth].value;
      if (c->depth == 0) {
        c->result = done;
        return 0;
      }
      add_to(c->open[c->depth - 1], duk_get_string(ctx, -1), done);
      duk_pop(ctx);  // its key
      continue;
    }
    if (duk_get_type(ctx, -1) == DUK_TYPE_OBJECT) {
      // Too deep a nesting returns normally with the containers still open; var_from_duk sees the
      // flag and releases them.
      if (!open_object(ctx, c, false)) return 0;
      continue;
    }
    add_to(c->open[c->depth - 1], duk_get_string(ctx, -2), script_scalar(ctx, -1));
    duk_pop_2(ctx);
  }
  return 0;
}

}  // namespace

uint64_t var_from_duk(duk_hthread* ctx, const char* name) {
  if (!ctx || !name) return 0;
  const duk_idx_t top = duk_get_top(ctx);
  auto* c = new duk_conversion{name, 0, {}, 0, false};
  // The protected call leaves one value, a result or an error, and restoring the old top removes
  // it. The state sits on the heap, so it can be read after an error has jumped out.
  const duk_int_t rc = duk_safe_call(ctx, convert_global, c, 0, 1);
  duk_set_top(ctx, top);
  qv_var_t result = c->result;
  if (rc != DUK_EXEC_SUCCESS || c->too_deep) {
    // None of these containers is inside its parent yet, so each needs its own release.
    for (int i = c->depth - 1; i >= 0; --i) var_release(&c->open[i].value);
    var_release(&result);
    QVX_LOG('X', "Cannot convert script value \"%s\": %s", name,
            c->too_deep ? "nested deeper than 99 containers" : "script error");
    result = var_make_error(-303, c->too_deep ? "Script value nested too deeply" : "Script error");
  }
  delete c;
  return result;
}

}  // namespace qv
