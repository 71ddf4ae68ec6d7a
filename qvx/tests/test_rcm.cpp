/*
 * Exercises reference-counted arrays, and the strings and named lists built on them, through the
 * pointer that a holder keeps. A changing operation gets the address of that pointer and may
 * replace it, so the tests go on with the updated pointer and read length, elements, terminator
 * and reference count back from it. Array changes run both with one holder and with two, to show
 * that the second holder's data stays as it was. NULL serves as the empty array or string
 * throughout.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qvx/qvx_core.h"

using namespace qv;

namespace {

// Gives NULL for a NULL or empty text, because rcm_strdup does, so callers must accept NULL. The
// caller owns the reference and frees it.
char* str(const char* text) {
  char* s = nullptr;
  rcm_strdup(&s, text);
  return s;
}

// The length comes from the array and not from a search for the zero, so a wrong stored length
// shows up in the comparison. NULL has length 0 and reads as "".
std::string bytes_of(const char* s) { return std::string(s ? s : "", size_t(rcm_length(s))); }

// Fills the elements but not the terminator behind them, so later terminator checks test what the
// array functions wrote.
uint16_t* u16(std::initializer_list<uint16_t> v) {
  uint16_t* a = static_cast<uint16_t*>(rcm_data(rcm_alloc(int32_t(v.size()), 2)));
  std::copy(v.begin(), v.end(), a);
  return a;
}

std::vector<uint16_t> units_of(const uint16_t* a) { return std::vector<uint16_t>(a, a + rcm_length(a)); }

}  // namespace

// Every changing operation on a shared array leaves the other holder's block as it was, and
// every result keeps its zero terminator.
TEST(RcmArray, ChangesCopySharedBlocksAndKeepTerminators) {
  struct Case {
    const char* what;
    std::function<void(char**)> change;
    const char* expect;
  };
  // Every case starts from "abcdef". A negative index counts from the end, so -1 is 6 - 1 = 5 and
  // the insertion lands before 'f'. Insert positions beyond either end are clamped (99 appends,
  // -99 prepends), while deleting at index 6 removes nothing.
  const Case cases[] = {
      {"resize grow", [](char** p) { std::memset(rcm_resize(p, 8, 1), 'x', 8); }, "xxxxxxxx"},
      {"resize shrink", [](char** p) { rcm_resize(p, 3, 1); }, "abc"},
      {"resize to 0", [](char** p) { rcm_resize(p, 0, 1); }, ""},
      {"insert inside", [](char** p) { std::memcpy(rcm_insert(p, 2, 2, 1), "XY", 2); }, "abXYcdef"},
      {"insert at -1", [](char** p) { *static_cast<char*>(rcm_insert(p, -1, 1, 1)) = '_'; }, "abcde_f"},
      {"insert past the end", [](char** p) { *static_cast<char*>(rcm_insert(p, 99, 1, 1)) = '!'; },
       "abcdef!"},
      {"insert before the start", [](char** p) { *static_cast<char*>(rcm_insert(p, -99, 1, 1)) = '<'; },
       "<abcdef"},
      {"delete inside", [](char** p) { rcm_delete(p, 1); }, "acdef"},
      {"delete last", [](char** p) { rcm_delete(p, -1); }, "abcde"},
      {"delete at the length", [](char** p) { rcm_delete(p, 6); }, "abcdef"},
      {"cat",
       [](char** p) {
         // The appended array stays with its holder, so the case has to free it after the join.
         char* t = str("gh");
         rcm_cat(p, t);
         rcm_free(&t);
       },
       "abcdefgh"},
      {"cat itself", [](char** p) { rcm_cat(p, *p); }, "abcdefabcdef"},
      {"printf", [](char** p) { rcm_printf(p, "%d-%s", 42, "z"); }, "42-z"},
      {"cat_printf", [](char** p) { rcm_cat_printf(p, "+%03d", 7); }, "abcdef+007"},
  };
  for (const Case& k : cases)
    for (bool shared : {false, true}) {
      char* a = str("abcdef");
      // The second reference points at the same block, so a write made in place through a would
      // show up in other.
      char* other = shared ? static_cast<char*>(rcm_ref(a)) : nullptr;
      k.change(&a);
      EXPECT_EQ(bytes_of(a), k.expect) << k.what << (shared ? " (shared)" : "");
      // An operation with an empty result may leave NULL, which has no terminator to read.
      if (a) {
        EXPECT_EQ(a[rcm_length(a)], 0) << k.what << ": terminator";
      }
      if (shared) {
        EXPECT_EQ(bytes_of(other), "abcdef") << k.what << ": other holder";
        EXPECT_EQ(other[6], 0) << k.what;
        // An operation that had nothing to change may leave both holders on one block with count
        // 2. Once a has moved to a block of its own, the old block must be down to the one
        // remaining holder.
        const bool same_block = a == other;
        EXPECT_EQ(rcm_refcount_(rcm_head(other)), same_block ? 2u : 1u) << k.what;
        rcm_free(&other);
      }
      rcm_free(&a);
    }
}

// With two-byte elements the terminator is a whole zero element and positions count elements, so
// an offset taken in bytes by mistake would give wrong contents here.
TEST(RcmArray, TwoByteArraysKeepTheirTerminatorAndSharedCopies) {
  struct Case {
    const char* what;
    std::function<void(uint16_t**)> change;
    std::vector<uint16_t> expect;
  };
  const Case cases[] = {
      {"grow",
       [](uint16_t** p) {
         // rcm_resize returns the start of the array, hence indices 3 and 4 for the new elements,
         // whereas rcm_insert returns the first inserted element. The new elements are written
         // before they are compared.
         uint16_t* d = static_cast<uint16_t*>(rcm_resize(p, 5, 2));
         d[3] = 9;
         d[4] = 9;
       },
       {1, 2, 3, 9, 9}},
      {"shrink", [](uint16_t** p) { rcm_resize(p, 2, 2); }, {1, 2}},
      {"insert", [](uint16_t** p) { *static_cast<uint16_t*>(rcm_insert(p, 1, 1, 2)) = 7; }, {1, 7, 2, 3}},
      {"delete", [](uint16_t** p) { rcm_delete(p, 0); }, {2, 3}},
  };
  for (const Case& k : cases)
    for (bool shared : {false, true}) {
      uint16_t* a = u16({1, 2, 3});
      auto* other = shared ? static_cast<uint16_t*>(rcm_ref(a)) : nullptr;
      k.change(&a);
      EXPECT_EQ(units_of(a), k.expect) << k.what;
      EXPECT_EQ(a[rcm_length(a)], 0) << k.what << ": terminator";
      if (shared) {
        EXPECT_EQ(units_of(other), (std::vector<uint16_t>{1, 2, 3})) << k.what;
        EXPECT_EQ(other[3], 0);
        rcm_free(&other);
      }
      rcm_free(&a);
    }
}

TEST(RcmArray, ResizeEdgesAndOwnership) {
  // A NULL pointer is a valid empty array: resizing it to 0 makes no block, its length is 0 and
  // freeing it returns 0.
  void* p = nullptr;
  EXPECT_EQ(rcm_resize(&p, 0, 4), nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(rcm_length(p), 0);
  EXPECT_EQ(rcm_free(&p), 0);

  int32_t* a = static_cast<int32_t*>(rcm_resize(&p, 3, 4));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(rcm_length(a), 3);
  // Size is in bytes and leaves the terminator out: 3 elements of 4 bytes give 12.
  EXPECT_EQ(rcm_size(a), 12);
  EXPECT_EQ(rcm_elem_size_(rcm_head(a)), 4u);
  EXPECT_EQ(rcm_resize(&p, 3, 4), a) << "same length, unshared: same block";

  void* q = rcm_ref(p);
  EXPECT_EQ(q, p);
  EXPECT_EQ(rcm_refcount_(rcm_head(p)), 2u);
  // rcm_free returns the number of references left and sets the caller's pointer to NULL: with two
  // holders the first call gives 1, the second 0.
  EXPECT_EQ(rcm_free(&q), 1);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(rcm_free(&p), 0);

  // Requests that cannot be had fail and change nothing.
  EXPECT_EQ(rcm_alloc(-1, 4), nullptr);
  char* s = str("x");
  // One existing element plus INT32_MAX more does not fit a signed 32-bit length.
  EXPECT_EQ(rcm_insert(&s, 0, INT32_MAX, 1), nullptr);
  EXPECT_EQ(rcm_resize(&s, -5, 1), nullptr);
  EXPECT_EQ(bytes_of(s), "x");
  rcm_free(&s);

  rcm_header* h = rcm_alloc(0, 8);
  void* empty = rcm_data(h);
  EXPECT_EQ(rcm_length(empty), 0);
  uint64_t* e = static_cast<uint64_t*>(rcm_insert(&empty, 5, 2, 8));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(rcm_length(empty), 2) << "an empty array becomes a new one of n elements";
  rcm_free(&empty);
}

// The count sits in the low 16 bits of a header word and the element size above it. One reference
// too many would turn 0x0002FFFF into 0x00030000, that is, element size 3 and count 0.
TEST(RcmArray, ReferenceCountNeverSpillsIntoElementSize) {
  uint16_t* a = u16({5, 6, 7});
  std::vector<void*> refs;
  // Starts at 1 because u16 already holds one reference: 1 + 65534 = 65535, the largest count the
  // field can hold.
  for (int i = 1; i < 65535; ++i) refs.push_back(rcm_ref(a));
  EXPECT_EQ(rcm_refcount_(rcm_head(a)), 65535u);
  // The 65,536th holder gets its own copy; the block's element size stays 2.
  auto* extra = static_cast<uint16_t*>(rcm_ref(a));
  EXPECT_NE(extra, a);
  EXPECT_EQ(units_of(extra), (std::vector<uint16_t>{5, 6, 7}));
  EXPECT_EQ(extra[3], 0);
  EXPECT_EQ(rcm_elem_size_(rcm_head(a)), 2u);
  EXPECT_EQ(rcm_refcount_(rcm_head(a)), 65535u);
  EXPECT_EQ(rcm_refcount_(rcm_head(extra)), 1u);
  rcm_free(&extra);
  // Taken by reference so that rcm_free gets the address of the vector's own slot. After 65534
  // releases the one reference in a is left.
  for (void*& r : refs) rcm_free(&r);
  EXPECT_EQ(rcm_refcount_(rcm_head(a)), 1u);
  EXPECT_EQ(units_of(a), (std::vector<uint16_t>{5, 6, 7}));
  rcm_free(&a);
}

TEST(RcmString, Formatting) {
  // Lengths one apart (55 and 56, 64 and 65) would show a result that loses a character or its
  // terminator when the text grows by one.
  const std::string s55(55, 'a'), s56(56, 'b'), s200(200, 'c'), s64(64, 'd'), s65(65, 'e');
  struct Case {
    const char* what;
    const char* start;
    bool append;
    std::string text;
  };
  const Case cases[] = {
      {"short", nullptr, false, "pi=3.14"}, {"55 characters", nullptr, false, s55},
      {"56 characters", "old", false, s56}, {"long", "old", false, s200},
      {"empty result", "old", false, ""},   {"append short", "ab", true, "cd"},
      {"append 64", "ab", true, s64},       {"append 65", "ab", true, s65},
      {"append long", nullptr, true, s200}, {"append nothing", "ab", true, ""},
  };
  for (const Case& k : cases) {
    char* s = str(k.start);
    const std::string before = bytes_of(s);
    if (k.append) {
      // rcm_cat_printf returns the number of characters it added, not the new length: 64
      // characters appended to "ab" give 64 while the string is 66 long. rcm_printf returns the
      // new string itself.
      EXPECT_EQ(rcm_cat_printf(&s, "%s", k.text.c_str()), int(k.text.size())) << k.what;
      EXPECT_EQ(bytes_of(s), before + k.text) << k.what;
    } else {
      EXPECT_EQ(rcm_printf(&s, "%s", k.text.c_str()), s) << k.what;
      EXPECT_EQ(bytes_of(s), k.text) << k.what;
    }
    if (s) {
      EXPECT_EQ(s[rcm_length(s)], 0) << k.what;
    } else {
      EXPECT_TRUE(k.text.empty() && (!k.append || before.empty()))
          << k.what << ": only the empty string is NULL";
    }
    rcm_free(&s);
  }
}

TEST(RcmString, CopiesComparisonsAndFileNames) {
  // An address that is no block at all: rcm_strdup overwrites the target without reading or
  // releasing the old value, so a caller that still holds a string there has to free it first.
  char* e = reinterpret_cast<char*>(1);
  rcm_strdup(&e, "");
  EXPECT_EQ(e, nullptr) << "a copy of \"\" is NULL";
  rcm_strdup(&e, nullptr);
  EXPECT_EQ(e, nullptr);

  struct Eq {
    const char* a;
    int alen;
    const char* b;
    int blen;
    bool equal;
  };
  // Comparison stops at the first zero, so "ab\0x" equals "ab\0y" although their last bytes
  // differ.
  const Eq eqs[] = {
      {nullptr, 0, nullptr, 0, true}, {"abc", 3, "abc", 3, true},     {"abc", 3, "abd", 3, false},
      {"ab", 2, "abc", 3, false},     {"ab\0x", 4, "ab\0y", 4, true}, {"abc", 3, nullptr, 0, false},
  };
  for (const Eq& k : eqs) {
    // Built from explicit lengths because a copy made with str would end at the embedded zero.
    char* a = k.a ? static_cast<char*>(rcm_data(rcm_alloc(k.alen, 1))) : nullptr;
    char* b = k.b ? static_cast<char*>(rcm_data(rcm_alloc(k.blen, 1))) : nullptr;
    if (a) std::memcpy(a, k.a, size_t(k.alen));
    if (b) std::memcpy(b, k.b, size_t(k.blen));
    EXPECT_EQ(rcm_str_equals(&a, b), k.equal) << (k.a ? k.a : "NULL") << " vs " << (k.b ? k.b : "NULL");
    EXPECT_TRUE(rcm_str_equals(&a, a));
    rcm_free(&a);
    rcm_free(&b);
  }

  struct Name {
    const char* path;
    int length;
    const char* expect;  // NULL: no name
  };
  // Both slash kinds separate and the last one counts. A length limits how much of the path is
  // read: 5 characters of "abc/def/ghi" are "abc/d", which gives "d". Nothing after the last
  // separator gives NULL.
  const Name names[] = {
      {"dir/sub/file.txt", -1, "file.txt"},
      {"c:/data/sub\\cam.cfg", -1, "cam.cfg"},
      {"a\\b/c", -1, "c"},
      {"plain", -1, "plain"},
      {"dir/", -1, nullptr},
      {"abc/def/ghi", 5, "d"},
      {"", -1, nullptr},
      {nullptr, -1, nullptr},
  };
  for (const Name& k : names) {
    char* n = rcm_file_name(k.path, k.length);
    if (k.expect) {
      EXPECT_EQ(bytes_of(n), k.expect) << (k.path ? k.path : "NULL");
    } else {
      EXPECT_EQ(n, nullptr) << (k.path ? k.path : "NULL");
    }
    rcm_free(&n);
  }

  char* a = str("ab");
  char* b = str("cd");
  EXPECT_EQ(rcm_cat(&a, b), &a);
  rcm_cat(&a, nullptr);
  EXPECT_EQ(bytes_of(a), "abcd");
  rcm_free(&a);
  rcm_free(&b);
}

TEST(RcmString, Utf16FromUtf8OrAnsi) {
  struct Case {
    const char* what;
    const char* text;
    // Counts input bytes, not characters; -1 reads up to the terminator.
    int max;
    std::vector<uint16_t> expect;  // empty: NULL
  };
  // The text is converted as UTF-8 as a whole or not at all: in "\xE9t\xE9" the byte E9 lacks its
  // continuation bytes, so every byte is read as ANSI. Four-byte sequences become a surrogate
  // pair: U+1F600 less 0x10000 is 0xF600, whose upper and lower ten bits give D83D and DE00.
  const Case cases[] = {
      {"ASCII", "Cam", -1, {'C', 'a', 'm'}},
      {"UTF-8 two and three bytes", "\xC3\xA9\xE2\x82\xAC", -1, {0xE9, 0x20AC}},
      {"UTF-8 four bytes", "\xF0\x9F\x98\x80!", -1, {0xD83D, 0xDE00, '!'}},
      {"not UTF-8: ANSI", "\xE9t\xE9", -1, {0xE9, 't', 0xE9}},
      {"ANSI euro sign", "\x80", -1, {0x20AC}},
      {"limited", "abcdef", 2, {'a', 'b'}},
      {"limit cuts a sequence: ANSI", "\xC3\xA9", 1, {0xC3}},
      {"empty", "", -1, {}},
      {"NULL", nullptr, -1, {}},
  };
  for (const Case& k : cases) {
    uint16_t* w = rcm_utf16_from_strn(k.text, k.max);
    if (k.expect.empty()) {
      EXPECT_EQ(w, nullptr) << k.what;
    } else {
      ASSERT_NE(w, nullptr) << k.what;
      EXPECT_EQ(units_of(w), k.expect) << k.what;
      EXPECT_EQ(w[rcm_length(w)], 0) << k.what;
    }
    rcm_free(&w);
  }
}

TEST(RcmString, HexRead) {
  struct Case {
    const char* text;
    int digits;
    unsigned value;
  };
  const Case cases[] = {{"1f", 2, 0x1F}, {"ABCD9", 4, 0xABCD}, {"0a0B", 4, 0x0A0B},
                        {"zz", 0, 0},    {"7", 1, 7},          {"", 0, 0}};
  for (const Case& k : cases) {
    // The filler shows that both value bytes are written even when no digit was read, and that the
    // third byte is left alone. "ABCD9" stops after four digits and stores CD, then AB.
    unsigned char out[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(rcm_hex_read(out, k.text), k.digits) << k.text;
    EXPECT_EQ(out[0] | out[1] << 8, int(k.value)) << k.text << ": little-endian";
    EXPECT_EQ(out[2], 0xEE) << k.text;
  }
}

TEST(RcmNamedList, AddFindKeysAndFree) {
  int front = 0, rear = 0, left = 0;
  rcm_named_entry* list = nullptr;
  EXPECT_EQ(rcm_named_add(&list, "front", &front), 0);
  EXPECT_EQ(rcm_named_add(&list, "rear", &rear), 1);
  // Duplicate names are accepted and get an entry of their own; the return value is the new
  // entry's index.
  EXPECT_EQ(rcm_named_add(&list, "front", &left), 2);
  EXPECT_EQ(rcm_named_add(&list, "", &left), 3);
  ASSERT_EQ(rcm_length(list), 4);

  EXPECT_EQ(rcm_named_find(list, "front")->data, &front) << "first match from the front";
  EXPECT_EQ(rcm_named_find(list, "rear")->data, &rear);
  EXPECT_EQ(rcm_named_find(list, "fron"), nullptr);
  EXPECT_EQ(rcm_named_find(list, "fronts"), nullptr);
  EXPECT_EQ(rcm_named_find(list, "")->data, &left);
  EXPECT_EQ(rcm_named_find(nullptr, "front"), nullptr);

  char* key = nullptr;
  // Index -3 in a list of four is 4 - 3 = 1, the entry "rear".
  EXPECT_EQ(rcm_named_key_at(&list, &key, -3), &key);
  EXPECT_EQ(key, list[1].name) << "a new reference to the stored name";
  EXPECT_EQ(rcm_refcount_(rcm_head(key)), 2u);
  rcm_free(&key);
  // Looks up by data pointer. Entries 2 and 3 both hold &left, and the first of them, "front",
  // wins.
  rcm_named_key_of(&list, &key, &left);
  EXPECT_EQ(bytes_of(key), "front");
  rcm_free(&key);
  int none = 0;
  rcm_named_key_of(&list, &key, &none);
  EXPECT_EQ(key, nullptr);
  rcm_named_key_at(&list, &key, 9);
  EXPECT_EQ(key, nullptr);

  // A holder of the name outlives the list.
  char* kept = nullptr;
  rcm_named_key_at(&list, &kept, 1);
  // Freeing the list gives up its own references to the names; the block of "rear" lives on
  // through kept.
  rcm_named_free(&list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(bytes_of(kept), "rear");
  rcm_free(&kept);
}

TEST(RcmArrayDeathTest, PreconditionsStopWithTheirText) {
  char* s = str("abc");
  // The second argument is a regular expression, which is why parentheses in later messages are
  // escaped. The failing call runs in a child process, so s stays usable here.
  EXPECT_DEATH(rcm_alloc(1, 0), "elem_size > 0");
  EXPECT_DEATH(rcm_free(nullptr), "pp != NULL");
  EXPECT_DEATH(rcm_resize(nullptr, 1, 1), "pp != NULL && elem_size > 0");
  EXPECT_DEATH(rcm_insert(&s, 0, 1, 0), "pp != NULL && elem_size > 0");
  EXPECT_DEATH(rcm_resize(&s, 5, 2), "\\(uint16_t\\)rcm_elem_size_\\(r\\) == elem_size");
  // a reference taken on a block whose count reads 0
  alignas(8) unsigned char fake[16] = {};
  // The header takes the first 8 bytes and the elements follow at fake + 8. Shifting 4 by 16 sets
  // the element size and leaves the count bits 0.
  new (fake) rcm_header{{uint32_t(4) << 16}, 1};
  EXPECT_DEATH(rcm_ref(fake + 8), "\\(r->ctx & 0x0000ffffu\\) != 0");
  rcm_free(&s);
}
