// Conversions of var_t values into machine types, properties with defaults, error values.
#include "varconv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "chars.h"
#include "system/qvx_system.h"

namespace {

// A value reduced to what the conversions read from it.
struct source {
  // The kind says which field holds the value: u for boolean and uint, i for sint, f, d or s for
  // the rest. The kind none makes every to_ function below fail, so it stands for anything without
  // a scalar reading.
  enum kind_t { none, boolean, uint, sint, f32, f64, text } kind = none;
  uint64_t u = 0;  // boolean and uint
  int64_t i = 0;   // sint
  float f = 0;
  double d = 0;
  // Borrowed from the classified value, so a source must not be used after that value is freed or
  // overwritten.
  const char* s = nullptr;  // zero-terminated
};

// Narrows any tagged word to one of six readable kinds, so each to_ function handles a few cases
// instead of every tag. A null pointer, a null value, a container, an error value, a null box or a
// string without text stays none.
source classify(const var_t* v) {
  source r;
  if (!v) return r;
  const var_t w = *v;
  const uint32_t p = var_payload32(w);
  switch (var_tag_of(w)) {
    case VAR_TAG_BOOL:
      r.kind = source::boolean, r.u = p != 0;
      break;
    case VAR_TAG_U8:
      // The payload is cut to the tag's own width, so stray higher bits in the low word have no
      // effect.
      r.kind = source::uint, r.u = uint8_t(p);
      break;
    case VAR_TAG_U16:
      r.kind = source::uint, r.u = uint16_t(p);
      break;
    case VAR_TAG_U32:
      r.kind = source::uint, r.u = p;
      break;
    case VAR_TAG_I8:
      r.kind = source::sint, r.i = int8_t(p);
      break;
    case VAR_TAG_I16:
      r.kind = source::sint, r.i = int16_t(p);
      break;
    case VAR_TAG_I32:
      r.kind = source::sint, r.i = int32_t(p);
      break;
    case VAR_TAG_U48:
      r.kind = source::uint, r.u = var_payload48(w);
      break;
    case VAR_TAG_I48:
      r.kind = source::sint, r.i = var_i48_of(w);
      break;
    case VAR_TAG_U64:
      // Boxed integers live behind a pointer; a null box leaves the kind at none, and the
      // conversion fails instead of reading through it.
      if (const int64_t* box = static_cast<const int64_t*>(var_ptr(w)))
        r.kind = source::uint, r.u = uint64_t(*box);
      break;
    case VAR_TAG_I64:
      if (const int64_t* box = static_cast<const int64_t*>(var_ptr(w))) r.kind = source::sint, r.i = *box;
      break;
    case VAR_TAG_F32:
      r.kind = source::f32, r.f = var_f32_of(w);
      break;
    case VAR_TAG_F64:
      r.kind = source::f64, r.d = var_f64_of(w);
      break;
    case VAR_TAG_SSTR:
    case VAR_TAG_BSTR:
    case VAR_TAG_USTR:
      // Passes v, not the local copy w: a tag-17 value keeps its text inside the word itself, and
      // a pointer into w would die on return.
      r.s = var_get_str(v);
      if (r.s) r.kind = source::text;
      break;
    default:
      break;
  }
  return r;
}

// Truncation toward zero, saturated at the target's bounds (a NaN gives 0): a plain cast of an
// out-of-range double is undefined.
int32_t trunc_i32(double d) {
  if (std::isnan(d)) return 0;
  // The bounds lie one past the int32 range because truncation comes after the test: 2147483647.9
  // still becomes 2147483647, and -2147483648.5 becomes -2147483648.
  if (d >= 2147483648.0) return INT32_MAX;
  if (d <= -2147483649.0) return INT32_MIN;
  return int32_t(d);
}

int64_t trunc_i64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  // Strictly less, unlike the 32-bit test: -2^63 is exactly representable, and no double lies
  // between it and -2^63 - 1.
  if (d < -9223372036854775808.0) return INT64_MIN;
  return int64_t(d);
}

// Doubles from 2^63 up are cast directly and saturate at 2^64. Lower ones pass through the signed
// conversion, so -1.0 wraps to 0xFFFFFFFFFFFFFFFF, and a NaN, which fails the comparison, gives 0.
uint64_t trunc_u64(double d) {
  if (d >= 9223372036854775808.0) return d >= 18446744073709551616.0 ? UINT64_MAX : uint64_t(d);
  return uint64_t(trunc_i64(d));
}

// Accepts three spellings of each word after leading spaces and tabs. The true forms must end the
// text, while the false forms may be followed by more. Other text, including "1" and "0", fails
// and leaves *out alone.
bool parse_bool_word(const char* s, bool* out) {
  while (*s == ' ' || *s == '\t') ++s;
  const size_t n = std::strlen(s);
  if (n == 4 && (!std::strcmp(s, "TRUE") || !std::strcmp(s, "true") || !std::strcmp(s, "True"))) {
    *out = true;
    return true;
  }
  if (n >= 5 &&
      (!std::strncmp(s, "false", 5) || !std::strncmp(s, "False", 5) || !std::strncmp(s, "FALSE", 5))) {
    *out = false;
    return true;
  }
  return false;
}

// strtoll with base 0: leading white space skipped, trailing text ignored; fails without a digit
// or on a range error.
bool parse_i64(const char* s, int64_t* out) {
  char* end = nullptr;
  // strtoll sets errno on a range error but does not clear it on success, so an older ERANGE would
  // otherwise be taken for this call's. Base 0 reads "0x1F" as 31 and "010" as 8.
  errno = 0;
  const long long x = std::strtoll(s, &end, 0);
  if (end == s || errno == ERANGE) return false;
  *out = x;
  return true;
}

// Unsigned 64-bit text: what strtoll reads, plus the positive numbers above INT64_MAX.
bool parse_u64(const char* s, uint64_t* out) {
  int64_t x;
  // Negative text that fits 64 signed bits wraps: "-1" gives 0xFFFFFFFFFFFFFFFF.
  if (parse_i64(s, &x)) {
    *out = uint64_t(x);
    return true;
  }
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  // strtoull accepts a minus sign and negates the result, so negative text below INT64_MIN must be
  // turned away here. The white space was skipped just to expose the sign.
  if (*s == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long y = std::strtoull(s, &end, 0);
  if (end == s || errno == ERANGE) return false;
  *out = y;
  return true;
}

// long is 64 bits here: the 32-bit range is checked explicitly.
bool parse_i32(const char* s, int32_t* out) {
  int64_t x;
  // The range is tested on the 64-bit result, so "2147483648" fails instead of wrapping to a
  // negative number.
  if (!parse_i64(s, &x) || x < INT32_MIN || x > INT32_MAX) return false;
  *out = int32_t(x);
  return true;
}

// An unsigned 32-bit target takes the 32-bit signed range and the numbers up to 0xFFFFFFFF.
bool parse_u32(const char* s, uint32_t* out) {
  int64_t x;
  // "-1" gives 4294967295 and "4294967295" gives the same, while "4294967296" and "-2147483649"
  // fail.
  if (!parse_i64(s, &x) || x < INT32_MIN || x > int64_t(UINT32_MAX)) return false;
  *out = uint32_t(x);
  return true;
}

// The return value reports whether a conversion exists; the truth value goes to *out. Numbers are
// true when nonzero, so 0.5 is true, but text must be one of the words parse_bool_word knows.
bool to_bool(const source& s, bool* out) {
  switch (s.kind) {
    case source::boolean:
    case source::uint:
      *out = s.u != 0;
      return true;
    case source::sint:
      *out = s.i != 0;
      return true;
    case source::f32:
      *out = s.f != 0.0f;
      return true;  // a NaN is true
    case source::f64:
      *out = s.d != 0.0;
      return true;
    case source::text:
      return parse_bool_word(s.s, out);
    default:
      return false;
  }
}

// Out-of-range input is treated by kind: integers keep their low 32 bits, floating values
// saturate, text fails. So 4294967295 becomes -1 as an integer, 2147483647 as a double, and is
// refused as text.
bool to_i32(const source& s, int32_t* out) {
  switch (s.kind) {
    case source::boolean:
    case source::uint:
      *out = int32_t(uint32_t(s.u));
      return true;
    case source::sint:
      *out = int32_t(uint32_t(uint64_t(s.i)));
      return true;
    case source::f32:
      *out = trunc_i32(s.f);
      return true;
    case source::f64:
      *out = trunc_i32(s.d);
      return true;
    case source::text:
      return parse_i32(s.s, out);
    default:
      return false;
  }
}

// Floating values go through int64 and then lose their high half, so they wrap at 32 bits rather
// than saturate: -1.0 gives 4294967295 and 4294967296.0 gives 0.
bool to_u32(const source& s, uint32_t* out) {
  switch (s.kind) {
    case source::boolean:
    case source::uint:
      *out = uint32_t(s.u);
      return true;
    case source::sint:
      *out = uint32_t(uint64_t(s.i));
      return true;
    case source::f32:
      *out = uint32_t(uint64_t(trunc_i64(s.f)));
      return true;
    case source::f64:
      *out = uint32_t(uint64_t(trunc_i64(s.d)));
      return true;
    case source::text:
      return parse_u32(s.s, out);
    default:
      return false;
  }
}

// An unsigned value above INT64_MAX keeps its bits and turns negative; the same number as text
// fails, and as a double it saturates at INT64_MAX.
bool to_i64(const source& s, int64_t* out) {
  switch (s.kind) {
    case source::boolean:
    case source::uint:
      *out = int64_t(s.u);
      return true;
    case source::sint:
      *out = s.i;
      return true;
    case source::f32:
      *out = trunc_i64(s.f);
      return true;
    case source::f64:
      *out = trunc_i64(s.d);
      return true;
    case source::text:
      return parse_i64(s.s, out);
    default:
      return false;
  }
}

// Negative integers keep their bits, so -1 becomes UINT64_MAX; trunc_u64 and parse_u64 follow the
// same rule for -1.0 and "-1".
bool to_u64(const source& s, uint64_t* out) {
  switch (s.kind) {
    case source::boolean:
    case source::uint:
      *out = s.u;
      return true;
    case source::sint:
      *out = uint64_t(s.i);
      return true;
    case source::f32:
      *out = trunc_u64(s.f);
      return true;
    case source::f64:
      *out = trunc_u64(s.d);
      return true;
    case source::text:
      return parse_u64(s.s, out);
    default:
      return false;
  }
}

// Integers beyond 2^53 may be rounded, as a double has 53 significant bits.
bool to_f64(const source& s, double* out) {
  switch (s.kind) {
    case source::boolean:
    case source::uint:
      *out = double(s.u);
      return true;
    case source::sint:
      *out = double(s.i);
      return true;
    case source::f32:
      *out = s.f;
      return true;
    case source::f64:
      *out = s.d;
      return true;
    case source::text: {
      char* end = nullptr;
      // Cleared so that ERANGE can come from this call alone: "1e999" fails, while "3.5px" gives
      // 3.5 because trailing text is ignored.
      errno = 0;
      const double d = std::strtod(s.s, &end);
      if (end == s.s || errno == ERANGE) return false;
      *out = d;
      return true;
    }
    default:
      return false;
  }
}

bool to_f32(const source& s, float* out) {
  switch (s.kind) {
    case source::boolean:
    case source::uint:
      *out = float(s.u);
      return true;
    case source::sint:
      *out = float(s.i);
      return true;
    case source::f32:
      *out = s.f;
      return true;
    case source::f64:
      *out = float(s.d);
      return true;
    case source::text: {
      char* end = nullptr;
      errno = 0;
      // strtof rounds the decimal text straight to float; going through to_f64 would round twice
      // and could differ in the last bit.
      const float f = std::strtof(s.s, &end);
      if (end == s.s || errno == ERANGE) return false;
      *out = f;
      return true;
    }
    default:
      return false;
  }
}

template <class T>
void store(void* out, T x) {
  // Copied bytewise because out is untyped: it may be a struct member or a plain 64-bit scratch
  // word. Exactly sizeof(T) bytes are written, so T must match the target's width.
  std::memcpy(out, &x, sizeof x);
}

// The three ways a conversion's result is delivered; on failure nothing is written.
template <class T>
using to_fn = bool (*)(const source&, T*);

template <class T>
bool convert_store(to_fn<T> to, const source& s, void* out) {
  T x;
  // Converting into a local first keeps out untouched when the conversion fails. The caller has
  // already checked out for null.
  if (!to(s, &x)) return false;
  store(out, x);
  return true;
}

template <class T>
bool convert_into(to_fn<T> to, const var_t* v, T* out) {
  T x;
  // A null v needs no test of its own, since classify turns it into the kind none, which fails.
  if (!out || !to(classify(v), &x)) return false;
  *out = x;
  return true;
}

// The value replaced by its converted form; answers its payload.
template <class T>
T* convert_in_place(to_fn<T> to, var_t (*make)(T), var_t* v) {
  T x;
  // The conversion finishes before var_free because a text source points into the storage that is
  // about to be released. On failure v keeps its old value and ownership.
  if (!v || !to(classify(v), &x)) return nullptr;
  var_free(v);
  *v = make(x);
  // The payload sits in the low bytes of the word, so on a little-endian machine its address is
  // that of v. The pointer reads correctly while v keeps this tag.
  return reinterpret_cast<T*>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// conversions into an output

bool var_to_boolp(const var_t* v, bool* out) { return convert_into(to_bool, v, out); }

bool var_to_i32p(const var_t* v, int32_t* out) { return convert_into(to_i32, v, out); }

bool var_to_u32p(const var_t* v, uint32_t* out) { return convert_into(to_u32, v, out); }

bool var_to_i64p(const var_t* v, int64_t* out) { return convert_into(to_i64, v, out); }

bool var_to_u64p(const var_t* v, uint64_t* out) { return convert_into(to_u64, v, out); }

bool var_to_f32p(const var_t* v, float* out) { return convert_into(to_f32, v, out); }

bool var_to_f64p(const var_t* v, double* out) { return convert_into(to_f64, v, out); }

// Produces text in *s, which must hold a valid string or null on entry because it is released on
// success. Tags without a case, among them F64, the boxed integers and the containers, answer
// false and leave *s alone.
bool var_to_ustr(const var_t* v, ustr* s) {
  if (!v || !s) return false;
  const var_t w = *v;
  const uint32_t t = var_tag_of(w);
  ustr r = nullptr;
  switch (t) {
    case VAR_TAG_BOOL:
      r = ustr_from_strn(var_payload32(w) ? "true" : "false", USTR_ZTERM);
      break;
    case VAR_TAG_U8:
    case VAR_TAG_I8:
    case VAR_TAG_U16:
    case VAR_TAG_I16:
    case VAR_TAG_U32:
    case VAR_TAG_I32:
      // One 32-bit argument suits all these tags because the i8 and i16 constructors store their
      // payload sign-extended to 32 bits.
      r = ustr_from_fmt(var_format_table[t], var_payload32(w));
      break;
    case VAR_TAG_U48:
      r = ustr_from_fmt("%llu", static_cast<unsigned long long>(var_payload48(w)));
      break;
    case VAR_TAG_I48:
      r = ustr_from_fmt("%lli", static_cast<long long>(var_i48_of(w)));
      break;
    case VAR_TAG_F32:
      r = ustr_from_fmt("%.7g", double(var_f32_of(w)));
      break;
    case VAR_TAG_SSTR:
    case VAR_TAG_BSTR:
      r = ustr_from_strn(var_get_str(v), USTR_ZTERM);
      break;
    case VAR_TAG_USTR:
      // An owned string is shared, not copied; the new reference belongs to *s and the value keeps
      // its own.
      r = static_cast<ustr>(svec_share(var_ptr(w)));
      break;
    default:
      return false;
  }
  // Released after r is made, since a borrowed-text value may point into the very string that *s
  // holds.
  svec_free(s);
  *s = r;
  return true;
}

// Writes the value in the machine type named by tag; out must have room for that type, at most 8
// bytes. The value itself stays with the caller.
bool var_to(const var_t* v, void* out, uint32_t tag, var_strconv_t hook) {
  if (!v || !out) return false;
  const source s = classify(v);
  // The hook runs for text values only and does not replace the conversion: the switch still
  // follows, and a successful case writes over whatever the hook put in out.
  if (hook && s.kind == source::text)
    hook(int32_t(0x80000000u), out, const_cast<char*>(s.s), std::strlen(s.s));
  switch (tag) {
    case VAR_TAG_NULL:
      // A plain copy of the word, not a second owner. Here out is written although the answer is
      // false.
      std::memcpy(out, v, sizeof(var_t));
      return false;
    case VAR_TAG_BOOL:
      return convert_store(to_bool, s, out);
    case VAR_TAG_U8:
    case VAR_TAG_U16:
    case VAR_TAG_U32: {
      uint32_t x;
      // The narrow unsigned targets share the 32-bit conversion and keep its low bits, so 300
      // stored as U8 becomes 44.
      if (!to_u32(s, &x)) return false;
      if (tag == VAR_TAG_U8)
        store(out, uint8_t(x));
      else if (tag == VAR_TAG_U16)
        store(out, uint16_t(x));
      else
        store(out, x);
      return true;
    }
    case VAR_TAG_I8:
    case VAR_TAG_I16:
    case VAR_TAG_I32: {
      int32_t x;
      // Same narrowing for signed targets: 200 stored as I8 becomes -56.
      if (!to_i32(s, &x)) return false;
      if (tag == VAR_TAG_I8)
        store(out, int8_t(x));
      else if (tag == VAR_TAG_I16)
        store(out, int16_t(x));
      else
        store(out, x);
      return true;
    }
    case VAR_TAG_F32:
      return convert_store(to_f32, s, out);
    case VAR_TAG_F64:
      return convert_store(to_f64, s, out);
    case VAR_TAG_U64:
      return convert_store(to_u64, s, out);
    case VAR_TAG_I64:
    case VAR_TAG_ARR:  // 27: a pointer-sized member
      return convert_store(to_i64, s, out);
    case VAR_TAG_USTR: {
      const bool text = s.kind == source::text;
      // Makes a new string that the caller owns. Unlike var_to_ustr, it overwrites out without
      // releasing what was there, and a value that is not text stores a null handle and answers
      // false.
      store(out, text ? ustr_from_strn(s.s, USTR_ZTERM) : ustr(nullptr));
      return text;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// in place

bool* var_mut_to_bool(var_t* v) { return convert_in_place(to_bool, var_bool_, v); }

uint32_t* var_mut_to_u32(var_t* v) { return convert_in_place(to_u32, var_u32_, v); }

int32_t* var_mut_to_i32(var_t* v) { return convert_in_place(to_i32, var_i32_, v); }

float* var_mut_to_f32(var_t* v) { return convert_in_place(to_f32, var_f32_, v); }

// Boxed targets: a box of either signedness is kept (only retagged); anything else gets a new
// box and its own storage released.
static int64_t* mut_to_box(var_t* v, uint32_t tag) {
  if (!v) return nullptr;
  const uint32_t t = var_tag_of(*v);
  // Retagging keeps the bits, so an unsigned box holding UINT64_MAX reads as -1 once it is an I64.
  // A null box falls through and fails in classify.
  if ((t == VAR_TAG_U64 || t == VAR_TAG_I64) && var_ptr(*v)) {
    *v = var_make_ptr(tag, var_ptr(*v));
    return static_cast<int64_t*>(var_ptr(*v));
  }
  const source s = classify(v);
  int64_t x;
  if (tag == VAR_TAG_U64) {
    uint64_t u;
    if (!to_u64(s, &u)) return nullptr;
    x = int64_t(u);
  } else if (!to_i64(s, &x)) {
    return nullptr;
  }
  int64_t* box = force_alloc_i64(x);
  // The old value is released after both the conversion and the allocation succeed, so either
  // failure leaves v as it was.
  if (!box) return nullptr;
  var_free(v);
  *v = var_make_ptr(tag, box);
  return box;
}

uint64_t* var_mut_to_u64(var_t* v) { return reinterpret_cast<uint64_t*>(mut_to_box(v, VAR_TAG_U64)); }

int64_t* var_mut_to_i64(var_t* v) { return mut_to_box(v, VAR_TAG_I64); }

// a NaN becomes the canonical NaN
double* var_mut_to_f64(var_t* v) { return convert_in_place(to_f64, var_f64_, v); }

// Unlike var_mut_to_i32, a value that cannot be converted is discarded and replaced by 0, so the
// result is null just when v is.
int32_t* var_get_i32p(var_t* v) {
  if (!v) return nullptr;
  if (int32_t* p = var_mut_to_i32(v)) return p;
  var_free(v);
  *v = var_i32_(0);
  return reinterpret_cast<int32_t*>(v);
}

float* var_get_f32p(var_t* v) {
  if (!v) return nullptr;
  if (float* p = var_mut_to_f32(v)) return p;
  var_free(v);
  *v = var_f32_(0.0f);
  return reinterpret_cast<float*>(v);
}

int64_t* var_get_i64p(var_t* v) {
  if (!v) return nullptr;
  if (int64_t* p = var_mut_to_i64(v)) return p;
  int64_t* box = force_alloc_i64(0);
  // The zero box is allocated before the old value is given up, so this getter can also answer
  // null for a valid v, which then keeps its value.
  if (!box) return nullptr;
  var_free(v);
  *v = var_make_ptr(VAR_TAG_I64, box);
  return box;
}

// The fallback word 0 is itself a double in this encoding. A caller writing through the pointer
// bypasses var_f64_ and must not store a NaN: 0x7FF8000000000000 would decode as tag 24.
double* var_get_f64p(var_t* v) {
  if (!v) return nullptr;
  if (double* p = var_mut_to_f64(v)) return p;
  var_free(v);
  *v = 0;  // +0.0
  return reinterpret_cast<double*>(v);
}

// ---------------------------------------------------------------------------------------------
// properties with defaults

static const var_t* prop(const var_t* v, const char* key) {
  if (!v || !key) return nullptr;
  // var_find_key consumes the temporary key, so it is not freed here. The answer points into the
  // object and stays owned by it.
  return var_find_key(v, ustr_from_strn(key, USTR_ZTERM));
}

// The default covers a missing property, a null object or key, and a value that does not convert;
// callers cannot tell these apart.
uint32_t var_prop_as_u32_def(const var_t* v, const char* key, uint32_t def) {
  uint32_t x;
  return var_to_u32p(prop(v, key), &x) ? x : def;
}

int32_t var_prop_as_i32_def(const var_t* v, const char* key, int32_t def) {
  int32_t x;
  return var_to_i32p(prop(v, key), &x) ? x : def;
}

float var_prop_as_f32_def(const var_t* v, const char* key, float def) {
  float x;
  return var_to_f32p(prop(v, key), &x) ? x : def;
}

uint32_t var_prop_as_fourcc_def(const var_t* v, const char* key, uint32_t def) {
  const var_t* p = prop(v, key);
  const char* text = nullptr;
  // A property whose text pointer is null still counts as present and is read as "", not as the
  // default.
  if (!p || !var_to_char(p, &text)) return def;
  return fourcc_strn_(text ? text : "", 4);
}

// ---------------------------------------------------------------------------------------------
// error values

namespace {

// 16 bytes of header plus 7 zero bytes after the text. For "abc" the block is 26 long: text at 16
// to 18, zeros at 19 to 25, so the text is always terminated.
constexpr uint64_t kErrFixed = 23;  // the block's length beyond its text
constexpr size_t kErrTextAt = offsetof(VAR_ERR_INFO, text);
static_assert(kErrTextAt == 16);

// Writes text into a block of length 23 + n (zero fill after the text).
void put_text(void* block, const char* text, uint64_t n) {
  char* t = static_cast<char*>(block) + kErrTextAt;
  // With n zero the text pointer may be null, which memcpy must not be given.
  if (n) std::memcpy(t, text, n);
  std::memset(t + n, 0, kErrFixed - kErrTextAt);
}

}  // namespace

// Copies msg, so the caller keeps it. If the block cannot be allocated the answer is VAR_NULL,
// which does not test as an error value.
var_t var_err_code_msg_func_(int32_t code, const char* msg, var_err_msg_func_t func) {
  ustr text = msg ? ustr_from_strn(msg, USTR_ZTERM) : nullptr;
  const uint64_t n = svec_length(text);
  void* block = svec_alloc(kErrFixed + n, 1);
  if (!block) {
    svec_free(&text);
    return VAR_NULL;
  }
  VAR_ERR_INFO* e = static_cast<VAR_ERR_INFO*>(block);
  e->code = code;
  e->reserved = 0;
  e->msg_func = func;
  put_text(block, text, n);
  svec_free(&text);
  return var_make_ptr(VAR_TAG_ERR, block);
}

// Takes msg over on every path. The block may be reallocated, so holders must use *block
// afterwards; on failure *block is unchanged because the resize works on a local copy of the
// handle.
void VAR_ERR_INFO_SetErrorMessage(VAR_ERR_INFO** block, ustr msg) {
  if (!block) {
    svec_free(&msg);
    return;
  }
  const uint64_t n = svec_length(msg);
  void* b = *block;
  const bool fresh = b == nullptr;
  // A shared block is copied first, so other holders keep their text.
  if (!svec_set_length(&b, kErrFixed + n, 1)) {
    svec_free(&msg);
    return;
  }
  // A new block gets code 0 and no message function; an existing one keeps both, and just its text
  // changes.
  if (fresh) std::memset(b, 0, kErrTextAt);
  put_text(b, msg, n);
  svec_free(&msg);
  *block = static_cast<VAR_ERR_INFO*>(b);
}

// The message function comes first, then stored text, then a generic line with the code. The
// answer lies inside the value's block, so it is good until v is freed or its message is set
// again.
const char* var_get_error_message(var_t* v) {
  if (!v || var_tag_of(*v) != VAR_TAG_ERR) return nullptr;
  VAR_ERR_INFO* e = static_cast<VAR_ERR_INFO*>(var_ptr(*v));
  if (!e) return nullptr;
  ustr text;
  if (e->msg_func)
    text = e->msg_func(e->code);
  else if (e->text[0])
    return e->text;
  else
    text = ustr_from_fmt("Unknown error code: %d", e->code);
  // Storing the text may move or replace the block, so the word is rebuilt from the updated e.
  // Generated text stays in the block; without a message function the next call returns it
  // directly.
  VAR_ERR_INFO_SetErrorMessage(&e, text);
  *v = var_make_ptr(VAR_TAG_ERR, e);
  return e->text;
}

// Checks or converts a call's result and logs a failure at the given source position. It takes v
// over on every path: the value is moved to out or freed.
bool validate_result(var_t v, void* out, uint32_t tag, const char* file, const char* function, int line,
                     const char* format, ...) {
  const uint32_t t = var_tag_of(v);
  if (tag == 0 || tag == 20 || tag == VAR_TAG_OBJ || tag == VAR_TAG_ARR) {
    // Tags 0 and 20 accept any value except an error; the container tags need an exact match.
    // These values move unconverted, so ownership passes to out.
    const bool ok = (tag == 0 || tag == 20) ? t != VAR_TAG_ERR : t == tag;
    if (ok) {
      if (out)
        std::memcpy(out, &v, sizeof v);
      else
        var_free(&v);
      return true;
    }
  } else {
    // 64 bits suffice because var_to writes no type wider than that.
    uint64_t scratch = 0;  // stands in for a missing output
    if (var_to(&v, out ? out : &scratch, tag, nullptr)) {
      if (!out && tag == VAR_TAG_USTR) {
        // With no output, the string var_to created has no other owner and must be freed here.
        ustr s = reinterpret_cast<ustr>(uintptr_t(scratch));
        svec_free(&s);
      }
      var_free(&v);
      return true;
    }
  }
  // A caller's format replaces both default messages, even when v is an error value with text of
  // its own.
  if (format) {
    if (log_handler_t h = change_log_handler(nullptr)) {
      va_list ap;
      va_start(ap, format);
      h('X', file, function, line, format, ap);
      va_end(ap);
    }
  } else if (t == VAR_TAG_ERR) {
    // The text lies in v's block, and fetching it may replace that block, so v must be freed after
    // logging and through the updated word.
    const char* msg = var_get_error_message(&v);
    log_line('X', file, function, line, "%s", msg ? msg : "");
  } else {
    log_line('X', file, function, line, "Type Conversion Error");
  }
  var_free(&v);
  return false;
}
