// Paths into value trees: the grammar (keys, indexes, blanks, malformed forms) for finding, and
// creation of what is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "var.h"
#include "varconv.h"

namespace {

// {"a": {"b": [10, 20]}, "s": "text"}
class VarPath : public ::testing::Test {
 protected:
  void SetUp() override {
    var_t* b = var_of_rawpath(&root_, "a.b", USTR_ZTERM, VAR_NULL);
    ASSERT_NE(b, nullptr);
    var_append(b, var_int_(10));
    var_append(b, var_int_(20));
    *var_of_rawpath(&root_, "s", USTR_ZTERM, VAR_NULL) = var_str_("text", 1);
  }
  void TearDown() override { var_free(&root_); }
  var_t root_ = VAR_NULL;
};

TEST_F(VarPath, FindGrammar) {
  constexpr int64_t kNull = INT64_MIN;  // the path answers null
  constexpr int64_t kArray = -1000;     // answers the array a.b
  struct Row {
    const char* path;
    int64_t expect;
  };
  const Row rows[] = {
      {"a.b[1]", 20},
      {"a.b[-1]", 20},
      {"a.b[-2]", 10},
      {"a.b[-5]", 10},  // clamped to the first element
      {"  a.b[1]", 20},
      {"\t a.b[1]", 20},
      {"a.b[ 1 ]", 20},
      {"a.b[1\t]", 20},
      {"a.b[ -1 ]", 20},
      {"a.b[0x1]", 20},
      {"a.b[01]", 20},  // octal
      {"a.b[+1]", 20},
      {"a.b[1]  ", 20},
      {"a..b[0]", 10},
      {".a.b[0]", 10},
      {"a.b.[0]", 10},  // "[" right after "." is an empty key, then the index
      {"a.b", kArray},
      {"a.b.", kArray},
      {"a.b[2]", kNull},
      {"a.c", kNull},
      {"a.b[x]", kNull},
      {"a.b[]", kNull},
      {"a.b[1", kNull},
      {"a.b[1 2]", kNull},
      {"a.b[1]x", kNull},
      {"a.b[1][0]", kNull},  // a second "[" may not follow directly
      {"a.b[99999999999999999999]", kNull},
      {"a.b[0].c", kNull},  // a key on a number
      {"s[0]", kNull},      // an index on a string
      {"A.b[0]", kNull},    // keys compare by bytes
      {"a .b[0]", kNull},   // the blank belongs to the key
      {"[0].b[1]", 20},     // an index on an object selects a member
  };
  for (const Row& r : rows) {
    var_t* got = var_find_rawpath(&root_, r.path, USTR_ZTERM);
    if (r.expect == kNull) {
      EXPECT_EQ(got, nullptr) << r.path;
    } else if (r.expect == kArray) {
      ASSERT_NE(got, nullptr) << r.path;
      EXPECT_EQ(var_get_count(got), 2) << r.path;
    } else {
      int64_t x = kNull;
      ASSERT_NE(got, nullptr) << r.path;
      EXPECT_TRUE(var_to_i64p(got, &x)) << r.path;
      EXPECT_EQ(x, r.expect) << r.path;
    }
  }
  // "[-1]" reaches the string member
  var_t* s = var_find_rawpath(&root_, "[-1]", USTR_ZTERM);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(var_get_str(s), "text");
}

TEST_F(VarPath, LengthBoundsThePath) {
  const char* path = "a.b[1]garbage";
  int64_t x = 0;
  EXPECT_TRUE(var_to_i64p(var_find_rawpath(&root_, path, 6), &x));
  EXPECT_EQ(x, 20);
  EXPECT_EQ(var_find_rawpath(&root_, path, 5), nullptr);  // "a.b[1": no "]"
  EXPECT_EQ(var_get_count(var_find_rawpath(&root_, path, 3)), 2);
  // a zero byte ends the path inside the length
  const char with_zero[] = "a.b[0]\0.x";
  EXPECT_TRUE(var_to_i64p(var_find_rawpath(&root_, with_zero, sizeof with_zero), &x));
  EXPECT_EQ(x, 10);
  // no step answers the starting value
  EXPECT_EQ(var_find_rawpath(&root_, "", USTR_ZTERM), &root_);
  EXPECT_EQ(var_find_rawpath(&root_, "  ", USTR_ZTERM), &root_);
  EXPECT_EQ(var_find_rawpath(&root_, "a.b", 0), &root_);
  // var_of_rawpath with all ones only finds
  EXPECT_EQ(var_of_rawpath(&root_, "a.q", USTR_ZTERM, VAR_ALL_ONES), nullptr);
  EXPECT_EQ(var_find_rawpath(&root_, "a.q", USTR_ZTERM), nullptr);
}

TEST(VarPathCreate, BuildsWhatIsMissing) {
  var_t v = VAR_NULL;
  var_t* z = var_of_rawpath(&v, "x.y[2].z", USTR_ZTERM, var_int_(7));
  ASSERT_NE(z, nullptr);
  int64_t n = 0;
  EXPECT_TRUE(var_to_i64p(z, &n));
  EXPECT_EQ(n, 7);
  EXPECT_EQ(var_get_type(v), 26u);
  var_t* y = var_find_rawpath(&v, "x.y", USTR_ZTERM);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(var_get_type(*y), 27u);
  EXPECT_EQ(var_get_count(y), 3);
  EXPECT_EQ(*var_get_value_at_index(y, 0), VAR_NULL);
  EXPECT_EQ(var_find_rawpath(&v, "x.y[2].z", USTR_ZTERM), z);

  // an existing path is answered as it is; the initial value is not used
  EXPECT_EQ(var_of_rawpath(&v, "x.y[2].z", USTR_ZTERM, var_int_(8)), z);
  EXPECT_TRUE(var_to_i64p(z, &n));
  EXPECT_EQ(n, 7);

  // a member created along the way becomes a container at once
  var_t* deep = var_of_rawpath(&v, "p.q.r", USTR_ZTERM, var_str_("an owned initial text", 1));
  ASSERT_NE(deep, nullptr);
  EXPECT_STREQ(var_get_str(deep), "an owned initial text");
  EXPECT_EQ(var_get_type(*var_find_rawpath(&v, "p.q", USTR_ZTERM)), 26u);

  // values of the wrong kind are replaced
  var_t* s = var_of_rawpath(&v, "x.y[0]", USTR_ZTERM, VAR_NULL);
  *s = var_str_("owned string to be replaced", 1);
  var_t* t = var_of_rawpath(&v, "x.y[0].k", USTR_ZTERM, var_int_(1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(var_get_type(*var_find_rawpath(&v, "x.y[0]", USTR_ZTERM)), 26u);
  var_t* g = var_of_rawpath(&v, "x.y[0].k.[1]", USTR_ZTERM, VAR_NULL);  // a number becomes an array
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(var_get_count(var_find_rawpath(&v, "x.y[0].k", USTR_ZTERM)), 2);

  // negative index on a missing array
  var_t* neg = var_of_rawpath(&v, "m[-3]", USTR_ZTERM, VAR_NULL);
  ASSERT_NE(neg, nullptr);
  EXPECT_EQ(var_get_count(var_find_rawpath(&v, "m", USTR_ZTERM)), 1);

  // malformed paths answer null
  for (const char* bad : {"x[1", "x[a]", "x[0][0]", "x[0]y", "x[99999999999999999999]"})
    EXPECT_EQ(var_of_rawpath(&v, bad, USTR_ZTERM, VAR_NULL), nullptr) << bad;
  // an index from text never asks for a giant block
  EXPECT_EQ(var_of_rawpath(&v, "huge[1099511627776]", USTR_ZTERM, VAR_NULL), nullptr);
  var_free(&v);

  // a root of another kind turns into an object
  var_t num = var_str_("owned root text", 1);
  ASSERT_NE(var_of_rawpath(&num, "a", USTR_ZTERM, var_int_(1)), nullptr);
  EXPECT_EQ(var_get_type(num), 26u);
  var_free(&num);
}

}  // namespace
