// The NaN-boxed value: tag decoding, constructors, objects, arrays, iteration and release.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "var.h"
#include "var_key_hash.h"
#include "varconv.h"

namespace {

uint32_t refs(const void* block) { return svec_header(block)->refcount; }

std::string str_of(const var_t* v) {
  const char* s = var_get_str(v);
  return s ? s : "<null>";
}

int64_t int_of(const var_t* v) {
  int64_t x = INT64_MIN;
  EXPECT_TRUE(v && var_to_i64p(v, &x));
  return x;
}

// {"a": 1, "b": [2, {}], "c": {"d": "x"}}
var_t sample_tree() {
  var_t root = VAR_NULL;
  var_member_of_rawkey(&root, "a", USTR_ZTERM)->value = var_int_(1);
  var_t* b = &var_member_of_rawkey(&root, "b", USTR_ZTERM)->value;
  var_append(b, var_int_(2));
  var_append(b, VAR_EMPTY_OBJ);
  var_t* c = &var_member_of_rawkey(&root, "c", USTR_ZTERM)->value;
  var_member_of_rawkey(c, "d", USTR_ZTERM)->value = var_str_("x", 1);
  return root;
}

TEST(VarTags, DecodingTable) {
  const char* borrowed = "borrowed";
  struct Row {
    const char* what;
    var_t v;
    uint32_t tag;
    uint16_t high16;  // high 16 bits of the word, 0 for "the double itself"
  };
  const Row rows[] = {
      {"null", VAR_NULL, 0, 0xFFF0},
      {"bool", var_bool_(true), 4, 0x7FF0},
      {"u8", var_u8_(200), 6, 0x7FF0},
      {"i8", var_i8_(-5), 7, 0x7FF0},
      {"u16", var_u16_(60000), 10, 0x7FF0},
      {"i16", var_i16_(-300), 11, 0x7FF0},
      {"f32", var_f32_(2.5f), 13, 0x7FF0},
      {"u32", var_uint_(0xFFFFFFFFu), 14, 0x7FF0},
      {"i32", var_int_(-7), 15, 0x7FF0},
      {"short string", var_str_("abcde", 1), 17, 0x7FF1},
      {"u48", var_uint_(uint64_t(1) << 32), 18, 0x7FF2},
      {"i48", var_int_(int64_t(1) << 31), 19, 0x7FF3},
      {"double 1.0", var_f64_(1.0), 21, 0},
      {"double -2.5", var_f64_(-2.5), 21, 0},
      {"+inf", var_f64_(std::numeric_limits<double>::infinity()), 21, 0},
      {"-inf", var_f64_(-std::numeric_limits<double>::infinity()), 21, 0},
      {"max double", var_f64_(std::numeric_limits<double>::max()), 21, 0},
      {"denormal", var_f64_(std::numeric_limits<double>::denorm_min()), 21, 0},
      {"-0.0", var_f64_(-0.0), 21, 0},
      {"u64 box", var_uint_(uint64_t(1) << 48), 22, 0x7FF6},
      {"i64 box", var_int_(int64_t(1) << 47), 23, 0x7FF7},
      {"borrowed string", var_str_(borrowed, 0), 24, 0x7FF8},
      {"empty object", VAR_EMPTY_OBJ, 26, 0x7FFA},
      {"empty array", VAR_EMPTY_ARR, 27, 0x7FFB},
      {"owned string", var_str_("abcdef", 1), 28, 0x7FFC},
      {"error", var_err_code_msg_func_(-303, "missing", nullptr), 30, 0x7FFE},
  };
  for (const Row& r : rows) {
    var_t v = r.v;
    EXPECT_EQ(var_get_type(v), r.tag) << r.what;
    if (r.high16) {
      EXPECT_EQ(uint16_t(v >> 48), r.high16) << r.what;
    }
    if (r.tag < 16 && r.tag) {
      EXPECT_EQ((v >> 44) & 15, r.tag) << r.what;
    }
    var_free(&v);
  }
  EXPECT_EQ(VAR_NULL, 0xFFF0010000000000ull);
}

TEST(VarTags, RawWordsDecodeIgnoringTheSign) {
  struct Row {
    uint64_t word;
    uint32_t tag;
  };
  const Row rows[] = {
      {0x7FF0000000000000ull, 21},  // +inf
      {0xFFF0000000000000ull, 21},  // -inf
      {0x0000000000000000ull, 21},  // +0.0
      {0x7FF0000000000001ull, 0},   // n = 0, bits 44-47 = 0
      {0x7FF0400000000001ull, 4},  {0xFFF0F00000000000ull, 15}, {0x7FF4000000000000ull, 20},
      {0x7FF5000000000000ull, 21},  // the canonical NaN
      {0xFFF5123456789ABCull, 21}, {0x7FF9000000000000ull, 25}, {0x7FFD000000000000ull, 29},
      {0x7FFF000000000000ull, 31}, {0xFFFA000000000000ull, 26},
  };
  for (const Row& r : rows) EXPECT_EQ(var_get_type(r.word), r.tag) << std::hex << r.word;
}

// A NaN can never be stored as itself: its bits would decode as a pointer-carrying tag.
TEST(VarTags, NaNStaysADouble) {
  const uint64_t nans[] = {
      0x7FF8000000000000ull,  // the usual quiet NaN: would read as a borrowed string
      0xFFF8000000000000ull,  // negative quiet NaN
      0x7FF0000000000001ull,  // signalling: would read as null
      0x7FFA00000000BEEFull,  // would read as an object at 0xBEEF
      0x7FFC000000001000ull,  // would read as an owned string
      0x7FFE000000000010ull,  // would read as an error block
      0x7FF6000000000008ull,  // would read as a u64 box
  };
  for (uint64_t bits : nans) {
    double d;
    std::memcpy(&d, &bits, 8);
    ASSERT_TRUE(std::isnan(d));
    var_t v = var_f64_(d);
    EXPECT_EQ(var_get_type(v), 21u) << std::hex << bits;
    EXPECT_EQ(v, VAR_NAN);
    EXPECT_TRUE(std::isnan(var_f64_of(v)));
    double back = 0;
    EXPECT_TRUE(var_to_f64p(&v, &back));
    EXPECT_TRUE(std::isnan(back));
    var_free(&v);  // owns nothing: must not touch any address
    var_clear(&v);
    EXPECT_EQ(v, 0u);
  }
  // NaN produced by arithmetic and by text
  var_t v = var_f64_(std::sqrt(-1.0));
  EXPECT_EQ(var_get_type(v), 21u);
  var_t s = var_str_("nan", 1);
  ASSERT_NE(var_mut_to_f64(&s), nullptr);
  EXPECT_EQ(var_get_type(s), 21u);
  EXPECT_TRUE(std::isnan(var_f64_of(s)));
  var_t f = var_f32_(std::numeric_limits<float>::quiet_NaN());
  ASSERT_NE(var_mut_to_f64(&f), nullptr);
  EXPECT_EQ(var_get_type(f), 21u);
}

TEST(VarNumbers, SmallestFormAndRoundTrip) {
  struct IRow {
    int64_t x;
    uint32_t tag;
  };
  const int64_t p31 = int64_t(1) << 31, p47 = int64_t(1) << 47;
  const IRow irows[] = {
      {0, 15},   {p31 - 1, 15}, {p31, 19},      {-p31, 15},      {-p31 - 1, 19},  {p47 - 1, 19},
      {p47, 23}, {-p47, 19},    {-p47 - 1, 23}, {INT64_MIN, 23}, {INT64_MAX, 23},
  };
  for (const IRow& r : irows) {
    var_t v = var_int_(r.x);
    EXPECT_EQ(var_get_type(v), r.tag) << r.x;
    EXPECT_EQ(int_of(&v), r.x);
    var_free(&v);
  }
  struct URow {
    uint64_t x;
    uint32_t tag;
  };
  const uint64_t q32 = uint64_t(1) << 32, q48 = uint64_t(1) << 48;
  const URow urows[] = {
      {0, 14}, {0xFFFFFFFFull, 14}, {q32, 18}, {q48 - 1, 18}, {q48, 22}, {UINT64_MAX, 22},
  };
  for (const URow& r : urows) {
    var_t v = var_uint_(r.x);
    EXPECT_EQ(var_get_type(v), r.tag) << r.x;
    uint64_t back = 0;
    EXPECT_TRUE(var_to_u64p(&v, &back));
    EXPECT_EQ(back, r.x);
    var_free(&v);
  }
  int64_t* box = force_alloc_i64(-42);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(*box, -42);
  free(box);
}

// The header's inline constructors and the library's (reached through a pointer, which no
// compiler inlines) give the same word, or for owned storage the same value, at every edge.
TEST(VarNumbers, InlineAndLibraryConstructorsAgree) {
  var_t (*volatile lib_int)(int64_t) = var_int_;
  var_t (*volatile lib_uint)(uint64_t) = var_uint_;
  var_t (*volatile lib_str)(const char*, int) = var_str_;
  auto same = [](var_t a, var_t b) {
    EXPECT_EQ(var_get_type(a), var_get_type(b));
    if (var_get_type(a) == VAR_TAG_I64 || var_get_type(a) == VAR_TAG_U64)
      EXPECT_EQ(*static_cast<int64_t*>(var_ptr(a)), *static_cast<int64_t*>(var_ptr(b)));
    else if (var_get_type(a) == VAR_TAG_USTR)
      EXPECT_STREQ(static_cast<char*>(var_ptr(a)), static_cast<char*>(var_ptr(b)));
    else
      EXPECT_EQ(a, b);
    var_free(&a);
    var_free(&b);
  };
  const int64_t p31 = int64_t(1) << 31, p47 = int64_t(1) << 47;
  for (int64_t x : {int64_t(0), int64_t(-1), p31 - 1, p31, -p31, -p31 - 1, p47 - 1, p47, -p47, -p47 - 1,
                    INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(x);
    same(var_int_(x), lib_int(x));
    same(var_uint_(uint64_t(x)), lib_uint(uint64_t(x)));
  }
  static const char borrowed[] = "borrowed";
  for (const char* t :
       {static_cast<const char*>(nullptr), "", "a", "abcde", "abcdef", "caf\xE9 au lait", borrowed}) {
    SCOPED_TRACE(t ? t : "(null)");
    same(var_str_(t, 1), lib_str(t, 1));
    EXPECT_EQ(var_str_(t, 0), lib_str(t, 0));
  }
}

TEST(VarStrings, InlineOwnedAndBorrowed) {
  var_t s5 = var_str_("hello", 1);
  EXPECT_EQ(var_get_type(s5), 17u);
  EXPECT_EQ(var_get_str(&s5), reinterpret_cast<const char*>(&s5));
  EXPECT_EQ(str_of(&s5), "hello");

  var_t s6 = var_str_("hello!", 1);
  EXPECT_EQ(var_get_type(s6), 28u);
  EXPECT_EQ(str_of(&s6), "hello!");
  EXPECT_EQ(svec_length(var_ptr(s6)), 6u);

  const char* text = "borrowed text";
  var_t b = var_str_(text, 0);
  EXPECT_EQ(var_get_str(&b), text);

  var_t cut = var_sstr_("abcdefgh");
  EXPECT_EQ(var_get_type(cut), 17u);
  EXPECT_EQ(str_of(&cut), "abcde");

  var_t empty = var_str_("", 1);
  EXPECT_EQ(var_get_type(empty), 17u);
  EXPECT_EQ(str_of(&empty), "");
  // no text at all, and formatting that produces nothing, give the empty short string too
  for (var_t e : {var_str_(nullptr, 1), var_sstr_(nullptr), var_printf_("%s", "")}) {
    EXPECT_EQ(e, var_sstr_(""));
    EXPECT_EQ(str_of(&e), "");
  }

  // a longer text that is not UTF-8 goes through the text intake (taken as ANSI)
  var_t ansi = var_str_("caf\xE9 au lait", 1);
  EXPECT_EQ(var_get_type(ansi), 28u);
  EXPECT_EQ(str_of(&ansi), "caf\xC3\xA9 au lait");

  var_t p5 = var_printf_("%d", 12345);
  var_t p6 = var_printf_("%d", 123456);
  EXPECT_EQ(var_get_type(p5), 17u);
  EXPECT_EQ(str_of(&p5), "12345");
  EXPECT_EQ(var_get_type(p6), 28u);
  EXPECT_EQ(str_of(&p6), "123456");

  const char* out = nullptr;
  EXPECT_TRUE(var_to_char(&s6, &out));
  EXPECT_STREQ(out, "hello!");
  var_t n = var_int_(3);
  out = "untouched";
  EXPECT_FALSE(var_to_char(&n, &out));
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(var_get_str(&n), nullptr);

  for (var_t* v : {&s5, &s6, &b, &cut, &empty, &ansi, &p5, &p6}) var_free(v);
}

TEST(VarObjects, LatestDuplicateWinsAndKeysAreConsumed) {
  var_t o = VAR_EMPTY_OBJ;
  var_obj_addu(&o, ustr_from_strn("k", USTR_ZTERM), var_int_(1));
  var_obj_addu(&o, ustr_from_strn("k", USTR_ZTERM), var_int_(2));
  EXPECT_EQ(var_get_count(&o), 2);
  EXPECT_EQ(int_of(var_find_key(&o, ustr_from_strn("k", USTR_ZTERM))), 2);
  EXPECT_EQ(int_of(var_find_rawkey(&o, "k", 1)), 2);
  EXPECT_EQ(var_find_key(&o, ustr_from_strn("z", USTR_ZTERM)), nullptr);
  EXPECT_EQ(var_member_of_rawkey(&o, "k", USTR_ZTERM), var_get_key_at_index(&o, 1));

  // reference accounting of a key held by the caller as well
  ustr keep = ustr_from_strn("shared-key", USTR_ZTERM);
  var_member* m = var_member_of_key(&o, svec_share(keep));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->key, keep);
  EXPECT_EQ(var_get_type(m->value), 0u);
  EXPECT_EQ(refs(keep), 2u);                              // the object's and ours
  EXPECT_EQ(var_member_of_key(&o, svec_share(keep)), m);  // found: the extra reference is dropped
  EXPECT_EQ(refs(keep), 2u);
  EXPECT_EQ(var_find_key(&o, svec_share(keep)), &m->value);
  EXPECT_EQ(refs(keep), 2u);
  EXPECT_EQ(var_get_count(&o), 3);
  EXPECT_EQ(reinterpret_cast<char*>(&m->value) - reinterpret_cast<char*>(m), 16);
  var_free(&o);
  EXPECT_EQ(refs(keep), 1u);
  svec_free(&keep);

  // a raw key of length 0 gets a null key and is found again
  var_t e = VAR_NULL;
  var_member* z = var_member_of_rawkey(&e, "", 0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->key, nullptr);
  EXPECT_EQ(var_member_of_rawkey(&e, "", 0), z);
  EXPECT_EQ(var_get_count(&e), 1);
  var_free(&e);
}

// Lookups by hash against a plain search of the key bytes from the end: objects of every size
// around the scan's turns of four members, duplicate keys, members whose reserved word is 0
// (as other writers leave it), keys of the lengths that the comparison reads in different
// ways (1-3, 4-7, 8-16 bytes and longer), and missing keys that differ from a present one in
// one byte or in length.
TEST(VarObjects, LookupFindsTheLastEqualKeyAtEverySize) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789";
  auto key_of = [&](int i) { return base.substr(0, size_t(1 + i % 23)); };  // i and i + 23 agree
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 24, 63, 64, 65}) {
    for (bool zeroed : {false, true}) {
      SCOPED_TRACE(testing::Message() << count << " members" << (zeroed ? ", some unhashed" : ""));
      var_t o = VAR_NULL;
      std::vector<std::string> keys;
      for (int i = 0; i < count; ++i) {
        keys.push_back(key_of(i));
        var_obj_addu(&o, ustr_from_strn(keys.back().data(), keys.back().size()), var_int_(i));
        if (zeroed && i % 3 == 0) var_get_key_at_index(&o, i)->reserved = 0;
      }
      std::vector<std::string> queries = keys;
      for (size_t len : {1u, 3u, 4u, 7u, 8u, 9u, 16u, 17u, 23u, 24u})
        for (size_t at = 0; at < len; ++at) {
          std::string q = base.substr(0, len);
          q[at] = '#';
          queries.push_back(q);
        }
      for (const std::string& q : queries) {
        int64_t expect = -1;
        for (int i = count - 1; i >= 0 && expect < 0; --i)
          if (keys[size_t(i)] == q) expect = i;
        const var_t* raw = var_find_rawkey(&o, q.data(), q.size());
        const var_t* by_ustr = var_find_key(&o, ustr_from_strn(q.data(), q.size()));
        if (expect < 0) {
          EXPECT_EQ(raw, nullptr) << q;
          EXPECT_EQ(by_ustr, nullptr) << q;
        } else {
          EXPECT_EQ(raw, &var_get_key_at_index(&o, expect)->value) << q;
          EXPECT_EQ(by_ustr, raw) << q;
        }
      }
      var_free(&o);
    }
  }
}

// A zero byte inside a raw key's length ends the key, wherever it falls in the words that the
// hash reads: such a key finds and creates the member of the bytes before it. The hash that
// checks for a zero byte in passing answers the plain hash for any other bytes, among them
// those next to zero (0x01, 0x80, 0xFF) that a word-wise test could mistake.
TEST(VarObjects, RawKeyEndsAtAZeroByte) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123";
  for (size_t len = 1; len <= base.size(); ++len) {
    for (size_t zero = 0; zero < len; ++zero) {
      std::string raw = base.substr(0, len);
      raw[zero] = '\0';
      SCOPED_TRACE(testing::Message() << "length " << len << ", zero at " << zero);
      EXPECT_EQ(var_key_hash_unless_zero(raw.data(), len), 0u);
      var_t o = VAR_NULL;
      var_member* m = var_member_of_rawkey(&o, raw.data(), len);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(svec_length(m->key), zero);
      if (m->key) EXPECT_EQ(std::string(m->key), base.substr(0, zero));
      EXPECT_EQ(var_find_rawkey(&o, raw.data(), len), &m->value);
      EXPECT_EQ(var_find_rawkey(&o, base.data(), zero), &m->value);
      EXPECT_EQ(var_member_of_rawkey(&o, raw.data(), len), m);
      EXPECT_EQ(var_get_count(&o), 1);
      var_free(&o);
    }
  }
  for (const char fill : {'\x01', '\x80', '\xFF', 'a'})
    for (size_t len = 0; len <= 40; ++len) {
      const std::string k(len, fill);
      EXPECT_EQ(var_key_hash_unless_zero(k.data(), len), var_key_hash(k.data(), len)) << len;
    }
}

TEST(VarObjects, WrongKindIsReplacedOrRefused) {
  var_t n = var_str_("a long owned string", 1);  // released when replaced
  var_member* m = var_member_of_key(&n, ustr_from_strn("a", USTR_ZTERM));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(var_get_type(n), 26u);
  EXPECT_EQ(var_get_count(&n), 1);
  EXPECT_EQ(var_get_type(m->value), 0u);
  var_free(&n);

  var_t num = var_int_(5);
  EXPECT_EQ(var_find_key(&num, ustr_from_strn("a", USTR_ZTERM)), nullptr);
  EXPECT_EQ(var_get_key_at_index(&num, 0), nullptr);
  EXPECT_EQ(var_get_count(&num), -1);
  EXPECT_EQ(var_get_type(num), 15u);

  var_t a = VAR_EMPTY_ARR;
  var_t* v = var_obj_addu(&a, ustr_from_strn("x", USTR_ZTERM), var_int_(9));
  EXPECT_EQ(var_get_type(a), 26u);
  EXPECT_EQ(int_of(v), 9);
  var_free(&a);
}

TEST(VarObjects, SetKey) {
  struct Row {
    const char* what;
    int64_t index;
    const char* key;
    bool ok;
    const char* keys_after;  // keys joined by ','
  };
  const Row rows[] = {
      {"new key", 0, "z", true, "z,b,c"},       {"negative index", -1, "z", true, "a,b,z"},
      {"its own key", 1, "b", true, "a,b,c"},   {"another member's key", 0, "c", false, "a,b,c"},
      {"out of range", 3, "z", false, "a,b,c"}, {"far out of range", -4, "z", false, "a,b,c"},
  };
  for (const Row& r : rows) {
    var_t o = VAR_NULL;
    for (const char* k : {"a", "b", "c"}) var_member_of_rawkey(&o, k, USTR_ZTERM)->value = var_int_(k[0]);
    EXPECT_EQ(var_set_key(&o, r.index, ustr_from_strn(r.key, USTR_ZTERM)), r.ok) << r.what;
    std::string keys;
    for (int64_t i = 0; i < var_get_count(&o); ++i) {
      if (i) keys += ',';
      keys += var_get_key_at_index(&o, i)->key;
    }
    EXPECT_EQ(keys, r.keys_after) << r.what;
    var_free(&o);
  }
  var_t num = var_int_(1);
  EXPECT_FALSE(var_set_key(&num, 0, ustr_from_strn("k", USTR_ZTERM)));
}

TEST(VarArrays, IndexAppendAndGrowth) {
  var_t a = VAR_EMPTY_ARR;
  EXPECT_EQ(var_of_index(&a, 3, false), nullptr);
  var_t* e3 = var_of_index(&a, 3, true);
  ASSERT_NE(e3, nullptr);
  EXPECT_EQ(var_get_count(&a), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*var_get_value_at_index(&a, i), VAR_NULL);
  EXPECT_EQ(e3, var_get_value_at_index(&a, 3));
  EXPECT_EQ(var_of_index(&a, -1, false), e3);
  EXPECT_EQ(var_of_index(&a, -100, false), var_get_value_at_index(&a, 0));  // clamped to 0
  EXPECT_EQ(var_get_value_at_index(&a, -5), nullptr);                       // not clamped
  EXPECT_EQ(var_get_value_at_index(&a, 4), nullptr);
  var_free(&a);

  var_t n = var_f64_(2.0);
  EXPECT_EQ(var_of_index(&n, 0, false), nullptr);
  EXPECT_EQ(var_get_type(n), 21u);
  ASSERT_NE(var_of_index(&n, 1, true), nullptr);
  EXPECT_EQ(var_get_type(n), 27u);
  EXPECT_EQ(var_get_count(&n), 2);
  var_free(&n);

  var_t s = var_str_("replaced owned text", 1);
  var_t* first = var_append(&s, var_str_("element owned text", 1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(var_get_type(s), 27u);
  EXPECT_EQ(str_of(first), "element owned text");
  var_append(&s, var_int_(2));
  EXPECT_EQ(int_of(var_get_value_at_index(&s, -1)), 2);

  // resize releases what it drops (checked by the leak sanitizer) and fills with null
  var_resize_arr(&s, 1);
  EXPECT_EQ(var_get_count(&s), 1);
  var_resize_arr(&s, 3);
  EXPECT_EQ(var_get_count(&s), 3);
  EXPECT_EQ(*var_get_value_at_index(&s, 2), VAR_NULL);
  var_resize_arr(&s, 0);
  EXPECT_EQ(s, VAR_EMPTY_ARR);
  var_free(&s);

  // an index from text never asks for a giant block
  var_t big = VAR_EMPTY_ARR;
  EXPECT_EQ(var_of_index(&big, int64_t(1) << 40, true), nullptr);
  var_free(&big);

  // an object answers member values by index, and never grows through it
  var_t o = sample_tree();
  EXPECT_EQ(int_of(var_of_index(&o, 0, true)), 1);
  EXPECT_EQ(var_of_index(&o, 5, true), nullptr);
  EXPECT_EQ(var_get_count(&o), 3);
  var_free(&o);
}

TEST(VarArrays, DeleteAndFlip) {
  struct Row {
    int64_t index;
    uint64_t count;
    std::vector<int64_t> after;
  };
  const Row rows[] = {
      {-1, 1, {1, 2}},   {0, 1, {2, 3}},     {1, 5, {1}},       {0, 3, {}},
      {3, 1, {1, 2, 3}}, {-4, 1, {1, 2, 3}}, {1, 0, {1, 2, 3}},
  };
  for (const Row& r : rows) {
    var_t a = VAR_NULL;
    for (int i = 1; i <= 3; ++i) var_append(&a, var_int_(i));
    EXPECT_TRUE(var_del_elem(&a, r.index, r.count));
    std::vector<int64_t> got;
    for (int64_t i = 0; i < var_get_count(&a); ++i) got.push_back(int_of(var_get_value_at_index(&a, i)));
    EXPECT_EQ(got, r.after) << r.index << "," << r.count;
    if (r.after.empty()) {
      EXPECT_EQ(a, VAR_EMPTY_ARR);
    }
    var_free(&a);
  }

  // members: key and value are released
  ustr keep = ustr_from_strn("k2", USTR_ZTERM);
  var_t o = VAR_NULL;
  var_obj_addu(&o, ustr_from_strn("k1", USTR_ZTERM), var_str_("first owned value", 1));
  var_obj_addu(&o, svec_share(keep), var_str_("second owned value", 1));
  EXPECT_EQ(refs(keep), 2u);
  EXPECT_TRUE(var_del_elem(&o, -1, 1));
  EXPECT_EQ(refs(keep), 1u);
  EXPECT_EQ(var_get_count(&o), 1);
  EXPECT_STREQ(var_get_key_at_index(&o, 0)->key, "k1");
  var_free(&o);
  svec_free(&keep);

  var_t num = var_int_(1);
  EXPECT_FALSE(var_del_elem(&num, 0, 1));
  var_t empty = VAR_EMPTY_OBJ;
  EXPECT_TRUE(var_del_elem(&empty, 0, 1));

  var_t f = VAR_EMPTY_ARR;
  EXPECT_EQ(var_flip_arr(&f), 0u);
  for (int i = 1; i <= 3; ++i) var_append(&f, var_int_(i));
  EXPECT_EQ(var_flip_arr(&f), 3u);
  EXPECT_EQ(int_of(var_get_value_at_index(&f, 0)), 3);
  EXPECT_EQ(int_of(var_get_value_at_index(&f, 2)), 1);
  var_free(&f);
  EXPECT_EQ(var_flip_arr(&num), 0u);
}

// Runs fn on a thread whose stack is far too small for a recursive walk of the deep trees below.
void on_small_stack(void (*fn)(void*), void* arg) {
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->fn(c->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(VarFree, DeepTreesWithoutRecursion) {
  constexpr int kDepth = 100000;
  // arrays in arrays, each level also holding an owned string (a leak would be reported)
  var_t arrays = VAR_EMPTY_ARR;
  for (int i = 0; i < kDepth; ++i) {
    var_t outer = VAR_EMPTY_ARR;
    var_append(&outer, var_str_("owned text at every level", 1));
    var_append(&outer, arrays);
    arrays = outer;
  }
  EXPECT_EQ(var_get_count(&arrays), 2);
  on_small_stack([](void* v) { var_free(static_cast<var_t*>(v)); }, &arrays);

  // objects in objects, with keys shared by the caller
  ustr key = ustr_from_strn("child", USTR_ZTERM);
  var_t objects = VAR_EMPTY_OBJ;
  for (int i = 0; i < kDepth; ++i) {
    var_t outer = VAR_EMPTY_OBJ;
    var_obj_addu(&outer, svec_share(key), objects);
    objects = outer;
  }
  EXPECT_EQ(refs(key), uint32_t(kDepth) + 1);
  on_small_stack([](void* v) { var_free(static_cast<var_t*>(v)); }, &objects);
  EXPECT_EQ(refs(key), 1u);
  svec_free(&key);

  var_free(nullptr);
}

TEST(VarClear, LeavesTheEmptyValueOfTheSameKind) {
  struct Row {
    const char* what;
    var_t v;
    var_t after;  // 0 = check by hand below
  };
  var_t arr = VAR_NULL;
  var_append(&arr, var_str_("element owned text", 1));
  Row rows[] = {
      {"array", arr, VAR_EMPTY_ARR},
      {"object", sample_tree(), VAR_EMPTY_OBJ},
      {"null", VAR_NULL, VAR_NULL},
      {"double", var_f64_(3.5), 0},
      {"bool", var_bool_(true), var_bool_(false)},
      {"u32", var_uint_(77), var_uint_(0)},
      {"f32", var_f32_(1.5f), var_f32_(0.0f)},
      {"short string", var_str_("abc", 1), var_sstr_("")},
      {"owned string", var_str_("abcdefgh", 1), VAR_EMPTY_USTR},
      {"u48", var_uint_(uint64_t(1) << 40), var_make48(VAR_TAG_U48, 0)},
      {"borrowed", var_str_("text", 0), var_make48(VAR_TAG_BSTR, 0)},
  };
  for (Row& r : rows) {
    var_clear(&r.v);
    EXPECT_EQ(r.v, r.after) << r.what;
  }
  var_t box = var_int_(INT64_MIN);
  var_clear(&box);
  EXPECT_EQ(var_get_type(box), 23u);
  EXPECT_EQ(int_of(&box), 0);
  var_free(&box);

  var_t err = var_err_code_msg_func_(7, "seven", nullptr);
  var_clear(&err);
  EXPECT_EQ(var_get_type(err), 30u);
  EXPECT_STREQ(var_get_error_message(&err), "Unknown error code: 7");
  var_free(&err);
}

TEST(VarInitAlloc, BlocksMatchTheirRelease) {
  struct Row {
    uint32_t kind;
    uint64_t size;
    bool gives_block;
  };
  const Row rows[] = {
      {6, 8, true},  {7, 2, true},  {10, 48, true}, {11, 20, true}, {12, 10, true},
      {13, 4, true}, {14, 0, true}, {1, 8, false},  {5, 8, false},  {0x1B, 8, true},  // low 4 bits only
  };
  for (const Row& r : rows) {
    var_t v = VAR_NULL;
    void* p = var_init_alloc(&v, r.kind, r.size);
    EXPECT_EQ(p != nullptr, r.gives_block) << r.kind;
    if (p) {
      EXPECT_EQ(var_get_type(v), 16 + (r.kind & 15)) << r.kind;
      EXPECT_EQ(var_ptr(v), p);
    } else {
      EXPECT_EQ(v, VAR_NULL) << r.kind;
    }
    var_free(&v);  // must release exactly what was allocated
  }
  var_t v = VAR_NULL;
  void* arr = var_init_alloc(&v, 11, 24);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(var_get_count(&v), 3);
  EXPECT_EQ(*var_get_value_at_index(&v, 0), 0u);  // 0.0
  var_free(&v);
  var_t b = VAR_NULL;
  char* text = static_cast<char*>(var_init_alloc(&b, 8, 6));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(var_get_type(b), 24u);
  std::strcpy(text, "hello");
  EXPECT_EQ(str_of(&b), "hello");
  free(text);  // borrowed: the caller's block
}

TEST(VarIterator, WalksInOrderWithStates) {
  var_t root = sample_tree();
  VAR_IT it;
  VAR_IT_Init(&it, &root);
  std::string walk;
  ustr key = nullptr;
  while (VAR_IT_Next(&it)) {
    walk += std::to_string(it.state);
    if (it.state == VAR_IT_VALUE) {
      var_t* v = VAR_IT_Get(&it, &key);
      ASSERT_NE(v, nullptr);
      ustr k2 = VAR_IT_GetKey(&it);
      EXPECT_EQ(k2, key);
      walk += "(" + std::string(key ? key : "-") + ")";
      svec_free(&k2);
    }
    walk += ' ';
  }
  svec_free(&key);
  EXPECT_EQ(walk, "2 1(a) 5 1(-) 4 6 2 1(d) 3 3 ");
  EXPECT_EQ(it.state, uint32_t(VAR_IT_DONE));
  EXPECT_FALSE(VAR_IT_Next(&it));
  EXPECT_EQ(it.frames, nullptr);
  var_free(&root);

  var_t leaf = var_int_(4);
  VAR_IT_Init(&it, &leaf);
  EXPECT_TRUE(VAR_IT_Next(&it));
  EXPECT_EQ(it.state, uint32_t(VAR_IT_VALUE));
  EXPECT_EQ(VAR_IT_Get(&it, nullptr), &leaf);
  EXPECT_EQ(VAR_IT_GetKey(&it), nullptr);
  EXPECT_FALSE(VAR_IT_Next(&it));
  EXPECT_EQ(it.state, uint32_t(VAR_IT_DONE));

  var_t empty = VAR_EMPTY_ARR;
  VAR_IT_Init(&it, &empty);
  EXPECT_TRUE(VAR_IT_Next(&it));
  EXPECT_EQ(it.state, uint32_t(VAR_IT_EMPTY));
  EXPECT_FALSE(VAR_IT_Next(&it));
}

}  // namespace
