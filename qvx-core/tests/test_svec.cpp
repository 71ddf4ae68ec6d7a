#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "svec.h"

namespace {

uint32_t refcount(const void* v) { return v ? svec_header(v)->refcount : 0; }

std::vector<int32_t> ints(const int32_t* v) { return std::vector<int32_t>(v, v + svec_length(v)); }

int32_t* make_ints(int n) {
  std::vector<int32_t> src(static_cast<size_t>(n));
  std::iota(src.begin(), src.end(), 0);
  return static_cast<int32_t*>(svec_from_array(src.data(), uint64_t(n), 4));
}

struct ChangeCase {
  const char* name;
  std::function<void(int32_t**)> change;
  std::vector<int32_t> expect;  // contents of the changed handle afterwards
};

// Every changing operation applied to one of two holders of the same block: the other holder
// keeps its length and contents, and both end with a block of their own.
TEST(SvecCopyOnWrite, EveryChangeLeavesTheOtherHolderAlone) {
  auto fill = [](int32_t* p, int n, int32_t from) {
    for (int i = 0; i < n; ++i) p[i] = from + i;
  };
  const std::vector<ChangeCase> cases = {
      {"set_length grow",
       [&](int32_t** v) { fill(svec_set_length(v, 7, 4) + 5, 2, 50); },
       {0, 1, 2, 3, 4, 50, 51}},
      {"set_length shrink", [](int32_t** v) { svec_set_length(v, 2, 4); }, {0, 1}},
      {"inc_length",
       [&](int32_t** v) {
         int64_t i = svec_inc_length(v, 1, 4);
         fill(*v + i, 1, 9);
       },
       {0, 1, 2, 3, 4, 9}},
      {"append", [&](int32_t** v) { fill(svec_append(v, 2, 4), 2, 7); }, {0, 1, 2, 3, 4, 7, 8}},
      {"cat",
       [](int32_t** v) {
         int32_t x[2] = {70, 71};
         svec_cat(v, 2, 4, x);
       },
       {0, 1, 2, 3, 4, 70, 71}},
      {"insert front", [&](int32_t** v) { fill(svec_insert(v, 0, 1, 4), 1, 99); }, {99, 0, 1, 2, 3, 4}},
      {"insert middle", [&](int32_t** v) { fill(svec_insert(v, 2, 2, 4), 2, 90); }, {0, 1, 90, 91, 2, 3, 4}},
      {"insert at -1", [&](int32_t** v) { fill(svec_insert(v, -1, 1, 4), 1, 99); }, {0, 1, 2, 3, 99, 4}},
      {"insert past end", [&](int32_t** v) { fill(svec_insert(v, 40, 1, 4), 1, 99); }, {0, 1, 2, 3, 4, 99}},
      {"insert nothing", [](int32_t** v) { svec_insert(v, 1, 0, 4); }, {0, 1, 2, 3, 4}},
      {"delete middle", [](int32_t** v) { svec_delete(v, 1, 2); }, {0, 3, 4}},
      {"delete tail", [](int32_t** v) { svec_delete(v, -2, 10); }, {0, 1, 2}},
      {"delete all", [](int32_t** v) { svec_delete(v, 0, 5); }, {}},
      {"popback", [](int32_t** v) { svec_popback_cb(v, nullptr, 2, nullptr); }, {0, 1, 2}},
      {"popfront", [](int32_t** v) { svec_popfront_cb(v, nullptr, 2, nullptr); }, {2, 3, 4}},
      {"make_unique then write", [](int32_t** v) { svec_make_unique(v)[0] = 42; }, {42, 1, 2, 3, 4}},
      {"ensure_capa", [&](int32_t** v) { fill(svec_ensure_capa(v, 3, 4), 3, 10); }, {10, 11, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t* a = make_ints(5);
    int32_t* b = svec_share(a);
    ASSERT_EQ(refcount(a), 2u);
    c.change(&b);
    EXPECT_EQ(ints(a), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ints(b), c.expect);
    EXPECT_EQ(refcount(a), 1u);
    if (b) {
      EXPECT_NE(a, b);
      EXPECT_EQ(refcount(b), 1u);
    }
    EXPECT_EQ(svec_free(&a), 0u);
    svec_free(&b);
  }
}

// The same operations on a private block change it in place and keep one reference.
TEST(SvecCopyOnWrite, PrivateBlockIsChangedInPlace) {
  int32_t* a = make_ints(5);
  svec_delete(&a, 1, 1);
  int32_t* ins = svec_insert(&a, 0, 1, 4);
  *ins = 7;
  EXPECT_EQ(ints(a), (std::vector<int32_t>{7, 0, 2, 3, 4}));
  EXPECT_EQ(refcount(a), 1u);
  int32_t* same = a;
  EXPECT_EQ(svec_make_unique(&a), same);
  svec_free(&a);
}

bool terminator_is_zero(const void* v) {
  if (!v) return true;
  uint16_t es = svec_elem_size(v);
  const auto* t = static_cast<const unsigned char*>(v) + svec_length(v) * es;
  for (uint16_t i = 0; i < es; ++i)
    if (t[i] != 0) return false;
  return true;
}

// Elements of 1, 2 and 4 bytes are followed by one zero element after every kind of change,
// whether the block was changed in place or copied.
TEST(SvecTerminator, FollowsTheLastElementAfterEveryChange) {
  struct Step {
    const char* name;
    std::function<void(void**, uint16_t)> change;
  };
  auto poison = [](void* v) {
    if (v) std::memset(v, 0xA5, svec_size(v));
  };
  const std::vector<Step> steps = {
      {"alloc",
       [&](void** v, uint16_t es) {
         svec_free(v);
         *v = svec_alloc(6, es);
         poison(*v);
       }},
      {"from_array",
       [](void** v, uint16_t es) {
         std::vector<unsigned char> src(size_t(6) * es, 0x5A);
         svec_free(v);
         *v = svec_from_array(src.data(), 6, es);
       }},
      {"set_length shrink", [](void** v, uint16_t es) { svec_set_length(v, 4, es); }},
      {"set_length grow", [&](void** v, uint16_t es) { poison(svec_set_length(v, 9, es)); }},
      {"inc_length",
       [&](void** v, uint16_t es) {
         svec_inc_length(v, 3, es);
         poison(*v);
       }},
      {"append",
       [&](void** v, uint16_t es) {
         svec_append(v, 2, es);
         poison(*v);
       }},
      {"cat",
       [](void** v, uint16_t es) {
         std::vector<unsigned char> s(size_t(3) * es, 0x77);
         svec_cat(v, 3, es, s.data());
       }},
      {"insert",
       [&](void** v, uint16_t es) {
         svec_insert(v, 1, 2, es);
         poison(*v);
       }},
      {"delete middle", [](void** v, uint16_t) { svec_delete(v, 2, 3); }},
      {"delete tail", [](void** v, uint16_t) { svec_delete(v, -2, 5); }},
      {"move_to_last", [](void** v, uint16_t) { svec_move_to_last(*v, 0); }},
      {"popback", [](void** v, uint16_t) { svec_popback_cb(v, nullptr, 1, nullptr); }},
      {"popfront", [](void** v, uint16_t) { svec_popfront_cb(v, nullptr, 1, nullptr); }},
      {"ensure_capa new block", [&](void** v, uint16_t es) { poison(svec_ensure_capa(v, 40, es)); }},
  };
  for (uint16_t es : {uint16_t(1), uint16_t(2), uint16_t(4)}) {
    for (bool shared : {false, true}) {
      void* v = nullptr;
      for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.name) + " size " + std::to_string(es) + (shared ? " shared" : " private"));
        void* other = shared ? svec_share(v) : nullptr;
        s.change(&v, es);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(svec_elem_size(v), es);
        EXPECT_TRUE(terminator_is_zero(v));
        if (other) {
          EXPECT_TRUE(terminator_is_zero(other));
        }
        svec_free(&other);
      }
      // make_unique of a shared block copies the terminator too
      void* other = svec_share(v);
      svec_make_unique(&v);
      EXPECT_NE(v, other);
      EXPECT_TRUE(terminator_is_zero(v));
      svec_free(&other);
      svec_free(&v);
    }
  }
}

TEST(SvecTerminator, ByteArrayReadsAsString) {
  char* s = static_cast<char*>(svec_from_array("abc", 3, 1));
  EXPECT_STREQ(s, "abc");
  svec_set_length(&s, 2, 1);
  EXPECT_STREQ(s, "ab");
  svec_cat(&s, 2, 1, "yz");
  EXPECT_STREQ(s, "abyz");
  svec_free(&s);
}

TEST(SvecTerminator, OtherElementSizesHaveNone) {
  // an 8-byte element array is exactly header + elements
  void* v = svec_alloc(3, 8);
  EXPECT_EQ(svec_size(v), 24u);
  EXPECT_EQ(svec_hdr_size(), 16u);
  svec_free(&v);
}

// A size request beyond what the address space can hold fails as a whole; it never turns
// into a smaller block, and the array it was meant to grow stays as it was.
TEST(SvecOverflow, OversizedRequestFailsAndChangesNothing) {
  struct Req {
    uint64_t count;
    uint16_t es;
  };
  const std::vector<Req> reqs = {
      {UINT64_MAX, 1},               // terminator element wraps the count
      {UINT64_MAX - 8, 1},           // header addition wraps
      {UINT64_MAX / 4 + 1, 4},       // multiplication wraps to a small number
      {(UINT64_MAX - 16) / 8, 8},    // fits in 64 bits, not in the address space
      {uint64_t(1) << 48, 65535},    // wraps far beyond
      {(uint64_t(1) << 62) + 1, 4},  // 4 x count wraps to 4
  };
  for (const auto& r : reqs) {
    SCOPED_TRACE(std::to_string(r.count) + " x " + std::to_string(r.es));
    EXPECT_EQ(svec_alloc(r.count, r.es), nullptr);
    EXPECT_EQ(svec_from_array(nullptr, r.count, r.es), nullptr);

    void* v = svec_alloc(2, r.es);
    std::memset(v, 1, svec_size(v));
    void* before = v;
    uint64_t len = svec_length(v);
    EXPECT_EQ(svec_set_length(&v, r.count, r.es), nullptr);
    EXPECT_EQ(svec_append(&v, r.count, r.es), nullptr);
    EXPECT_EQ(svec_cat(&v, r.count, r.es, nullptr), nullptr);
    EXPECT_EQ(svec_insert(&v, 0, r.count, r.es), nullptr);
    EXPECT_EQ(svec_inc_length(&v, r.count, r.es), -1);
    EXPECT_EQ(v, before);
    EXPECT_EQ(svec_length(v), len);
    // the length addition itself overflows
    EXPECT_EQ(svec_append(&v, UINT64_MAX - len + 1, r.es), nullptr);
    EXPECT_EQ(svec_length(v), len);
    svec_free(&v);
  }
}

TEST(SvecRefs, FreeShareAssign) {
  EXPECT_EQ(svec_alloc(0, 4), nullptr);
  EXPECT_EQ(svec_from_array("x", 0, 1), nullptr);
  EXPECT_EQ(svec_length(nullptr), 0u);
  EXPECT_EQ(svec_size(nullptr), 0u);
  EXPECT_EQ(svec_elem_size(nullptr), 0u);
  EXPECT_TRUE(svec_is_unique(nullptr));
  EXPECT_EQ(svec_share(static_cast<void*>(nullptr)), nullptr);

  int32_t* a = make_ints(3);
  int32_t* b = svec_share(a);
  EXPECT_FALSE(svec_is_unique(a));
  EXPECT_EQ(svec_free(&b), 1u);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(svec_is_unique(a));
  EXPECT_EQ(ints(a), (std::vector<int32_t>{0, 1, 2}));

  // assigning the block a variable already holds adds no reference
  int32_t* c = a;
  EXPECT_EQ(svec_assign(&c, a), a);
  EXPECT_EQ(refcount(a), 1u);

  // assigning another block drops the old one and takes over the caller's reference
  int32_t* d = make_ints(2);
  int32_t* keep = svec_share(d);
  EXPECT_EQ(svec_assign(&d, a), a);
  EXPECT_EQ(refcount(keep), 1u);
  EXPECT_EQ(d, a);
  svec_free(&keep);
  EXPECT_EQ(svec_free(&d), 0u);
  EXPECT_EQ(d, nullptr);
  void* n = nullptr;
  EXPECT_EQ(svec_free(&n), 0u);
}

// The typed share and free count the same whether the process runs one thread (plain count
// changes) or several (atomic ones), and holders on two threads leave the count exact.
TEST(SvecRefs, TypedShareAndFreeCountAlikeWithOneThreadOrMore) {
  auto counts = [] {
    int32_t* a = make_ints(5);
    int32_t* b = svec_share(a);
    int32_t* c = svec_share(b);
    EXPECT_EQ(c, a);
    EXPECT_EQ(refcount(a), 3u);
    EXPECT_EQ(svec_free(&c), 2u);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(svec_free(&b), 1u);
    EXPECT_EQ(refcount(a), 1u);
    int32_t* none = nullptr;
    EXPECT_EQ(svec_share(none), nullptr);
    EXPECT_EQ(svec_free(&none), 0u);
    EXPECT_EQ(ints(a), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(svec_free(&a), 0u);
    EXPECT_EQ(a, nullptr);
  };
  counts();
  std::thread([] {}).join();  // from here on the process has had a second thread
  counts();

  int32_t* shared = make_ints(3);
  auto churn = [shared] {
    for (int i = 0; i < 20000; ++i) {
      int32_t* mine = svec_share(shared);
      svec_free(&mine);
    }
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_EQ(refcount(shared), 1u);
  svec_free(&shared);
}

TEST(SvecIndex, GetInsertDeleteByIndex) {
  struct GetCase {
    int64_t index;
    int expect;  // -1: null
  };
  int32_t* a = make_ints(4);
  for (const auto& g : std::vector<GetCase>{
           {0, 0}, {3, 3}, {-1, 3}, {-4, 0}, {4, -1}, {-5, -1}, {100, -1}, {INT64_MIN, -1}}) {
    SCOPED_TRACE(g.index);
    int32_t* p = svec_get(a, g.index);
    if (g.expect < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(*p, g.expect);
    }
  }
  EXPECT_EQ(svec_get(static_cast<int32_t*>(nullptr), 0), nullptr);
  svec_free(&a);

  struct InsertCase {
    int64_t index;
    std::vector<int32_t> expect;
  };
  for (const auto& c : std::vector<InsertCase>{{0, {9, 0, 1, 2}},
                                               {1, {0, 9, 1, 2}},
                                               {3, {0, 1, 2, 9}},
                                               {8, {0, 1, 2, 9}},
                                               {-1, {0, 1, 9, 2}},
                                               {-3, {9, 0, 1, 2}},
                                               {-10, {9, 0, 1, 2}},
                                               {INT64_MIN, {9, 0, 1, 2}}}) {
    SCOPED_TRACE(c.index);
    int32_t* v = make_ints(3);
    int32_t* gap = svec_insert(&v, c.index, 1, 4);
    ASSERT_NE(gap, nullptr);
    *gap = 9;
    EXPECT_EQ(ints(v), c.expect);
    svec_free(&v);
  }
  int32_t* e = nullptr;
  int32_t* gap = svec_insert(&e, 5, 2, 4);
  EXPECT_EQ(gap, e);
  EXPECT_EQ(svec_length(e), 2u);
  svec_free(&e);
  EXPECT_EQ(svec_insert(&e, 0, 0, 4), nullptr);

  struct DeleteCase {
    int64_t index;
    uint64_t count;
    bool answers_null;
    std::vector<int32_t> expect;
  };
  for (const auto& c : std::vector<DeleteCase>{{0, 4, true, {}},
                                               {0, 100, true, {}},
                                               {4, 1, true, {0, 1, 2, 3}},
                                               {-5, 1, true, {0, 1, 2, 3}},
                                               {1, 2, false, {0, 3}},
                                               {-1, 1, false, {0, 1, 2}},
                                               {2, UINT64_MAX, false, {0, 1}},
                                               {1, 0, false, {0, 1, 2, 3}},
                                               {INT64_MIN, 1, true, {0, 1, 2, 3}}}) {
    SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.count));
    int32_t* v = make_ints(4);
    int32_t* r = svec_delete(&v, c.index, c.count);
    EXPECT_EQ(r == nullptr, c.answers_null);
    EXPECT_EQ(ints(v), c.expect);
    svec_free(&v);
  }
}

TEST(SvecGrow, AppendCatIncLengthEnsureCapa) {
  int32_t* v = nullptr;
  EXPECT_EQ(svec_inc_length(&v, 2, 4), 0);
  EXPECT_EQ(svec_inc_length(&v, 3, 4), 2);
  EXPECT_EQ(svec_length(v), 5u);
  int32_t* cur = v;
  EXPECT_EQ(svec_append(&v, 0, 4), cur);
  EXPECT_EQ(svec_length(v), 5u);
  int32_t* p = svec_cat(&v, 2, 4, nullptr);  // grows only
  EXPECT_EQ(p, v + 5);
  EXPECT_EQ(svec_length(v), 7u);
  svec_free(&v);

  // a private block large enough is kept with its contents
  int32_t* a = make_ints(6);
  int32_t* same = a;
  EXPECT_EQ(svec_ensure_capa(&a, 4, 4), same);
  EXPECT_EQ(svec_length(a), 6u);
  // a too small one is replaced by a block of exactly the count
  svec_ensure_capa(&a, 10, 4);
  EXPECT_EQ(svec_length(a), 10u);
  svec_free(&a);
}

// Elements of every size move to the end intact; large elements do not overrun a scratch
// buffer (the check runs under the address sanitizer as well).
TEST(SvecMoveToLast, MovesElementsOfAnySize) {
  for (uint16_t es : {uint16_t(1), uint16_t(4), uint16_t(64), uint16_t(65), uint16_t(200), uint16_t(4096)}) {
    SCOPED_TRACE(es);
    const int n = 5;
    auto* v = static_cast<unsigned char*>(svec_alloc(n, es));
    for (int i = 0; i < n; ++i) std::memset(v + i * es, 'a' + i, es);
    svec_move_to_last(v, 1);
    std::string order;
    for (int i = 0; i < n; ++i) {
      order += char(v[i * es]);
      bool uniform = true;
      for (int k = 0; k < es; ++k) uniform &= v[i * es + k] == v[i * es];
      EXPECT_TRUE(uniform) << "element " << i;
    }
    EXPECT_EQ(order, "acdeb");
    svec_move_to_last(v, -5);
    svec_move_to_last(v, -1);  // already last
    svec_move_to_last(v, 5);   // out of range
    svec_move_to_last(v, -6);  // out of range
    order.clear();
    for (int i = 0; i < n; ++i) order += char(v[i * es]);
    EXPECT_EQ(order, "cdeba");
    svec_free(&v);
  }
  svec_move_to_last(nullptr, 0);
}

struct Popped {
  std::vector<int32_t> values;
  int calls = 0;
};

int collect(void* ctx, void* elems, uint64_t count, uint16_t es) {
  auto* p = static_cast<Popped*>(ctx);
  EXPECT_EQ(es, 4u);
  auto* e = static_cast<int32_t*>(elems);
  p->values.insert(p->values.end(), e, e + count);
  ++p->calls;
  return 0;
}

TEST(SvecPop, CallbackSeesRemovedElementsFirst) {
  struct PopCase {
    bool back;
    uint64_t count;
    uint64_t answer;
    std::vector<int32_t> handed;
    std::vector<int32_t> left;
  };
  for (const auto& c : std::vector<PopCase>{{true, 2, 2, {3, 4}, {0, 1, 2}},
                                            {true, 9, 5, {0, 1, 2, 3, 4}, {}},
                                            {true, 0, 0, {}, {0, 1, 2, 3, 4}},
                                            {false, 2, 2, {0, 1}, {2, 3, 4}},
                                            {false, 5, 5, {0, 1, 2, 3, 4}, {}}}) {
    SCOPED_TRACE(std::string(c.back ? "back " : "front ") + std::to_string(c.count));
    int32_t* v = make_ints(5);
    Popped got;
    uint64_t k =
        c.back ? svec_popback_cb(&v, &got, c.count, collect) : svec_popfront_cb(&v, &got, c.count, collect);
    EXPECT_EQ(k, c.answer);
    EXPECT_EQ(got.values, c.handed);
    EXPECT_EQ(ints(v), c.left);
    if (c.left.empty()) {
      EXPECT_EQ(v, nullptr);
    }
    svec_free(&v);
  }
  int32_t* none = nullptr;
  Popped got;
  EXPECT_EQ(svec_popback_cb(&none, &got, 3, collect), 0u);
  EXPECT_EQ(got.calls, 0);
}

TEST(SvecEquals, ComparesLengthSizeAndBytes) {
  void* a = svec_from_array("abcd", 4, 1);
  void* b = svec_from_array("abcd", 4, 1);
  void* c = svec_from_array("abcd", 2, 2);  // same bytes, other element size
  void* d = svec_from_array("abce", 4, 1);
  void* n = nullptr;
  EXPECT_TRUE(svec_equals(n, n));
  EXPECT_FALSE(svec_equals(a, n));
  EXPECT_FALSE(svec_equals(n, a));
  EXPECT_TRUE(svec_equals(a, a));
  EXPECT_TRUE(svec_equals(a, b));
  EXPECT_FALSE(svec_equals(a, c));
  EXPECT_FALSE(svec_equals(a, d));
  EXPECT_TRUE(svec_equals_raw(a, "abcd", 4, 1));
  EXPECT_FALSE(svec_equals_raw(a, "abcd", 3, 1));
  EXPECT_FALSE(svec_equals_raw(a, "abcd", 2, 2));
  EXPECT_FALSE(svec_equals_raw(n, "abcd", 0, 1));
  EXPECT_FALSE(svec_equals_raw(a, nullptr, 4, 1));
  EXPECT_TRUE(svec_equals_raw(a, a, 99, 7));  // the same pointer
  for (void** p : {&a, &b, &c, &d}) svec_free(p);
}

// Growth within a block's size class: appends one at a time, shrinks, shares and grows again,
// checking after every step the contents, the terminator of the terminated sizes and that the
// other holder of a shared block is left alone. Run under ASan, this also proves that no
// growth writes beyond what the block was given.
TEST(SvecGrowth, AppendShrinkShareKeepContentsAndTerminator) {
  for (uint16_t es : {uint16_t(1), uint16_t(2), uint16_t(4), uint16_t(8), uint16_t(24)}) {
    SCOPED_TRACE(es);
    const bool term = es <= 4;
    auto byte_of = [](uint64_t i, int round) { return uint8_t(i * 7 + uint64_t(round) * 31 + 1); };
    auto holds = [&](const void* v, uint64_t n, int round) {
      const uint8_t* p = static_cast<const uint8_t*>(v);
      for (uint64_t i = 0; i < n * es; ++i)
        if (p[i] != byte_of(i / es, round)) return false;
      if (term)
        for (uint16_t b = 0; b < es; ++b)
          if (p[n * es + b] != 0) return false;
      return svec_length(v) == n && svec_elem_size(v) == es;
    };
    void* v = nullptr;
    for (uint64_t n = 1; n <= 700; ++n) {
      // every other append names no element size: the block's own is used
      std::memset(svec_append(&v, 1, n % 2 ? es : 0), byte_of(n - 1, 0), es);
      ASSERT_TRUE(holds(v, n, 0)) << "append to " << n;
    }
    // shrink inside the class and out of it: the terminator follows the new end each time
    for (uint64_t n : {699u, 650u, 300u, 33u, 2u}) {
      ASSERT_TRUE(svec_set_length(&v, n, es));
      ASSERT_TRUE(holds(v, n, 0)) << "shrink to " << n;
    }
    // stale bytes behind the end after a shrink never show: the new elements are rewritten
    // by the caller, the terminator by the growth
    for (uint64_t n = 3; n <= 40; ++n) {
      ASSERT_GE(svec_inc_length(&v, 1, es), 0);
      std::memset(static_cast<char*>(v) + (n - 1) * es, byte_of(n - 1, 0), es);
      ASSERT_TRUE(holds(v, n, 0)) << "regrow to " << n;
    }
    // a shared block is copied by the first growth; the other holder keeps its contents
    void* other = svec_share(v);
    std::memset(svec_append(&v, 1, es), byte_of(40, 0), es);
    EXPECT_NE(v, other);
    EXPECT_TRUE(holds(v, 41, 0));
    EXPECT_TRUE(holds(other, 40, 0));
    EXPECT_EQ(refcount(v), 1u);
    EXPECT_EQ(refcount(other), 1u);
    // batches that cross several classes at once, and deletion from the front
    std::vector<uint8_t> batch(size_t(es) * 500);
    for (size_t i = 0; i < batch.size(); ++i) batch[i] = byte_of(41 + i / es, 0);
    ASSERT_TRUE(svec_cat(&v, 500, es, batch.data()));
    EXPECT_TRUE(holds(v, 541, 0));
    ASSERT_TRUE(svec_delete(&v, 0, 1));
    EXPECT_EQ(svec_length(v), 540u);
    for (uint16_t b = 0; term && b < es; ++b) EXPECT_EQ(static_cast<uint8_t*>(v)[540 * es + b], 0);
    svec_free(&v);
    svec_free(&other);
  }
}

// The one-element append decides that a block has room from its exact size alone (not a power
// of two), or from that size in elements: that must be the class's own
// answer at every size, and for elements of 1, 2, 4 and 8 bytes the room must then hold a
// whole element.
TEST(SvecGrowth, FullBlockTestAgreesWithTheClasses) {
  auto agrees = [](uint64_t bytes) {
    const uint64_t c = svec_block_class(bytes);
    if (svec_block_full(bytes) != (c == bytes)) return false;
    for (uint64_t es : {1u, 2u, 4u, 8u})
      if (bytes % es == 0 && ((c != bytes && c < bytes + es) || svec_block_full(bytes / es) != (c == bytes)))
        return false;
    return true;
  };
  for (uint64_t bytes = 17; bytes <= (uint64_t(1) << 20); ++bytes) ASSERT_TRUE(agrees(bytes)) << bytes;
  for (int a = 20; a < 62; ++a)
    for (uint64_t base : {uint64_t(1) << a, uint64_t(3) << (a - 1)})
      for (int64_t d : {-9, -8, -1, 0, 1, 8, 9}) ASSERT_TRUE(agrees(base + uint64_t(d))) << base << d;
}

// The batch append decides that a grown block stays in its class without deriving the class:
// that must be the class's own answer for every size and growth near the class edges, small and
// near the top of the address space.
TEST(SvecGrowth, StaysInClassAgreesWithTheClasses) {
  auto agrees = [](uint64_t bytes, uint64_t grown) {
    return svec_stays_in_class(bytes, grown) == (grown <= svec_block_class(bytes));
  };
  for (uint64_t bytes = 17; bytes <= 1100; ++bytes)
    for (uint64_t grown = bytes; grown <= 2 * bytes + 40; ++grown)
      ASSERT_TRUE(agrees(bytes, grown)) << bytes << " " << grown;
  for (int a = 12; a < 63; ++a)
    for (uint64_t base : {uint64_t(1) << a, uint64_t(3) << (a - 1)})
      for (int64_t d : {-9, -1, 0, 1, 9})
        for (int b = a - 1; b < 63; ++b)
          for (int64_t e : {-1, 0, 1}) {
            const uint64_t bytes = base + uint64_t(d), grown = (uint64_t(1) << b) + uint64_t(e);
            if (grown >= bytes) ASSERT_TRUE(agrees(bytes, grown)) << bytes << " " << grown;
          }
}

// A one-element append into a block with room leaves the block where it is; the room that a
// class gives is what the next appends use.
TEST(SvecGrowth, AppendsWithinAClassDoNotMoveTheBlock) {
  int32_t* v = nullptr;
  *svec_append(&v, 1, 4) = 0;
  int moves = 0;
  for (int32_t i = 1; i < 10000; ++i) {
    int32_t* before = v;
    *svec_append(&v, 1, 4) = i;
    moves += v != before;
  }
  // classes an octave apart: from 32 bytes to the 64 KB that 10,001 elements need, 11 steps
  EXPECT_LE(moves, 11);
  for (int32_t i = 0; i < 10000; ++i) ASSERT_EQ(v[i], i);
  EXPECT_EQ(v[10000], 0);
  svec_free(&v);
}

// One- and many-element growth at the edges of a block's room: from the empty array, from one
// element, one below the class's capacity (the block stays where it is), exactly at it (the
// block must grow), each on a private and on a shared block (the other holder keeps its
// elements), through the exported and the typed inline calls; a count that cannot fit is
// refused and leaves both holders as they were.
TEST(SvecGrowth, AppendAtTheEdgesOfTheRoom) {
  enum Start { kEmpty, kOne, kBelowCapacity, kAtCapacity };
  enum Add { kOneExported, kOneTyped, kBatch, kHuge };
  for (uint16_t es : {uint16_t(1), uint16_t(2), uint16_t(4), uint16_t(8), uint16_t(24)}) {
    const uint64_t term = es <= 4 ? 1 : 0;
    auto bytes = [&](uint64_t n) { return 16 + (n + term) * es; };
    // the first length past 40 whose block has no room for one more element
    uint64_t full = 40;
    while (bytes(full + 1) <= svec_block_class(bytes(full))) ++full;
    for (Start start : {kEmpty, kOne, kBelowCapacity, kAtCapacity})
      for (bool shared : {false, true})
        for (Add add : {kOneExported, kOneTyped, kBatch, kHuge}) {
          const uint64_t n = start == kEmpty           ? 0
                             : start == kOne           ? 1
                             : start == kBelowCapacity ? full - 1
                                                       : full;
          if (shared && n == 0) continue;
          SCOPED_TRACE(testing::Message()
                       << "es " << es << " length " << n << " shared " << shared << " add " << add);
          std::vector<uint8_t> want(size_t(n + 40) * es);
          for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 13 + 5);
          void* v = n ? svec_from_array(want.data(), n, es) : nullptr;
          void* other = shared ? svec_share(v) : nullptr;
          void* const before = v;
          uint64_t added = add == kBatch ? 40 : 1;
          void* p = nullptr;
          if (add == kOneExported) p = svec_append(&v, 1, es);
          if (add == kOneTyped) p = svec_append(reinterpret_cast<uint8_t**>(&v), 1, es);
          if (add == kBatch) p = svec_cat(&v, 40, es, want.data() + n * es);
          if (add == kHuge) {
            EXPECT_EQ(svec_append(&v, UINT64_MAX / es, es), nullptr);
            EXPECT_EQ(svec_cat(&v, UINT64_MAX - n, es, nullptr), nullptr);
            EXPECT_EQ(v, before);
            added = 0;
          }
          if (added) {
            ASSERT_EQ(p, static_cast<char*>(v) + n * es);
            if (add != kBatch) std::memcpy(p, want.data() + n * es, es);
          }
          ASSERT_EQ(svec_length(v), n + added);
          if (n + added) {
            EXPECT_EQ(std::memcmp(v, want.data(), (n + added) * es), 0);
            for (uint64_t b = 0; b < term * es; ++b)
              EXPECT_EQ(static_cast<uint8_t*>(v)[(n + added) * es + b], 0);
            EXPECT_EQ(refcount(v), shared && !added ? 2u : 1u);
          }
          if (start == kBelowCapacity && !shared && added == 1) {
            EXPECT_EQ(v, before);
          }
          if (shared) {
            EXPECT_EQ(svec_length(other), n);
            EXPECT_EQ(std::memcmp(other, want.data(), n * es), 0);
            for (uint64_t b = 0; b < term * es; ++b) EXPECT_EQ(static_cast<uint8_t*>(other)[n * es + b], 0);
          }
          svec_free(&v);
          svec_free(&other);
        }
  }
}

// The typed inline append and cat write the terminator as the caller's element type when its
// width is the element size, else as bytes. Each type grows a block over stale bytes (a shrink
// leaves them behind the end) one element and one batch at a time, private and shared, and
// reads the array back through its own type right after each growth, as a string reader
// would: the zero must follow the last element every time.
enum class Code4 : uint32_t { kA = 0x41414141 };
struct Four {
  uint8_t b[4];
};

template <class T>
testing::AssertionResult typed_growth_keeps_terminator() {
  constexpr uint16_t es = sizeof(T);
  auto value = [](uint64_t i) {
    T t;
    std::memset(&t, int(0x11 + i % 200), es);
    return t;
  };
  auto same = [](const T& a, const T& b) { return std::memcmp(&a, &b, es) == 0; };
  const T zero{};
  for (bool shared : {false, true}) {
    T* v = nullptr;
    *svec_append(&v, 1, es) = value(0);
    std::memset(svec_set_length(&v, 60, es) + 1, 0xA5, size_t(59) * es);
    svec_set_length(&v, 1, es);
    T* other = shared ? svec_share(v) : nullptr;
    // every fifth growth is a batch of three through the typed cat
    for (uint64_t n = 1, step = 1; n < 150; ++step) {
      const uint64_t k = step % 5 == 0 ? 3 : 1;
      if (k == 1) {
        *svec_append(&v, 1, es) = value(n);
      } else {
        const T batch[3] = {value(n), value(n + 1), value(n + 2)};
        svec_cat(&v, 3, es, batch);
      }
      n += k;
      // the terminator read through the element type in the same function as the growth
      uint64_t len = 0;
      while (!same(v[len], zero)) ++len;
      if (len != n || svec_length(v) != n)
        return testing::AssertionFailure() << "length " << svec_length(v) << " read " << len << " at " << n;
      for (uint64_t i = 0; i < n; ++i)
        if (!same(v[i], value(i))) return testing::AssertionFailure() << "element " << i << " at " << n;
    }
    if (shared && (svec_length(other) != 1 || !same(other[0], value(0)) || !same(other[1], zero)))
      return testing::AssertionFailure() << "the other holder changed";
    svec_free(&v);
    svec_free(&other);
  }
  return testing::AssertionSuccess();
}

TEST(SvecTerminator, TypedGrowthOfEveryElementType) {
  const std::vector<std::pair<const char*, testing::AssertionResult (*)()>> cases = {
      {"char", typed_growth_keeps_terminator<char>},
      {"uint8_t", typed_growth_keeps_terminator<uint8_t>},
      {"char16_t", typed_growth_keeps_terminator<char16_t>},
      {"uint16_t", typed_growth_keeps_terminator<uint16_t>},
      {"int16_t", typed_growth_keeps_terminator<int16_t>},
      {"char32_t", typed_growth_keeps_terminator<char32_t>},
      {"int32_t", typed_growth_keeps_terminator<int32_t>},
      {"float", typed_growth_keeps_terminator<float>},
      {"enum of 4 bytes", typed_growth_keeps_terminator<Code4>},
      {"record of 4 bytes", typed_growth_keeps_terminator<Four>},
  };
  for (const auto& [name, run] : cases) EXPECT_TRUE(run()) << name;
}
}  // namespace
