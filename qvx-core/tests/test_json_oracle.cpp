// The writer's output checked by an independent parser (nlohmann-json), the reader checked
// on an independent writer's output, and nesting far beyond any call stack.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "json.h"
#include "varconv.h"

namespace {

using njson = nlohmann::ordered_json;

// Owns one tree and releases it at the end of the scope, also when a failed ASSERT returns early.
// Copying is forbidden because two owners would free the same tree twice.
struct Tree {
  var_t v = VAR_NULL;
  Tree() = default;
  explicit Tree(var_t x) : v(x) {}
  ~Tree() { var_free(&v); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

std::string json(const var_t& v, uint32_t indent) {
  ustr s = var_to_json(&v, indent);
  // The text is copied out by its stored length so that the writer's buffer can be freed here. A
  // null result gives an empty string, which then fails the parse or comparison in the caller.
  std::string out = s ? std::string(s, svec_length(s)) : std::string();
  svec_free(reinterpret_cast<void**>(&s));
  return out;
}

std::string str_of(const var_t& v) {
  switch (var_tag_of(v)) {
    case VAR_TAG_SSTR: {
      // The characters lie in the value itself, so they are read through the address of v. At most
      // five are taken, since a full one has no zero byte within those five to stop at.
      const char* s = reinterpret_cast<const char*>(&v);
      return std::string(s, strnlen(s, 5));
    }
    case VAR_TAG_BSTR:
      return static_cast<const char*>(var_ptr(v));
    case VAR_TAG_USTR: {
      const char* s = static_cast<const char*>(var_ptr(v));
      return s ? std::string(s, svec_length(s)) : std::string();
    }
    default:
      return "<not a string>";
  }
}

// The comparisons use this to accept an integer of another width: a number written from a U8 may
// come back under a different integer tag, as text does not carry the width.
bool is_int_tag(uint32_t t) {
  switch (t) {
    case VAR_TAG_U8:
    case VAR_TAG_I8:
    case VAR_TAG_U16:
    case VAR_TAG_I16:
    case VAR_TAG_U32:
    case VAR_TAG_I32:
    case VAR_TAG_U48:
    case VAR_TAG_I48:
    case VAR_TAG_U64:
    case VAR_TAG_I64:
      return true;
    default:
      return false;
  }
}

bool is_unsigned_tag(uint32_t t) {
  return t == VAR_TAG_U8 || t == VAR_TAG_U16 || t == VAR_TAG_U32 || t == VAR_TAG_U48 || t == VAR_TAG_U64;
}

// An integer value as sign and magnitude.
struct Int {
  bool neg;
  uint64_t mag;
  bool operator==(const Int&) const = default;
};

Int int_of(const var_t& v) {
  if (is_unsigned_tag(var_tag_of(v))) {
    uint64_t u = 0;
    var_to_u64p(&v, &u);
    return {false, u};
  }
  int64_t i = 0;
  var_to_i64p(&v, &i);
  // Subtracting in unsigned arithmetic avoids the overflow of negating INT64_MIN, whose magnitude
  // comes out as 2^63. For -5 the cast gives 2^64 - 5, and 0 minus that wraps to 5.
  return i < 0 ? Int{true, 0 - uint64_t(i)} : Int{false, uint64_t(i)};
}

// --- random documents ---

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  var_t value(int depth) {
    // The last two of the 14 kinds are containers, so from depth 5 on the draw stops at scalars
    // and the recursion ends. The returned tree belongs to the caller, which appends it, stores it
    // in a member or wraps it in a Tree.
    int kind = pick(depth < 5 ? 14 : 12);
    switch (kind) {
      case 0:
        return VAR_NULL;
      case 1:
        return var_bool_(pick(2));
      case 2:
        return integer();
      case 3:
      case 4:
        return var_f64_(dbl());
      case 5:
        return var_f32_(flt());
      case 6:
      case 7:
      case 8:
        // The string is a temporary that dies with this statement, while the borrowed texts below
        // are static and outlive any tree. The second argument differs accordingly. No piece holds
        // a zero byte, so c_str() loses nothing.
        return var_str_(string().c_str(), 1);
      case 9:
        return var_str_(kBorrowed[pick(3)], 0);
      case 10:
        return integer();
      case 11:
        return var_f64_(dbl());
      case 12:
        return array(depth + 1);
      default:
        return object(depth + 1);
    }
  }

  var_t array(int depth) {
    // Seven times in eight the array starts as VAR_NULL, so var_append must turn a null into an
    // array. With no elements it would stay null, which is why the return below gives
    // VAR_EMPTY_ARR for n = 0.
    var_t a = pick(8) ? VAR_NULL : VAR_EMPTY_ARR;
    int n = pick(7);
    for (int i = 0; i < n; ++i) var_append(&a, value(depth));
    return n ? a : VAR_EMPTY_ARR;
  }

  var_t object(int depth) {
    var_t o = VAR_EMPTY_OBJ;
    int n = pick(7);
    for (int i = 0; i < n; ++i) {
      std::string k = pick(4) ? string() : std::string();
      // The comparisons walk members by position and count, so a repeated key that merged two
      // members would shift the rest. When no string is drawn, the key is just the suffix, such as
      // "#3".
      k += "#" + std::to_string(i);  // unique within the object
      var_member* m = var_member_of_rawkey(&o, k.data(), k.size());
      // value() builds a separate tree and does not touch o, so m still points at the new member
      // when the result is stored.
      m->value = value(depth);
    }
    return o;
  }

  // n must be at least 1: the bounds are inclusive, and n - 1 would wrap to the largest uint32_t
  // for zero.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

 private:
  var_t integer() {
    uint64_t r = rng_() ^ (uint64_t(rng_()) << 32);
    switch (pick(11)) {
      case 0:
        return var_u8_(uint8_t(r));
      case 1:
        return var_i8_(int8_t(r));
      case 2:
        return var_u16_(uint16_t(r));
      case 3:
        return var_i16_(int16_t(r));
      case 4:
        return var_u32_(uint32_t(r));
      case 5:
        return var_i32_(int32_t(r));
      case 6:
        return var_make48(VAR_TAG_U48, r);
      case 7:
        return var_make48(VAR_TAG_I48, r);
      case 8:
        // Calls force_alloc_i64 whatever the size of the number, so the pointer form is tested
        // with small values too. Half of the draws are the extreme of the type.
        return var_make_ptr(VAR_TAG_U64, force_alloc_i64(int64_t(pick(2) ? r : UINT64_MAX)));
      case 9:
        return var_make_ptr(VAR_TAG_I64, force_alloc_i64(pick(2) ? int64_t(r) : INT64_MIN));
      default:
        // The shift keeps the sign and spreads the magnitudes: by 0 the number uses all 64 bits,
        // by 63 it is 0 or -1.
        return var_int_(int64_t(r) >> pick(64));
    }
  }

  double dbl() {
    // Infinities and NaN come from this table alone, as the loop below rejects them.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the entry is really
    // 9007199254740992.
    static const double kExtreme[] = {
        0.0,
        -0.0,
        1e-7,
        0.1,
        1.0 / 3,
        -2.5,
        2.0,
        1e15,
        1e19,
        1e20,
        1e300,
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        std::numeric_limits<double>::denorm_min(),
        4.9406564584124654e-320,
        9007199254740993.0,
        0.30000000000000004,
        123456.789,
        -1e-300,
        5e-324,
        INFINITY,
        NAN,
        -INFINITY,
    };
    if (pick(2)) return kExtreme[pick(sizeof kExtreme / sizeof kExtreme[0])];
    for (;;) {  // random bit patterns cover every exponent
      uint64_t b = rng_() ^ (uint64_t(rng_()) << 32);
      double d;
      std::memcpy(&d, &b, 8);
      // One time in three the number is brought below a million and divided by up to 2^39, because
      // random bit patterns rarely fall near ordinary sizes.
      if (std::isfinite(d)) return pick(3) ? d : std::ldexp(std::fmod(d, 1e6), -int(pick(40)));
    }
  }

  float flt() {
    // Finite values only: same() expects a number for a float and has no null case for it, unlike
    // for doubles.
    static const float kExtreme[] = {0.1f, 1.0f, -0.0f, FLT_MAX, FLT_MIN, 1e-45f, 16777217.0f, 3.14159265f};
    if (pick(2)) return kExtreme[pick(sizeof kExtreme / sizeof kExtreme[0])];
    for (;;) {
      uint32_t b = rng_();
      float f;
      std::memcpy(&f, &b, 4);
      if (std::isfinite(f)) return f;
    }
  }

  std::string string() {
    // The pieces mix bytes that need an escape, plain text that looks like syntax, and UTF-8 of
    // two to four bytes. Each must be whole, valid UTF-8, or nlohmann would refuse the written
    // text.
    static const char* kPieces[] = {
        "a",
        "Zq",
        " ",
        "lens",
        "\"",
        "\\",
        "/",
        "\t",
        "\n",
        "\r",
        "\b",
        "\f",
        "\x01",
        "\x1f",
        "\x7f",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xE4\xB8\xAD",
        "'",
        ":",
        "{",
        "]",
        "//",
        "/*",
    };
    std::string s;
    int n = int(pick(12));
    for (int i = 0; i < n; ++i) s += kPieces[pick(sizeof kPieces / sizeof kPieces[0])];
    return s;
  }

  static constexpr const char* kBorrowed[3] = {"borrowed text", "", "x\"y"};
  std::mt19937 rng_;
};

// --- comparisons ---

// What nlohmann parsed from our text against the tree that was written.
::testing::AssertionResult same(const var_t& v, const njson& j, const std::string& path = "$") {
  // Walks both trees together and returns the first difference, with its path, such as "$[2].a#0".
  // It recurses once a level, so it suits the shallow random documents and not the deep ones
  // further down.
  uint32_t t = var_tag_of(v);
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure()
           << path << ": " << why << " (tag " << t << ", got " << j.dump() << ")";
  };
  if (t == VAR_TAG_NULL) return j.is_null() ? ::testing::AssertionSuccess() : fail("null");
  if (t == VAR_TAG_BOOL)
    return j.is_boolean() && j.get<bool>() == bool(var_payload32(v)) ? ::testing::AssertionSuccess()
                                                                     : fail("bool");
  if (is_int_tag(t)) {
    if (!j.is_number_integer()) return fail("integer expected");
    Int want = int_of(v);
    // nlohmann stores a non-negative integer it parses as unsigned and a negative one as signed.
    // Both are brought to sign and magnitude, so the comparison does not depend on that choice.
    Int got = j.is_number_unsigned() ? Int{false, j.get<uint64_t>()}
                                     : (j.get<int64_t>() < 0 ? Int{true, 0 - uint64_t(j.get<int64_t>())}
                                                             : Int{false, uint64_t(j.get<int64_t>())});
    return got == want ? ::testing::AssertionSuccess() : fail("integer value");
  }
  if (t == VAR_TAG_F64) {
    double d = var_f64_of(v);
    if (!std::isfinite(d)) return j.is_null() ? ::testing::AssertionSuccess() : fail("non-finite as null");
    // A whole double must be written so that it still reads as a double: 2.0 as "2" would parse as
    // an integer and fail here.
    if (!j.is_number_float()) return fail("double expected");
    double g = j.get<double>();
    // 0.0 == -0.0 holds, so the sign is compared on its own.
    return g == d && std::signbit(g) == std::signbit(d) ? ::testing::AssertionSuccess()
                                                        : fail("double value");
  }
  if (t == VAR_TAG_F32) {
    float f = var_f32_of(v);
    if (!j.is_number()) return fail("number expected");
    // Narrowed before comparing, because the text of 0.1f may be a short decimal whose double
    // differs from the float widened to double. An integer in the text is accepted as well.
    return float(j.get<double>()) == f ? ::testing::AssertionSuccess() : fail("float value");
  }
  if (t == VAR_TAG_SSTR || t == VAR_TAG_BSTR || t == VAR_TAG_USTR)
    return j.is_string() && j.get<std::string>() == str_of(v) ? ::testing::AssertionSuccess()
                                                              : fail("string");
  if (t == VAR_TAG_ARR) {
    int64_t n = var_get_count(&v);
    // The clamp takes a negative count as empty; the loop below then does not run.
    if (!j.is_array() || int64_t(j.size()) != std::max<int64_t>(n, 0)) return fail("array size");
    for (int64_t i = 0; i < n; ++i) {
      auto r = same(*var_get_value_at_index(&v, i), j[size_t(i)], path + "[" + std::to_string(i) + "]");
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (t == VAR_TAG_OBJ) {
    int64_t n = var_get_count(&v);
    if (!j.is_object() || int64_t(j.size()) != std::max<int64_t>(n, 0)) return fail("object size");
    int64_t i = 0;
    // ordered_json keeps the order of the text, so matching by position also checks that the
    // writer kept the order of the members.
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
      var_member* m = var_get_key_at_index(&v, i);
      std::string key = m->key ? std::string(m->key, svec_length(m->key)) : std::string();
      if (key != it.key()) return fail("key " + key);
      auto r = same(m->value, it.value(), path + "." + key);
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  return fail("unexpected kind");
}

// What our reader parsed from our text against the tree that was written.
::testing::AssertionResult same(const var_t& orig, const var_t& back, const std::string& path = "$") {
  uint32_t t = var_tag_of(orig), b = var_tag_of(back);
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << path << ": " << why << " (tags " << t << " / " << b << ")";
  };
  auto ok = ::testing::AssertionSuccess;
  // These kinds have one form each, so the words themselves must be equal.
  if (t == VAR_TAG_NULL || t == VAR_TAG_BOOL) return orig == back ? ok() : fail("word");
  if (is_int_tag(t)) return is_int_tag(b) && int_of(orig) == int_of(back) ? ok() : fail("integer");
  if (t == VAR_TAG_F64) {
    double d = var_f64_of(orig);
    if (!std::isfinite(d)) return b == VAR_TAG_NULL ? ok() : fail("non-finite as null");
    if (b != VAR_TAG_F64) return fail("still a double");
    double g = var_f64_of(back);
    return g == d && std::signbit(g) == std::signbit(d) ? ok() : fail("double bits");
  }
  if (t == VAR_TAG_F32) {
    double g = 0;
    return var_to_f64p(&back, &g) && float(g) == var_f32_of(orig) ? ok() : fail("float");
  }
  if (t == VAR_TAG_SSTR || t == VAR_TAG_BSTR || t == VAR_TAG_USTR) {
    bool empty = str_of(orig).empty();
    if (b != VAR_TAG_USTR) return fail("owned string");
    // Whatever kind of string was written, an owned one must come back. An empty one is checked
    // against the VAR_EMPTY_USTR word, so an empty string in any other form fails.
    return (empty ? back == VAR_EMPTY_USTR : str_of(back) == str_of(orig)) ? ok() : fail("string bytes");
  }
  if (t == VAR_TAG_ARR || t == VAR_TAG_OBJ) {
    if (b != t) return fail("container kind");
    int64_t n = var_get_count(&orig);
    // Counts are compared as they are, without the clamp used against nlohmann, so an empty
    // container must report the same count after reading.
    if (var_get_count(&back) != n) return fail("count");
    for (int64_t i = 0; i < n; ++i) {
      if (t == VAR_TAG_OBJ) {
        ustr ka = var_get_key_at_index(&orig, i)->key, kb = var_get_key_at_index(&back, i)->key;
        std::string sa = ka ? std::string(ka, svec_length(ka)) : "",
                    sb = kb ? std::string(kb, svec_length(kb)) : "";
        if (sa != sb) return fail("key " + sa);
      }
      auto r = same(*var_get_value_at_index(&orig, i), *var_get_value_at_index(&back, i),
                    path + "/" + std::to_string(i));
      if (!r) return r;
    }
    return ok();
  }
  return fail("unexpected kind");
}

// --- random nlohmann documents for the other direction ---

njson nl_value(std::mt19937& rng, int depth) {
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  // Kinds 7 and 8 are containers and drop out from depth 5 on, which ends the recursion.
  switch (pick(depth < 5 ? 9 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return bool(pick(2));
    case 2:
      return int64_t(uint64_t(rng()) << 32 | rng()) >> pick(64);
    case 3:
      return uint64_t(rng()) << 32 | rng();
    case 4: {
      uint64_t b = uint64_t(rng()) << 32 | rng();
      double d;
      std::memcpy(&d, &b, 8);
      // Infinity and NaN have no JSON form, and nlohmann would write null for them, so 0.5 takes
      // their place.
      return std::isfinite(d) ? d : 0.5;
    }
    case 5:
    case 6: {
      std::string s;
      static const char* kPieces[] = {"a", "\"", "\\", "\n", "\x02", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                      "/", "'"};
      for (uint32_t i = pick(10); i > 0; --i) s += kPieces[pick(9)];
      return s;
    }
    case 7: {
      njson a = njson::array();
      for (uint32_t i = pick(6); i > 0; --i) a.push_back(nl_value(rng, depth + 1));
      return a;
    }
    default: {
      njson o = njson::object();
      // i counts down and is part of the key, so the keys of one object are distinct. Half of them
      // also end in a two-byte character and a quote, which has to be escaped.
      for (uint32_t i = pick(6); i > 0; --i)
        o["k" + std::to_string(i) + (pick(2) ? "\xC3\xA9\"" : "")] = nl_value(rng, depth + 1);
      return o;
    }
  }
}

// Our reader's tree against the document nlohmann wrote. A number nlohmann writes without a
// fraction or a negative exponent is an integer to the relaxed reader.
::testing::AssertionResult same_nl(const var_t& v, const njson& j, const std::string& path = "$") {
  uint32_t t = var_tag_of(v);
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure()
           << path << ": " << why << " (tag " << t << ", want " << j.dump() << ")";
  };
  auto ok = ::testing::AssertionSuccess;
  if (j.is_null()) return t == VAR_TAG_NULL ? ok() : fail("null");
  if (j.is_boolean()) return v == var_bool_(j.get<bool>()) ? ok() : fail("bool");
  // Must come before the next test: is_number_integer() is true for unsigned numbers as well, and
  // a value above INT64_MAX would turn negative there.
  if (j.is_number_unsigned())
    return is_int_tag(t) && int_of(v) == Int{false, j.get<uint64_t>()} ? ok() : fail("uint");
  if (j.is_number_integer()) {
    int64_t i = j.get<int64_t>();
    Int want = i < 0 ? Int{true, 0 - uint64_t(i)} : Int{false, uint64_t(i)};
    return is_int_tag(t) && int_of(v) == want ? ok() : fail("int");
  }
  if (j.is_number_float()) {
    double want = j.get<double>(), got = 0;
    if (t != VAR_TAG_F64 && !is_int_tag(t)) return fail("number");
    var_to_f64p(&v, &got);
    if (is_int_tag(t)) {
      // an integer only when the text had no fraction: its value must be exact
      return want == std::trunc(want) && double(int_of(v).mag) == std::fabs(want) ? ok()
                                                                                  : fail("whole double");
    }
    return got == want && std::signbit(got) == std::signbit(want) ? ok() : fail("double");
  }
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    return (s.empty() ? v == VAR_EMPTY_USTR : str_of(v) == s) ? ok() : fail("string");
  }
  if (j.is_array()) {
    // Empty containers are compared with the constant words, here and for objects below, so the
    // reader must give exactly that form.
    if (j.empty()) return v == VAR_EMPTY_ARR ? ok() : fail("empty array");
    if (t != VAR_TAG_ARR || var_get_count(&v) != int64_t(j.size())) return fail("array");
    for (size_t i = 0; i < j.size(); ++i) {
      auto r = same_nl(*var_get_value_at_index(&v, int64_t(i)), j[i], path + "[" + std::to_string(i) + "]");
      if (!r) return r;
    }
    return ok();
  }
  if (j.empty()) return v == VAR_EMPTY_OBJ ? ok() : fail("empty object");
  if (t != VAR_TAG_OBJ || var_get_count(&v) != int64_t(j.size())) return fail("object");
  int64_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++i) {
    var_member* m = var_get_key_at_index(&v, i);
    if (std::string(m->key ? m->key : "", m->key ? svec_length(m->key) : 0) != it.key()) return fail("key");
    auto r = same_nl(m->value, it.value(), path + "." + it.key());
    if (!r) return r;
  }
  return ok();
}

}  // namespace

TEST(JsonOracle, WriterOutputParsesToTheSameTree) {
  Gen gen(20240501);
  for (int doc = 0; doc < 400; ++doc) {
    // Odd documents have an object at the top and even ones an array; Tree frees it after all
    // three indents have been tried.
    Tree t(doc % 2 ? gen.object(0) : gen.array(0));
    for (uint32_t indent : {0u, 2u, 4u}) {
      std::string text = json(t.v, indent);
      SCOPED_TRACE("doc " + std::to_string(doc) + " indent " + std::to_string(indent) + ": " + text);
      njson j;
      ASSERT_NO_THROW(j = njson::parse(text));
      ASSERT_TRUE(same(t.v, j));
      if (indent == 0) {
        // Parsing both layouts and dumping them alike removes the white space, so the compact and
        // the indented text must hold the same document.
        ASSERT_EQ(j.dump(), njson::parse(json(t.v, 4)).dump());
      }

      Tree back(var_json_(text.data(), text.size(), false));
      ASSERT_TRUE(same(t.v, back.v));
      // The reader's tree writes the same text again, except that the kinds of
      // integers and floats may change.
      Tree again(var_json_(json(back.v, indent).c_str(), USTR_ZTERM, false));
      // The first text is not compared, as a float may come back as a double and then be written
      // with other digits. From the first reading on, the text must no longer change.
      ASSERT_EQ(json(again.v, indent), json(back.v, indent));
    }
  }
}

TEST(JsonOracle, DoublesRoundTripBitForBit) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 200000; ++i) {
    uint64_t b = rng();
    double d;
    std::memcpy(&d, &b, 8);
    if (!std::isfinite(d)) continue;
    // The shift leaves 53 bits, which a double holds exactly, and the scale goes down to 2^-79.
    // Plain bit patterns seldom give such sizes, so every fourth number is made this way.
    if (i % 4 == 0) d = std::ldexp(double(b >> 11), -int(b % 80));  // lens-coefficient sizes
    var_t v = var_f64_(d);
    std::string text = json(v, 0);
    Tree back(var_json_(text.data(), text.size(), false));
    ASSERT_EQ(var_tag_of(back.v), VAR_TAG_F64) << text;
    // Whole words are compared, so the sign of zero counts too. The line below checks the same
    // text with the other parser, so an error shared by this writer and reader would show.
    ASSERT_EQ(back.v, v) << text;
    ASSERT_EQ(njson::parse(text).get<double>(), d) << text;
  }
}

TEST(JsonOracle, ReaderParsesNlohmannOutput) {
  std::mt19937 rng(4242);
  for (int doc = 0; doc < 400; ++doc) {
    njson j = nl_value(rng, 0);
    for (bool ascii : {false, true}) {
      std::string text = j.dump(doc % 3 == 0 ? 2 : -1, ' ', ascii);
      SCOPED_TRACE(text);
      var_t v = VAR_ALL_ONES;
      const char* p = text.c_str();
      ASSERT_EQ(var_read_json_str(&v, &p, p + text.size(), false), 0);
      Tree t(v);
      ASSERT_TRUE(same_nl(t.v, j));
    }
  }
}

TEST(JsonOracle, NestingOfHundredThousandLevels) {
  const int depth = 100000;
  // Arrays, closed and left open.
  std::string closed = std::string(depth, '[') + std::string(depth, ']');
  // Brackets left open at the end of the text are closed by the reader, so both texts must be
  // written back as the closed one. Texts are compared because same() would recurse 100000 calls
  // deep.
  for (const std::string& text : {closed, std::string(depth, '[')}) {
    Tree t(var_json_(text.data(), text.size(), false));
    ASSERT_EQ(var_tag_of(t.v), VAR_TAG_ARR);
    EXPECT_EQ(json(t.v, 0), closed);
  }
  // Objects with values at the bottom.
  std::string objs;
  for (int i = 0; i < depth; ++i) objs += "{\"a\":";
  objs += "[1,'x']";
  objs += std::string(depth, '}');
  Tree o(var_json_(objs.data(), objs.size(), false));
  std::string expect = objs;
  // The reader takes the single-quoted string and the writer puts it in double quotes; the rest of
  // the text is already in the writer's compact form.
  expect.replace(expect.find("'x'"), 3, "\"x\"");
  EXPECT_EQ(json(o.v, 0), expect);
  const var_t* p = &o.v;
  for (int i = 0; i < depth; ++i) p = var_find_rawkey(p, "a", 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(var_get_count(p), 2);

  // A failure deep inside releases the whole partial tree.
  std::string broken = std::string(depth, '[') + "tru";
  Tree e(var_json_(broken.data(), broken.size(), false));
  // The error must replace the whole result: none of the arrays opened before the bad literal
  // remains at the top.
  EXPECT_EQ(var_tag_of(e.v), VAR_TAG_ERR);

  // A tree built by hand, written indented.
  var_t built = VAR_NULL;
  // cur points into the tree under construction. It stays valid because a level gets one member
  // and is not added to again once cur has moved down.
  var_t* cur = &built;
  for (int i = 0; i < depth; ++i) {
    var_member* m = var_member_of_rawkey(cur, "k", 1);
    cur = &m->value;
  }
  *cur = var_i32_(7);
  Tree b(built);
  std::string compact = json(b.v, 0);
  // A level adds five characters in front, {"k":, and one brace behind, and the 7 adds one. Two
  // levels, {"k":{"k":7}}, make 2 * 6 + 1 = 13.
  EXPECT_EQ(compact.size(), size_t(depth) * 6 + 1);
  Tree round(var_json_(compact.data(), compact.size(), false));
  EXPECT_EQ(json(round.v, 0), compact);
}

TEST(JsonOracle, DeepIndentedTextReadsBack) {
  // Indented text grows with the square of the depth, so this one stays at a few thousand.
  const size_t depth = 3000;
  var_t built = VAR_NULL;
  var_t* cur = &built;
  // cur moves to the place var_append returns, so the next value goes one level deeper, whether
  // that place holds a null or, after odd steps, an integer.
  for (size_t i = 0; i < depth; ++i) cur = var_append(cur, i % 2 ? var_i32_(int32_t(i)) : VAR_NULL);
  Tree b(built);
  std::string indented = json(b.v, 2);
  // Every level but the innermost: its line of "[" and the closing line, then the element.
  EXPECT_EQ(indented.front(), '[');
  EXPECT_EQ(indented.back(), ']');
  Tree round(var_json_(indented.data(), indented.size(), false));
  EXPECT_EQ(json(round.v, 0), json(b.v, 0));
  // Writing the tree again with the same indent must give the same bytes, which checks that the
  // reader drops the indentation without changing the tree.
  EXPECT_EQ(json(round.v, 2), indented);
  njson j;
  EXPECT_NO_THROW(j = njson::parse(indented));
  EXPECT_EQ(j.size(), 1u);  // each level holds the next one
}
