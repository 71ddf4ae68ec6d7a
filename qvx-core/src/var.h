#pragma once
// var_t: the framework's dynamic value, one 64-bit NaN-boxed word.
//
// Decoding (the sign bit is ignored): a word whose magnitude is at most 0x7FF0000000000000 is a
// double (every finite double and both infinities). Otherwise bits 52-62 are all ones; with
// n = bits 48-51, n == 0 gives tags 0-15 from bits 44-47 (32-bit payload in the low word) and
// n == 1..15 gives tag 16 + n with a 48-bit payload (number or pointer).
//
// A NaN cannot be stored as itself (its bits would decode as a tag): it is stored as the
// canonical NaN VAR_NAN, which lies in the n == 5 space and therefore decodes as a double.
// Always build doubles with var_f64_() and read them with var_f64_of().
//
// Ownership: a value owns what its tag says (boxes, owned strings, error blocks, and for objects
// and arrays the block with every child). A tree has exactly one owner: releasing it releases
// all children whatever the block's reference count, so container blocks are never shared.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "qvx_api.h"
#include "svec.h"
#include "ustr.h"

typedef uint64_t var_t;

enum var_tag : uint32_t {
  VAR_TAG_NULL = 0,
  VAR_TAG_BOOL = 4,
  VAR_TAG_U8 = 6,
  VAR_TAG_I8 = 7,
  VAR_TAG_U16 = 10,
  VAR_TAG_I16 = 11,
  VAR_TAG_F32 = 13,
  VAR_TAG_U32 = 14,  // also four-character codes
  VAR_TAG_I32 = 15,
  VAR_TAG_SSTR = 17,  // up to 5 bytes of text inside the word
  VAR_TAG_U48 = 18,
  VAR_TAG_I48 = 19,
  VAR_TAG_F64 = 21,
  VAR_TAG_U64 = 22,   // boxed
  VAR_TAG_I64 = 23,   // boxed
  VAR_TAG_BSTR = 24,  // borrowed zero-terminated text
  VAR_TAG_OBJ = 26,
  VAR_TAG_ARR = 27,
  VAR_TAG_USTR = 28,  // owned ustr
  VAR_TAG_ERR = 30,   // VAR_ERR_INFO block
};

constexpr var_t VAR_NULL = 0xFFF0010000000000ull;
constexpr var_t VAR_NAN = 0x7FF5000000000000ull;         // canonical NaN, decodes as tag 21
constexpr var_t VAR_EMPTY_OBJ = 0x7FFA000000000000ull;   // object without a block
constexpr var_t VAR_EMPTY_ARR = 0x7FFB000000000000ull;   // array without a block
constexpr var_t VAR_EMPTY_USTR = 0x7FFC000000000000ull;  // owned string, null handle
constexpr var_t VAR_ALL_ONES = ~0ull;                    // var_of_rawpath: find only

constexpr uint64_t VAR_PAYLOAD48 = 0x0000FFFFFFFFFFFFull;

// Object member record: 24 bytes, the value at offset 16.
struct var_member {
  ustr key;           // owned reference, may be null
  uint64_t reserved;  // lookup hash of the key kept by var.cpp; 0 (as others write it) is also valid
  var_t value;
};
static_assert(sizeof(var_member) == 24);

// --- encoding helpers (no allocation) ---
inline uint32_t var_tag_of(var_t w) {
  const uint64_t a = w & 0x7FFFFFFFFFFFFFFFull;
  if (a <= 0x7FF0000000000000ull) return VAR_TAG_F64;
  const uint32_t n = uint32_t(a >> 48) & 15u;
  return n == 0 ? uint32_t(a >> 44) & 15u : 16u + n;
}
// A tag of 0..15 with a 32-bit payload.
inline var_t var_make32(uint32_t tag, uint32_t payload) {
  return 0x7FF0000000000000ull | (uint64_t(tag & 15u) << 44) | payload;
}
// A tag of 17..31 with a 48-bit payload.
inline var_t var_make48(uint32_t tag, uint64_t payload) {
  return 0x7FF0000000000000ull | (uint64_t(tag & 15u) << 48) | (payload & VAR_PAYLOAD48);
}
inline uint32_t var_payload32(var_t w) { return uint32_t(w); }
inline uint64_t var_payload48(var_t w) { return w & VAR_PAYLOAD48; }
inline void* var_ptr(var_t w) { return reinterpret_cast<void*>(uintptr_t(w & VAR_PAYLOAD48)); }
inline var_t var_make_ptr(uint32_t tag, const void* p) { return var_make48(tag, uint64_t(uintptr_t(p))); }

inline var_t var_f64_(double d) {
  uint64_t w;
  std::memcpy(&w, &d, 8);
  return (w & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull ? VAR_NAN : w;
}
// The double of a tag-21 word (a NaN word reads as a quiet NaN).
inline double var_f64_of(var_t w) {
  if ((w & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull) w = 0x7FF8000000000000ull;
  double d;
  std::memcpy(&d, &w, 8);
  return d;
}
inline var_t var_bool_(bool b) { return var_make32(VAR_TAG_BOOL, b ? 1u : 0u); }
inline var_t var_u8_(uint8_t x) { return var_make32(VAR_TAG_U8, x); }
inline var_t var_i8_(int8_t x) { return var_make32(VAR_TAG_I8, uint32_t(int32_t(x))); }
inline var_t var_u16_(uint16_t x) { return var_make32(VAR_TAG_U16, x); }
inline var_t var_i16_(int16_t x) { return var_make32(VAR_TAG_I16, uint32_t(int32_t(x))); }
inline var_t var_u32_(uint32_t x) { return var_make32(VAR_TAG_U32, x); }
inline var_t var_i32_(int32_t x) { return var_make32(VAR_TAG_I32, uint32_t(x)); }
inline var_t var_f32_(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return var_make32(VAR_TAG_F32, b);
}
inline float var_f32_of(var_t w) {
  const uint32_t b = uint32_t(w);
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
// Value of a tag-19 word, sign-extended from bit 47.
inline int64_t var_i48_of(var_t w) { return int64_t((w & VAR_PAYLOAD48) << 16) >> 16; }

// printf format of each tag, used when a value is turned into text.
QVX_CORE_API extern const char* const var_format_table[32];

// --- construction and inspection ---
QVX_CORE_API uint32_t var_get_type(var_t v);
QVX_CORE_API var_t var_uint_(uint64_t x);
QVX_CORE_API var_t var_int_(int64_t x);
QVX_CORE_API int64_t* force_alloc_i64(int64_t x);  // 8-byte box, released with free()
// copy 0: borrow the pointer (tag 24); else up to 5 bytes inline (tag 17), longer as tag 28.
QVX_CORE_API var_t var_str_(const char* text, int copy);
QVX_CORE_API var_t var_sstr_(const char* text);
QVX_CORE_API var_t var_printf_(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets *v to tag 16 + (kind & 15) over a new zero-filled block of size bytes and answers it.
// The block is of the form the tag's release expects (a box of at least 8 bytes for 22/23, an
// svec for 26 to 30, a malloc block the caller frees for 24); kinds that own nothing and the
// double kind answer null and leave *v unchanged.
QVX_CORE_API void* var_init_alloc(var_t* v, uint32_t kind, uint64_t size);
QVX_CORE_API const char* var_get_str(const var_t* v);
QVX_CORE_API bool var_to_char(const var_t* v, const char** text);
QVX_CORE_API int64_t var_get_count(const var_t* v);

// --- objects (ustr keys are consumed) ---
QVX_CORE_API var_member* var_member_of_key(var_t* v, ustr key);
QVX_CORE_API var_member* var_member_of_rawkey(var_t* v, const char* key, uint64_t length);
QVX_CORE_API var_t* var_find_key(const var_t* v, ustr key);
QVX_CORE_API var_t* var_find_rawkey(const var_t* v, const char* key, uint64_t length);
QVX_CORE_API var_t* var_obj_addu(var_t* v, ustr key, var_t value);
QVX_CORE_API var_member* var_get_key_at_index(const var_t* v, int64_t index);
QVX_CORE_API bool var_set_key(var_t* v, int64_t index, ustr key);

// --- arrays and both containers ---
QVX_CORE_API var_t* var_append(var_t* v, var_t value);  // value taken over
QVX_CORE_API var_t* var_get_value_at_index(const var_t* v, int64_t index);
QVX_CORE_API var_t* var_of_index(var_t* v, int64_t index, bool create);
QVX_CORE_API void var_resize_arr(var_t* v, uint64_t length);
QVX_CORE_API bool var_del_elem(var_t* v, int64_t index, uint64_t count);
QVX_CORE_API uint64_t var_flip_arr(var_t* v);
// Paths: keys separated by '.', indexes in "[n]" (n as strtoll base 0). Length in bytes,
// USTR_ZTERM (all ones) for zero-terminated text.
QVX_CORE_API var_t* var_find_rawpath(const var_t* v, const char* path, uint64_t length);
// Creates what is missing; a member created by the last step starts with init (taken over
// then; otherwise init stays the caller's). init == VAR_ALL_ONES only finds.
QVX_CORE_API var_t* var_of_rawpath(var_t* v, const char* path, uint64_t length, var_t init);

// --- iteration ---
enum : uint32_t {
  VAR_IT_VALUE = 1,
  VAR_IT_OBJ_BEGIN = 2,
  VAR_IT_OBJ_END = 3,
  VAR_IT_EMPTY = 4,
  VAR_IT_ARR_BEGIN = 5,
  VAR_IT_ARR_END = 6,
  VAR_IT_DONE = 8,
};
struct VAR_IT_FRAME {
  void* block;    // container block handle
  int64_t index;  // current entry, -1 before the first
  int64_t count;
  uint32_t tag;  // 26 or 27
};
struct VAR_IT {
  var_t* root;
  VAR_IT_FRAME* frames;  // svec, innermost last
  uint32_t state;
};
QVX_CORE_API VAR_IT* VAR_IT_Init(VAR_IT* it, var_t* root);
QVX_CORE_API bool VAR_IT_Next(VAR_IT* it);
QVX_CORE_API var_t* VAR_IT_Get(VAR_IT* it, ustr* key);
QVX_CORE_API ustr VAR_IT_GetKey(VAR_IT* it);

// --- release ---
QVX_CORE_API void var_free(var_t* v);
QVX_CORE_API void var_clear(var_t* v);

// Copies of the commonest constructors for callers to inline: a call costs more than they do. They are
// definitions for inlining only (the library's own, in var.cpp, are what a call that is not inlined reaches)
// and must do exactly what those do.
#if !defined(QVX_VAR_DEFINITIONS) && defined(__GNUC__)
#define QVX_VAR_INLINE extern inline __attribute__((gnu_inline))
QVX_VAR_INLINE var_t var_uint_(uint64_t x) {
  if (x <= 0xFFFFFFFFull) return var_make32(VAR_TAG_U32, uint32_t(x));
  if (x <= VAR_PAYLOAD48) return var_make48(VAR_TAG_U48, x);
  int64_t* box = force_alloc_i64(int64_t(x));
  return box ? var_make_ptr(VAR_TAG_U64, box) : VAR_NULL;
}
QVX_VAR_INLINE var_t var_int_(int64_t x) {
  if (x >= INT32_MIN && x <= INT32_MAX) return var_make32(VAR_TAG_I32, uint32_t(int32_t(x)));
  constexpr int64_t lim = int64_t(1) << 47;
  if (x >= -lim && x < lim) return var_make48(VAR_TAG_I48, uint64_t(x));
  int64_t* box = force_alloc_i64(x);
  return box ? var_make_ptr(VAR_TAG_I64, box) : VAR_NULL;
}
QVX_VAR_INLINE var_t var_str_(const char* text, int copy) {
  if (!copy) return var_make_ptr(VAR_TAG_BSTR, text);
  const uint64_t n = text ? std::strlen(text) : 0;
  if (n > 5) return var_make_ptr(VAR_TAG_USTR, ustr_from_strn(text, n));
  var_t w = var_make48(VAR_TAG_SSTR, 0);
  if (n) std::memcpy(&w, text, n);  // the text in the low bytes (little-endian)
  return w;
}
#undef QVX_VAR_INLINE
#endif
