#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json.h"
#include "log_capture.h"
#include "stream.h"
#include "var_key_hash.h"
#include "varconv.h"
#include "test_dir.h"

namespace {

// Owns a tree for the length of a test.
struct Tree {
  var_t v = VAR_NULL;
  Tree() = default;
  explicit Tree(var_t x) : v(x) {}
  ~Tree() { var_free(&v); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

struct Text {
  ustr s = nullptr;
  explicit Text(ustr x) : s(x) {}
  ~Text() { svec_free(reinterpret_cast<void**>(&s)); }
  std::string str() const { return s ? std::string(s, svec_length(s)) : std::string(); }
};

std::string json(const var_t& v, uint32_t indent = 0) { return Text(var_to_json(&v, indent)).str(); }

void put(var_t* obj, const char* key, var_t value) {
  var_member* m = var_member_of_rawkey(obj, key, std::strlen(key));
  var_free(&m->value);
  m->value = value;
}

var_t text(const char* s) { return var_str_(s, 1); }

var_t boxed(uint32_t tag, uint64_t x) {
  int64_t* box = force_alloc_i64(int64_t(x));
  return var_make_ptr(tag, box);
}

int32_t error_code(var_t v) {
  if (var_tag_of(v) != VAR_TAG_ERR) return 0;
  return static_cast<VAR_ERR_INFO*>(var_ptr(v))->code;
}

std::string temp_path(const char* tag) { return qvx_test::test_path(std::string("json_") + tag); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer

TEST(JsonWrite, GoldenTextsCompactAndIndented) {
  Tree obj;
  put(&obj.v, "a", var_i32_(1));
  put(&obj.v, "b", text("x y"));
  EXPECT_EQ(json(obj.v, 0), "{\"a\":1,\"b\":\"x y\"}");
  EXPECT_EQ(json(obj.v, 4), "{\n    \"a\":1,\n    \"b\":\"x y\"\n}");

  Tree arr;
  var_append(&arr.v, var_i32_(1));
  var_t inner = VAR_NULL;
  var_append(&inner, var_i32_(2));
  var_append(&arr.v, inner);
  EXPECT_EQ(json(arr.v, 0), "[1,[2]]");
  EXPECT_EQ(json(arr.v, 2), "[\n  1,\n  [\n    2\n  ]\n]");

  // A document with every container form, nested objects in arrays and empty containers.
  Tree doc;
  put(&doc.v, "name", text("cam-front"));
  var_t list = VAR_NULL;
  var_t o = VAR_NULL;
  put(&o, "k", var_bool_(true));
  put(&o, "e", VAR_EMPTY_ARR);
  var_append(&list, o);
  var_append(&list, VAR_EMPTY_OBJ);
  var_append(&list, VAR_NULL);
  put(&doc.v, "list", list);
  put(&doc.v, "none", VAR_EMPTY_OBJ);
  EXPECT_EQ(json(doc.v, 0), "{\"name\":\"cam-front\",\"list\":[{\"k\":true,\"e\":[]},{},null],\"none\":{}}");
  EXPECT_EQ(json(doc.v, 2),
            "{\n"
            "  \"name\":\"cam-front\",\n"
            "  \"list\":[\n"
            "    {\n"
            "      \"k\":true,\n"
            "      \"e\":[]\n"
            "    },\n"
            "    {},\n"
            "    null\n"
            "  ],\n"
            "  \"none\":{}\n"
            "}");
  EXPECT_EQ(json(doc.v, 4),
            "{\n"
            "    \"name\":\"cam-front\",\n"
            "    \"list\":[\n"
            "        {\n"
            "            \"k\":true,\n"
            "            \"e\":[]\n"
            "        },\n"
            "        {},\n"
            "        null\n"
            "    ],\n"
            "    \"none\":{}\n"
            "}");

  for (uint32_t w : {0u, 2u, 4u}) {
    EXPECT_EQ(json(VAR_EMPTY_ARR, w), "[]");
    EXPECT_EQ(json(VAR_EMPTY_OBJ, w), "{}");
    EXPECT_EQ(json(VAR_NULL, w), "null");
  }
}

TEST(JsonWrite, DuplicateKeysAndNullKeysAsStored) {
  Tree obj;
  var_obj_addu(&obj.v, nullptr, var_i32_(1));
  var_obj_addu(&obj.v, ustr_from_strn("k", 1), var_i32_(2));
  var_obj_addu(&obj.v, ustr_from_strn("k", 1), var_i32_(3));
  EXPECT_EQ(json(obj.v), "{\"\":1,\"k\":2,\"k\":3}");
}

TEST(JsonWrite, NumberFormsPerKind) {
  struct Case {
    var_t v;
    const char* text;
  } cases[] = {
      {var_f64_(0.1), "0.1"},
      {var_f64_(1e-7), "1e-07"},  // no longer lost as 0.000000
      {var_f64_(0.30000000000000004), "0.30000000000000004"},
      {var_f64_(-2.5), "-2.5"},
      {var_f64_(2.0), "2.000000"},  // whole numbers as before: exact, and read back as doubles
      {var_f64_(-0.0), "-0.000000"},
      {var_f64_(123456789.0), "123456789.000000"},
      {var_f64_(1e19), "10000000000000000000.000000"},
      {var_f64_(1e20), "1e+20"},
      {var_f64_(DBL_MAX), "1.7976931348623157e+308"},
      {var_f64_(DBL_MIN), "2.2250738585072014e-308"},
      {var_f64_(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {var_f64_(INFINITY), "null"},
      {var_f64_(-INFINITY), "null"},
      {var_f64_(NAN), "null"},
      {var_f32_(0.1f), "0.1"},
      {var_f32_(1.0f), "1"},
      {var_f32_(16777216.0f), "16777216"},
      {var_f32_(FLT_MAX), "3.4028235e+38"},
      {var_f32_(-1.5e-7f), "-1.5e-07"},
      {var_f32_(INFINITY), "null"},
      {var_u8_(255), "255"},
      {var_i8_(-128), "-128"},
      {var_u16_(65535), "65535"},
      {var_i16_(-32768), "-32768"},
      {var_u32_(4294967295u), "4294967295"},
      {var_i32_(INT32_MIN), "-2147483648"},
      {var_int_(-5), "-5"},  // signed 48-bit
      {var_make48(VAR_TAG_I48, uint64_t(-5)), "-5"},
      {var_make48(VAR_TAG_U48, 1ull << 47), "140737488355328"},
      {var_bool_(true), "true"},
      {var_bool_(false), "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.v), c.text) << c.text;

  Tree u64(boxed(VAR_TAG_U64, UINT64_MAX)), i64(boxed(VAR_TAG_I64, uint64_t(INT64_MIN)));
  EXPECT_EQ(json(u64.v), "18446744073709551615");
  EXPECT_EQ(json(i64.v), "-9223372036854775808");
  // Kinds without a JSON form are written by their format (not meant to be read back).
  EXPECT_EQ(json(var_make48(25, 0xABC)), "0x000000000abc");
}

TEST(JsonWrite, StringEscapesAndKinds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\t\"\\", "\"\\t\\\"\\\\\""},
      {"\x01", "\"\\u0001\""},
      {"\x1f\b\f\n\r", "\"\\u001f\\b\\f\\n\\r\""},
      {"a/b", "\"a/b\""},  // the slash stays
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"abcde", "\"abcde\""},  // short string inside the word
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    Tree owned(text(c.in));
    EXPECT_EQ(json(owned.v), c.out);
    EXPECT_EQ(json(var_str_(c.in, 0)), c.out);  // borrowed
  }
  EXPECT_EQ(json(VAR_EMPTY_USTR), "\"\"");
  EXPECT_EQ(json(var_make_ptr(VAR_TAG_BSTR, nullptr)), "\"\"");
  Tree key;
  put(&key.v, "q\"k", var_i32_(1));
  EXPECT_EQ(json(key.v), "{\"q\\\"k\":1}");
}

namespace {

struct FailingStream {
  std::string data;
  size_t limit;
  QVX_STREAM stream{&kOps, this};
  static uint64_t write(void* c, const void* d, uint64_t n) {
    auto* s = static_cast<FailingStream*>(c);
    size_t k = std::min<size_t>(n, s->limit - std::min(s->limit, s->data.size()));
    s->data.append(static_cast<const char*>(d), k);
    return k;
  }
  static uint64_t read(void*, void*, uint64_t) { return 0; }
  static int seek(void*, int64_t, int) { return -1; }
  static int64_t tell(void* c) { return int64_t(static_cast<FailingStream*>(c)->data.size()); }
  static int close(void*) { return 0; }
  static constexpr QVX_STREAM_OPS kOps{seek, read, write, nullptr, tell, close};
};

}  // namespace

TEST(JsonWrite, StreamsAndFailingWrites) {
  Tree doc;
  for (int i = 0; i < 5000; ++i) var_append(&doc.v, text("a longer string of text"));
  std::string expect = json(doc.v, 2);

  void* mem = nullptr;
  QVX_STREAM* ms = new_memory_stream(&mem);
  ASSERT_TRUE(ms);
  EXPECT_EQ(var_write_json(ms, &doc.v, 2), 1);
  delete_stream(ms);
  ASSERT_TRUE(mem);
  EXPECT_EQ(std::string(static_cast<char*>(mem), svec_length(mem)), expect);
  svec_free(&mem);

  // A stream that takes only part of the text: the failure is reported.
  for (size_t limit : {size_t(0), size_t(100), expect.size() - 1}) {
    FailingStream fs;
    fs.limit = limit;
    EXPECT_EQ(var_write_json(&fs.stream, &doc.v, 2), 0) << limit;
  }
  FailingStream roomy;
  roomy.limit = expect.size();
  EXPECT_EQ(var_write_json(&roomy.stream, &doc.v, 2), 1);
  EXPECT_EQ(roomy.data, expect);

  FailingStream any;
  any.limit = 100;
  EXPECT_EQ(var_write_json(&any.stream, nullptr, 0), 1);  // nothing to write
  EXPECT_TRUE(any.data.empty());
  EXPECT_EQ(var_write_json(nullptr, &doc.v, 0), 0);
  EXPECT_EQ(var_to_json(nullptr, 0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST(JsonRead, RelaxedTextAcceptedAndRejected) {
  struct Case {
    std::string text;
    int32_t code;        // 0: accepted
    std::string result;  // compact text of the result, or empty for failures
    long stop;           // where the text pointer ends (-1: at the end)
  } cases[] = {
      // accepted
      {"", 0, "null", -1},
      {"  // only a comment\n /* and another */ ", 0, "null", -1},
      {"/* open comment", 0, "null", -1},
      {"{/* c */ a: 'x y' // line\n}", 0, "{\"a\":\"x y\"}", -1},
      {"{\"a\":1,\"a\":2}", 0, "{\"a\":2}", -1},
      {"{a:1, b:3, a:2}", 0, "{\"a\":2,\"b\":3}", -1},  // later value, first position
      {"{ key with blanks : 1}", 0, "{\"key with blanks \":1}", -1},
      {"{'k\"q': \"v'w\"}", 0, "{\"k\\\"q\":\"v'w\"}", -1},
      {"[1,2", 0, "[1,2]", -1},
      {"[1,]", 0, "[1,null]", -1},
      {"[,]", 0, "[null,null]", -1},
      {"[[1,[2", 0, "[[1,[2]]]", -1},
      {"{\"a\":[1,2}", 0, "{\"a\":[1,2]}", -1},  // brackets need not match
      {"[1 2]", 0, "[2]", -1},                   // a value without comma replaces
      {"[ ] // trailing", 0, "[]", -1},
      {"{ /* x */ }", 0, "{}", -1},
      {"\"a:b\"", 0, "\"a:b\"", -1},
      {"'it\\'s'", -507, "", 3},  // \' is no escape, in single quotes neither
      {"true false", 0, "false", -1},
      {"[true,false,null]", 0, "[true,false,null]", -1},
      {"{\"a\":{\"b\":[{}]}}", 0, "{\"a\":{\"b\":[{}]}}", -1},
      {std::string("[1,2]\0[3]", 9), 0, "[1,2]", 5},  // a zero byte ends the text
      {"{\"\":1}", 0, "{\"\":1}", -1},
      {"\"\\\" \\/ \\\\ \\b \\f \\n \\r \\t\"", 0, "\"\\\" / \\\\ \\b \\f \\n \\r \\t\"", -1},
      {"\"\\u41\\u00e9\\u20AC\"", 0, "\"A\xC3\xA9\xE2\x82\xAC\"", -1},
      // rejected
      {"tru", -508, "", 0},
      {"[1, tru]", -508, "", 4},
      {"nul", -508, "", 0},
      {"falsy", -508, "", 0},
      {"{\"a\" 1}", -508, "", 5},
      {"{\"a\"", -508, "", 4},
      {"1, 2", -508, "", 3},
      {"]", -508, "", 0},
      {"[1]]", -508, "", 3},
      {"@", -508, "", 0},
      {"{a:1} x", -508, "", 6},
      {"[01]", -508, "", 2},
      {"[-x]", -508, "", 2},
      {"[1.2.3]", -508, "", 4},
      {"[1e2e3]", -508, "", 4},
      {"[0x]", -508, "", 3},
      {"0x12345678123456789", -508, "", 18},
      {"\"\\ud83d\"", -507, "", 1},
      {"\"\\ud83d\\u0041\"", -507, "", 1},
      {"\"\\udc00\"", -507, "", 1},
      {"\"abc", -507, "", 4},
      {"\"a\\qb\"", -507, "", 2},
      {"\"\\'\"", -507, "", 1},
      {"\"\\u\"", -507, "", 1},
      {"{a:1,}", -507, "", 6},  // after a comma, "}" starts an unquoted key
      {"{\"a\":1, b", -507, "", 9},
      {std::string("\"a\0b\"", 5), -507, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* p = c.text.data();
    const char* end = p + c.text.size();
    var_t v = VAR_ALL_ONES;
    int32_t rc = var_read_json_str(&v, &p, end, false);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(p - c.text.data(), c.stop < 0 ? long(c.text.size()) : c.stop);
    if (rc == 0) {
      EXPECT_EQ(json(v), c.result);
    } else {
      EXPECT_EQ(v, VAR_NULL);
    }
    var_free(&v);

    Tree e(var_json_(c.text.data(), c.text.size(), false));
    if (c.code) {
      EXPECT_EQ(error_code(e.v), c.code);
      EXPECT_STREQ(var_get_error_message(&e.v), c.code == -507 ? "Syntax error" : "Unexpected token");
    } else {
      EXPECT_EQ(json(e.v), c.result);
    }
  }
}

TEST(JsonRead, TopLevelTextAfterCommaIsLogged) {
  qvx_test::LogCapture log;
  Tree e(var_json_("{}, {}", USTR_ZTERM, false));
  EXPECT_EQ(error_code(e.v), -508);
  EXPECT_TRUE(log.contains('X', "Invalid owner_type 0x00")) << log.dump();
  bool attributed = false;
  for (const qvx_test::LogRecord& r : log.records())
    attributed |= r.file == "qvx_var" && r.function == "var_read_json_str";
  EXPECT_TRUE(attributed) << log.dump();
}

TEST(JsonRead, NumberKinds) {
  struct Case {
    const char* text;
    uint32_t tag;
    double value;  // as a double (exact for all but the boxed cases)
    bool float_flag;
  } cases[] = {
      {"0x1F", VAR_TAG_U32, 31, false},
      {"0XFFFFFFFF", VAR_TAG_U32, 4294967295.0, false},
      {"0x123456789A", VAR_TAG_U48, 0x123456789A, false},  // 10 digits: 48-bit whatever the size
      {"0x0000000001", VAR_TAG_U48, 1, false},
      {"0x0000000000001", VAR_TAG_U64, 1, false},  // 13 digits: boxed
      {"-12", VAR_TAG_I32, -12, false},
      {"-0", VAR_TAG_I32, 0, false},
      {"1e3", VAR_TAG_U32, 1000, false},
      {"1.5e1", VAR_TAG_U32, 15, false},
      {"1'000", VAR_TAG_U32, 1000, false},
      {"2", VAR_TAG_U32, 2, false},
      {"4294967296", VAR_TAG_U48, 4294967296.0, false},
      {"-2147483649", VAR_TAG_I48, -2147483649.0, false},
      {"281474976710656", VAR_TAG_U64, 281474976710656.0, false},
      {"2.0", VAR_TAG_F64, 2.0, false},
      {"25e-1", VAR_TAG_F64, 2.5, false},
      {"2.5", VAR_TAG_F64, 2.5, false},
      {"2.5", VAR_TAG_F32, 2.5, true},
      {"2", VAR_TAG_U32, 2, true},                // integers ignore the float flag
      {"-1.25E+1", VAR_TAG_F64, -1.25e1, false},  // exponent 1 - 2 fraction digits
      {"0.000001", VAR_TAG_F64, 1e-6, false},
      {"1e-7", VAR_TAG_F64, 1e-7, false},
      {"0.30000000000000004", VAR_TAG_F64, 0.30000000000000004, false},
      {"3.141'592'653'589'793", VAR_TAG_F64, 3.141592653589793, false},
      {"18446744073709551616", VAR_TAG_F64, 18446744073709551616.0, false},  // beyond 64 bits
      {"-9223372036854775809", VAR_TAG_F64, -9223372036854775809.0, false},
      {"1e400", VAR_TAG_F64, INFINITY, false},
      {"1e-400", VAR_TAG_F64, 0.0, false},
      {"123456789012345678901234567890e-10", VAR_TAG_F64, 12345678901234567890.1234567890, false},
      // plain digits up to the 64-bit room, then the forms that leave the plain scan midway
      {"1844674407370955161", VAR_TAG_U64, 1844674407370955161.0, false},
      {"12.5'0", VAR_TAG_F64, 12.5, false},
      {"7.e1", VAR_TAG_U32, 70, false},
      {"7.", VAR_TAG_U32, 7, false},
  };
  for (const Case& c : cases) {
    Tree v(var_json_(c.text, USTR_ZTERM, c.float_flag));
    EXPECT_EQ(var_tag_of(v.v), c.tag) << c.text;
    double d = std::nan("");
    EXPECT_TRUE(var_to_f64p(&v.v, &d)) << c.text;
    EXPECT_EQ(d, c.tag == VAR_TAG_F32 ? double(float(c.value)) : c.value) << c.text;
  }
  Tree big(var_json_("18446744073709551615", USTR_ZTERM, false));
  ASSERT_EQ(var_tag_of(big.v), VAR_TAG_U64);
  EXPECT_EQ(*static_cast<uint64_t*>(var_ptr(big.v)), UINT64_MAX);
  Tree low(var_json_("-9223372036854775808", USTR_ZTERM, false));
  ASSERT_EQ(var_tag_of(low.v), VAR_TAG_I64);
  EXPECT_EQ(*static_cast<int64_t*>(var_ptr(low.v)), INT64_MIN);
  Tree hexbig(var_json_("0xFFFFFFFFFFFFFFFF", USTR_ZTERM, false));
  ASSERT_EQ(var_tag_of(hexbig.v), VAR_TAG_U64);
  EXPECT_EQ(*static_cast<uint64_t*>(var_ptr(hexbig.v)), UINT64_MAX);

  // read_number on its own reports the bytes it took.
  const char* t = "12.5,";
  var_t n = VAR_NULL;
  EXPECT_EQ(read_number(&n, &t, t + 5, false), 4u);
  EXPECT_EQ(*t, ',');
  EXPECT_EQ(var_f64_of(n), 12.5);
  const char* bad = "0123";
  n = VAR_NULL;
  EXPECT_EQ(read_number(&n, &bad, bad + 4, false), 1u);  // stops at the offending digit
  EXPECT_EQ(n, VAR_NULL);
}

TEST(JsonRead, StringsAsOwnedValues) {
  Tree smile(var_json_("\"\\ud83d\\ude00\"", USTR_ZTERM, false));
  ASSERT_EQ(var_tag_of(smile.v), VAR_TAG_USTR);
  ustr s = static_cast<ustr>(var_ptr(smile.v));
  EXPECT_EQ(std::string(s, svec_length(s)), "\xF0\x9F\x98\x80");

  Tree shorty(var_json_("\"ab\"", USTR_ZTERM, false));
  EXPECT_EQ(var_tag_of(shorty.v), VAR_TAG_USTR);  // owned even when short
  EXPECT_STREQ(var_get_str(&shorty.v), "ab");

  Tree empty(var_json_("''", USTR_ZTERM, false));
  EXPECT_EQ(empty.v, VAR_EMPTY_USTR);

  Tree nul(var_json_("\"a\\u0000b\"", USTR_ZTERM, false));
  ustr z = static_cast<ustr>(var_ptr(nul.v));
  EXPECT_EQ(std::string(z, svec_length(z)), std::string("a\0b", 3));
  EXPECT_EQ(json(nul.v), "\"a\\u0000b\"");

  // Raw control characters and high bytes are copied as they are.
  Tree raw(var_json_("'tab\there \xC3\xA4'", USTR_ZTERM, false));
  EXPECT_STREQ(var_get_str(&raw.v), "tab\there \xC3\xA4");

  // read_string on its own: quoted, unquoted (stops before ':'), failure.
  const char* t = "'x\"y' rest";
  var_t out = VAR_NULL;
  EXPECT_EQ(read_string(&out, &t, t + 10), 3);
  EXPECT_STREQ(var_get_str(&out), "x\"y");
  EXPECT_EQ(*t, ' ');
  var_free(&out);
  const char* k = "key :1";
  EXPECT_EQ(read_string(&out, &k, k + 6), 4);
  EXPECT_STREQ(var_get_str(&out), "key ");
  EXPECT_EQ(*k, ':');
  var_free(&out);
  const char* u = "'open";
  EXPECT_EQ(read_string(&out, &u, u + 5), -1);
  EXPECT_EQ(out, VAR_ALL_ONES);

  // Long strings with escapes far inside.
  std::string big(10000, 'x');
  big += "\\n";
  big += std::string(10000, 'y');
  std::string doc = "\"" + big + "\"";
  Tree b(var_json_(doc.data(), doc.size(), false));
  ustr bs = static_cast<ustr>(var_ptr(b.v));
  ASSERT_EQ(svec_length(bs), 20001u);
  EXPECT_EQ(bs[10000], '\n');
}

TEST(JsonRead, LargeObjectsKeepFirstPositionForRepeatedKeys) {
  std::string doc = "{";
  for (int i = 0; i < 500; ++i) doc += "k" + std::to_string(i) + ":" + std::to_string(i) + ",";
  doc += "k7:-1, k300:-2, 'k499':-3}";
  Tree v(var_json_(doc.data(), doc.size(), false));
  ASSERT_EQ(var_get_count(&v.v), 500);
  EXPECT_EQ(var_payload32(*var_find_rawkey(&v.v, "k7", 2)), uint32_t(-1));
  EXPECT_EQ(var_payload32(*var_find_rawkey(&v.v, "k300", 4)), uint32_t(-2));
  EXPECT_EQ(var_payload32(*var_find_rawkey(&v.v, "k499", 4)), uint32_t(-3));
  var_member* m = var_get_key_at_index(&v.v, 300);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(m->key, svec_length(m->key)), "k300");
}

// Short decimals convert without a text conversion where mantissa and power of ten are exact;
// around those limits (2^53 / 10^22 for doubles, 2^24 / 10^10 for floats) the value must still
// be the correctly rounded one that strtod / strtof give.
TEST(JsonRead, DecimalsRoundCorrectlyAroundTheExactLimits) {
  const char* doubles[] = {
      "9007199254740992e-5",
      "9007199254740993e-5",
      "9007199254740991e-22",
      "9007199254740993e-22",
      "1e-22",
      "1e-23",
      "3e-22",
      "-7.0e-23",
      "123456789.123456789",
      "0.1",
      "-0.0",
      "0.000",
      "4.9406564584124654e-324",
      "1.7976931348623157e308",
      "2.2250738585072014e-308",
      "1234.567",
      "5e19",
      "1e22",
      "1e23",
      "-8.5e21",
      "-0.00012345678901234567",
      "1844674407370955161.5",
      "0.18446744073709551615",
  };
  for (const char* text : doubles) {
    Tree v(var_json_(text, USTR_ZTERM, false));
    const double want = std::strtod(text, nullptr);
    double got = std::nan("");
    ASSERT_TRUE(var_to_f64p(&v.v, &got)) << text;
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
  }
  const char* floats[] = {"16777216e-3", "16777217e-3", "16777215e-10", "16777217e-10", "1e-10",
                          "1e-11",       "0.1",         "-0.0",         "3.4028234e-3", "1.17549435e-38"};
  for (const char* text : floats) {
    Tree v(var_json_(text, USTR_ZTERM, true));
    ASSERT_EQ(var_tag_of(v.v), VAR_TAG_F32) << text;
    const float want = std::strtof(text, nullptr);
    EXPECT_EQ(var_f32_of(v.v), want) << text;
    EXPECT_EQ(std::signbit(var_f32_of(v.v)), std::signbit(want)) << text;
  }
}

// Long mantissas (past 53 bits) with small powers of ten, in every form the reader takes:
// random ones, and ones exactly halfway between two doubles and a hair either side, where a
// rounding in two steps goes wrong. strtod is the oracle.
TEST(JsonRead, LongMantissasRoundCorrectly) {
  std::vector<std::string> texts;
  std::mt19937_64 rng(7);
  char buf[96];
  for (int i = 0; i < 4000; ++i) {
    const uint64_t m = (uint64_t(1) << 53) + rng() % (uint64_t(1800000000000000000) - (uint64_t(1) << 53));
    const int e = int(rng() % 61) - 30;
    std::snprintf(buf, sizeof buf, "%s%llue%d", i % 2 ? "-" : "", static_cast<unsigned long long>(m), e);
    texts.push_back(buf);
    std::string digits = std::to_string(m);  // the same digits with a decimal point among them
    digits.insert(digits.size() - rng() % digits.size(), ".");
    if (digits[0] == '.') digits.insert(0, "0");
    texts.push_back(digits);
  }
  // doubles between 2^56 and 2^57 lie 16 apart: ...944 is halfway between ...936 and ...952
  for (const char* t :
       {"72057594037927944.0", "72057594037927944.00", "72057594037927944.1", "72057594037927943.9",
        "72057594037927960.0", "7205759403792794.4e1", "0.72057594037927944e17", "720575940379279440e-1",
        "9007199254740993.0", "9007199254740993.0000001", "900719925474099.3e1", "18014398509481985.0"})
    texts.push_back(t);
  // Whole numbers m x 10^23 that lie within a 64-bit rounding step of a point halfway between
  // two doubles without being on it: found exactly from p = m x 5^23 (the factor 2^23 moves no
  // bit that matters).
  using u128 = unsigned __int128;
  u128 five23 = 1;
  for (int i = 0; i < 23; ++i) five23 *= 5;
  int near_halfway = 0;
  for (uint64_t m = uint64_t(1) << 40; near_halfway < 40; ++m) {
    const u128 p = five23 * m;
    const int k =
        127 - (uint64_t(p >> 64) ? __builtin_clzll(uint64_t(p >> 64)) : 64 + __builtin_clzll(uint64_t(p)));
    const u128 half = u128(1) << (k - 53), step64 = u128(1) << (k - 64);
    const u128 r = p & ((half << 1) - 1);
    const u128 off = r > half ? r - half : half - r;
    if (off == 0 || off >= step64) continue;
    texts.push_back(std::to_string(m) + "e23");
    ++near_halfway;
  }
  for (const std::string& text : texts) {
    Tree v(var_json_(text.data(), text.size(), false));
    const double want = std::strtod(text.c_str(), nullptr);
    double got = std::nan("");
    ASSERT_TRUE(var_to_f64p(&v.v, &got)) << text;
    ASSERT_EQ(got, want) << text;
  }
}

// Mantissas of every length with powers of ten across the whole double range and past it
// (subnormals, overflow), and long mantissas exactly halfway between two doubles: w x 10^q
// for an exact power (w = r x 2^j, r x 5^q odd with 54 bits) and w = t x 5^n, t odd with 54 bits,
// written with n fraction digits, whose value t / 2^n is a tie below an inexact power.
// strtod is the oracle.
TEST(JsonRead, DecimalsRoundCorrectlyAcrossTheExponentRange) {
  std::vector<std::string> texts;
  std::mt19937_64 rng(11);
  char buf[96];
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + int(rng() % 19);
    uint64_t m = 1 + rng() % 9;
    for (int k = 1; k < digits; ++k) m = m * 10 + rng() % 10;
    const int e = int(rng() % 680) - 360;
    std::snprintf(buf, sizeof buf, "%s%llue%d", i % 3 ? "" : "-", static_cast<unsigned long long>(m), e);
    texts.push_back(buf);
  }
  for (int i = 0; i < 2000; ++i) {
    const uint64_t t = (uint64_t(1) << 53) | rng() % (uint64_t(1) << 53) | 1;
    const int q = 4 + int(rng() % 19);
    uint64_t p5 = 1;
    for (int k = 0; k < q; ++k) p5 *= 5;
    const uint64_t r = ((uint64_t(1) << 53) / p5 + 1 + rng() % ((uint64_t(1) << 53) / p5 - 1)) | 1;
    const int j = std::countl_zero(r) - 1 - int(rng() % 8);  // w = r x 2^j past 2^53, below 2^63
    std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(r << j), q);
    texts.push_back(buf);
    const int n = 1 + int(rng() % 4);
    uint64_t five = 1;
    for (int k = 0; k < n; ++k) five *= 5;
    std::string text = std::to_string(t * five);  // below 2^64: 5^n < 2^10
    text.insert(text.size() - size_t(n), ".");
    texts.push_back(text);
  }
  for (const char* t : {"2.4703282292062327e-324", "2.4703282292062328e-324", "2.2250738585072011e-308",
                        "1.7976931348623158e308", "1.7976931348623159e308", "1e-342", "1e-343",
                        "9999999999999999999e-362", "1e308", "1e309", "18446744073709551615e290"})
    texts.push_back(t);
  for (const std::string& text : texts) {
    Tree v(var_json_(text.data(), text.size(), false));
    const double want = std::strtod(text.c_str(), nullptr);
    double got = std::nan("");
    ASSERT_TRUE(var_to_f64p(&v.v, &got)) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << text;
  }
}

// Members of one document with the same key share it: each member owns its reference, so
// renaming or releasing one member leaves the others' keys whole, and lookups by the stored
// hash find every one of them.
TEST(JsonRead, RepeatedKeysStayIndependentPerMember) {
  Tree v(var_json_("[{\"name\":1,\"x\\u0041\":2},{\"name\":3,'xA':4},{name:5}]", USTR_ZTERM, false));
  ASSERT_EQ(var_get_count(&v.v), 3);
  for (int i = 0; i < 3; ++i) {
    var_t* obj = var_get_value_at_index(&v.v, i);
    ASSERT_TRUE(var_find_rawkey(obj, "name", 4)) << i;
    EXPECT_EQ(var_payload32(*var_find_rawkey(obj, "name", 4)), uint32_t(2 * i + 1));
  }
  EXPECT_EQ(var_payload32(*var_find_rawkey(var_get_value_at_index(&v.v, 1), "xA", 2)), 4u);
  EXPECT_EQ(var_payload32(*var_find_rawkey(var_get_value_at_index(&v.v, 0), "xA", 2)), 2u);

  var_t* first = var_get_value_at_index(&v.v, 0);
  ASSERT_TRUE(var_set_key(first, 0, static_cast<ustr>(svec_from_array("renamed", 7, 1))));
  var_del_elem(&v.v, 0, 1);  // the first object and its keys released
  for (int i = 0; i < 2; ++i) {
    var_member* m = var_get_key_at_index(var_get_value_at_index(&v.v, i), 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m->key, svec_length(m->key)), "name");
  }
  EXPECT_EQ(json(v.v), "[{\"name\":3,\"xA\":4},{\"name\":5}]");
}

TEST(JsonRead, FilesAndStreams) {
  Tree missing(var_json_file_("/nonexistent/dir/file.json", false));
  EXPECT_EQ(error_code(missing.v), -600);
  EXPECT_STREQ(var_get_error_message(&missing.v), "Cannot read file");

  std::string path = temp_path("file");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fclose(f);
  Tree empty(var_json_file_(path.c_str(), false));
  EXPECT_EQ(error_code(empty.v), -600);

  // UTF-8 with a byte-order mark, and UTF-16LE with one.
  f = std::fopen(path.c_str(), "wb");
  std::fputs("\xEF\xBB\xBF{\"lens\": [1.5e-7, 2]}", f);
  std::fclose(f);
  Tree bom(var_json_file_(path.c_str(), true));
  EXPECT_EQ(json(bom.v), "{\"lens\":[1.5e-07,2]}");
  EXPECT_EQ(var_tag_of(*var_get_value_at_index(var_find_rawkey(&bom.v, "lens", 4), 0)), VAR_TAG_F32);

  f = std::fopen(path.c_str(), "wb");
  const char16_t u16[] = u"\xFEFF{'t\u00e9':1}";
  std::fwrite(u16, 2, sizeof u16 / 2 - 1, f);
  std::fclose(f);
  Tree wide(var_json_file_(path.c_str(), false));
  EXPECT_EQ(json(wide.v), "{\"t\xC3\xA9\":1}");
  std::remove(path.c_str());

  Tree null_stream(var_json_stream_(nullptr, false));
  EXPECT_EQ(error_code(null_stream.v), -301);
  EXPECT_STREQ(var_get_error_message(&null_stream.v), "Stream cannot be NULL");

  void* mem = nullptr;
  QVX_STREAM* ms = new_memory_stream(&mem);
  Tree nothing(var_json_stream_(ms, false));
  EXPECT_EQ(error_code(nothing.v), -600);
  EXPECT_STREQ(var_get_error_message(&nothing.v), "Empty data");
  const char doc[] = "[1, {'a': 'b'}]";
  ms->ops->write(ms->ctx, doc, sizeof doc - 1);
  ms->ops->seek(ms->ctx, 0, 0);
  Tree parsed(var_json_stream_(ms, false));
  EXPECT_EQ(json(parsed.v), "[1,{\"a\":\"b\"}]");
  Tree bad(var_json_stream_(ms, false));  // read again from the start
  EXPECT_EQ(json(bad.v), "[1,{\"a\":\"b\"}]");
  delete_stream(ms);
  svec_free(&mem);
}

// The blocks of a read tree are made together; each must still behave as a block of its own:
// outlive the tree when handed out of it, grow past its room, shrink, be shared and copied.
TEST(JsonRead, BlocksOfATreeLiveOnTheirOwn) {
  // string lengths around the size above which a block is allocated on its own
  const size_t lengths[] = {1, 5, 6, 100, 2031, 2032, 2033, 5000};
  std::string doc = "[";
  for (int copy = 0; copy < 300; ++copy)  // enough blocks for several chunks
    for (size_t n : lengths)
      doc += "{\"s\": \"" + std::string(n, char('a' + copy % 26)) + "\", \"a\": [1, 2]},";
  doc.back() = ']';
  Tree tree(var_json_(doc.data(), doc.size(), false));
  ASSERT_EQ(var_get_count(&tree.v), int64_t(300 * std::size(lengths)));

  std::vector<ustr> kept;    // strings shared out of the tree
  std::vector<var_t> moved;  // whole members taken out of it
  for (int64_t i = 0; i < var_get_count(&tree.v); i += 7) {
    var_t* obj = var_get_value_at_index(&tree.v, i);
    kept.push_back(svec_share(static_cast<ustr>(var_ptr(*var_find_rawkey(obj, "s", 1)))));
    moved.push_back(*obj);
    *obj = VAR_NULL;
  }
  var_free(&tree.v);
  tree.v = VAR_NULL;

  for (size_t k = 0; k < kept.size(); ++k) {
    const int64_t i = int64_t(k) * 7;
    const size_t n = lengths[size_t(i) % std::size(lengths)];
    const std::string want(n, char('a' + (i / int64_t(std::size(lengths))) % 26));
    SCOPED_TRACE(i);
    ustr s = kept[k];
    ASSERT_EQ(std::string(s, svec_length(s)), want);
    // still shared with the moved member: growing gives a private copy, the member keeps its text
    ASSERT_TRUE(ustr_cat_strn(&s, "xyz", 3));
    EXPECT_EQ(std::string(s), want + "xyz");
    const char* member = var_get_str(var_find_rawkey(&moved[k], "s", 1));
    EXPECT_EQ(std::string(member), want);
    // private now: grow well past the block's room, then shrink below its first length
    for (int g = 0; g < 200; ++g) ASSERT_TRUE(ustr_cat_strn(&s, "0123456789", 10));
    EXPECT_EQ(svec_length(s), n + 2003);
    EXPECT_EQ(s[n + 2003], '\0');
    EXPECT_EQ(std::string(s, n), want);
    ASSERT_TRUE(svec_set_length(&s, 1, 1));
    EXPECT_STREQ(s, want.substr(0, 1).c_str());
    svec_free(&s);

    // the member's own blocks: an array grown in place and past its room, a string cut
    var_t* arr = var_find_rawkey(&moved[k], "a", 1);
    for (int g = 0; g < 40; ++g) var_append(arr, var_i32_(g));
    ASSERT_EQ(var_get_count(arr), 42);
    EXPECT_EQ(var_payload32(*var_get_value_at_index(arr, 1)), 2u);
    EXPECT_EQ(var_payload32(*var_get_value_at_index(arr, 41)), 39u);
    ustr ms = static_cast<ustr>(var_ptr(*var_find_rawkey(&moved[k], "s", 1)));
    void* copy = svec_share(ms);
    ASSERT_TRUE(svec_make_unique(&copy));
    EXPECT_NE(copy, static_cast<void*>(ms));
    ASSERT_TRUE(svec_cat(&copy, 1, 1, "!"));
    EXPECT_EQ(std::string(static_cast<char*>(copy)), want + "!");
    svec_free(&copy);
    var_free(&moved[k]);
  }
}

// Every member holds a reference to its document-wide key: releasing the tree drops all of
// them, whatever the order, so a key kept from the tree ends with its one holder.
TEST(JsonRead, ReleasingATreeDropsEveryKeyReference) {
  std::string doc = "[";
  for (int i = 0; i < 100; ++i) {
    doc += "{";
    for (int k = 0; k < 20; ++k)
      doc += "\"key" + std::to_string((k * 7 + i) % 20) + "\": " + std::to_string(k) + ",";
    doc.back() = '}';
    doc += ",";
  }
  doc.back() = ']';
  var_t tree = var_json_(doc.data(), doc.size(), false);
  ASSERT_EQ(var_get_count(&tree), 100);
  std::vector<ustr> keys;
  for (int k = 0; k < 20; ++k)
    keys.push_back(svec_share(var_get_key_at_index(var_get_value_at_index(&tree, 0), k)->key));
  var_free(&tree);
  for (ustr& key : keys) {
    EXPECT_TRUE(svec_is_unique(key)) << key;
    EXPECT_EQ(std::string(key, 3), "key");
    svec_free(&key);
  }
}

// The reader scans strings, blanks and digit runs many bytes at a time while enough of the
// text remains, and byte by byte near its end. The tables below put every kind of stop at
// every offset across 16- and 32-byte spans, and read each text from a buffer of exactly its
// size (a read past its end is a fault under the address sanitizer) as well as followed by
// more text, which must not change what is read.
namespace {

// The text in a heap block of exactly its size, or followed by blanks and a comma.
struct Buffer {
  std::vector<char> bytes;
  size_t size;
  Buffer(const std::string& text, bool padded) : bytes(text.begin(), text.end()), size(text.size()) {
    if (padded) {
      bytes.resize(size + 20, ' ');
      bytes[size + 10] = ',';
    }
    bytes.shrink_to_fit();
  }
  const char* begin() const { return bytes.data(); }
  const char* end() const { return bytes.data() + size; }
};

std::string string_of(const var_t& v) {
  if (v == VAR_EMPTY_USTR) return std::string();
  if (var_tag_of(v) != VAR_TAG_USTR) return "<not a string>";
  ustr s = static_cast<ustr>(var_ptr(v));
  return std::string(s, svec_length(s));
}

}  // namespace

TEST(JsonRead, StringStopsAtEveryOffset) {
  struct Case {
    const char* name;
    const char* text;   // what stands inside the quotes at the offset
    const char* value;  // what it reads as (with the length of bytes below)
    size_t value_length;
    bool ok;
  };
  const Case cases[] = {
      {"escape", "\\n", "\n", 1, true},
      {"escaped quote", "\\\"", "\"", 1, true},
      {"escaped backslash", "\\\\", "\\", 1, true},
      {"unicode escape", "\\u00e9", "\xC3\xA9", 2, true},
      {"surrogate pair", "\\ud83d\\ude00", "\xF0\x9F\x98\x80", 4, true},
      {"other quote", "'", "'", 1, true},
      {"control bytes", "\x01\x1F\t\x7F", "\x01\x1F\t\x7F", 4, true},
      {"UTF-8", "\xE2\x82\xAC\xC3\xA4", "\xE2\x82\xAC\xC3\xA4", 5, true},
      {"zero byte", "\0", "", 0, false},
      {"bad escape", "\\q", "", 0, false},
      {"lone surrogate", "\\ud83d", "", 0, false},
  };
  for (const Case& c : cases) {
    const std::string special(c.text, c.text[0] ? std::strlen(c.text) : 1);
    for (size_t before = 0; before <= 40; ++before) {
      for (size_t after : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(33)}) {
        const std::string inner = std::string(before, 'a') + special + std::string(after, 'b');
        const std::string want =
            std::string(before, 'a') + std::string(c.value, c.value_length) + std::string(after, 'b');
        for (bool padded : {false, true}) {
          SCOPED_TRACE(testing::Message() << c.name << " after " << before << " bytes, " << after
                                          << " after it" << (padded ? ", padded" : ""));
          Buffer value("\"" + inner + "\"", padded);
          Tree v(var_json_(value.begin(), value.size, false));
          if (c.ok) {
            EXPECT_EQ(string_of(v.v), want);
          } else {
            EXPECT_EQ(error_code(v.v), QVX_JSON_SYNTAX_ERROR);
          }
          // the same text as a key
          Buffer key("{\"" + inner + "\":1}", padded);
          Tree o(var_json_(key.begin(), key.size, false));
          if (c.ok) {
            var_member* m = var_get_key_at_index(&o.v, 0);
            ASSERT_TRUE(m);
            EXPECT_EQ(std::string(m->key, svec_length(m->key)), want);
          } else {
            EXPECT_EQ(error_code(o.v), QVX_JSON_SYNTAX_ERROR);
          }
          // the text ends inside the string: nothing reads past it
          Buffer open("\"" + inner, false);
          Tree u(var_json_(open.begin(), open.size, false));
          EXPECT_EQ(error_code(u.v), QVX_JSON_SYNTAX_ERROR);
          const char* p = open.begin();
          var_t s = VAR_NULL;
          EXPECT_EQ(read_string(&s, &p, open.end()), -1);
          EXPECT_TRUE(p >= open.begin() && p <= open.end());
        }
      }
    }
  }
}

TEST(JsonRead, BlankRunsOfEveryLength) {
  const char* blanks = " \t\r\n";
  for (size_t n = 0; n <= 40; ++n) {
    std::string run;
    for (size_t i = 0; i < n; ++i) run += blanks[(i * 7 + n) % 4];
    for (const std::string& around : {std::string(), std::string("/* c */"), std::string("// c\n")}) {
      const std::string gap = run + around + run;
      for (bool padded : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << n << " blanks around '" << around << "'" << (padded ? ", padded" : ""));
        Buffer doc(gap + "{" + gap + "\"a\"" + gap + ":" + gap + "[" + gap + "1" + gap + "," + gap + "'x'" +
                       gap + "]" + gap + "," + gap + "b" + gap + ":" + gap + "true" + gap + "}" + gap,
                   padded);
        Tree v(var_json_(doc.begin(), doc.size, false));
        ASSERT_EQ(var_get_count(&v.v), 2);
        EXPECT_EQ(json(*var_find_rawkey(&v.v, "a", 1)), "[1,\"x\"]");
        var_member* b = var_get_key_at_index(&v.v, 1);
        EXPECT_EQ(std::string(b->key, svec_length(b->key)), "b" + gap);  // an unquoted key runs to its colon
        EXPECT_EQ(b->value, var_bool_(true));
        // the text ends in blanks after an open container
        Buffer open("[1," + gap, false);
        Tree o(var_json_(open.begin(), open.size, false));
        EXPECT_EQ(json(o.v), "[1]");
        Buffer none(gap, false);
        Tree z(var_json_(none.begin(), none.size, false));
        EXPECT_EQ(z.v, VAR_NULL);
      }
    }
  }
}

// Digit runs are read eight at a time; the value and the bytes taken must be those of the
// rules read digit by digit: an integer when the exponent less the fraction digits is not
// negative and the value fits 64 bits, else the correctly rounded double (float with the flag).
TEST(JsonRead, DigitRunsOfEveryLength) {
  struct Expected {
    var_t value;
    size_t used;
  };
  // the number the rules give for text [0, used) (plain digits, a point, an exponent)
  auto expected = [](const std::string& text, size_t used, bool float_flag) {
    const std::string t = text.substr(0, used);
    const bool neg = t[0] == '-';
    const size_t point = t.find('.'), e = t.find_first_of("eE");
    const size_t frac_end = e == std::string::npos ? t.size() : e;
    const long frac = point == std::string::npos ? 0 : long(frac_end - point - 1);
    const long exp = (e == std::string::npos ? 0 : std::stol(t.substr(e + 1))) - frac;
    if (exp >= 0) {
      unsigned __int128 v = 0;
      bool fits = true;
      for (size_t i = neg; i < frac_end && fits; ++i)
        if (t[i] != '.') fits = (v = v * 10 + unsigned(t[i] - '0')) <= UINT64_MAX;
      for (long i = 0; i < exp && fits && v; ++i) fits = (v *= 10) <= UINT64_MAX;
      if (fits && !neg) return var_uint_(uint64_t(v));
      if (fits && v <= (unsigned __int128)(1) << 63) return var_int_(int64_t(0 - uint64_t(v)));
    }
    if (float_flag && exp < 0) return var_f32_(std::strtof(t.c_str(), nullptr));
    return var_f64_(std::strtod(t.c_str(), nullptr));
  };
  auto same = [](var_t a, var_t b) {
    if (var_tag_of(a) != var_tag_of(b)) return false;
    if (var_tag_of(a) == VAR_TAG_U64 || var_tag_of(a) == VAR_TAG_I64)
      return *static_cast<int64_t*>(var_ptr(a)) == *static_cast<int64_t*>(var_ptr(b));
    return a == b;
  };
  const std::string digits = "98765432109876543210123456789";
  for (size_t whole = 1; whole <= 25; ++whole) {
    for (int frac = -1; frac <= 25; ++frac) {  // -1: no point
      for (const char* tail : {"", ",", "]", " ", "e5", "E-7", "e+2"}) {
        std::string num = std::string(1, "123456789"[whole % 9]) + digits.substr(whole % 5, whole - 1);
        if (frac >= 0) num += "." + digits.substr(frac % 4, size_t(frac));
        const bool exp = tail[0] == 'e' || tail[0] == 'E';
        if (exp) num += tail;
        for (const std::string& text : {num, "-" + num}) {
          for (bool float_flag : {false, true}) {
            const std::string doc = exp ? text : text + tail;
            for (bool padded : {false, true}) {
              SCOPED_TRACE(testing::Message() << "'" << doc << "'" << (float_flag ? " float" : "")
                                              << (padded ? ", padded" : ""));
              Buffer b(doc, padded);
              const char* p = b.begin();
              var_t got = VAR_NULL;
              const uint32_t used = read_number(&got, &p, b.end(), float_flag);
              EXPECT_EQ(used, text.size());
              var_t want = expected(doc, text.size(), float_flag);
              EXPECT_TRUE(same(got, want)) << std::hex << got << " " << want;
              var_free(&got);
              var_free(&want);
            }
          }
        }
      }
    }
  }
  // the text ends inside a number, and malformed numbers stop where the digit-by-digit reader did
  const struct {
    const char* text;
    uint32_t used;
  } stops[] = {{"123456789012345678.", 19},
               {"1.", 2},
               {"12345678.123456789e", 19},
               {"-", 1},
               {"0123456789", 1},
               {"00", 1},
               {"1.2.3", 3},
               {"12345678'9", 10},
               {"1234567890123456789012", 22},
               {"1e", 2}};
  for (const auto& s : stops) {
    Buffer b(s.text, false);
    const char* p = b.begin();
    var_t got = VAR_NULL;
    EXPECT_EQ(read_number(&got, &p, b.end(), false), s.used) << s.text;
    var_free(&got);
  }
}

// Keys are matched against the key that followed the same predecessor last time before
// they are hashed: whatever order, context and repetition, every member holds the key of its
// text, shared with every other member of that text, with the text's lookup hash.
TEST(JsonRead, KeysInChangingOrdersAndContexts) {
  const char* names[] = {"a",        "ab", "abc", "abcd",     "abcdefgh", "abcdefghi",
                         "abcdefgi", "b",  "",    "x\\u0041", "xA"};
  const char* texts[] = {"a", "ab", "abc", "abcd", "abcdefgh", "abcdefghi", "abcdefgi", "b", "", "xA", "xA"};
  std::string doc = "[";
  std::vector<std::vector<int>> order;
  uint32_t state = 1;
  for (int obj = 0; obj < 60; ++obj) {
    order.emplace_back();
    doc += obj % 3 ? "{" : "{\"in\": {";
    const int count = 1 + int((state = state * 1103515245u + 12345u) >> 16) % 24;  // past 16: an index
    for (int m = 0; m < count; ++m) {
      const int k = obj % 4 == 0 ? m % 11 : int((state = state * 1103515245u + 12345u) >> 16) % 11;
      order.back().push_back(k);
      doc += std::string(m ? "," : "") + "\"" + names[k] + "\":" + std::to_string(obj * 100 + m);
    }
    doc += obj % 3 ? "}," : "}},";
  }
  doc.back() = ']';
  Tree v(var_json_(doc.data(), doc.size(), false));
  ASSERT_EQ(var_get_count(&v.v), 60);
  std::vector<ustr> shared(11, nullptr);
  for (int obj = 0; obj < 60; ++obj) {
    SCOPED_TRACE(obj);
    var_t* o = var_get_value_at_index(&v.v, obj);
    if (obj % 3 == 0) o = var_find_rawkey(o, "in", 2);
    ASSERT_TRUE(o);
    // first positions in order of first appearance, the last value of each text
    std::vector<std::string> want_keys;
    std::vector<uint32_t> want_values;
    for (size_t m = 0; m < order[obj].size(); ++m) {
      const std::string t = texts[order[obj][m]];
      auto at = std::find(want_keys.begin(), want_keys.end(), t);
      if (at == want_keys.end()) {
        want_keys.push_back(t);
        want_values.push_back(uint32_t(obj * 100 + int(m)));
      } else {
        want_values[size_t(at - want_keys.begin())] = uint32_t(obj * 100 + int(m));
      }
    }
    ASSERT_EQ(var_get_count(o), int64_t(want_keys.size()));
    for (size_t i = 0; i < want_keys.size(); ++i) {
      var_member* m = var_get_key_at_index(o, int64_t(i));
      const std::string key = m->key ? std::string(m->key, svec_length(m->key)) : std::string();
      EXPECT_EQ(key, want_keys[i]);
      EXPECT_EQ(m->reserved, var_key_hash(key.data(), key.size())) << key;
      EXPECT_EQ(var_payload32(m->value), want_values[i]) << key;
      const size_t k = size_t(std::find(std::begin(texts), std::end(texts), key) - std::begin(texts));
      if (!shared[k]) shared[k] = m->key;
      EXPECT_EQ(m->key, shared[k]) << key;  // one key per text in the document
    }
  }
}
