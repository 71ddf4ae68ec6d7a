/*
 * Packs dynamically typed values into 64 bits and builds, converts, searches and releases them,
 * fills C records from them and reads relaxed JSON into them. A double is stored as its own bits;
 * other types put a tag in bits 48 to 51 above a payload that is a small number or a heap pointer.
 * Strings, objects and arrays live in reference-counted blocks that may move when they grow, so
 * appending functions write the new pointer back into the caller's value, and earlier pointers to
 * members or elements then go stale. The JSON reader builds its tree in place with these helpers,
 * and the caller ends it with var_release.
 */
#include "qvx/qvx_var.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/qvx_system.h"

namespace qv {

// Tells the type from the bit pattern alone. QV_UNDEFINED is compared first, as a whole word,
// before any bits are decoded.
int var_get_type(qv_var_t v) {
  if (v == QV_UNDEFINED) return QV_TYPE_UNDEF;
  // The mask drops the sign, so finite numbers and both infinities (top bits 0x7FF0 or 0xFFF0)
  // count as doubles. Above that the low four bits of the top word are the tag: 0x7FF5 in the top
  // 16 bits gives type 5.
  if ((v & 0x7FFF000000000000ull) <= 0x7FF0000000000000ull) return QV_TYPE_F64;
  return int((v >> 48) & 0xF);
}

namespace {

// memcpy reinterprets the bits without breaking the aliasing rules, which a pointer cast would do.
inline double bits_to_f64(qv_var_t v) {
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// A float sits in the low 32 bits of the payload, so the narrowing cast strips the tag before the
// bits are reinterpreted.
inline float payload_f32(qv_var_t v) {
  uint32_t u = uint32_t(v);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Same pointer, or the same length and the same bytes up to the first NUL.
bool keys_equal(const char* a, const char* b) {
  if (a == b) return true;
  int32_t n = rcm_length(a);
  if (n != rcm_length(b)) return false;
  // The zero test comes first because an empty key may be a null pointer, which strncmp must not
  // receive.
  return n == 0 || std::strncmp(a, b, size_t(n)) == 0;
}

// An rcm key against a plain NUL-terminated name.
bool key_matches_name(const char* key, const char* name) {
  if (key == name) return true;
  size_t n = name ? std::strlen(name) : 0;
  if (size_t(rcm_length(key)) != n) return false;
  return n == 0 || std::strncmp(key, name, n) == 0;
}

// Answers NULL for types other than text, so that a number's payload is never followed as if it
// were a pointer.
const char* text_of(qv_var_t v, int type) {
  return (type == QV_TYPE_TEXT || type == QV_TYPE_STR) ? static_cast<const char*>(var_get_ptr(v)) : nullptr;
}

// Reads a decimal prefix and ignores what follows it: "12abc" gives 12 and "0x10" gives 0. Without
// any digits it fails and leaves *out alone; numbers past 64 bits saturate, as strtoll does.
bool parse_i64(const char* text, int64_t* out) {
  if (!text) return false;
  char* end;
  long long x = std::strtoll(text, &end, 10);
  if (end == text) return false;
  *out = x;
  return true;
}

bool parse_f64(const char* text, double* out) {
  if (!text) return false;
  char* end;
  double d = std::strtod(text, &end);
  if (end == text) return false;
  *out = d;
  return true;
}

// Truncation that saturates instead of being undefined; NaN has no integer.
bool trunc_i64(double d, int64_t* out) {
  if (std::isnan(d)) return false;
  // The literal has no exact double and rounds up to 2^63, the first value that no longer fits,
  // hence >= and not >.
  if (d >= 9223372036854775807.0)
    *out = INT64_MAX;
  else if (d <= -9223372036854775808.0)
    *out = INT64_MIN;
  else
    *out = int64_t(d);
  return true;
}

bool trunc_i32(double d, int32_t* out) {
  // The bounds are open and one unit wide of the int32 range because the fraction is cut off
  // afterwards: 2147483647.9 still becomes 2147483647. Writing the test as a negation also turns
  // NaN away, since every comparison with NaN is false.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
  *out = int32_t(d);
  return true;
}

// Reads the 64-bit integer behind the pointer; v must be of type U64 or I64, as other payloads do
// not point to such a box.
inline int64_t boxed(qv_var_t v) {
  int64_t x;
  std::memcpy(&x, var_get_ptr(v), sizeof x);
  return x;
}

// A 64-bit integer does not fit beside the tag, so its bits go into a malloc block of their own.
// The box has no reference count: copying the value copies only the pointer, and just one holder
// may release it. Answers QV_UNDEFINED when memory runs out.
qv_var_t make_boxed(int type, uint64_t bits) {
  void* box = std::malloc(8);
  if (!box) return QV_UNDEFINED;
  std::memcpy(box, &bits, 8);
  return var_make_tagged(type, uintptr_t(box));
}

// Drops one reference of a container's block; when it was the last, hands its children to
// the caller for release. Answers the children (NULL when the block lives on).
template <class T>
T* take_block(T* elems) {
  if (!elems) return nullptr;
  // The last reference is deliberately not dropped yet: the caller still has to read the children
  // out of the block and must then call rcm_free itself.
  if (rcm_refcount_(rcm_head(elems)) == 1) return elems;
  rcm_free(&elems);
  return nullptr;
}

}  // namespace

// --- making values ---

qv_var_t var_make_f64(double d) {
  // Every NaN is folded into one constant, because an arbitrary NaN would collide with the tags:
  // the common quiet NaN 0x7FF8000000000000 would read as type 8.
  if (std::isnan(d)) return QV_NAN;
  qv_var_t v;
  std::memcpy(&v, &d, sizeof v);
  return v;
}

qv_var_t var_make_f32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return var_make_tagged(QV_TYPE_F32, u);
}

qv_var_t var_make_u64(uint64_t u) { return make_boxed(QV_TYPE_U64, u); }
qv_var_t var_make_i64(int64_t i) { return make_boxed(QV_TYPE_I64, uint64_t(i)); }

// A negative length means the text is NUL-terminated and is measured here; null text counts as
// length 0 whatever length says.
qv_var_t var_make_str(const char* text, int32_t length) {
  size_t n = !text ? 0 : length < 0 ? std::strlen(text) : size_t(length);
  return var_make_tagged(QV_TYPE_STR, uintptr_t(rcm_strndup(text, n)));
}

// An error travels as a U8 value whose payload is a pointer to a counted block holding the code
// and a copy of the message. A null message is stored as an empty one. var_get_error tells such a
// value from a plain 8-bit integer by the size of the payload.
qv_var_t var_make_error(int32_t code, const char* message) {
  size_t len = message ? std::strlen(message) : 0;
  size_t bytes = offsetof(qv_error_block, message) + len + 1;
  // The message is stored inline at the end of the block, so the size is its offset plus the text
  // and one byte for the final NUL.
  rcm_header* r = rcm_alloc(int32_t(std::min(bytes, size_t(INT32_MAX))), 1);
  if (!r) return QV_UNDEFINED;
  auto* e = reinterpret_cast<qv_error_block*>(r + 1);
  e->code = code;
  e->reserved = 0;
  if (len) std::memcpy(e->message, message, len);
  e->message[len] = 0;
  return var_make_tagged(QV_TYPE_U8, uintptr_t(e));
}

const qv_error_block* var_get_error(qv_var_t v) {
  // An 8-bit integer never carries more than its low byte; anything above is the error block.
  if (var_get_type(v) != QV_TYPE_U8 || var_payload(v) <= 0xFF) return nullptr;
  return static_cast<const qv_error_block*>(var_get_ptr(v));
}

// --- objects and arrays ---

qv_var_t* var_get_arr(qv_var_t array) {
  QV_ASSERT(var_get_type(array) == QV_TYPE_ARR);
  return static_cast<qv_var_t*>(var_get_ptr(array));
}

qv_member* var_get_obj(qv_var_t obj) {
  QV_ASSERT(var_get_type(obj) == QV_TYPE_OBJ);
  return static_cast<qv_member*>(var_get_ptr(obj));
}

// Answers the new length, or the old one when the block could not grow; in that case *p is
// unchanged and value still belongs to the caller. On success the array holds the value's bits as
// given, without taking a further reference.
int32_t var_arr_append(qv_var_t* p, qv_var_t value) {
  qv_var_t* a = var_get_arr(*p);
  int32_t n = rcm_length(a);
  auto* slot = static_cast<qv_var_t*>(rcm_insert(&a, n, 1, sizeof(qv_var_t)));
  if (!slot) return n;
  *slot = value;
  *p = var_make_tagged(QV_TYPE_ARR, uintptr_t(a));
  return n + 1;
}

// Adds the member without looking for an existing one of the same name. With duplicates, lookups
// that scan from the end, such as var_obj_index_of_key, find the newest, while var_obj_to_fields
// takes the oldest. The key is duplicated but the value is stored as it is; use var_obj_member to
// replace instead.
int32_t var_obj_add(qv_var_t* p, const char* key, qv_var_t value) {
  qv_member* m = var_get_obj(*p);
  int32_t n = rcm_length(m);
  auto* e = static_cast<qv_member*>(rcm_insert(&m, n, 1, sizeof(qv_member)));
  if (!e) return n;
  rcm_strdup(&e->key, key);
  e->value = value;
  *p = var_make_tagged(QV_TYPE_OBJ, uintptr_t(m));
  return n + 1;
}

// Gives up the reference held by *p and zeroes it, so a second release of the same variable finds
// nothing to free. Children are released only when their container's last reference goes. Text of
// type QV_TYPE_TEXT falls to the default case and is not freed, unlike QV_TYPE_STR.
void var_release(qv_var_t* p) {
  // Iterative, so that a deeply nested tree cannot exhaust the stack.
  std::vector<qv_var_t> pending{*p};
  *p = 0;
  while (!pending.empty()) {
    qv_var_t v = pending.back();
    pending.pop_back();
    switch (var_get_type(v)) {
      case QV_TYPE_STR: {
        char* s = static_cast<char*>(var_get_ptr(v));
        rcm_free(&s);
        break;
      }
      case QV_TYPE_OBJ:
        if (qv_member* m = take_block(static_cast<qv_member*>(var_get_ptr(v)))) {
          int32_t n = rcm_length(m);
          for (int32_t i = 0; i < n; ++i) {
            // The key belongs to the member and goes at once, while the value may be a container
            // itself and waits in the queue.
            rcm_free(&m[i].key);
            pending.push_back(m[i].value);
          }
          rcm_free(&m);
        }
        break;
      case QV_TYPE_ARR:
        if (qv_var_t* a = take_block(static_cast<qv_var_t*>(var_get_ptr(v)))) {
          int32_t n = rcm_length(a);
          // The elements are copied out before the block that holds them is freed.
          pending.insert(pending.end(), a, a + n);
          rcm_free(&a);
        }
        break;
      case QV_TYPE_U64:
      case QV_TYPE_I64:
        std::free(var_get_ptr(v));
        break;
      case QV_TYPE_U8:
        // A plain 8-bit integer owns nothing; only the error form has a block to drop.
        if (var_get_error(v)) {
          void* e = var_get_ptr(v);
          rcm_free(&e);
        }
        break;
      default:
        break;
    }
  }
}

// Scans from the newest member to the oldest and answers -1 when none matches, which is where i
// ends. With release_key the function consumes the caller's key whether or not it was found.
int32_t var_obj_index_of_key(qv_var_t obj, char* key, bool release_key) {
  qv_member* m = var_get_obj(obj);
  int32_t i = rcm_length(m) - 1;
  for (; i >= 0; --i)
    if (keys_equal(m[i].key, key)) break;
  if (release_key) rcm_free(&key);
  return i;
}

// Follows a path of names through nested objects: "a.b" looks up "a", then "b" in its value. Each
// value on the way must be an object; arrays are not indexed here, which var_at_rawpath does. The
// result is borrowed from the tree, with no reference added.
qv_var_t var_find_dotted(qv_var_t obj, const char* path, int32_t length) {
  if (!path) return QV_UNDEFINED;
  size_t n = length < 0 ? std::strlen(path) : size_t(length);
  qv_var_t cur = obj;
  size_t start = 0;
  for (;;) {
    if (var_get_type(cur) != QV_TYPE_OBJ) return QV_UNDEFINED;
    const char* dot = static_cast<const char*>(std::memchr(path + start, '.', n - start));
    size_t end = dot ? size_t(dot - path) : n;
    // The piece is copied into an rcm string because the key comparison needs its stored length;
    // passing true has the lookup free that copy.
    int32_t i = var_obj_index_of_key(cur, rcm_strndup(path + start, end - start), true);
    if (i < 0) return QV_UNDEFINED;
    qv_var_t v = var_get_obj(cur)[i].value;
    if (!dot) return v;
    cur = v;
    start = end + 1;
  }
}

// --- conversions ---

int64_t var_as_i64(qv_var_t v, int* ok) {
  int64_t r = 0;
  bool good = true;
  int t = var_get_type(v);
  switch (t) {
    case QV_TYPE_BOOL:
      r = (v & 0xFF) ? 1 : 0;
      break;
    case QV_TYPE_TEXT:
    case QV_TYPE_STR:
      good = parse_i64(text_of(v, t), &r);
      break;
    case QV_TYPE_F32:
      good = trunc_i64(payload_f32(v), &r);
      break;
    case QV_TYPE_F64:
      good = trunc_i64(bits_to_f64(v), &r);
      break;
    case QV_TYPE_U8:
      if (var_get_error(v))
        good = false;
      else
        r = int32_t(uint32_t(v));
      break;
    case QV_TYPE_U16:
    case QV_TYPE_U32:
      r = int32_t(uint32_t(v));
      break;
    case QV_TYPE_U64:
    case QV_TYPE_I64:
      r = boxed(v);
      break;
    case QV_TYPE_I8:
      r = int8_t(uint8_t(v));
      break;
    case QV_TYPE_I16:
      r = int16_t(uint16_t(v));
      break;
    case QV_TYPE_I32:
      r = int32_t(uint32_t(v));
      break;
    default:
      good = false;
      break;  // undefined, object, array
  }
  if (!good) r = 0;
  if (ok) *ok = good ? 1 : 0;
  return r;
}

// Follows the same contract as var_as_i64, but text goes through strtod, so "1.5" gives 1.5 here
// and 1 there. Integers beyond 2^53 may be rounded.
double var_as_f64(qv_var_t v, int* ok) {
  double r = 0.0;
  bool good = true;
  int t = var_get_type(v);
  switch (t) {
    case QV_TYPE_BOOL:
      r = (v & 0xFF) ? 1.0 : 0.0;
      break;
    case QV_TYPE_TEXT:
    case QV_TYPE_STR:
      good = parse_f64(text_of(v, t), &r);
      break;
    case QV_TYPE_F32:
      r = payload_f32(v);
      break;
    case QV_TYPE_F64:
      r = bits_to_f64(v);
      break;
    case QV_TYPE_U8:
      if (var_get_error(v))
        good = false;
      else
        r = double(uint32_t(v));
      break;
    case QV_TYPE_U16:
    case QV_TYPE_U32:
      r = double(uint32_t(v));
      break;
    case QV_TYPE_U64:
      r = double(uint64_t(boxed(v)));
      break;
    case QV_TYPE_I64:
      r = double(boxed(v));
      break;
    case QV_TYPE_I8:
      r = int8_t(uint8_t(v));
      break;
    case QV_TYPE_I16:
      r = int16_t(uint16_t(v));
      break;
    case QV_TYPE_I32:
      r = int32_t(uint32_t(v));
      break;
    default:
      good = false;
      break;
  }
  if (!good) r = 0.0;
  if (ok) *ok = good ? 1 : 0;
  return r;
}

float var_as_f32(qv_var_t v, int* ok) {
  int t = var_get_type(v);
  if (t == QV_TYPE_F32) {
    if (ok) *ok = 1;
    return payload_f32(v);
  }
  if (t == QV_TYPE_TEXT || t == QV_TYPE_STR) {
    const char* s = text_of(v, t);
    char* end = nullptr;
    // Text is parsed straight to float; going through double would round twice and could miss the
    // nearest float.
    float f = s ? std::strtof(s, &end) : 0.0f;
    bool good = s && end != s;
    if (ok) *ok = good ? 1 : 0;
    return good ? f : 0.0f;
  }
  return float(var_as_f64(v, ok));
}

double var_as_f64_def(qv_var_t v, double def) {
  int ok;
  double d = var_as_f64(v, &ok);
  return ok ? d : def;
}

// The pointer is borrowed from the value and must not be freed or used after the value's text is
// released.
const char* var_as_cstr(qv_var_t v) { return text_of(v, var_get_type(v)); }

// --- record filling ---

namespace {
// Converts with `as` and stores the result as T; the field stays as it was on failure.
template <class T, class R>
int store_converted(void* field, qv_var_t value, R (*as)(qv_var_t, int*)) {
  int ok = 0;
  // The result is narrowed to T without a range check: 300 stored in an int8_t field becomes 44.
  const T x = T(as(value, &ok));
  // memcpy is used because the field is known only as an untyped address.
  if (ok) std::memcpy(field, &x, sizeof x);
  return ok;
}
}  // namespace

// Stores a value in a record field according to the field's type code. Answers 1 only for a
// numeric conversion that succeeded; raw values (code 0) and strings (code 3) are stored but
// answer 0, so the totals built from this count numbers and whatever converters report.
int var_to_field(void* field, int type, qv_var_t value, qv_field_conv_t convert) {
  int t = var_get_type(value);
  // A field's own converter overrides the type code, but only for text. It gets "" in place of a
  // null pointer, so it need not test for one.
  if (convert && (t == QV_TYPE_TEXT || t == QV_TYPE_STR)) {
    const char* s = text_of(value, t);
    return convert(field, s ? s : "", -1);
  }
  switch (type) {
    case 0:
      // The value's bits go in unchanged, with no reference taken for the record.
      std::memcpy(field, &value, sizeof value);
      return 0;
    case 3: {
      // Only a string has text: any other value (a number's payload is no pointer) stores NULL.
      char* copy = nullptr;
      rcm_strdup(&copy, text_of(value, t));
      std::memcpy(field, &copy, sizeof copy);
      return 0;
    }
    case 1:
    case 10:
    case 14:
      return store_converted<int32_t>(field, value, var_as_i64);
    case 5:
    case 11:
    case 15:
      return store_converted<int64_t>(field, value, var_as_i64);
    case 6:
      return store_converted<float>(field, value, var_as_f32);
    case 7:
      return store_converted<double>(field, value, var_as_f64);
    case 8:
    case 12:
      return store_converted<int8_t>(field, value, var_as_i64);
    case 9:
    case 13:
      return store_converted<int16_t>(field, value, var_as_i64);
    default:  // 2, 4 and unknown codes store nothing
      return 0;
  }
}

namespace {
// One field (or array element) from a value: a nested record is filled and counts nothing
// itself, any other type counts the stored field.
int fill_field(void* addr, const qv_field_t& fd, qv_var_t v) {
  if (fd.type != 4) return var_to_field(addr, fd.type, v, fd.nested.convert);
  // Without a nested description there is nothing to fill, and the field is skipped.
  if (fd.nested.nested) var_fill_struct(addr, v, fd.nested.nested);
  return 0;
}
}  // namespace

// Walks the described fields, not the members: members without a field are ignored, and fields
// without a member keep their old content. A key given twice takes its first occurrence, since the
// search runs forward.
int var_obj_to_fields(void* record, qv_var_t obj, const qv_typeinfo_t* info) {
  if (!info || var_get_type(obj) != QV_TYPE_OBJ) return 0;
  qv_member* m = var_get_obj(obj);
  int32_t n = rcm_length(m);
  int count = 0;
  for (int32_t f = 0; f < info->count; ++f) {
    const qv_field_t& fd = info->fields[f];
    int32_t j = 0;
    while (j < n && !key_matches_name(m[j].key, fd.key)) ++j;
    if (j == n) continue;
    void* addr = static_cast<char*>(record) + fd.offset;
    qv_var_t v = m[j].value;
    if (fd.array && var_get_type(v) == QV_TYPE_ARR) {
      qv_var_t* el = var_get_arr(v);
      int32_t ne = rcm_length(el);
      // The callback is told how many elements are coming, may point addr at other storage and
      // answers how many to fill. With 6 elements and an answer of 4, the first four are stored;
      // an answer of zero or less stores none.
      int k = std::min(fd.array(record, ne, &addr), ne);  // never past the given elements
      for (int i = 0; i < k; ++i) {
        count += fill_field(static_cast<char*>(addr) + size_t(i) * fd.size, fd, el[i]);
      }
    } else {
      // A field that is not an array, or an array field given a single value, is filled once at
      // its own address.
      count += fill_field(addr, fd, v);
    }
  }
  return count;
}

// Accepts either form of a record: an object is matched by key, an array by position. Other types
// change nothing and answer 0.
int var_fill_struct(void* record, qv_var_t value, const qv_typeinfo_t* info) {
  if (!info) return 0;
  int t = var_get_type(value);
  if (t == QV_TYPE_OBJ) {
    int sum = 0;
    // Base fields come first and read the same object, so a key known to both descriptions fills
    // both. Just one level is followed, as var_obj_to_fields does not look at the base of the
    // description it gets.
    if (info->base && info->base_of) sum += var_obj_to_fields(info->base_of(record), value, info->base);
    return sum + var_obj_to_fields(record, value, info);
  }
  if (t == QV_TYPE_ARR) {
    qv_var_t* el = var_get_arr(value);
    // Element i goes to field i of this description, without the base; surplus elements or surplus
    // fields are left alone.
    int32_t n = std::min(rcm_length(el), info->count);
    int sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      const qv_field_t& fd = info->fields[i];
      sum += fill_field(static_cast<char*>(record) + fd.offset, fd, el[i]);
    }
    return sum;
  }
  return 0;
}

// --- lookups ---

qv_var_t* var_obj_find_key(qv_var_t* p, const char* key, int32_t length) {
  if (!p || var_get_type(*p) != QV_TYPE_OBJ) return nullptr;
  size_t n = !key ? 0 : length < 0 ? std::strlen(key) : size_t(length);
  qv_member* m = var_get_obj(*p);
  for (int32_t i = rcm_length(m) - 1; i >= 0; --i) {
    // Comparing lengths first keeps a key from matching a mere prefix of a longer one, and memcmp
    // also looks past embedded NULs, where keys_equal stops.
    if (size_t(rcm_length(m[i].key)) == n && (n == 0 || std::memcmp(m[i].key, key, n) == 0))
      return &m[i].value;
  }
  return nullptr;
}

namespace {
int32_t members_index(qv_member* members, const char* key) {
  int32_t kl = rcm_length(key);
  // Only a key with one-byte elements is compared by content; one with wider elements can match by
  // pointer identity alone.
  bool bytes = !key || rcm_elem_size_(rcm_head(key)) == 1;
  for (int32_t i = rcm_length(members) - 1; i >= 0; --i) {
    const char* mk = members[i].key;
    if (mk == key) return i;
    if (bytes && rcm_length(mk) == kl && (kl == 0 || std::memcmp(mk, key, size_t(kl)) == 0)) return i;
  }
  return -1;
}
}  // namespace

// Consumes key in every case, so a caller may pass a fresh copy directly; the search must finish
// before the key is freed.
int32_t var_members_key_index(qv_member* members, char* key) {
  int32_t i = members_index(members, key);
  rcm_free(&key);
  return i;
}

// Finds the member or adds it with a null value, first turning anything that is not an object into
// an empty one. The key is always taken over: freed if the member exists or memory runs out, kept
// by the new member otherwise. The answer goes stale with the next insertion.
qv_member* var_obj_member(qv_var_t* p, char* key) {
  if (var_get_type(*p) != QV_TYPE_OBJ) {
    var_release(p);
    *p = QV_EMPTY_OBJ;
  }
  qv_member* m = var_get_obj(*p);
  int32_t i = members_index(m, key);
  if (i >= 0) {
    rcm_free(&key);
    return &m[i];
  }
  int32_t n = rcm_length(m);
  auto* e = static_cast<qv_member*>(rcm_insert(&m, n, 1, sizeof(qv_member)));
  if (!e) {
    rcm_free(&key);
    return nullptr;
  }
  e->key = key;
  e->value = QV_NULL;
  *p = var_make_tagged(QV_TYPE_OBJ, uintptr_t(m));
  return e;
}

// Answers the slot at an index, also counting object members by position. Only arrays grow, and
// only with create, which also replaces a value of another type by an empty array.
qv_var_t* var_at_index(qv_var_t* p, int32_t index, bool create) {
  int t = var_get_type(*p);
  if (t == QV_TYPE_OBJ) {
    qv_member* m = var_get_obj(*p);
    int32_t n = rcm_length(m);
    // Negative indices count from the end and stop at the first member: with n = 3, -1 means 2 and
    // -5 means 0.
    if (index < 0) index = std::max(index + n, 0);
    return index < n ? &m[index].value : nullptr;
  }
  if (t != QV_TYPE_ARR) {
    if (!create) return nullptr;
    var_release(p);
    *p = QV_EMPTY_ARR;
  }
  qv_var_t* a = var_get_arr(*p);
  int32_t n = rcm_length(a);
  if (index < 0) index = std::max(index + n, 0);
  if (index < n) return &a[index];
  // INT32_MAX is refused because the new length, index + 1, would overflow.
  if (!create || index == INT32_MAX) return nullptr;
  if (!rcm_resize(&a, index + 1, sizeof(qv_var_t))) return nullptr;
  // Slots between the old end and the index become null: index 5 in an array of 2 makes the length
  // 6 and fills 2 to 5.
  std::fill(a + n, a + index + 1, QV_NULL);
  *p = var_make_tagged(QV_TYPE_ARR, uintptr_t(a));
  return &a[index];
}

// Resolves paths such as "a.b[2].c" without changing the tree. Blanks at the start are skipped, an
// empty path means *p itself, and a missing step or malformed text answers NULL. strnlen ends the
// path at a NUL even when length is larger.
qv_var_t* var_at_rawpath(qv_var_t* p, const char* path, int32_t length) {
  if (!p || !path) return nullptr;
  size_t n = length < 0 ? std::strlen(path) : strnlen(path, size_t(length));
  size_t i = 0;
  while (i < n && (path[i] == ' ' || path[i] == '\t')) ++i;
  qv_var_t* cur = p;
  if (i == n) return cur;
  for (;;) {
    size_t s = i;
    while (i < n && path[i] != '.' && path[i] != '[') ++i;
    // A segment that begins with '[' has no name and indexes the current value directly. An empty
    // name before a dot or at the end is still looked up, as the empty key.
    if (i > s || i == n || path[i] == '.') {
      if (var_get_type(*cur) != QV_TYPE_OBJ) return nullptr;
      qv_member* m = var_get_obj(*cur);
      int32_t k = var_members_key_index(m, rcm_strndup(path + s, i - s));
      if (k < 0) return nullptr;
      cur = &m[k].value;
    }
    if (i < n && path[i] == '[') {
      ++i;
      size_t close = i;
      while (close < n && path[close] != ']') ++close;
      if (close == n) return nullptr;
      char num[64];
      size_t len = close - i;
      if (len == 0 || len >= sizeof num) return nullptr;
      std::memcpy(num, path + i, len);
      num[len] = 0;
      char* end;
      errno = 0;
      long long idx = std::strtoll(num, &end, 0);
      // Base 0 accepts "0x10" as 16 and "010" as 8. errno is cleared beforehand because strtoll
      // sets it on overflow but never resets it.
      if (end == num || errno == ERANGE || idx < INT32_MIN || idx > INT32_MAX) return nullptr;
      while (*end == ' ' || *end == '\t') ++end;
      if (*end) return nullptr;
      cur = var_at_index(cur, int32_t(idx), false);
      if (!cur) return nullptr;
      i = close + 1;
      while (i < n && (path[i] == ' ' || path[i] == '\t')) ++i;
    }
    if (i == n) return cur;
    // After a segment only a dot may continue the path, so an index into an index is written
    // "[0].[1]".
    if (path[i] != '.') return nullptr;
    ++i;
  }
}

// Unlike var_as_i64, doubles out of range fail instead of saturating, and *out stays untouched on
// failure. Types without a case answer 0.
int var_get_i32(int32_t* out, qv_var_t v) {
  int t = var_get_type(v);
  switch (t) {
    case QV_TYPE_F64:
      return trunc_i32(bits_to_f64(v), out) ? 1 : 0;
    case QV_TYPE_BOOL:
      *out = (v & 0xFF) ? 1 : 0;
      return 1;
    case QV_TYPE_TEXT:
    case QV_TYPE_STR: {
      const char* s = text_of(v, t);
      if (!s) return 0;
      char* end;
      errno = 0;
      // The accepted range runs from INT32_MIN to UINT32_MAX, so "0xFFFFFFFF" passes as 4294967295
      // and is stored as -1.
      long long x = std::strtoll(s, &end, 0);
      // 32-bit words written in hexadecimal (colours, masks) keep their bits.
      if (end == s || errno == ERANGE || x < INT32_MIN || x > int64_t(UINT32_MAX)) return 0;
      *out = int32_t(uint32_t(x));
      return 1;
    }
    case QV_TYPE_F32:
      return trunc_i32(payload_f32(v), out) ? 1 : 0;
    case QV_TYPE_U32:
    case QV_TYPE_I32:
      *out = int32_t(uint32_t(v));
      return 1;
    case QV_TYPE_U64:
    case QV_TYPE_I64:
      *out = int32_t(uint32_t(uint64_t(boxed(v))));
      return 1;
    default:
      return 0;
  }
}

int var_get_f32(float* out, qv_var_t v) {
  int t = var_get_type(v);
  switch (t) {
    case QV_TYPE_F64:
      *out = float(bits_to_f64(v));
      return 1;
    case QV_TYPE_BOOL:
      *out = (v & 0xFF) ? 1.0f : 0.0f;
      return 1;
    case QV_TYPE_TEXT:
    case QV_TYPE_STR: {
      const char* s = text_of(v, t);
      if (!s) return 0;
      char* end;
      errno = 0;
      float f = std::strtof(s, &end);
      // Text outside the float range is refused, where var_as_f32 would accept "1e50" as infinity.
      if (end == s || errno == ERANGE) return 0;
      *out = f;
      return 1;
    }
    case QV_TYPE_F32:
      *out = payload_f32(v);
      return 1;
    case QV_TYPE_U32:
      *out = float(uint32_t(v));
      return 1;
    case QV_TYPE_I32:
      *out = float(int32_t(uint32_t(v)));
      return 1;
    case QV_TYPE_U64:
      *out = float(uint64_t(boxed(v)));
      return 1;
    case QV_TYPE_I64:
      *out = float(boxed(v));
      return 1;
    default:
      return 0;
  }
}

}  // namespace qv

// --- relaxed JSON reader ---

namespace qv {

namespace {

enum : int { kSyntaxError = -507, kUnexpectedToken = -508 };

// Read position and limit of the parser. Input ends at the limit or at a NUL, whichever comes
// first; has() looks only at the limit and needs p not past end.
struct json_cursor {
  const char* p;
  const char* end;
  bool at_end() const { return p >= end || *p == 0; }
  bool has(size_t n) const { return size_t(end - p) >= n; }
};

// Blanks, tabs, line ends and comments before a token. A lone carriage return is no blank.
void skip_blanks(json_cursor& c) {
  while (!c.at_end()) {
    const char ch = *c.p;
    if (ch == ' ' || ch == '\t') {
      ++c.p;
    } else if (ch == '\n') {
      ++c.p;
      if (!c.at_end() && *c.p == '\r') ++c.p;
    } else if (ch == '\r' && c.has(2) && c.p[1] == '\n') {
      c.p += 2;
    } else if (ch == '/') {
      if (c.has(2) && c.p[1] == '/') {
        c.p += 2;
        while (!c.at_end() && *c.p != '\n') ++c.p;
        if (!c.at_end()) ++c.p;
        if (!c.at_end() && *c.p == '\r') ++c.p;
      } else if (c.has(2) && c.p[1] == '*') {
        c.p += 2;
        while (!c.at_end() && !(c.has(2) && c.p[0] == '*' && c.p[1] == '/')) ++c.p;
        // The loop stops either at the closing pair, which is stepped over here, or at the end of
        // input, where an unclosed comment simply ends the text.
        if (!c.at_end()) c.p += 2;
      } else {
        ++c.p;
      }
    } else {
      return;
    }
  }
}

// Encodes one code point in one to four bytes: 0x20AC becomes E2 82 AC. Values above 0x10FFFF add
// nothing.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// \u and up to 4 hexadecimal digits (at least one), inside the text's end.
bool read_u_escape(json_cursor& c, uint32_t* cp) {
  // The fifth byte stays zero, so the copied digits are NUL-terminated even when four are present.
  char digits[5] = {};
  const size_t n = std::min<size_t>(4, size_t(c.end - c.p));
  std::memcpy(digits, c.p, n);
  uint8_t value[2] = {};
  const int used = rcm_hex_read(value, digits);
  if (used == 0) return false;
  c.p += used;
  *cp = uint32_t(value[0]) | uint32_t(value[1]) << 8;
  return true;
}

// One escape after the backslash; false for an unknown one or a lone high surrogate.
bool read_escape(json_cursor& c, std::string& out) {
  if (c.at_end()) return false;
  const char e = *c.p++;
  switch (e) {
    case '"':
      out += '"';
      return true;
    case '/':
      out += '/';
      return true;
    case '\\':
      out += '\\';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  uint32_t cp;
  if (!read_u_escape(c, &cp)) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t low;
    if (!(c.has(2) && c.p[0] == '\\' && c.p[1] == 'u')) return false;
    c.p += 2;
    if (!read_u_escape(c, &low) || low < 0xDC00 || low > 0xDFFF) return false;
    // Joins a surrogate pair, ten bits from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200
    // = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

// A quoted string (the cursor on its quote) or an unquoted key (up to ':'); the owned rcm
// string (NULL when empty) or false when it does not end.
bool read_text(json_cursor& c, bool key, char** out) {
  std::string text;
  const char quote = *c.p;
  const bool quoted = quote == '"' || quote == '\'';
  if (quoted) ++c.p;
  for (;;) {
    if (c.at_end()) return false;
    const char ch = *c.p;
    if (quoted ? ch == quote : (key && ch == ':')) break;
    ++c.p;
    // An escape is consumed as a unit, so an escaped quote is added to the text and does not end
    // it. Inside one kind of quote the other kind is an ordinary character.
    if (ch == '\\') {
      if (!read_escape(c, text)) return false;
    } else {
      text += ch;
    }
  }
  if (quoted) ++c.p;
  *out = rcm_strndup(text.data(), text.size());
  return true;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

int hex_value(char ch) {
  if (is_digit(ch)) return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Whole number of magnitude m, negated for neg: 32-bit types while it fits, boxed 64-bit ones
// beyond, a double past 64 bits.
qv_var_t make_whole(bool neg, uint64_t m, bool overflow, double approx) {
  if (overflow) return var_make_f64(neg ? -approx : approx);
  // Positive values prefer unsigned types, negative ones signed: 3000000000 is a U32, while
  // -3000000000 needs a boxed I64.
  if (!neg) return m <= UINT32_MAX ? var_make_u32(uint32_t(m)) : var_make_u64(m);
  if (m <= uint64_t(1) << 31) return var_make_i32(int32_t(-int64_t(m)));
  // Subtracting from zero in unsigned arithmetic also handles 2^63, whose negation has no positive
  // int64 counterpart.
  if (m <= uint64_t(1) << 63) return var_make_i64(int64_t(0 - m));
  return var_make_f64(-approx);
}

// Digits with ' between them skipped; appended to text.
void read_digits(json_cursor& c, std::string& text) {
  while (!c.at_end()) {
    if (is_digit(*c.p)) {
      // A separator counts only between digits: 1'000 is read as 1000, while a leading ' is left
      // for the caller.
      text += *c.p++;
    } else if (*c.p == '\'' && !text.empty() && c.has(2) && is_digit(c.p[1])) {
      ++c.p;
    } else {
      break;
    }
  }
}

// A number into *slot; text that forms none leaves the slot as it was.
void read_number(json_cursor& c, qv_var_t* slot) {
  const bool neg = *c.p == '-';
  if (neg) ++c.p;
  if (c.at_end()) return;
  // Only the zero is consumed, and the main loop reads on from the next digit, so 007 ends up as
  // 7.
  if (*c.p == '0' && c.has(2) && is_digit(c.p[1])) {  // "0" before a digit forms nothing
    ++c.p;
    return;
  }
  if (!neg && *c.p == '0' && c.has(2) && (c.p[1] == 'x' || c.p[1] == 'X')) {
    c.p += 2;
    uint64_t v = 0;
    int n = 0;
    // Takes at most 16 digits, the width of 64 bits. The number of digits, not the value, picks
    // the type: up to 8 give a U32, more a boxed U64.
    for (; n < 16 && !c.at_end() && hex_value(*c.p) >= 0; ++n) v = v << 4 | uint64_t(hex_value(*c.p++));
    var_release(slot);
    *slot = n <= 8 ? var_make_u32(uint32_t(v)) : var_make_u64(v);
    return;
  }
  std::string whole, fraction;
  read_digits(c, whole);
  if (whole.empty()) return;
  if (!c.at_end() && *c.p == '.') {
    ++c.p;
    read_digits(c, fraction);
  }
  long exponent = 0;
  if (!c.at_end() && (*c.p == 'e' || *c.p == 'E')) {
    ++c.p;
    bool eneg = false;
    if (!c.at_end() && (*c.p == '+' || *c.p == '-')) eneg = *c.p++ == '-';
    std::string e;
    read_digits(c, e);
    // The cap keeps a long exponent from overflowing the arithmetic and is far beyond what a
    // double can hold.
    for (char d : e) exponent = std::min(exponent * 10 + (d - '0'), 100000L);
    if (eneg) exponent = -exponent;
  }
  const std::string mantissa = whole + fraction;
  // The decimal point is removed by shifting the exponent: 1.25e3 becomes mantissa 125 with
  // exponent 1. The text given to strtod then has no decimal point, so the locale's choice of one
  // does not matter.
  const long resulting = exponent - long(fraction.size());
  const double approx = std::strtod((mantissa + "e" + std::to_string(resulting)).c_str(), nullptr);
  var_release(slot);
  // A fraction or a negative exponent makes a double even if the value is whole, so 1.0 stays a
  // double, while 12e2 goes on to become the integer 1200.
  if (!fraction.empty() || resulting < 0) {
    *slot = var_make_f64(neg ? -approx : approx);
    return;
  }
  uint64_t m = 0;
  bool overflow = false;
  for (char d : mantissa)
    overflow =
        overflow || __builtin_mul_overflow(m, 10u, &m) || __builtin_add_overflow(m, uint64_t(d - '0'), &m);
  // The test for zero spares 0e100000 from a long run of useless multiplications.
  for (long i = 0; i < resulting && !overflow && m != 0; ++i) overflow = __builtin_mul_overflow(m, 10u, &m);
  *slot = make_whole(neg, m, overflow, approx);
}

// false, null or true as a whole word.
bool read_literal(json_cursor& c, qv_var_t* slot) {
  struct word {
    const char* text;
    size_t n;
    qv_var_t value;
  };
  static const word words[] = {{"false", 5, QV_FALSE}, {"null", 4, QV_NULL}, {"true", 4, QV_TRUE}};
  // The words differ in their first letter, so a mismatch after it cannot be another word and
  // fails at once.
  for (const word& w : words)
    if (*c.p == w.text[0]) {
      if (!c.has(w.n) || std::memcmp(c.p, w.text, w.n) != 0) return false;
      c.p += w.n;
      var_release(slot);
      *slot = w.value;
      return true;
    }
  return false;
}

// A member of an object (key and ':') or an element of an array as the next slot.
int open_slot(json_cursor& c, qv_var_t* owner, qv_var_t** slot) {
  if (var_get_type(*owner) == QV_TYPE_ARR) {
    const int32_t n = var_arr_append(owner, QV_NULL);
    *slot = &var_get_arr(*owner)[n - 1];
    return 0;
  }
  skip_blanks(c);
  char* key = nullptr;
  if (c.at_end() || !read_text(c, true, &key)) return kSyntaxError;
  skip_blanks(c);
  if (c.at_end() || *c.p != ':') {
    rcm_free(&key);
    return kUnexpectedToken;
  }
  ++c.p;
  // From here the object owns the key, or has freed it on failure, so it is not released again.
  qv_member* m = var_obj_member(owner, key);
  if (!m) return kSyntaxError;
  var_release(&m->value);  // a repeated key takes the new value in its old place
  m->value = QV_NULL;
  *slot = &m->value;
  return 0;
}

}  // namespace

// Reads into *result, which is overwritten without being released, and leaves *cursor where
// reading stopped. Input that ends early is accepted: "[1,2" gives the array with both elements
// and code 0. Nesting is kept in a list instead of recursion, so depth does not use up the stack.
int var_read_json_str(qv_var_t* result, const char** cursor, const char* end) {
  if (!result || !cursor || !*cursor) return kSyntaxError;
  *result = QV_NULL;
  json_cursor c{*cursor, end};
  // These pointers lead into the parents' blocks and stay valid because only the innermost
  // container grows; a parent gets its next slot only after the child is closed.
  std::vector<qv_var_t*> open;  // slots of the open containers, innermost last
  qv_var_t* slot = result;
  int code = 0;
  while (code == 0 && !c.at_end()) {
    // A null slot means that the next value needs a place in the innermost container. The place is
    // made before the value is read and holds null until then, so [1,,2] becomes [1,null,2].
    if (!slot) {
      if (open.empty()) {
        // a value after a top-level ',': the parse ends with what it has
        QVX_LOG('!', "Invalid owner_type 0x%02x", unsigned(var_get_type(*result)));
        break;
      }
      if ((code = open_slot(c, open.back(), &slot)) != 0) break;
    }
    skip_blanks(c);
    if (c.at_end()) break;
    const char ch = *c.p;
    if (ch == '"' || ch == '\'') {
      char* text = nullptr;
      if (!read_text(c, false, &text)) {
        code = kSyntaxError;
        break;
      }
      // The slot may already hold something, since two values without a comma between them share
      // it and the later one wins.
      var_release(slot);
      *slot = var_make_tagged(QV_TYPE_STR, uintptr_t(text));
    } else if (ch == '-' || is_digit(ch)) {
      read_number(c, slot);
    } else if (ch == ',') {
      ++c.p;
      slot = nullptr;
    } else if (ch == '[' || ch == '{') {
      ++c.p;
      var_release(slot);
      *slot = ch == '[' ? QV_EMPTY_ARR : QV_EMPTY_OBJ;
      skip_blanks(c);
      // An empty container is closed here, before a slot is opened for it; otherwise [] would get
      // a null element.
      if (!c.at_end() && *c.p == (ch == '[' ? ']' : '}')) {
        ++c.p;
      } else {
        open.push_back(slot);
        slot = nullptr;
      }
    } else if (ch == ']' || ch == '}') {
      // Either closing bracket ends the innermost container; its kind is not compared with the
      // opening one.
      ++c.p;
      if (!open.empty()) {
        slot = open.back();  // the container just closed is the last value written
        open.pop_back();
      }
      if (open.empty()) slot = result;
    } else if (ch == 'f' || ch == 'n' || ch == 't') {
      if (!read_literal(c, slot)) code = kUnexpectedToken;
    } else {
      ++c.p;
      var_release(slot);
      *slot = QV_EMPTY_OBJ;
      open.push_back(slot);
      slot = nullptr;
    }
  }
  *cursor = c.p;
  // Every slot hangs from result, so this one release frees the partly built tree.
  if (code != 0) {
    var_release(result);
    *result = QV_NULL;
  }
  return code;
}

// Reports failure as an error value, to be recognised with var_get_error, never as a null pointer
// or a partial tree. The caller owns the answer in both cases and releases it with var_release.
qv_var_t var_parse_json(const char* text, int32_t length) {
  if (!text) return var_make_error(kSyntaxError, "Syntax error");
  const size_t n = length < 0 ? std::strlen(text) : size_t(length);
  qv_var_t result = QV_NULL;
  const char* cursor = text;
  const int code = var_read_json_str(&result, &cursor, text + n);
  // Nothing has to be released here, as the reader has already reset result to null.
  if (code < 0) return var_make_error(code, code == kUnexpectedToken ? "Unexpected token" : "Syntax error");
  return result;
}

}  // namespace qv
