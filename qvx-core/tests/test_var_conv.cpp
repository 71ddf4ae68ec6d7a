// Value conversions: the source-by-target matrix, var_to by tag, text forms, in-place forms,
// properties with defaults, error values and result checking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "chars.h"
#include "log_capture.h"
#include "var.h"
#include "varconv.h"

namespace {

// Reads the count from the svec header in front of the block. Tests use it to tell a shared
// reference from a copy and to see that a reference was dropped.
uint32_t refs(const void* block) { return svec_header(block)->refcount; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// This is 2^63, which a double holds exactly. It is one more than INT64_MAX, so the signed 64-bit
// conversion has to clamp it while the unsigned one still fits it.
constexpr double p63 = 9223372036854775808.0;

// One source value with its expected result per target type. An empty optional means the
// conversion must return false, which is different from an expected 0 or false.
struct MatrixRow {
  const char* what;
  var_t v;
  std::optional<bool> b;
  std::optional<int32_t> i32;
  std::optional<uint32_t> u32;
  std::optional<int64_t> i64;
  std::optional<uint64_t> u64;
  std::optional<float> f32;
  std::optional<double> f64;
};

// Compares the success flag first and looks at the value only when the conversion succeeded and
// was expected to. A flag mismatch is therefore reported once, without a second failure about a
// meaningless value.
template <class T>
void check_cell(const char* what, const char* col, bool ok, T got, const std::optional<T>& want) {
  EXPECT_EQ(ok, want.has_value()) << what << " -> " << col;
  if (!ok || !want) return;
  if constexpr (std::is_floating_point_v<T>) {
    // NaN compares unequal to itself, so EXPECT_EQ would fail here even for a correct result.
    if (std::isnan(*want)) {
      EXPECT_TRUE(std::isnan(got)) << what << " -> " << col;
      return;
    }
  }
  EXPECT_EQ(got, *want) << what << " -> " << col;
}

// One cell of the matrix: the row's value through one conversion into a zeroed output.
template <class T>
void check_conv(const MatrixRow& r, const char* col, bool (*conv)(const var_t*, T*),
                const std::optional<T>& want) {
  T got{};
  const bool ok = conv(&r.v, &got);
  check_cell(r.what, col, ok, got, want);
}

// Numeric sources truncate toward zero. A double outside the i32 or i64 range clamps, but its u32
// result is the low half of the 64-bit conversion: 1e10 gives INT32_MAX as i32 and 10000000000 - 2
// * 2^32 = 1410065408 as u32. Integer sources do not clamp; they keep their low 32 bits, so 2^47
// becomes 0.
TEST(VarConv, SourceByTargetMatrix) {
  // A bare nullopt converts to whichever optional type the column has, so the same name serves the
  // bool, integer and floating columns.
  const auto none = std::nullopt;
  // With 0 as its second argument var_str_ makes a borrowed string, so the characters must outlive
  // the row. Leading blanks are skipped and parsing stops at the first character that is not part
  // of the number, which gives 42.
  const char* borrowed = " 42 apples";
  // Text is range-checked where numbers wrap: "2147483648" has no i32 result but a valid u32 one.
  // Integer and floating targets parse text differently. "017" is octal 15 as an integer and 17.0
  // as a float, and "1e999" reads as 1 for integers but overflows, and so fails, for floats. Text
  // gives a bool just for the listed spellings of true and false, so "1" has none.
  MatrixRow rows[] = {
      // what, value, bool, i32, u32, i64, u64, f32, f64
      {"double 3.9", var_f64_(3.9), true, 3, 3u, 3, 3u, 3.9f, 3.9},
      {"double -3.9", var_f64_(-3.9), true, -3, 0xFFFFFFFDu, -3, uint64_t(-3), -3.9f, -3.9},
      {"double 0", var_f64_(0.0), false, 0, 0u, 0, 0u, 0.0f, 0.0},
      {"double NaN", var_f64_(kNaN), true, 0, 0u, 0, 0u, float(kNaN), kNaN},
      {"double 2^63", var_f64_(p63), true, INT32_MAX, 0xFFFFFFFFu, INT64_MAX, uint64_t(1) << 63, float(p63),
       p63},
      {"double 1e10", var_f64_(1e10), true, INT32_MAX, 1410065408u, 10000000000, 10000000000u, 1e10f, 1e10},
      {"double -1e300", var_f64_(-1e300), true, INT32_MIN, 0u, INT64_MIN, uint64_t(INT64_MIN), -INFINITY,
       -1e300},
      {"bool true", var_bool_(true), true, 1, 1u, 1, 1u, 1.0f, 1.0},
      {"bool false", var_bool_(false), false, 0, 0u, 0, 0u, 0.0f, 0.0},
      {"float 2.5", var_f32_(2.5f), true, 2, 2u, 2, 2u, 2.5f, 2.5},
      {"float -2.5", var_f32_(-2.5f), true, -2, 0xFFFFFFFEu, -2, uint64_t(-2), -2.5f, -2.5},
      {"float NaN", var_f32_(NAN), true, 0, 0u, 0, 0u, NAN, kNaN},
      {"u8 200", var_u8_(200), true, 200, 200u, 200, 200u, 200.0f, 200.0},
      {"i8 -5", var_i8_(-5), true, -5, 0xFFFFFFFBu, -5, uint64_t(-5), -5.0f, -5.0},
      {"u16 60000", var_u16_(60000), true, 60000, 60000u, 60000, 60000u, 60000.0f, 60000.0},
      {"i16 -300", var_i16_(-300), true, -300, uint32_t(-300), -300, uint64_t(-300), -300.0f, -300.0},
      {"u32 max", var_uint_(0xFFFFFFFFu), true, -1, 0xFFFFFFFFu, 4294967295, 4294967295u, 4294967296.0f,
       4294967295.0},
      {"i32 -7", var_int_(-7), true, -7, 0xFFFFFFF9u, -7, uint64_t(-7), -7.0f, -7.0},
      {"u48 2^47", var_uint_(uint64_t(1) << 47), true, 0, 0u, int64_t(1) << 47, uint64_t(1) << 47,
       140737488355328.0f, 140737488355328.0},
      {"i48 -5e9", var_int_(-5000000000), true, int32_t(uint32_t(uint64_t(-5000000000))),
       uint32_t(uint64_t(-5000000000)), -5000000000, uint64_t(-5000000000), -5e9f, -5e9},
      {"u64 2^63+1", var_uint_((uint64_t(1) << 63) + 1), true, 1, 1u, INT64_MIN + 1, (uint64_t(1) << 63) + 1,
       9.223372e18f, 9223372036854775808.0},
      {"i64 -2^50", var_int_(-(int64_t(1) << 50)), true, 0, 0u, -(int64_t(1) << 50),
       uint64_t(-(int64_t(1) << 50)), -1125899906842624.0f, -1125899906842624.0},
      {"text 0x10", var_str_("0x10", 1), none, 16, 16u, 16, 16u, 16.0f, 16.0},
      {"text 12abc", var_str_("12abc", 1), none, 12, 12u, 12, 12u, 12.0f, 12.0},
      {"text abc", var_str_("abc", 1), none, none, none, none, none, none, none},
      {"text 11 digits", var_str_("12345678901", 1), none, none, none, 12345678901, 12345678901u,
       12345678901.0f, 12345678901.0},
      {"text -2^31", var_str_("-2147483648", 1), none, INT32_MIN, 0x80000000u, INT32_MIN,
       uint64_t(int64_t(INT32_MIN)), -2147483648.0f, -2147483648.0},
      {"text 2^31", var_str_("2147483648", 1), none, none, 0x80000000u, 2147483648, 2147483648u,
       2147483648.0f, 2147483648.0},
      {"text 0xFFFFFFFF", var_str_("0xFFFFFFFF", 1), none, none, 0xFFFFFFFFu, 4294967295, 4294967295u,
       4294967296.0f, 4294967295.0},
      {"text 2^63", var_str_("9223372036854775808", 1), none, none, none, none, uint64_t(1) << 63, float(p63),
       p63},
      {"text -1", var_str_("-1", 1), none, -1, 0xFFFFFFFFu, -1, UINT64_MAX, -1.0f, -1.0},
      {"text 2.5", var_str_("2.5", 1), none, 2, 2u, 2, 2u, 2.5f, 2.5},
      {"text 1e999", var_str_("1e999", 1), none, 1, 1u, 1, 1u, none, none},
      {"text 1e-400", var_str_("1e-400", 1), none, 1, 1u, 1, 1u, none, none},
      {"text 017", var_str_("017", 1), none, 15, 15u, 15, 15u, 17.0f, 17.0},
      {"borrowed", var_str_(borrowed, 0), none, 42, 42u, 42, 42u, 42.0f, 42.0},
      {"text true", var_str_("true", 1), true, none, none, none, none, none, none},
      {"text True", var_str_("True", 1), true, none, none, none, none, none, none},
      {"text TRUE", var_str_("TRUE", 1), true, none, none, none, none, none, none},
      {"text \\t true", var_str_(" \ttrue", 1), true, none, none, none, none, none, none},
      {"text false", var_str_("false", 1), false, none, none, none, none, none, none},
      {"text False", var_str_("False", 1), false, none, none, none, none, none, none},
      {"text FALSE", var_str_("FALSE", 1), false, none, none, none, none, none, none},
      {"text falsey", var_str_("falsey", 1), false, none, none, none, none, none, none},
      {"text tRUE", var_str_("tRUE", 1), none, none, none, none, none, none, none},
      {"text yes", var_str_("yes", 1), none, none, none, none, none, none, none},
      {"text 1", var_str_("1", 1), none, 1, 1u, 1, 1u, 1.0f, 1.0},
      {"text 'true '", var_str_("true ", 1), none, none, none, none, none, none, none},
      {"text inf", var_str_("inf", 1), none, none, none, none, none, INFINITY, double(INFINITY)},
      {"empty owned text", VAR_EMPTY_USTR, none, none, none, none, none, none, none},
      {"null borrowed", var_str_(nullptr, 0), none, none, none, none, none, none, none},
      {"null", VAR_NULL, none, none, none, none, none, none, none},
      {"object", VAR_EMPTY_OBJ, none, none, none, none, none, none, none},
      {"array", VAR_EMPTY_ARR, none, none, none, none, none, none, none},
      {"error", var_err_code_msg_func_(1, "e", nullptr), none, none, none, none, none, none, none},
  };
  // The rows are taken by reference because var_free has to act on the stored value. The same
  // value passes through seven conversions in turn, so none of them may consume or change its
  // source.
  for (MatrixRow& r : rows) {
    check_conv(r, "bool", var_to_boolp, r.b);
    check_conv(r, "i32", var_to_i32p, r.i32);
    check_conv(r, "u32", var_to_u32p, r.u32);
    check_conv(r, "i64", var_to_i64p, r.i64);
    check_conv(r, "u64", var_to_u64p, r.u64);
    check_conv(r, "f32", var_to_f32p, r.f32);
    check_conv(r, "f64", var_to_f64p, r.f64);
    var_free(&r.v);
  }
}

// The outputs start with recognisable values rather than zero, so a conversion that clears its
// output before failing is noticed. The bool starts as true for the same reason.
TEST(VarConv, FailureLeavesTheOutputUntouched) {
  var_t o = VAR_EMPTY_OBJ;
  int32_t i = 1234;
  double d = 5.5;
  bool b = true;
  EXPECT_FALSE(var_to_i32p(&o, &i));
  EXPECT_FALSE(var_to_f64p(&o, &d));
  EXPECT_FALSE(var_to_boolp(&o, &b));
  EXPECT_EQ(i, 1234);
  EXPECT_EQ(d, 5.5);
  EXPECT_TRUE(b);
  // A null source pointer counts as an ordinary failed conversion.
  EXPECT_FALSE(var_to_i32p(nullptr, &i));
}

// A string hook that records its calls and leaves a mark in the output. The list is static because
// the hook is passed as a plain function pointer and has no context argument to carry state.
struct HookLog {
  static inline std::vector<std::string> calls;
  static int64_t hook(int32_t dir, void* value, char* text, uint64_t size) {
    // The text is built from pointer and size, so the hook does not depend on a terminator.
    calls.push_back(std::to_string(dir) + ":" + std::string(text, size));
    // Marks just the first byte, so a test can tell whether the later conversion overwrote the
    // output or left it as the hook made it.
    if (value) std::memset(value, 0x5A, 1);
    return 0;
  }
};

// Checks var_to, where a numeric tag picks the target. Narrow targets keep the low bits instead of
// clamping: 300 as u8 is 300 - 256 = 44, and 2^40 + 5 as u16 is 5. A double is truncated before
// that, so -2.9 becomes -2, or 0xFFFE in 16 bits.
TEST(VarConv, ToByTargetTag) {
  struct Row {
    const char* what;
    var_t v;
    uint32_t tag;
    bool ok;
    uint64_t bits;  // expected output, zero-extended from the target's width
  };
  Row rows[] = {
      {"u8 from -1.0", var_f64_(-1.0), 6, true, 0xFF},
      {"i8 from -1.0", var_f64_(-1.0), 7, true, 0xFF},
      {"u8 from 300", var_int_(300), 6, true, 44},
      {"u16 from text 0x1FF", var_str_("0x1FF", 1), 10, true, 0x1FF},
      {"u8 from text 0x1FF", var_str_("0x1FF", 1), 6, true, 0xFF},
      {"i16 from -2.9", var_f64_(-2.9), 11, true, 0xFFFE},
      {"u16 from 2^40 double", var_f64_(1099511627776.0 + 5), 10, true, 5},
      {"bool from text", var_str_("True", 1), 4, true, 1},
      {"f32 from u32", var_uint_(3), 13, true, 0x40400000},
      {"u32 from text", var_str_("4000000000", 1), 14, true, 4000000000u},
      {"i32 from u48", var_uint_(uint64_t(1) << 40 | 9), 15, true, 9},
      {"f64 from i32", var_int_(-1), 21, true, 0xBFF0000000000000ull},
      {"u64 from i64 box", var_int_(INT64_MIN), 22, true, uint64_t(1) << 63},
      {"i64 from text", var_str_("-12345678901", 1), 23, true, uint64_t(-12345678901)},
      {"pointer-sized from u32", var_uint_(77), 27, true, 77},
      {"unknown tag 5", var_int_(1), 5, false, 0},
      {"unknown tag 26", var_int_(1), 26, false, 0},
      {"i32 from object", VAR_EMPTY_OBJ, 15, false, 0},
  };
  for (Row& r : rows) {
    // Eight zeroed bytes are offered whatever the target's width. A write wider than the target
    // would show up in the upper bytes, and a failing row must leave the zero in place. Reading a
    // narrow result back as a 64-bit number relies on little-endian byte order.
    uint64_t out = 0;
    EXPECT_EQ(var_to(&r.v, &out, r.tag, nullptr), r.ok) << r.what;
    EXPECT_EQ(out, r.bits) << r.what;
    var_free(&r.v);
  }

  // tag 0 copies the raw word and answers false
  var_t w = var_f64_(1.5);
  uint64_t raw = 0;
  EXPECT_FALSE(var_to(&w, &raw, 0, nullptr));
  EXPECT_EQ(raw, w);

  // tag 28: a new string for string sources, null for the rest
  var_t s = var_str_("short", 1);
  ustr out = nullptr;
  EXPECT_TRUE(var_to(&s, &out, 28, nullptr));
  EXPECT_STREQ(out, "short");
  svec_free(&out);
  var_t owned = var_str_("owned string", 1);
  EXPECT_TRUE(var_to(&owned, &out, 28, nullptr));
  EXPECT_STREQ(out, "owned string");
  EXPECT_NE(static_cast<void*>(out), var_ptr(owned));  // a copy
  svec_free(&out);
  var_free(&owned);
  var_t n = var_int_(3);
  // A non-null marker that is never dereferenced. It proves that a failed string conversion stores
  // null, whereas failed numeric conversions leave the output alone.
  out = reinterpret_cast<ustr>(uintptr_t(1));
  EXPECT_FALSE(var_to(&n, &out, 28, nullptr));
  EXPECT_EQ(out, nullptr);

  // the hook sees string sources first; the conversion follows
  HookLog::calls.clear();
  var_t rgba = var_str_("RGBA", 1);
  uint32_t code = 0;
  // "RGBA" is not a number, so the answer is false even though the hook has already written to the
  // output.
  EXPECT_FALSE(var_to(&rgba, &code, 14, &HookLog::hook));
  EXPECT_EQ(code & 0xFF, 0x5Au);  // what the hook wrote stays
  var_t five = var_str_("5", 1);
  // The hook puts 0x5A in the low byte again, but the number parsed afterwards replaces the full
  // 32 bits, leaving exactly 5.
  EXPECT_TRUE(var_to(&five, &code, 14, &HookLog::hook));
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(var_to(&n, &code, 14, &HookLog::hook));  // a number: no hook call
  // Three conversions ran since the list was cleared, yet it holds two entries. The direction
  // passed to the hook is INT32_MIN.
  EXPECT_EQ(HookLog::calls, (std::vector<std::string>{"-2147483648:RGBA", "-2147483648:5"}));

  // the real four-character-code converter
  uint32_t fcc = 0;
  // The finished code is in the output although var_to returns false, because the return value
  // reflects the numeric parse that follows the hook. The first character lands in the lowest
  // byte.
  EXPECT_FALSE(var_to(&rgba, &fcc, 14, &fourcc_strconv));
  EXPECT_EQ(fcc, uint32_t('R' | 'G' << 8 | 'B' << 16 | 'A' << 24));
}

// Integers up to 48 bits, bools, 32-bit floats and strings have a text form here; doubles, 64-bit
// boxes, null and objects are refused. The float 1/3 comes out with seven digits.
TEST(VarConv, TextForms) {
  struct Row {
    const char* what;
    var_t v;
    const char* text;  // null: not convertible
  };
  const char* borrowed = "borrowed text";
  Row rows[] = {
      {"true", var_bool_(true), "true"},
      {"false", var_bool_(false), "false"},
      {"u8", var_u8_(200), "200"},
      {"i8", var_i8_(-5), "-5"},
      {"u16", var_u16_(65535), "65535"},
      {"i16", var_i16_(-300), "-300"},
      {"u32", var_uint_(4000000000u), "4000000000"},
      {"i32", var_int_(-7), "-7"},
      {"u48 2^47", var_uint_(uint64_t(1) << 47), "140737488355328"},
      {"i48 -5", var_make48(VAR_TAG_I48, uint64_t(-5)), "-5"},
      {"i48 -2^47", var_int_(-(int64_t(1) << 47)), "-140737488355328"},
      {"f32", var_f32_(2.5f), "2.5"},
      {"f32 third", var_f32_(1.0f / 3), "0.3333333"},
      {"short", var_str_("abc", 1), "abc"},
      {"borrowed", var_str_(borrowed, 0), "borrowed text"},
      {"double", var_f64_(1.0), nullptr},
      {"u64 box", var_uint_(UINT64_MAX), nullptr},
      {"null", VAR_NULL, nullptr},
      {"object", VAR_EMPTY_OBJ, nullptr},
  };
  for (Row& r : rows) {
    // The output already holds a string, so one loop can check both outcomes: success replaces
    // "old", failure keeps it.
    ustr s = ustr_from_strn("old", USTR_ZTERM);
    const bool ok = var_to_ustr(&r.v, &s);
    EXPECT_EQ(ok, r.text != nullptr) << r.what;
    EXPECT_STREQ(s, r.text ? r.text : "old") << r.what;
    svec_free(&s);
    var_free(&r.v);
  }
  int64_t x = 0;
  // The value is packed directly into the 48-bit form, so a small negative number sits there. The
  // upper 16 bits of -5 do not fit in the payload and must come back by sign extension; without it
  // the result would be 2^48 - 5.
  var_t i48 = var_make48(VAR_TAG_I48, uint64_t(-5));
  EXPECT_TRUE(var_to_i64p(&i48, &x));
  EXPECT_EQ(x, -5);

  // an owned string gives a new reference to the same block
  var_t owned = var_str_("owned string", 1);
  ustr s = nullptr;
  EXPECT_TRUE(var_to_ustr(&owned, &s));
  // Unlike var_to with tag 28, which copies, this shares the block. The two references are the
  // value and s, and each has to be released on its own.
  EXPECT_EQ(static_cast<void*>(s), var_ptr(owned));
  EXPECT_EQ(refs(s), 2u);
  svec_free(&s);
  var_free(&owned);
}

// The var_mut_to functions convert a value inside its own variable and return a pointer to the
// result, or null when the value does not convert. On failure the variable keeps its old type.
TEST(VarConv, InPlace) {
  // an owned string is released once converted
  ustr keep = ustr_from_strn(" 42 is the answer", USTR_ZTERM);
  var_t v = var_make_ptr(VAR_TAG_USTR, svec_share(keep));
  int32_t* p = var_mut_to_i32(&v);
  ASSERT_EQ(p, reinterpret_cast<int32_t*>(&v));
  EXPECT_EQ(*p, 42);
  EXPECT_EQ(var_get_type(v), 15u);
  EXPECT_EQ(refs(keep), 1u);
  svec_free(&keep);

  // a box of the other signedness is only retagged
  var_t box = var_int_(-(int64_t(1) << 60));
  void* before = var_ptr(box);
  uint64_t* u = var_mut_to_u64(&box);
  EXPECT_EQ(static_cast<void*>(u), before);
  EXPECT_EQ(var_get_type(box), 22u);
  EXPECT_EQ(*u, uint64_t(-(int64_t(1) << 60)));
  var_free(&box);

  var_t d = var_f64_(5.9);
  int64_t* i = var_mut_to_i64(&d);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(var_get_type(d), 23u);
  EXPECT_EQ(*i, 5);
  var_free(&d);

  struct Row {
    const char* what;
    var_t v;
    bool ok;
    // Used for rows that convert. A failing row is compared with the tag it had before the call.
    uint32_t tag_after;
  };
  Row rows[] = {
      {"bool from text", var_str_("FALSE", 1), true, 4},
      {"bool from words", var_str_("not a bool", 1), false, 28},
      {"u32 from double", var_f64_(-1.0), true, 14},
      {"f32 from text", var_str_("2.5", 1), true, 13},
      {"f32 from object", VAR_EMPTY_OBJ, false, 26},
      {"f64 from u48", var_uint_(uint64_t(1) << 40), true, 21},
      {"f64 from null", VAR_NULL, false, 0},
  };
  for (Row& r : rows) {
    // Read before the call because a successful conversion changes the tag.
    const uint32_t t = var_get_type(r.v);
    void* got = nullptr;
    std::string w = r.what;
    // The first word of the row's label selects the function. Labels that start with none of the
    // three tested words go to the f64 form, so a new row must be named after its target.
    if (w.rfind("bool", 0) == 0)
      got = var_mut_to_bool(&r.v);
    else if (w.rfind("u32", 0) == 0)
      got = var_mut_to_u32(&r.v);
    else if (w.rfind("f32", 0) == 0)
      got = var_mut_to_f32(&r.v);
    else
      got = var_mut_to_f64(&r.v);
    EXPECT_EQ(got != nullptr, r.ok) << r.what;
    if (got) {
      // These four targets fit inside the 64-bit word, so the result pointer must be the address
      // of the variable itself.
      EXPECT_EQ(got, static_cast<void*>(&r.v)) << r.what;
    }
    EXPECT_EQ(var_get_type(r.v), r.ok ? r.tag_after : t) << r.what;
    var_free(&r.v);
  }

  // the get forms reset what does not convert
  var_t g = var_f64_(3.7);
  int32_t* gi = var_get_i32p(&g);
  EXPECT_EQ(gi, reinterpret_cast<int32_t*>(&g));
  EXPECT_EQ(*gi, 3);
  EXPECT_EQ(var_get_type(g), 15u);
  var_t obj = VAR_NULL;
  // Adding a member to a null value turns it into an object. The member owns its text, so the
  // reset has nested content to let go of, not just a bare tag.
  var_member_of_rawkey(&obj, "k", USTR_ZTERM)->value = var_str_("owned member text", 1);
  gi = var_get_i32p(&obj);
  EXPECT_EQ(*gi, 0);
  EXPECT_EQ(var_get_type(obj), 15u);
  var_t arr = VAR_NULL;
  var_append(&arr, var_int_(1));
  float* gf = var_get_f32p(&arr);
  EXPECT_EQ(*gf, 0.0f);
  EXPECT_EQ(var_get_type(arr), 13u);
  var_t e = var_err_code_msg_func_(3, "three", nullptr);
  int64_t* gl = var_get_i64p(&e);
  ASSERT_NE(gl, nullptr);
  EXPECT_EQ(*gl, 0);
  EXPECT_EQ(var_get_type(e), 23u);
  var_free(&e);
  var_t txt = var_str_("not a number at all", 1);
  double* gd = var_get_f64p(&txt);
  EXPECT_EQ(*gd, 0.0);
  EXPECT_EQ(var_get_type(txt), 21u);
  var_t t2 = var_str_("1.25", 1);
  EXPECT_EQ(*var_get_f64p(&t2), 1.25);
}

// The default is returned when the member is missing, when it does not convert, or when the source
// is not an object at all. Convertible members go through the usual rules, so the text "640" reads
// as 640 and 2.5 as 2.
TEST(VarConv, PropertiesWithDefaults) {
  var_t o = VAR_NULL;
  var_member_of_rawkey(&o, "w", USTR_ZTERM)->value = var_str_("640", 1);
  var_member_of_rawkey(&o, "h", USTR_ZTERM)->value = var_int_(480);
  var_member_of_rawkey(&o, "f", USTR_ZTERM)->value = var_f64_(2.5);
  var_member_of_rawkey(&o, "pf", USTR_ZTERM)->value = var_str_("RGBA", 1);
  var_member_of_rawkey(&o, "cc", USTR_ZTERM)->value = var_str_("ab", 1);
  var_member_of_rawkey(&o, "long", USTR_ZTERM)->value = var_str_("NV12 and more", 1);
  var_member_of_rawkey(&o, "empty", USTR_ZTERM)->value = VAR_EMPTY_USTR;
  var_member_of_rawkey(&o, "obj", USTR_ZTERM)->value = VAR_EMPTY_OBJ;

  EXPECT_EQ(var_prop_as_u32_def(&o, "w", 1), 640u);
  EXPECT_EQ(var_prop_as_i32_def(&o, "h", 1), 480);
  EXPECT_EQ(var_prop_as_i32_def(&o, "f", 1), 2);
  EXPECT_EQ(var_prop_as_f32_def(&o, "f", 1), 2.5f);
  EXPECT_EQ(var_prop_as_u32_def(&o, "missing", 99), 99u);
  EXPECT_EQ(var_prop_as_i32_def(&o, "pf", -1), -1);  // no number
  EXPECT_EQ(var_prop_as_f32_def(&o, "obj", 7.5f), 7.5f);

  EXPECT_EQ(var_prop_as_fourcc_def(&o, "pf", 0), fourcc_strn_("RGBA", 4));
  EXPECT_EQ(var_prop_as_fourcc_def(&o, "pf", 0), uint32_t('R' | 'G' << 8 | 'B' << 16 | 'A' << 24));
  // Codes shorter than four characters are padded with spaces and longer ones are cut after the
  // fourth. An empty string is therefore four spaces, 0x20202020, and not the default.
  EXPECT_EQ(var_prop_as_fourcc_def(&o, "cc", 0), uint32_t('a' | 'b' << 8 | ' ' << 16 | ' ' << 24));
  EXPECT_EQ(var_prop_as_fourcc_def(&o, "long", 0), uint32_t('N' | 'V' << 8 | '1' << 16 | '2' << 24));
  EXPECT_EQ(var_prop_as_fourcc_def(&o, "empty", 0), 0x20202020u);
  EXPECT_EQ(var_prop_as_fourcc_def(&o, "h", 123), 123u);  // a number is no code
  EXPECT_EQ(var_prop_as_fourcc_def(&o, "missing", 321), 321u);

  // The source is a plain number with no members to look up.
  var_t num = var_int_(1);
  EXPECT_EQ(var_prop_as_u32_def(&num, "w", 5), 5u);
  var_free(&o);
}

// Shared by both message functions below, so it has to be reset before the calls are counted.
int g_msg_calls = 0;
// The call number is part of the text, so a cached message would be recognised by its old number.
ustr message_of(int32_t code) {
  ++g_msg_calls;
  return ustr_from_fmt("code %d, call %d", code, g_msg_calls);
}
// Stands for a function that has no message to offer; the call is still counted.
ustr no_message(int32_t) {
  ++g_msg_calls;
  return nullptr;
}

// The member owns its text, so the object carries nested memory when validate_result rejects it or
// hands it over.
var_t sample_object() {
  var_t o = VAR_NULL;
  var_member_of_rawkey(&o, "name", USTR_ZTERM)->value = var_str_("an owned member text", 1);
  return o;
}

// Gives a direct view into the error block and is meant for error values alone, since the cast is
// unchecked. The pointer must be fetched again after anything that may replace the block.
VAR_ERR_INFO* info(var_t v) { return static_cast<VAR_ERR_INFO*>(var_ptr(v)); }

TEST(VarErrors, CodesAndLazyMessages) {
  var_t plain = var_err_code_msg_func_(5, nullptr, nullptr);
  EXPECT_EQ(var_get_type(plain), 30u);
  EXPECT_EQ(info(plain)->code, 5);
  // An error block without text has length 23, and a message adds its character count. The
  // generated text below has 21 characters, so the length grows to 44 once it has been requested.
  EXPECT_EQ(svec_length(info(plain)), 23u);
  EXPECT_STREQ(var_get_error_message(&plain), "Unknown error code: 5");
  EXPECT_EQ(svec_length(info(plain)), 23u + std::strlen("Unknown error code: 5"));
  EXPECT_STREQ(var_get_error_message(&plain), "Unknown error code: 5");  // cached

  var_t text = var_err_code_msg_func_(-508, "Unexpected token", nullptr);
  EXPECT_EQ(svec_length(info(text)), 23u + 16);
  const char* m1 = var_get_error_message(&text);
  EXPECT_STREQ(m1, "Unexpected token");
  // The message is not copied out: the pointer leads into the error block, 16 bytes from its
  // start. It is valid no longer than the block itself.
  EXPECT_EQ(m1, info(text)->text);
  EXPECT_EQ(reinterpret_cast<const char*>(m1) - reinterpret_cast<const char*>(info(text)), 16);

  // a message function is asked on every request
  g_msg_calls = 0;
  // When a function is given, it takes precedence over the text. Its result is fetched anew each
  // time, as the rising call number shows.
  var_t fn = var_err_code_msg_func_(-600, "ignored when a function exists", &message_of);
  EXPECT_STREQ(var_get_error_message(&fn), "code -600, call 1");
  EXPECT_STREQ(var_get_error_message(&fn), "code -600, call 2");
  var_t nomsg = var_err_code_msg_func_(2, "old text", &no_message);
  // A function that returns null yields an empty string, not the text passed at creation and not a
  // generated message.
  EXPECT_STREQ(var_get_error_message(&nomsg), "");
  EXPECT_EQ(g_msg_calls, 3);

  // text that is not UTF-8 goes through the text intake
  var_t ansi = var_err_code_msg_func_(1, "r\xE9sultat", nullptr);
  EXPECT_STREQ(var_get_error_message(&ansi), "r\xC3\xA9sultat");

  // a shared block is copied before it is rewritten: the other holder is unchanged
  var_t a = var_err_code_msg_func_(9, nullptr, nullptr);
  // Both values now hold the same block. Asking a for its message has to store the generated text,
  // so a moves to a block of its own; b keeps its empty text and its count falls back to 1.
  var_t b = var_make_ptr(VAR_TAG_ERR, svec_share(var_ptr(a)));
  EXPECT_STREQ(var_get_error_message(&a), "Unknown error code: 9");
  EXPECT_NE(var_ptr(a), var_ptr(b));
  EXPECT_EQ(info(b)->text[0], 0);
  EXPECT_EQ(refs(var_ptr(b)), 1u);

  VAR_ERR_INFO* blk = info(text);
  VAR_ERR_INFO_SetErrorMessage(&blk, ustr_from_strn("a longer replacement message", USTR_ZTERM));
  // The setter receives the address of the block pointer and may replace the block, so the value
  // is rebuilt from the pointer it leaves behind. The old word in text could otherwise refer to a
  // block that no longer exists.
  text = var_make_ptr(VAR_TAG_ERR, blk);
  EXPECT_STREQ(var_get_error_message(&text), "a longer replacement message");
  // A null message removes the text but keeps the code: the length returns to 23 and the next
  // request generates the default message from -508.
  VAR_ERR_INFO_SetErrorMessage(&blk, nullptr);
  text = var_make_ptr(VAR_TAG_ERR, blk);
  EXPECT_EQ(svec_length(blk), 23u);
  EXPECT_EQ(blk->code, -508);
  EXPECT_STREQ(var_get_error_message(&text), "Unknown error code: -508");

  var_t num = var_int_(1);
  // A value that is not an error gives a null pointer, which callers can tell apart from an error
  // with an empty message.
  EXPECT_EQ(var_get_error_message(&num), nullptr);
  for (var_t* v : {&plain, &text, &fn, &nomsg, &ansi, &a, &b}) var_free(v);
}

// validate_result takes over the value it is given, checks it against the expected tag and stores
// it or logs a failure. The tests pass temporaries and never free the rejected ones. The log is
// cleared between groups so that each record can be tied to its call.
TEST(VarErrors, ValidateResult) {
  qvx_test::LogCapture log;

  int32_t i = 0;
  EXPECT_TRUE(validate_result(var_f64_(3.9), &i, 15, "f.cpp", "fn", 10, nullptr));
  EXPECT_EQ(i, 3);
  // A successful check writes nothing to the log.
  EXPECT_EQ(log.size(), 0u);

  EXPECT_FALSE(validate_result(sample_object(), &i, 15, "f.cpp", "fn", 11, nullptr));
  ASSERT_EQ(log.size(), 1u);
  auto r = log.records()[0];
  EXPECT_EQ(r.level, 'X');
  EXPECT_EQ(r.message, "Type Conversion Error");
  EXPECT_EQ(r.file, "f.cpp");
  EXPECT_EQ(r.function, "fn");
  EXPECT_EQ(r.line, 11);

  log.clear();
  var_t out = VAR_NULL;
  // Tag 0 accepts any ordinary value, but an error is still a failure. Its own message is logged
  // and the output stays null.
  EXPECT_FALSE(validate_result(var_err_code_msg_func_(-303, "missing entry", nullptr), &out, 0, "g.cpp", "gn",
                               12, nullptr));
  EXPECT_TRUE(log.contains('X', "missing entry"));
  EXPECT_EQ(out, VAR_NULL);

  log.clear();
  EXPECT_FALSE(
      validate_result(var_err_code_msg_func_(-5, nullptr, nullptr), &out, 20, "g.cpp", "gn", 13, nullptr));
  EXPECT_TRUE(log.contains('X', "Unknown error code: -5"));

  log.clear();
  // An array does not satisfy the object tag 26. The caller's format string and arguments supply
  // the logged text instead of the general conversion message.
  EXPECT_FALSE(validate_result(VAR_EMPTY_ARR, &out, 26, "h.cpp", "hn", 14, "open failed: %s #%d", "plat", 7));
  EXPECT_TRUE(log.contains('X', "open failed: plat #7"));
  EXPECT_EQ(log.records()[0].line, 14);

  // values that pass are handed over
  log.clear();
  var_t obj = sample_object();
  // Comparing the raw word afterwards shows that the object was handed over as it was, without a
  // copy. Ownership moves to out, so freeing out is enough and obj must not be freed as well.
  const var_t obj_word = obj;
  EXPECT_TRUE(validate_result(obj, &out, 26, "h.cpp", "hn", 15, nullptr));
  EXPECT_EQ(out, obj_word);
  var_free(&out);
  EXPECT_TRUE(validate_result(var_str_("a long owned result", 1), &out, 0, "h.cpp", "hn", 16, nullptr));
  EXPECT_STREQ(var_get_str(&out), "a long owned result");
  var_free(&out);
  double d = 0;
  // Here tag 27 asks for an array, which a double is not. This is the one failing call since the
  // log was last cleared.
  EXPECT_TRUE(validate_result(var_f64_(1.0), &out, 27, "h.cpp", "hn", 17, nullptr) == false);
  // The text is converted to the requested double. Parsing covers "2.5e0" and stops at the blank.
  EXPECT_TRUE(validate_result(var_str_("2.5e0 owned text", 1), &d, 21, "h.cpp", "hn", 18, nullptr));
  EXPECT_EQ(d, 2.5);
  ustr s = nullptr;
  EXPECT_TRUE(validate_result(var_str_("text result", 1), &s, 28, "h.cpp", "hn", 19, nullptr));
  EXPECT_STREQ(s, "text result");
  svec_free(&s);
  // The output pointer may be null when just the verdict is wanted; the check still succeeds.
  EXPECT_TRUE(validate_result(var_str_("text result", 1), nullptr, 28, "h.cpp", "hn", 20, nullptr));
  EXPECT_EQ(log.size(), 1u) << log.dump();  // only the array expected as 27
}

}  // namespace
