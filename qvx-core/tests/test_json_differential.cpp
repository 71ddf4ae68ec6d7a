// The reader against its reference copy (json_read_reference.cpp) on random documents, their
// mutations and their truncations: the same tree down to the bits of every number, the same
// result code and the same stopping place. Each text ends at a page guarded against reads,
// so a scan that looks past the end of the text faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "json.h"
#include "json_read_reference.h"

namespace {

// Declared ahead because it and describe_members call each other: an object hands over its
// members, and each member's value comes back here, so a whole tree is printed in one recursion.
std::string describe(var_t v);

std::string text_of(var_t v) {
  const char* s = var_get_str(&v);
  return s ? std::string(s) : std::string("<none>");
}

std::string describe_members(var_t v) {
  std::string out = "{";
  // The caller must have checked that the pointer is not null. Members are printed in stored
  // order, so the same members in another order give a different text. Key lengths come from
  // svec_length, so a zero byte inside a key is printed and compared too.
  const var_member* m = static_cast<const var_member*>(var_ptr(v));
  for (uint64_t i = 0, n = svec_length(m); i < n; ++i) {
    out += m[i].key ? "\"" + std::string(m[i].key, svec_length(m[i].key)) + "\"" : "<null key>";
    // The reserved field is part of the text, so two trees that agree on keys and values but
    // differ in this field still fail the comparison.
    out += "#" + std::to_string(m[i].reserved) + ":" + describe(m[i].value) + ",";
  }
  return out + "}";
}

// Every value with its type and its bits: two descriptions are equal for equal trees only.
std::string describe(var_t v) {
  const uint32_t tag = var_tag_of(v);
  switch (tag) {
    case VAR_TAG_OBJ:
      // A missing member block and a block of length zero both give "{}"; arrays and strings treat
      // a null pointer the same way.
      return var_ptr(v) ? describe_members(v) : "{}";
    case VAR_TAG_ARR: {
      if (!var_ptr(v)) return "[]";
      std::string out = "[";
      const var_t* a = static_cast<const var_t*>(var_ptr(v));
      for (uint64_t i = 0, n = svec_length(a); i < n; ++i) out += describe(a[i]) + ",";
      return out + "]";
    }
    case VAR_TAG_USTR:
      return var_ptr(v) ? "u\"" + std::string(static_cast<ustr>(var_ptr(v)), svec_length(var_ptr(v))) + "\""
                        : "u\"\"";
    case VAR_TAG_U64:
    case VAR_TAG_I64:
      // The number lies behind a pointer whose address differs between the two trees, so the
      // number is printed and not the word. Both kinds are read as signed: UINT64_MAX prints as
      // -1, but the tag in front keeps it apart from a signed -1.
      return std::to_string(tag) + ":" + std::to_string(*static_cast<const int64_t*>(var_ptr(v)));
    case VAR_TAG_ERR:
      return "err:" + text_of(v);
    default:
      // The remaining kinds are printed as the whole word, so no decimal rounding can hide a
      // difference between two doubles. A kind that keeps its payload behind a pointer needs its
      // own case above, or addresses would be compared.
      return std::to_string(tag) + ":" + std::to_string(v);
  }
}

// A text copied to the end of a page whose successor cannot be read.
class GuardedText {
 public:
  GuardedText() {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    // A whole number of pages, so that base_ + size_ is a page boundary, which mprotect requires.
    // With 4096-byte pages the text area is 262144 bytes, followed by one guard page.
    size_ = 64 * page_;
    base_ = static_cast<char*>(
        mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ != MAP_FAILED) mprotect(base_ + size_, page_, PROT_NONE);
  }
  ~GuardedText() {
    if (base_ != MAP_FAILED) munmap(base_, size_ + page_);
  }
  // The constructor does not report a failed mapping itself, so a test asserts this before its
  // first place().
  bool ok() const { return base_ != MAP_FAILED; }
  // The text placed so that its last byte is the last readable one; null when it is too long.
  const char* place(const std::string& s) {
    if (s.size() > size_) return nullptr;
    // With a 262144-byte area, a text of 5 bytes starts at offset 262139. An empty text gives the
    // guard page's own address, so reading even one byte faults. Nothing terminates the text, and
    // the next call overwrites the same tail, so an earlier pointer must not be used after it.
    char* p = base_ + size_ - s.size();
    std::memcpy(p, s.data(), s.size());
    return p;
  }

 private:
  size_t page_ = 0, size_ = 0;
  char* base_ = static_cast<char*>(MAP_FAILED);
};

// Makes texts that are mostly JSON, with relaxed forms and small errors mixed in. value() picks a
// kind and may call object() or array(), which call value() again one level deeper. All choices
// draw from one seeded engine, so an added or moved pick() changes the documents that follow.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string s;
    value(&s, 0);
    if (pick(4) == 0) blanks(&s);
    return s;
  }

  std::string mutate(std::string s) {
    static const char kBytes[] = "{}[],:\"'\\/*-+.0123456789eExabfnrtu \n\t";
    // One to three edits. The emptiness test ends the loop once an erase has removed the whole
    // text, since pick(0) would divide by zero.
    for (int k = 1 + pick(3); k-- > 0 && !s.empty();) {
      const size_t at = pick(uint32_t(s.size()));
      switch (pick(4)) {
        case 0:
          s.erase(at, 1 + pick(3));
          break;
        case 1:
          // The minus one leaves out the array's terminating zero. A zero byte can still come from
          // the last case, which writes one of all 256 values.
          s.insert(at, 1, kBytes[pick(sizeof kBytes - 1)]);
          break;
        case 2:
          s[at] = kBytes[pick(sizeof kBytes - 1)];
          break;
        default:
          s[at] = char(pick(256));
      }
    }
    return s;
  }

  // n must not be zero. The result lies in 0 to n - 1, so pick(40) used as a condition is false
  // about once in 40 calls.
  uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }

 private:
  void blanks(std::string* s) {
    static const char* const kBlanks[] = {" ",      "  ",     "\n", "\t", "\r\n", "                  ",
                                          "// c\n", "/* c */"};
    // Zero to two pieces, comments among them. The 8 is the number of entries in the table and
    // must change with it.
    for (int k = pick(3); k-- > 0;) *s += kBlanks[pick(8)];
  }

  void value(std::string* s, int depth) {
    blanks(s);
    // Kinds 0 to 4 are scalars, so from depth 6 on no container opens and the recursion ends. At
    // smaller depths three kinds in eight are containers.
    const uint32_t kind = depth > 5 ? pick(5) : pick(8);
    switch (kind) {
      case 0:
      case 1:
        number(s);
        break;
      case 2:
        string(s, pick(6) == 0 ? '\'' : '"');
        break;
      // Nine times in ten a whole literal from the first three entries, otherwise entry 3 or 4, a
      // literal cut short.
      case 3:
        *s += (const char* const[]){"true", "false", "null", "tru", "nul"}[pick(10) ? pick(3) : 3 + pick(2)];
        break;
      case 4:
        number(s);
        break;
      case 5:
      case 6:
        object(s, depth);
        break;
      default:
        array(s, depth);
    }
    blanks(s);
  }

  void separator(std::string* s) {
    // Of 40 draws, 0 leaves the separator out and 1 doubles it, so about one gap in 20 is
    // malformed.
    const uint32_t k = pick(40);
    *s += k == 0 ? "" : k == 1 ? ",," : ",";
  }

  void array(std::string* s, int depth) {
    *s += '[';
    for (int i = 0, n = int(pick(12)); i < n; ++i) {
      if (i) separator(s);
      value(s, depth + 1);
    }
    if (pick(30)) *s += ']';
  }

  void object(std::string* s, int depth) {
    static const char* const kKeys[] = {"a", "b", "name",         "id",
                                        "x", "y", "camera_index", "long_key_of_twenty_b"};
    *s += '{';
    // Up to nine members share eight fixed names, so keys often repeat within an object and
    // between siblings.
    for (int i = 0, n = int(pick(10)); i < n; ++i) {
      if (i) separator(s);
      blanks(s);
      const uint32_t k = pick(12);
      if (k == 0)
        string(s, '"');
      else if (k == 1)
        *s += kKeys[pick(8)];  // unquoted
      else
        *s += std::string("\"") + kKeys[pick(8)] + "\"";
      blanks(s);
      if (pick(40)) *s += ':';
      value(s, depth + 1);
    }
    if (pick(30)) *s += '}';
  }

  void string(std::string* s, char quote) {
    static const char* const kPieces[] = {"a",         "text",
                                          "\\n",       "\\\"",
                                          "\\\\",      "\\/",
                                          "\\t",       "\\u00e9",
                                          "\\u20AC",   "\\ud83d\\ude00",
                                          "\\ud83d",   "\\ude00x",
                                          "\\u12",     "\\q",
                                          "'",         "\"",
                                          "\xC3\xA9",  "0123456789abcdef",
                                          "\\b\\f\\r", " "};
    *s += quote;
    for (int i = 0, n = int(pick(6)); i < n; ++i) {
      const char* piece = kPieces[pick(20)];
      // A piece that is just the closing quote would end the string early, so it is skipped; the
      // other kind of quote stays in.
      if (piece[0] == quote && piece[1] == 0) continue;
      *s += piece;
    }
    for (int i = 0, n = pick(8) == 0 ? int(pick(40)) : 0; i < n; ++i) *s += char('a' + pick(26));
    if (pick(40)) *s += quote;
  }

  void digits(std::string* s, int n) {
    for (int i = 0; i < n; ++i) *s += char('0' + pick(10));
  }

  void number(std::string* s) {
    if (pick(2)) *s += '-';
    switch (pick(12)) {
      case 0:
        *s += "0x";
        // Up to 17 hex digits, one more than 64 bits hold; with none, a bare "0x" is left. The
        // return skips the fraction and the exponent.
        for (int i = 0, n = int(pick(18)); i < n; ++i) *s += "0123456789abcdefABCDEF"[pick(22)];
        return;
      case 1:
        digits(s, 1 + int(pick(3)));
        *s += '\'';
        digits(s, 3);
        break;
      case 2:
        digits(s, 15 + int(pick(12)));  // around 64 bits and past them
        break;
      default:
        // The inner pick chooses the range: two times in three 1 to 6 digits, otherwise 1 to 20.
        digits(s, 1 + int(pick(pick(3) ? 6 : 20)));
    }
    if (pick(3)) {
      *s += '.';
      // The count may be zero, which leaves a point with no digit after it, as in "12."; the
      // exponent below can likewise end right after its letter or sign.
      digits(s, int(pick(pick(3) ? 8 : 24)));
    }
    if (pick(5) == 0) {
      *s += "eE"[pick(2)];
      if (pick(2)) *s += "+-"[pick(2)];
      digits(s, int(pick(4)));
    }
  }

  std::mt19937 rng_;
};

struct Outcome {
  int32_t rc;
  size_t stop;
  std::string tree;
};

template <class Read>
Outcome outcome_of(const char* text, size_t n, Read read) {
  var_t v = VAR_NULL;
  const char* p = text;
  const int32_t rc = read(&v, &p, text + n);
  // The tree must be described before var_free releases it. Since v starts as VAR_NULL, there is a
  // defined value to print even if a reader stores nothing.
  Outcome o{rc, size_t(p - text), describe(v)};
  var_free(&v);
  return o;
}

void expect_same(const char* text, size_t n, bool float_flag, const std::string& what) {
  const Outcome now = outcome_of(text, n, [&](var_t* v, const char** p, const char* end) {
    return var_read_json_str(v, p, end, float_flag);
  });
  const Outcome ref = outcome_of(text, n, [&](var_t* v, const char** p, const char* end) {
    return json_reference::read(v, p, end, float_flag, false);
  });
  // A failed ASSERT_EQ returns from this helper alone, so the calling test goes on with its next
  // text. The text is printed by length because it has no terminator.
  ASSERT_EQ(now.rc, ref.rc) << what << "\n" << std::string(text, n);
  ASSERT_EQ(now.stop, ref.stop) << what << "\n" << std::string(text, n);
  ASSERT_EQ(now.tree, ref.tree) << what << "\n" << std::string(text, n);
}

TEST(JsonDifferential, RandomDocumentsMutationsAndTruncations) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  Generator gen(76);
  for (int i = 0; i < 1500; ++i) {
    std::string doc = gen.document();
    // The remainders by 3 and 5 are independent, so plain and mutated documents both occur with
    // the flag on and off: document 0 is plain with it on, document 10 mutated with it on.
    if (i % 3 == 1) doc = gen.mutate(doc);
    const bool float_flag = i % 5 == 0;
    const char* text = guard.place(doc);
    ASSERT_NE(text, nullptr);
    expect_same(text, doc.size(), float_flag, "document " + std::to_string(i));
    // every end inside the text for short ones, a few for the others
    const size_t step = doc.size() < 80 ? 1 : doc.size() / 16 + 1;
    // A text of 800 bytes gives a step of 51 and 16 cuts, from 0 to 765; one of 79 bytes is cut at
    // all 79 positions. The heads come from doc, as place() overwrites the earlier copy.
    for (size_t cut = 0; cut < doc.size(); cut += step) {
      const std::string head = doc.substr(0, cut);
      const char* t = guard.place(head);
      expect_same(t, head.size(), float_flag,
                  "document " + std::to_string(i) + " cut at " + std::to_string(cut));
    }
  }
}

// Numbers and strings of every length around the vector widths, at every offset from the end.
TEST(JsonDifferential, ValuesAroundVectorWidthsAtTheEnd) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  std::mt19937 rng(7);
  for (int len = 1; len <= 70; ++len) {
    std::string digits, plain, fraction;
    for (int i = 0; i < len; ++i) digits += char('1' + rng() % 9);
    for (int i = 0; i < len; ++i) plain += char('a' + rng() % 26);
    // The first part takes the larger half: 5 digits split into 3 and 2, and a single digit leaves
    // nothing after the point.
    fraction = digits.substr(0, size_t(len + 1) / 2) + "." + digits.substr(size_t(len + 1) / 2);
    const std::string texts[] = {
        digits,
        "-" + fraction,
        "[" + fraction + "," + digits + "]",
        "\"" + plain + "\"",
        "\"" + plain.substr(0, size_t(len) / 2) + "\\u00e9" + plain.substr(size_t(len) / 2) + "\"",
        "{\"" + plain + "\":" + fraction + "}",
        "{" + plain + ":\"" + plain + "\"}",
        "[" + std::string(size_t(len), ' ') + "1" + std::string(size_t(len), '\n') + "]",
    };
    // A text over 24 bytes is read at its last 25 ends, the full length included: 70 plain digits
    // are read at lengths 46 to 70.
    for (const std::string& t : texts)
      for (size_t cut = t.size() > 24 ? t.size() - 24 : 0; cut <= t.size(); ++cut) {
        const std::string head = t.substr(0, cut);
        expect_same(guard.place(head), head.size(), false, "length " + std::to_string(len));
      }
  }
}

// Exponents in every form around the plain decimal's end: signs, no digits, digit-group marks,
// a second point or exponent, the cap on long exponents, and each at the end of the text.
TEST(JsonDifferential, ExponentTails) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  const char* numbers[] = {"1e5",
                           "1.25E-3",
                           "7e+",
                           "7e-",
                           "7e",
                           "2.5e",
                           "3e5'0",
                           "3e5'",
                           "1.5e3.2",
                           "1e5e2",
                           "1e5E",
                           "0.5e-0000",
                           "9e0x1",
                           "1e1234567",
                           "1e-99999999",
                           "1e99999999999999999999",
                           "1e-99999999999999999999",
                           "12.e3",
                           "1.2e3'4.5",
                           "-0e-5",
                           "1e+5-3",
                           "4e+-2",
                           "1.5e 3"};
  // The three forms put a different byte after the number: the end of the text, a comma or a
  // closing brace.
  for (const char* n : numbers)
    for (const std::string& t :
         {std::string(n), "[" + std::string(n) + ",2]", "{\"k\":" + std::string(n) + "}"})
      for (bool float_flag : {false, true}) {
        expect_same(guard.place(t), t.size(), float_flag, t);
        for (size_t cut = 0; cut < t.size(); ++cut) {
          const std::string head = t.substr(0, cut);
          expect_same(guard.place(head), head.size(), float_flag, t + " cut at " + std::to_string(cut));
        }
      }
}

// A key repeated in sibling objects is matched in the text directly; a key whose text holds
// what ends or escapes a string must still be read as the scan reads it.
TEST(JsonDifferential, RepeatedKeysWithQuotesEscapesAndZeros) {
  using namespace std::string_literals;
  // The zero byte is joined on with operator+, because a raw literal would take \0 as two
  // characters.
  const std::string texts[] = {
      R"([{"a\"b": 1}, {"a"b": 2}])",
      R"([{"a\\b": 1}, {"a\b": 2}])",
      R"([{"a\u0000b": 1}, {"a)"s + '\0' + R"(b": 2}])",
      R"([{"x": 1, "a\"b": 2}, {"x": 3, "a"b": 4}])",
      R"([{'a': 1}, {"a": 2}, {a: 3}, {"a": 4}])",
      R"([{"ab": 1}, {"a": 2}, {"abc": 3}, {"ab"}])",
      R"([{"key": 1}, {"key)",
      R"({"k": {"k": {"k": 1}}, "k": 2})",
  };
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const std::string& t : texts)
    for (size_t cut = 0; cut <= t.size(); ++cut) {
      const std::string head = t.substr(0, cut);
      expect_same(guard.place(head), head.size(), false, t);
    }
}

}  // namespace

// Standard JSON that turns relaxed late, after containers, keys and strings have been made:
// the reading must start over and give what the relaxed reading gives, with the same keys.
TEST(JsonDifferential, StandardTextsThatTurnRelaxedLate) {
  using namespace std::string_literals;
  // Stops inside the open "views" array, so by the time a tail is reached there are finished
  // objects, an array, keys and strings to discard.
  const std::string head = R"({"views": [{"name": "a", "id": 1, "lens": [0.5, -2e-3], "k": {"x": 1}}, )";
  // The last two tails keep to standard syntax and repeat keys instead; the very last replaces the
  // whole "views" array with null.
  const std::string tails[] = {
      R"({"name": "b"} /* note */ ]})",
      R"({"name": "b", }]})",
      R"({"name": "b"},]})",
      R"({"name": "b"]})",
      R"({name: "b"}]})",
      R"({'name': 'b'}]})",
      R"({"name": "b"}]} {"second": 2})",
      R"({"name": "b"}]})"s + '\0' + "tail",
      R"({"name": "b"}]} ,)",
      R"({"name": "b")",
      R"({"name": "b" "id": 2}]})",
      R"({"name": 0x1F, "id": 1'000}]})",
      R"({"name": tru}]})",
      R"({"name": "b", "name": {"x": [1]}, "name": [2]}]})",
      R"({"id": 1, "id": 2, "k": {}, "k": []}], "views": null})",
  };
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const std::string& tail : tails)
    for (bool float_flag : {false, true}) {
      const std::string t = head + tail;
      expect_same(guard.place(t), t.size(), float_flag, t);
    }
}

// Standard objects around the member count at which repeated keys are found by a map, with keys
// repeated before and after it and repeated values that are containers.
TEST(JsonDifferential, StandardObjectsAroundTheKeyMapWithRepeats) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (int members : {15, 16, 17, 40})
    for (int repeat : {0, 3, 15, 16, 20}) {
      std::string t = "[{";
      for (int i = 0; i < members; ++i) t += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
      // With 15 members and repeat 3, k3 comes three times: a number, an object, then an array.
      // With repeat 20 the key is new at its first use here and repeated at once. The last member,
      // k15 in this case, is itself a repeat when repeat equals members.
      t += "\"k" + std::to_string(repeat) + "\": {\"x\": [1]}, \"k" + std::to_string(repeat) +
           "\": [2], \"k" + std::to_string(members) + "\": 3}, {\"k0\": 1, \"k0\": 2}]";
      expect_same(guard.place(t), t.size(), false, t);
    }
}
