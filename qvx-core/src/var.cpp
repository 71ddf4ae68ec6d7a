// var_t: construction, inspection, objects, arrays and release.
#define QVX_VAR_DEFINITIONS  // the header's inline copies give way to the definitions here
#include "var.h"
#include "svec_pool.h"
#include "var_key_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "short strings keep their text in the low bytes");

const char* const var_format_table[32] = {
    "0x%1x",  "0x%1x",     "0x%1x",     "0x%1x",     "%1d",    "%hhi",      "%hhu",      "%hhi",
    "0x%08x", "0x%04x",    "%hu",       "%hi",       "0x%08x", "%.7g",      "%u",        "%i",
    "%d",     "%s",        "%llu",      "%lli",      "%llu",   "%.15g",     "%llu",      "%lli",
    "%s",     "0x%012llx", "0x%012llx", "0x%012llx", "%s",     "0x%012llx", "0x%012llx", "0x%012llx",
};

namespace {

constexpr uint16_t kMemberSize = sizeof(var_member);
constexpr uint16_t kElemSize = sizeof(var_t);

inline uint64_t raw_length(const char* text, uint64_t length) {
  if (!text) return 0;
  if (length == USTR_ZTERM || uintptr_t(text) + length < uintptr_t(text)) return std::strlen(text);
  return strnlen(text, length);
}

// Header fields read in place: lookups run once per member.
inline uint64_t key_length(ustr k) { return svec_header(k)->length; }
inline bool byte_key(ustr k) { return svec_header(k)->elem_size == 1; }

inline bool keys_equal(ustr a, ustr b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const uint64_t n = key_length(a);
  return n == key_length(b) && byte_key(a) && byte_key(b) && std::memcmp(a, b, n) == 0;
}

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint32_t load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// memcmp(a, b, n) == 0 without the call for the short keys of most documents: two loads
// from each side, overlapping in the middle.
inline bool bytes_equal(const char* a, const char* b, uint64_t n) {
  if (n >= 8 && n <= 16) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  if (n >= 4 && n < 8) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  return std::memcmp(a, b, n) == 0;
}

// A raw key of length 0 matches a null key: that is what a member created from it holds.
inline bool key_equals_raw(ustr a, const char* key, uint64_t length) {
  if (!a) return length == 0;
  return byte_key(a) && key_length(a) == length && bytes_equal(a, key, length);
}

// Members made here keep the hash of their key in the reserved word, so that a lookup
// compares one word per member and the key bytes only where the hashes agree. A reserved
// word of 0 (members that other code wrote) means "compare the key".
inline uint64_t key_hash(const char* p, uint64_t n) { return var_key_hash(p, n); }

// The hash of a raw key, whose length becomes the bytes before its first zero byte (see
// raw_length). Keys without one, the usual case, are hashed and checked in one pass.
inline uint64_t raw_key_hash(const char* key, uint64_t* length) {
  if (key && *length != USTR_ZTERM && uintptr_t(key) + *length >= uintptr_t(key))
    if (const uint64_t h = var_key_hash_unless_zero(key, *length)) return h;
  *length = raw_length(key, *length);
  return key_hash(key, *length);
}

// The hash a member with key k keeps; 0 for keys that only match by pointer (not bytes).
inline uint64_t member_hash(ustr k) {
  if (!k) return key_hash("", 0);
  return byte_key(k) ? key_hash(k, key_length(k)) : 0;
}

inline var_member* members_of(var_t w) { return static_cast<var_member*>(var_ptr(w)); }
inline var_t* elems_of(var_t w) { return static_cast<var_t*>(var_ptr(w)); }
inline int64_t member_count(const var_member* m) { return m ? int64_t(svec_header(m)->length) : 0; }

// Index of the last member whose reserved word is 0 or h and whose key satisfies same, -1
// when none. A word with no bit outside h's bits is a candidate (0 and h, and by chance about
// one other word in 10^8): one test-and-branch per member, which runs at about a member per
// cycle, the exact test only for candidates.
template <class Same>
int64_t scan_members(const var_member* m, uint64_t h, Same same) {
  const uint64_t outside = ~h;
  auto match = [&](int64_t k) {
    const uint64_t r = m[k].reserved;
    return (r == h || r == 0) && same(m[k].key);
  };
  int64_t i = member_count(m) - 1;
  for (; i >= 3; i -= 4) {
    if (!(m[i].reserved & outside) && match(i)) return i;
    if (!(m[i - 1].reserved & outside) && match(i - 1)) return i - 1;
    if (!(m[i - 2].reserved & outside) && match(i - 2)) return i - 2;
    if (!(m[i - 3].reserved & outside) && match(i - 3)) return i - 3;
  }
  for (; i >= 0; --i)
    if (!(m[i].reserved & outside) && match(i)) return i;
  return -1;
}

int64_t find_member(var_t w, ustr key) {
  return scan_members(members_of(w), member_hash(key), [key](ustr k) { return keys_equal(k, key); });
}

int64_t find_member_raw(var_t w, const char* key, uint64_t length, uint64_t h) {
  return scan_members(members_of(w), h, [=](ustr k) { return key_equals_raw(k, key, length); });
}

// Makes *v an object (releasing anything else) and answers its block.
var_member* ensure_object(var_t* v) {
  if (var_tag_of(*v) != VAR_TAG_OBJ) {
    var_free(v);
    *v = VAR_EMPTY_OBJ;
  }
  return members_of(*v);
}

var_t* ensure_array(var_t* v) {
  if (var_tag_of(*v) != VAR_TAG_ARR) {
    var_free(v);
    *v = VAR_EMPTY_ARR;
  }
  return elems_of(*v);
}

// Appends {key, value} to the object *v; key and value are taken over (released on failure).
var_member* append_member(var_t* v, ustr key, var_t value, uint64_t hash) {
  var_member* block = members_of(*v);
  var_member* m = svec_append(&block, 1, kMemberSize);
  if (!m) {
    svec_free(&key);
    var_free(&value);
    return nullptr;
  }
  m->key = key;
  m->reserved = hash;
  m->value = value;
  *v = var_make_ptr(VAR_TAG_OBJ, block);
  return m;
}

// Sets the length of the array *v; dropped elements are released, new ones are null.
var_t* resize_array(var_t* v, uint64_t length) {
  var_t* e = elems_of(*v);
  const uint64_t n = svec_length(e);
  if (length == n) return e;
  if (length > (uint64_t(1) << 60)) return nullptr;  // would not fit the address space
  for (uint64_t i = length; i < n; ++i) {
    var_free(&e[i]);
    e[i] = VAR_NULL;  // nothing dangles should the shrink fail
  }
  void* block = e;
  if (length == 0) {
    svec_free(&block);
    *v = VAR_EMPTY_ARR;
    return nullptr;
  }
  e = static_cast<var_t*>(svec_set_length(&block, length, kElemSize));
  if (!e) return nullptr;
  for (uint64_t i = n; i < length; ++i) e[i] = VAR_NULL;
  *v = var_make_ptr(VAR_TAG_ARR, e);
  return e;
}

// Growing through an index (var_of_index, paths) stops at 16M elements: such indexes come
// from text, and one mistyped digit must not ask for gigabytes.
constexpr uint64_t kMaxIndexGrowth = uint64_t(1) << 24;

var_t* array_index(var_t* v, int64_t index, bool create) {
  var_t* e = elems_of(*v);
  const int64_t n = int64_t(svec_length(e));
  int64_t i = index;
  if (i < 0) i = (i + n < 0) ? 0 : i + n;
  if (i < n) return &e[i];
  if (!create || uint64_t(i) >= kMaxIndexGrowth) return nullptr;
  e = resize_array(v, uint64_t(i) + 1);
  return e ? &e[i] : nullptr;
}

// Releases what a word owns outside of containers; drop(block) drops an svec reference.
template <class Drop>
void release_leaf(var_t w, uint32_t tag, Drop drop) {
  switch (tag) {
    case VAR_TAG_U64:
    case VAR_TAG_I64:
      std::free(var_ptr(w));
      break;
    case VAR_TAG_USTR:
    case 29:
    case VAR_TAG_ERR:
      drop(var_ptr(w));
      break;
    default:
      break;
  }
}

struct free_frame {
  void* block;
  uint64_t index;
  uint64_t count;
  uint32_t tag;
};

inline bool is_container(uint32_t tag) { return tag == VAR_TAG_OBJ || tag == VAR_TAG_ARR; }

// Releases the children of the frame's block from its index on, up to the end or to the next
// container with a block, which it answers (VAR_NULL at the end): a run of leaves is one loop
// over the block, not one trip through the frame stack each.
var_t release_children(free_frame* f, svec_releaser* releaser) {
  auto drop = [releaser](void* block) { releaser->drop(block); };
  if (f->tag == VAR_TAG_OBJ) {
    auto* m = static_cast<var_member*>(f->block);
    while (f->index < f->count) {
      var_member& e = m[f->index++];
      releaser->drop(e.key);
      e.key = nullptr;
      const uint32_t ct = var_tag_of(e.value);
      if (!is_container(ct))
        release_leaf(e.value, ct, drop);
      else if (var_ptr(e.value))
        return e.value;
    }
    return VAR_NULL;
  }
  const auto* v = static_cast<const var_t*>(f->block);
  while (f->index < f->count) {
    const var_t c = v[f->index++];
    const uint32_t ct = var_tag_of(c);
    if (!is_container(ct))
      release_leaf(c, ct, drop);
    else if (var_ptr(c))
      return c;
  }
  return VAR_NULL;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// construction and inspection

uint32_t var_get_type(var_t v) { return var_tag_of(v); }

int64_t* force_alloc_i64(int64_t x) {
  int64_t* box = static_cast<int64_t*>(std::malloc(sizeof(int64_t)));
  if (box) *box = x;
  return box;
}

var_t var_uint_(uint64_t x) {
  if (x <= 0xFFFFFFFFull) return var_make32(VAR_TAG_U32, uint32_t(x));
  if (x <= VAR_PAYLOAD48) return var_make48(VAR_TAG_U48, x);
  int64_t* box = force_alloc_i64(int64_t(x));
  return box ? var_make_ptr(VAR_TAG_U64, box) : VAR_NULL;
}

var_t var_int_(int64_t x) {
  if (x >= INT32_MIN && x <= INT32_MAX) return var_make32(VAR_TAG_I32, uint32_t(int32_t(x)));
  constexpr int64_t lim = int64_t(1) << 47;
  if (x >= -lim && x < lim) return var_make48(VAR_TAG_I48, uint64_t(x));
  int64_t* box = force_alloc_i64(x);
  return box ? var_make_ptr(VAR_TAG_I64, box) : VAR_NULL;
}

static var_t short_string(const char* text, uint64_t length) {
  var_t w = var_make48(VAR_TAG_SSTR, 0);
  if (text && length) std::memcpy(&w, text, std::min<uint64_t>(length, 5));  // null text: empty
  return w;
}

var_t var_str_(const char* text, int copy) {
  if (!copy) return var_make_ptr(VAR_TAG_BSTR, text);
  const uint64_t n = text ? std::strlen(text) : 0;
  if (n <= 5) return short_string(text, n);
  return var_make_ptr(VAR_TAG_USTR, ustr_from_strn(text, n));
}

var_t var_sstr_(const char* text) { return short_string(text, text ? strnlen(text, 5) : 0); }

var_t var_printf_(const char* format, ...) {
  ustr s = nullptr;
  va_list ap;
  va_start(ap, format);
  ustr_cat_vprintf(&s, format, ap);
  va_end(ap);
  const uint64_t n = svec_length(s);
  if (n < 6) {
    var_t w = short_string(s, n);
    svec_free(&s);
    return w;
  }
  return var_make_ptr(VAR_TAG_USTR, s);
}

void* var_init_alloc(var_t* v, uint32_t kind, uint64_t size) {
  if (!v) return nullptr;
  kind &= 15u;
  const uint32_t tag = 16 + kind;
  void* block = nullptr;
  switch (tag) {
    case VAR_TAG_U64:
    case VAR_TAG_I64:
      block = std::calloc(1, std::max<uint64_t>(size, 8));
      break;
    case VAR_TAG_BSTR:
      block = std::calloc(1, std::max<uint64_t>(size, 1));
      break;
    case VAR_TAG_OBJ:
    case VAR_TAG_ARR: {
      // Zero-filled records read as null keys and 0.0 values, which release safely.
      const uint16_t es = tag == VAR_TAG_OBJ ? kMemberSize : kElemSize;
      const uint64_t n = size / es + (size % es ? 1 : 0);
      if (n == 0) {
        *v = var_make48(tag, 0);
        return nullptr;
      }
      block = svec_alloc(n, es);
      if (block) std::memset(block, 0, n * es);
      break;
    }
    case VAR_TAG_USTR:
    case 29:
    case VAR_TAG_ERR: {
      // An error block always holds its code, message function and text slot.
      const uint64_t n = tag == VAR_TAG_ERR ? std::max<uint64_t>(size, 23) : size;
      if (n == 0) {
        *v = var_make48(tag, 0);
        return nullptr;
      }
      block = svec_alloc(n, 1);
      if (block) std::memset(block, 0, n);
      break;
    }
    default:
      return nullptr;  // kinds that own nothing would leak the block
  }
  if (block) *v = var_make_ptr(tag, block);
  return block;
}

const char* var_get_str(const var_t* v) {
  if (!v) return nullptr;
  switch (var_tag_of(*v)) {
    case VAR_TAG_SSTR:
      return reinterpret_cast<const char*>(v);
    case VAR_TAG_BSTR:
    case VAR_TAG_USTR:
      return static_cast<const char*>(var_ptr(*v));
    default:
      return nullptr;
  }
}

bool var_to_char(const var_t* v, const char** text) {
  if (!v) return false;
  const uint32_t t = var_tag_of(*v);
  if (t != VAR_TAG_SSTR && t != VAR_TAG_BSTR && t != VAR_TAG_USTR) return false;
  if (text) *text = var_get_str(v);
  return true;
}

int64_t var_get_count(const var_t* v) {
  if (!v || !is_container(var_tag_of(*v))) return -1;
  return int64_t(svec_length(var_ptr(*v)));
}

// ---------------------------------------------------------------------------------------------
// objects

var_member* var_member_of_key(var_t* v, ustr key) {
  if (!v) {
    svec_free(&key);
    return nullptr;
  }
  var_member* m = ensure_object(v);
  const int64_t i = find_member(*v, key);
  if (i >= 0) {
    svec_free(&key);
    return &m[i];
  }
  return append_member(v, key, VAR_NULL, member_hash(key));
}

var_member* var_member_of_rawkey(var_t* v, const char* key, uint64_t length) {
  if (!v) return nullptr;
  const uint64_t h = raw_key_hash(key, &length);
  var_member* m = ensure_object(v);
  const int64_t i = find_member_raw(*v, key, length, h);
  if (i >= 0) return &m[i];
  ustr k = length ? static_cast<ustr>(svec_from_array(key, length, 1)) : nullptr;
  if (length && !k) return nullptr;
  return append_member(v, k, VAR_NULL, h);
}

var_t* var_find_key(const var_t* v, ustr key) {
  var_t* r = nullptr;
  if (v && var_tag_of(*v) == VAR_TAG_OBJ) {
    const int64_t i = find_member(*v, key);
    if (i >= 0) r = &members_of(*v)[i].value;
  }
  svec_free(&key);
  return r;
}

var_t* var_find_rawkey(const var_t* v, const char* key, uint64_t length) {
  if (!v || var_tag_of(*v) != VAR_TAG_OBJ) return nullptr;
  const uint64_t h = raw_key_hash(key, &length);
  const int64_t i = find_member_raw(*v, key, length, h);
  return i >= 0 ? &members_of(*v)[i].value : nullptr;
}

var_t* var_obj_addu(var_t* v, ustr key, var_t value) {
  if (!v) {
    svec_free(&key);
    var_free(&value);
    return nullptr;
  }
  ensure_object(v);
  var_member* m = append_member(v, key, value, member_hash(key));
  return m ? &m->value : nullptr;
}

var_member* var_get_key_at_index(const var_t* v, int64_t index) {
  if (!v || var_tag_of(*v) != VAR_TAG_OBJ) return nullptr;
  return static_cast<var_member*>(svec_get(var_ptr(*v), index));
}

bool var_set_key(var_t* v, int64_t index, ustr key) {
  var_member* m = var_get_key_at_index(v, index);
  if (!m) {
    svec_free(&key);
    return false;
  }
  if (keys_equal(m->key, key)) {
    svec_free(&key);
    return true;
  }
  var_member* all = members_of(*v);
  const int64_t n = int64_t(svec_length(all));
  for (int64_t i = 0; i < n; ++i) {
    if (&all[i] != m && keys_equal(all[i].key, key)) {
      svec_free(&key);
      return false;
    }
  }
  svec_free(&m->key);
  m->key = key;
  m->reserved = member_hash(key);
  return true;
}

// ---------------------------------------------------------------------------------------------
// arrays and both containers

var_t* var_append(var_t* v, var_t value) {
  if (!v) {
    var_free(&value);
    return nullptr;
  }
  void* block = ensure_array(v);
  var_t* e = static_cast<var_t*>(svec_append(&block, 1, kElemSize));
  if (!e) {
    var_free(&value);
    return nullptr;
  }
  *e = value;
  *v = var_make_ptr(VAR_TAG_ARR, block);
  return e;
}

var_t* var_get_value_at_index(const var_t* v, int64_t index) {
  if (!v) return nullptr;
  switch (var_tag_of(*v)) {
    case VAR_TAG_OBJ: {
      var_member* m = static_cast<var_member*>(svec_get(var_ptr(*v), index));
      return m ? &m->value : nullptr;
    }
    case VAR_TAG_ARR:
      return static_cast<var_t*>(svec_get(var_ptr(*v), index));
    default:
      return nullptr;
  }
}

var_t* var_of_index(var_t* v, int64_t index, bool create) {
  if (!v) return nullptr;
  const uint32_t t = var_tag_of(*v);
  if (t == VAR_TAG_OBJ) return var_get_value_at_index(v, index);
  if (t != VAR_TAG_ARR) {
    if (!create) return nullptr;
    ensure_array(v);
  }
  return array_index(v, index, create);
}

void var_resize_arr(var_t* v, uint64_t length) {
  if (!v) return;
  ensure_array(v);
  resize_array(v, length);
}

bool var_del_elem(var_t* v, int64_t index, uint64_t count) {
  if (!v) return false;
  const uint32_t t = var_tag_of(*v);
  if (!is_container(t)) return false;
  void* block = var_ptr(*v);
  const int64_t n = int64_t(svec_length(block));
  const int64_t i = index < 0 ? index + n : index;
  if (i < 0 || i >= n || count == 0) return true;
  const uint64_t k = std::min<uint64_t>(count, uint64_t(n - i));
  for (uint64_t j = 0; j < k; ++j) {
    if (t == VAR_TAG_OBJ) {
      var_member& m = static_cast<var_member*>(block)[i + j];
      svec_free(&m.key);
      var_free(&m.value);
      m.value = VAR_NULL;
    } else {
      var_t& e = static_cast<var_t*>(block)[i + j];
      var_free(&e);
      e = VAR_NULL;
    }
  }
  svec_delete(&block, i, k);
  *v = var_make_ptr(t, block);
  return true;
}

uint64_t var_flip_arr(var_t* v) {
  if (!v || var_tag_of(*v) != VAR_TAG_ARR) return 0;
  var_t* e = elems_of(*v);
  const uint64_t n = svec_length(e);
  std::reverse(e, e + n);
  return n;
}

// ---------------------------------------------------------------------------------------------
// paths

namespace {

inline const char* skip_blanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// Reads "n ]" after a '['; answers the position after ']' or null when malformed.
const char* read_index(const char* p, const char* end, int64_t* index) {
  char buf[128];
  size_t n = 0;
  while (p + n < end && p[n] != ']') {
    if (n + 1 >= sizeof buf) return nullptr;
    buf[n] = p[n];
    ++n;
  }
  buf[n] = 0;
  char* stop = nullptr;
  errno = 0;
  const long long x = std::strtoll(buf, &stop, 0);
  if (stop == buf || errno == ERANGE) return nullptr;
  const char* q = skip_blanks(p + (stop - buf), end);
  if (q >= end || *q != ']') return nullptr;
  *index = x;
  return q + 1;
}

var_t* walk_path(var_t* v, const char* path, uint64_t length, bool create, var_t init) {
  if (!v) return nullptr;
  const char* p = path ? path : "";
  const char* end = p + raw_length(p, length);
  p = skip_blanks(p, end);
  var_t* cur = v;
  var_member* created = nullptr;  // member created by the latest step
  for (;;) {
    const char* key = p;
    while (p < end && *p != '.' && *p != '[') ++p;
    if (p > key) {
      const uint64_t n = uint64_t(p - key);
      created = nullptr;
      if (!create) {
        cur = var_find_rawkey(cur, key, n);
        if (!cur) return nullptr;
      } else {
        var_member* m = ensure_object(cur);
        const uint64_t h = key_hash(key, n);
        const int64_t i = find_member_raw(*cur, key, n, h);
        if (i >= 0) {
          cur = &m[i].value;
        } else {
          ustr k = static_cast<ustr>(svec_from_array(key, n, 1));
          if (!k) return nullptr;
          m = append_member(cur, k, VAR_NULL, h);
          if (!m) return nullptr;
          created = m;
          cur = &m->value;
        }
      }
    }
    if (p >= end) break;
    if (*p == '.') {
      ++p;
      continue;
    }
    // '['
    int64_t index = 0;
    p = read_index(p + 1, end, &index);
    if (!p) return nullptr;
    created = nullptr;
    cur = var_of_index(cur, index, create);
    if (!cur) return nullptr;
    p = skip_blanks(p, end);
    if (p >= end) break;
    if (*p != '.') return nullptr;
    ++p;
  }
  // Only the last step's new member takes the initial value: intermediate members become
  // containers at once, and handing one owning value to several members would free it twice.
  if (created) created->value = init;
  return cur;
}

}  // namespace

var_t* var_find_rawpath(const var_t* v, const char* path, uint64_t length) {
  return walk_path(const_cast<var_t*>(v), path, length, false, VAR_NULL);
}

var_t* var_of_rawpath(var_t* v, const char* path, uint64_t length, var_t init) {
  if (init == VAR_ALL_ONES) return walk_path(v, path, length, false, VAR_NULL);
  return walk_path(v, path, length, true, init);
}

// ---------------------------------------------------------------------------------------------
// iteration

VAR_IT* VAR_IT_Init(VAR_IT* it, var_t* root) {
  if (!it) return nullptr;
  it->root = root;
  it->frames = nullptr;
  it->state = 0;
  return it;
}

bool VAR_IT_Next(VAR_IT* it) {
  if (!it) return false;
  var_t* cur = nullptr;
  if (it->state == 0) {
    cur = it->root;
    if (!cur) {
      it->state = VAR_IT_DONE;
      return false;
    }
  } else {
    const uint64_t depth = svec_length(it->frames);
    if (depth == 0) {
      it->state = VAR_IT_DONE;
      return false;
    }
    VAR_IT_FRAME* f = &it->frames[depth - 1];
    if (++f->index >= f->count) {
      const uint32_t tag = f->tag;
      svec_set_length(&it->frames, depth - 1, sizeof(VAR_IT_FRAME));
      it->state = tag == VAR_TAG_OBJ ? VAR_IT_OBJ_END : VAR_IT_ARR_END;
      return true;
    }
    cur = f->tag == VAR_TAG_OBJ ? &static_cast<var_member*>(f->block)[f->index].value
                                : &static_cast<var_t*>(f->block)[f->index];
  }
  const uint32_t t = var_tag_of(*cur);
  if (!is_container(t)) {
    it->state = VAR_IT_VALUE;
    return true;
  }
  void* block = var_ptr(*cur);
  if (!block) {
    it->state = VAR_IT_EMPTY;
    return true;
  }
  VAR_IT_FRAME* f = static_cast<VAR_IT_FRAME*>(svec_append(&it->frames, 1, sizeof(VAR_IT_FRAME)));
  if (!f) {  // out of memory: the container is reported empty rather than walked
    it->state = VAR_IT_EMPTY;
    return true;
  }
  *f = VAR_IT_FRAME{block, -1, int64_t(svec_length(block)), t};
  it->state = t == VAR_TAG_OBJ ? VAR_IT_OBJ_BEGIN : VAR_IT_ARR_BEGIN;
  return true;
}

var_t* VAR_IT_Get(VAR_IT* it, ustr* key) {
  if (!it) return nullptr;
  const uint64_t depth = svec_length(it->frames);
  const VAR_IT_FRAME* f = depth ? &it->frames[depth - 1] : nullptr;
  var_member* m = nullptr;
  var_t* r = nullptr;
  if (!f) {
    r = it->root;
  } else if (f->index >= 0 && f->index < f->count) {
    if (f->tag == VAR_TAG_OBJ) {
      m = &static_cast<var_member*>(f->block)[f->index];
      r = &m->value;
    } else {
      r = &static_cast<var_t*>(f->block)[f->index];
    }
  }
  if (key) {
    if (m) {
      if (*key != m->key) {
        svec_free(key);
        *key = svec_share(m->key);
      }
    } else {
      svec_free(key);
    }
  }
  return r;
}

ustr VAR_IT_GetKey(VAR_IT* it) {
  if (!it) return nullptr;
  const uint64_t depth = svec_length(it->frames);
  if (!depth) return nullptr;
  const VAR_IT_FRAME* f = &it->frames[depth - 1];
  if (f->tag != VAR_TAG_OBJ || f->index < 0 || f->index >= f->count) return nullptr;
  return svec_share(static_cast<var_member*>(f->block)[f->index].key);
}

// ---------------------------------------------------------------------------------------------
// release

void var_free(var_t* v) {
  if (!v) return;
  const var_t w = *v;
  const uint32_t t = var_tag_of(w);
  if (!is_container(t)) {
    // one value alone: no releaser to set up and flush
    release_leaf(w, t, [](void* block) { svec_free(&block); });
    return;
  }
  if (!var_ptr(w)) return;
  svec_releaser releaser;

  // Depth-first without recursion; the frame stack grows by doubling and is
  // proportional to the nesting depth only.
  free_frame* stack = nullptr;
  uint64_t depth = 0;
  auto push = [&](var_t c, uint32_t tag) {
    if (depth == svec_length(stack)) {
      const uint64_t capa = depth ? depth * 2 : 16;
      if (!svec_set_length(&stack, capa, sizeof(free_frame))) return false;
    }
    void* block = var_ptr(c);
    stack[depth++] = free_frame{block, 0, svec_header(block)->length, tag};
    return true;
  };
  if (!push(w, t)) return;  // out of memory: the tree is left as it is
  while (depth) {
    free_frame& f = stack[depth - 1];
    const var_t c = release_children(&f, &releaser);
    if (c != VAR_NULL) {
      push(c, var_tag_of(c));  // on failure that subtree is leaked, never freed twice
      continue;
    }
    void* block = f.block;
    --depth;
    releaser.drop(block);
  }
  svec_free(&stack);
}

void var_clear(var_t* v) {
  if (!v) return;
  const uint32_t t = var_tag_of(*v);
  int32_t err_code = 0;
  if (t == VAR_TAG_ERR && var_ptr(*v)) std::memcpy(&err_code, var_ptr(*v), sizeof err_code);
  var_free(v);
  if (t == VAR_TAG_F64) {
    *v = 0;
  } else if (t < 4) {
    *v = VAR_NULL;
  } else if (t < 16) {
    *v = var_make32(t, 0);
  } else if (t == VAR_TAG_U64 || t == VAR_TAG_I64) {
    int64_t* box = force_alloc_i64(0);
    *v = box ? var_make_ptr(t, box)
             : (t == VAR_TAG_U64 ? var_make32(VAR_TAG_U32, 0) : var_make32(VAR_TAG_I32, 0));
  } else if (t == VAR_TAG_ERR) {
    // Same code, empty message; never a payload that points nowhere.
    void* block = svec_alloc(23, 1);
    if (block) {
      std::memset(block, 0, 23);
      std::memcpy(block, &err_code, sizeof err_code);
      *v = var_make_ptr(VAR_TAG_ERR, block);
    } else {
      *v = VAR_NULL;
    }
  } else {
    *v = var_make48(t, 0);
  }
}
