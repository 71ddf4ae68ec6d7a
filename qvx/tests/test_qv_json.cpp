// The relaxed JSON reader of the older value layer: numbers, strings, keys, comments,
// repeated keys and the error results with their positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "qvx/qvx_var.h"
#include "tests/support/log/log_capture.h"

using namespace qv;

namespace {

// Takes the length from rcm_length instead of stopping at a zero byte. A null pointer is how an
// empty string comes back, and rcm_length must give 0 for it.
std::string text_of(qv_var_t v) {
  const char* s = var_as_cstr(v);
  return std::string(s ? s : "", size_t(rcm_length(s)));
}

double f64_of(qv_var_t v) {
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

// Parses in the constructor and releases in the destructor. The source string is often a
// temporary, so values are read after the text is gone. What at() hands out is not retained here;
// use it only while the Parsed lives.
struct Parsed {
  qv_var_t v;
  explicit Parsed(const std::string& text) : v(var_parse_json(text.c_str(), int32_t(text.size()))) {}
  ~Parsed() { var_release(&v); }
  // The result is dereferenced unchecked, so the path must exist in the parsed value.
  qv_var_t at(const char* path) { return *var_at_rawpath(&v, path, -1); }
};

TEST(QvJson, Numbers) {
  struct Case {
    const char* text;
    int type;
    double value;  // the number the value stands for
  };
  // A whole result takes the narrower of the 32 and 64 bit types that fits, unsigned unless it is
  // negative. So 15e1 gives U32 150, while 5000000000 exceeds 4294967295 and moves to U64. A
  // fraction, or a number too big for 64 bits, becomes F64.
  const Case cases[] = {
      {"1.5", QV_TYPE_F64, 1.5},
      {"15e-1", QV_TYPE_F64, 1.5},
      {"15e1", QV_TYPE_U32, 150},
      {"-3", QV_TYPE_I32, -3},
      {"0x10", QV_TYPE_U32, 16},
      {"0XfF", QV_TYPE_U32, 255},
      {"1'000", QV_TYPE_U32, 1000},
      {"0", QV_TYPE_U32, 0},
      {"4294967295", QV_TYPE_U32, 4294967295.0},
      {"5000000000", QV_TYPE_U64, 5000000000.0},  // not 705032704
      {"-2147483648", QV_TYPE_I32, -2147483648.0},
      {"-5000000000", QV_TYPE_I64, -5000000000.0},
      {"5e9", QV_TYPE_U64, 5e9},
      {"0x123456789", QV_TYPE_U64, 4886718345.0},
      {"2.", QV_TYPE_U32, 2},
      {"-0.25", QV_TYPE_F64, -0.25},
      {"123456789012345678901234", QV_TYPE_F64, 123456789012345678901234.0},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(var_get_type(p.v), c.type) << c.text;
    int ok = 0;
    EXPECT_EQ(var_as_f64(p.v, &ok), c.value) << c.text;
    EXPECT_EQ(ok, 1) << c.text;
  }
}

TEST(QvJson, LeadingZeroBeforeADigitFormsNoNumber) {
  // "007": the first 0 is consumed, then "07" likewise, then 7 is read into the same slot
  Parsed p("[007, -01, 8]");
  ASSERT_EQ(var_get_type(p.v), QV_TYPE_ARR);
  ASSERT_EQ(rcm_length(var_get_arr(p.v)), 3);
  EXPECT_EQ(var_as_i64(p.at("[0]"), nullptr), 7);
  // The minus sign goes with the dropped zero; had it been kept, the type would be I32, as for -3
  // in Numbers.
  EXPECT_EQ(var_get_type(p.at("[1]")), QV_TYPE_U32);  // "-0" consumed, then 1
  EXPECT_EQ(var_as_i64(p.at("[1]"), nullptr), 1);
  EXPECT_EQ(var_as_i64(p.at("[2]"), nullptr), 8);
}

TEST(QvJson, LiteralsAndNesting) {
  Parsed p("{\"a\": [true, false, null, {}, []], 'b': {\"c\": \"d\"}}");
  ASSERT_EQ(var_get_type(p.v), QV_TYPE_OBJ);
  // These compare the values themselves, not just the types, so {} and [] must come back as the
  // fixed constants rather than as new containers.
  EXPECT_EQ(p.at("a[0]"), QV_TRUE);
  EXPECT_EQ(p.at("a[1]"), QV_FALSE);
  EXPECT_EQ(p.at("a[2]"), QV_NULL);
  EXPECT_EQ(p.at("a[3]"), QV_EMPTY_OBJ);
  EXPECT_EQ(p.at("a[4]"), QV_EMPTY_ARR);
  EXPECT_EQ(text_of(p.at("b.c")), "d");
  EXPECT_EQ(var_get_type(p.at("b.c")), QV_TYPE_STR);
}

TEST(QvJson, StringsAndEscapes) {
  Parsed p(
      R"({"e": "q\" s\/ b\\ \b\f\n\r\t", "u": "\u00e9\u20AC", "pair": "\ud83d\ude00", "colon": 'a:b "x"', "empty": ""})");
  ASSERT_EQ(var_get_type(p.v), QV_TYPE_OBJ);
  EXPECT_EQ(text_of(p.at("e")), "q\" s/ b\\ \b\f\n\r\t");
  // U+00E9 becomes the two UTF-8 bytes C3 A9 and U+20AC the three bytes E2 82 AC; the hex digits
  // may be in either case.
  EXPECT_EQ(text_of(p.at("u")), "\xC3\xA9\xE2\x82\xAC");
  // The two halves join into one code point, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes
  // four bytes in UTF-8.
  EXPECT_EQ(text_of(p.at("pair")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text_of(p.at("colon")), "a:b \"x\"");
  EXPECT_EQ(var_get_type(p.at("empty")), QV_TYPE_STR);
  EXPECT_EQ(var_as_cstr(p.at("empty")), nullptr);  // the empty string is NULL
}

TEST(QvJson, KeysCommentsAndRepeats) {
  Parsed p("{ plain key :1, /* block */ \"k\": 2, // line\n \"k\": 3 // before the brace\n}");
  ASSERT_EQ(var_get_type(p.v), QV_TYPE_OBJ);
  qv_member* m = var_get_obj(p.v);
  ASSERT_EQ(rcm_length(m), 2);                     // the repeated key keeps one member, in its first place
  EXPECT_EQ(std::string(m[0].key), "plain key ");  // the blank before ':' stays
  EXPECT_EQ(var_as_i64(m[0].value, nullptr), 1);
  EXPECT_EQ(std::string(m[1].key), "k");
  EXPECT_EQ(var_as_i64(m[1].value, nullptr), 3);
}

TEST(QvJson, ErrorsAndTheirPositions) {
  struct Case {
    const char* text;
    int code;
    int position;  // where the cursor stops
  };
  // Code -508 leaves the cursor on the first character of the refused token: in {"a" 1} offset 5
  // is the 1. Code -507 leaves it where reading gave out: just past the q of the unknown escape,
  // or at the end of the text when a quote is missing.
  const Case cases[] = {
      {"{\"a\" 1}", -508, 5},  // no ':' after the key
      {"[tru", -508, 1},       // literal cut at the end
      {"[nul]", -508, 1},
      {"{\"a\":fals", -508, 5},
      {"[\"abc", -507, 5},          // no closing quote
      {"[\"a\\q\"]", -507, 5},      // unknown escape
      {"[\"\\ud800x\"]", -507, 8},  // lone high surrogate
      {"{unquoted", -507, 9},       // key without ':'
      {"nul", -508, 0},
      {"t", -508, 0},
      {"[1, fals", -508, 4},
      {"[1, \r 2]", -507, 8},  // a lone carriage return is no blank: it opens an object
  };
  for (const Case& c : cases) {
    qv_var_t r = QV_TRUE;
    const char* cursor = c.text;
    EXPECT_EQ(var_read_json_str(&r, &cursor, c.text + std::strlen(c.text)), c.code) << c.text;
    EXPECT_EQ(cursor - c.text, c.position) << c.text;
    EXPECT_EQ(r, QV_NULL) << c.text;
    Parsed p(c.text);
    // The same failure through var_parse_json: the error travels inside the returned value, which
    // must be neither object nor array even when the text had opened one.
    const qv_error_block* e = var_get_error(p.v);
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_EQ(e->code, c.code);
    EXPECT_STREQ(e->message, c.code == -508 ? "Unexpected token" : "Syntax error");
    EXPECT_NE(var_get_type(p.v), QV_TYPE_OBJ);
    EXPECT_NE(var_get_type(p.v), QV_TYPE_ARR);
  }
}

TEST(QvJson, LengthBoundsTheText) {
  const char text[] = "[1, 2, 3]garbage";
  Parsed p(std::string(text, 9));
  ASSERT_EQ(var_get_type(p.v), QV_TYPE_ARR);
  EXPECT_EQ(rcm_length(var_get_arr(p.v)), 3);
  // A length of -1 reads up to the terminating zero. No Parsed owns this value, so it is released
  // by hand.
  qv_var_t v = var_parse_json("[1, 2]", -1);
  EXPECT_EQ(rcm_length(var_get_arr(v)), 2);
  var_release(&v);
}

// The top-view image loader's default grid descriptions: landscape (640 x 480) and portrait.
TEST(QvJson, TopViewDefaultGrid) {
  struct Case {
    const char* format;
    int width, height;
    int y0, y1, axis;
  };
  const Case cases[] = {
      {"{\"grids\":{\"Default\":{\"x\":[0,%d],\"y\":[0,%d],\"axis\":1}}}", 640, 480, 0, 480, 1},
      {"{\"grids\":{\"Default\":{\"x\":[0,%d],\"y\":[%d,0],\"axis\":0}}}", 480, 640, 640, 0, 0},
  };
  for (const Case& c : cases) {
    // The filled-in text is 56 characters long; snprintf cuts anything beyond 127, so a much
    // longer format needs a larger buffer.
    char text[128];
    std::snprintf(text, sizeof text, c.format, c.width, c.height);
    Parsed p(text);
    ASSERT_EQ(var_get_type(p.v), QV_TYPE_OBJ) << text;
    // An index also works on an object and picks the member by position: [0] is Default here.
    qv_var_t* grid = var_at_rawpath(&p.v, "grids[0]", -1);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(var_get_type(*grid), QV_TYPE_OBJ);
    for (const char* path : {"grids.Default.x[0]", "grids.Default.x[1]", "grids.Default.y[0]",
                             "grids.Default.y[1]", "grids.Default.axis"})
      EXPECT_EQ(var_get_type(p.at(path)), QV_TYPE_U32) << text << " " << path;
    EXPECT_EQ(var_as_i64(p.at("grids.Default.x[1]"), nullptr), c.width);
    EXPECT_EQ(var_as_i64(p.at("grids.Default.y[0]"), nullptr), c.y0);
    EXPECT_EQ(var_as_i64(p.at("grids.Default.y[1]"), nullptr), c.y1);
    EXPECT_EQ(var_as_i64(p.at("grids.Default.axis"), nullptr), c.axis);
  }
}

// Every form of blank and comment between two elements; an unclosed comment ends the text.
TEST(QvJson, BlanksAndComments) {
  // A line break may be \n\r or \r\n, and a lone slash counts as a blank, so [1, / 2] still has
  // two elements.
  for (const char* text : {"[1,\t2]", "[1,\n\r2]", "[1,\r\n2]", "[1,// c\n2]", "[1,// c\n\r2]",
                           "[1,/* c\n */2]", "[1, / 2]", "[1,2] /* open", "[1,2]//", "[/**/1 ,\n 2 ]"}) {
    Parsed p(text);
    ASSERT_EQ(var_get_type(p.v), QV_TYPE_ARR) << text;
    ASSERT_EQ(rcm_length(var_get_arr(p.v)), 2) << text;
    EXPECT_EQ(var_as_i64(p.at("[0]"), nullptr), 1) << text;
    EXPECT_EQ(var_as_i64(p.at("[1]"), nullptr), 2) << text;
  }
}

TEST(QvJson, ValueAfterATopLevelCommaEndsTheParse) {
  // Must exist before p, since the parse and its log record happen in the constructor of p.
  qvx_test::LogCapture log;
  Parsed p("[1], [2]");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u) << log.dump();
  EXPECT_EQ(records[0].level, '!');
  EXPECT_EQ(records[0].function, "var_read_json_str");
  EXPECT_EQ(records[0].message, "Invalid owner_type 0x05");
  // The first array survives as the result; the second is refused, not appended, so the length
  // stays 1.
  ASSERT_EQ(var_get_type(p.v), QV_TYPE_ARR);
  EXPECT_EQ(rcm_length(var_get_arr(p.v)), 1);
}

}  // namespace
