/*
 * Checks the ustr string layer against fixed tables and against two outside references, iconv for
 * Windows-1252 and snprintf for formatting. Most tests feed raw bytes to an intake or conversion
 * call, take the counted string it returns and compare bytes, length and terminator. Null is a
 * result of its own, so small helpers turn a returned string into an optional byte string and then
 * into hex before it is compared. The strings are reference counted, and each test releases what
 * it holds or hands it to a call that takes it over. The last tests cover lists of key and object
 * pairs, whose release callback records its calls in globals that must be reset before use.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ustr.h"

namespace {

using Bytes = std::optional<std::string>;  // nullopt: a null ustr

// Consumes the caller's reference: the bytes are copied out by svec_length, not up to the first
// zero, and then the string is released. The parameter is a copy, so the caller's own variable
// still holds the old pointer and must not be used again.
Bytes take(ustr s) {
  Bytes b;
  if (s) b = std::string(s, svec_length(s));
  svec_free(&s);
  return b;
}

// Makes failures readable for bytes that are not printable, and keeps null ("null") apart from
// empty (""). The loop variable is unsigned so that C3 prints as "C3 " and is not sign-extended to
// FFFFFFC3; three characters and the terminator just fill t.
std::string hex(const Bytes& b) {
  if (!b) return "null";
  std::string out;
  char t[4];
  for (unsigned char c : *b) {
    std::snprintf(t, sizeof t, "%02X ", c);
    out += t;
  }
  return out;
}

// Bytes placed right before an inaccessible page: reading one byte past them faults, in every
// build and not only under the address sanitizer.
class GuardedBytes {
 public:
  // The bytes must fit in one page. They are pushed against its end: with 4096-byte pages, 4 bytes
  // start at offset 4092 and the next address, 4096, is in the protected page. No terminator
  // follows them, so data() is only for calls that are given a length.
  explicit GuardedBytes(const std::string& bytes) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    mprotect(base_ + page_, page_, PROT_NONE);
    data_ = base_ + page_ - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { munmap(base_, 2 * page_); }
  const char* data() const { return data_; }

 private:
  size_t page_;
  char* base_;
  char* data_;
};

// Windows-1252 through glibc's iconv; nullopt for the bytes the code page leaves undefined.
std::optional<std::string> iconv_cp1252(unsigned char b) {
  // A descriptor is opened for each byte, so no conversion state or earlier error carries over
  // from one byte to the next.
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  EXPECT_NE(cd, iconv_t(-1));
  char in[1] = {char(b)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) return std::nullopt;
  // iconv writes no terminator; the length is how far it advanced op, for example 3 for byte 0x80,
  // which becomes E2 82 AC.
  return std::string(out, size_t(op - out));
}

TEST(UstrIntake, ConstructsFromTextWithCheckAndConversion) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t length;
    Bytes expect;
  };
  // One bad sequence turns the whole text into ANSI, not just the bad byte. For C3 41 the byte C3
  // becomes U+00C3, written C3 83, and 41 stays; for F8 80 80 80 each 80 becomes the euro sign, E2
  // 82 AC. The overlong and surrogate rows show that only the shape of lead and continuation bytes
  // is checked, not the value they encode.
  const std::vector<Case> cases = {
      {"empty text", std::string("\0", 1), USTR_ZTERM, std::nullopt},
      {"length 0", "abc", 0, std::nullopt},
      {"all ones stops at zero", std::string("ab\0cd", 5), USTR_ZTERM, "ab"},
      {"zero inside the length ends it", std::string("ab\0cd", 5), 5, "ab"},
      {"length cuts", "abcdef", 3, "abc"},
      {"valid UTF-8 as it is", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", USTR_ZTERM,
       "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone E9 is ANSI", "\xE9", USTR_ZTERM, "\xC3\xA9"},
      {"ANSI text", "caf\xE9 \x80 5", USTR_ZTERM, "caf\xC3\xA9 \xE2\x82\xAC 5"},
      {"bad continuation", "\xC3\x41", USTR_ZTERM, "\xC3\x83\x41"},
      {"overlong accepted", "\xC0\xAF", USTR_ZTERM, "\xC0\xAF"},
      {"surrogate accepted", "\xED\xA0\x80", USTR_ZTERM, "\xED\xA0\x80"},
      {"lead F8 invalid", "\xF8\x80\x80\x80", USTR_ZTERM, "\xC3\xB8\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      // a character that the given length cuts is not read beyond the length: the text is
      // then not UTF-8 and its bytes are taken as ANSI
      {"length cuts a character", "\xC3\xA9", 1, "\xC3\x83"},
      {"length ends on the boundary", "\xC3\xA9x", 2, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(take(ustr_from_strn(c.text.c_str(), c.length))), hex(c.expect));
  }
  // A null pointer gives null even with a length that is not zero.
  EXPECT_EQ(ustr_from_strn(nullptr, 5), nullptr);
}

TEST(UstrIntake, CheckReportsCodePageAndLength) {
  struct Case {
    std::string text;
    uint64_t length;
    uint16_t cp;
    uint64_t measured;
  };
  // Length 0 means "measure up to the terminator" here, while ustr_from_strn takes 0 as no text. A
  // zero byte inside a given length also ends the measured text: the 8 bytes a E9 z 00 t a i l
  // measure 3.
  const std::vector<Case> cases = {
      {"\xC3\x41", 2, QVX_CP_ANSI, 2},
      {"\xC3\x41", 0, QVX_CP_ANSI, 2},
      {"abc", 0, QVX_CP_UTF8, 3},
      {"abc", USTR_ZTERM, QVX_CP_UTF8, 3},
      {"abcdef", 4, QVX_CP_UTF8, 4},
      {std::string("a\xE9z\0tail", 8), 8, QVX_CP_ANSI, 3},
      {"\xE2\x82\xAC", 3, QVX_CP_UTF8, 3},
      {"\xE2\x82\xAC", 2, QVX_CP_ANSI, 2},
      {"\x80", USTR_ZTERM, QVX_CP_ANSI, 1},
      {"\xE2\x82", 0, QVX_CP_ANSI, 2},  // the terminator is no continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.text) + " / " + std::to_string(c.length));
    // Starts at a value no row expects, so a call that leaves the output unwritten fails.
    uint64_t n = 99;
    EXPECT_EQ(strn_chkcp(c.text.data(), c.length, &n), c.cp);
    EXPECT_EQ(n, c.measured);
  }
}

// Plain ASCII is checked a word at a time: a character that is not ASCII, one that is no
// UTF-8 or a zero byte is found at every place relative to the words, with a length and
// without.
TEST(UstrIntake, CheckFindsEveryByteWhereverItLies) {
  struct Mark {
    std::string bytes;
    bool utf8;
    bool ends;  // a zero byte: the text ends there
  };
  // The C3 and A are separate literals because A is a hex digit: written together they would be
  // read as one escape, \xC3A.
  const std::vector<Mark> marks = {{"\xC3\xA9", true, false},
                                   {"\xE2\x82\xAC", true, false},
                                   {"\xE9", false, false},
                                   {"\x80", false, false},
                                   {"\xC3"
                                    "A",
                                    false, false},
                                   {std::string(1, '\0'), true, true}};
  // Twenty starting places cover every offset within an eight-byte word at least twice, and the
  // tails of 7, 8 and 9 bytes move the end of the text across a word boundary.
  for (const Mark& m : marks)
    for (size_t at = 0; at < 20; ++at)
      for (size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(at, 'a') + m.bytes + std::string(after, 'b');
        SCOPED_TRACE(hex(text));
        // A zero byte ends the text even when the given length goes on. With at = 3 and after = 7
        // the length passed is 11, but the measured length must be 3.
        const uint64_t whole = m.ends ? at : text.size();
        for (uint64_t length : {uint64_t(text.size()), USTR_ZTERM}) {
          uint64_t n = 0;
          EXPECT_EQ(strn_chkcp(text.c_str(), length, &n), m.utf8 ? QVX_CP_UTF8 : QVX_CP_ANSI);
          EXPECT_EQ(n, whole);
        }
      }
}

// The check and the intake never touch a byte at or past the given length, even when a
// multi-byte character starts on the last byte.
TEST(UstrIntake, NeverReadsPastTheGivenLength) {
  // The tails are characters cut short at each possible point, a lone ANSI byte, and plain ASCII
  // as the control. Each one ends exactly at the protected page, so looking for a missing
  // continuation byte would fault.
  for (std::string tail : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF0", "abc", "\xE9"}) {
    SCOPED_TRACE(hex(tail));
    GuardedBytes g("x" + tail);
    uint64_t len = tail.size() + 1;
    uint64_t n = 0;
    // The code page differs between the tails, so only the measured length is checked.
    strn_chkcp(g.data(), len, &n);
    EXPECT_EQ(n, len);
    ustr s = ustr_from_strn(g.data(), len);
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(ustr_equals_strn(s, g.data(), len));
    char16_t* w = utf16_from_strn(g.data(), len);
    EXPECT_NE(w, nullptr);
    svec_free(&w);
    svec_free(&s);
    ustrs l = nullptr;
    // No tail holds a comma or a line break, so each splitter adds one piece. The second call
    // appends to the same list and still answers 1, because the answer counts what that call added
    // and not the list's size.
    EXPECT_EQ(ustrs_add_delimited(&l, g.data(), len, ','), 1u);
    EXPECT_EQ(ustrs_add_rawtext(&l, g.data(), len), 1u);
    ustrs_clear(&l, nullptr);
  }
}

// Every byte 0x80-0xFF that is not UTF-8 converts as Windows-1252 does; iconv is the oracle.
// The five bytes the code page leaves undefined become the C1 control of the same value.
TEST(UstrCodePage, AnsiHalfMatchesIconv) {
  // The counter is an int because an 8-bit one would wrap after 0xFF and the loop would not end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    char in[2] = {char(b), 0};
    std::optional<std::string> oracle = iconv_cp1252(uint8_t(b));
    std::string expect;
    if (oracle) {
      expect = *oracle;
    } else {
      // Pins down which bytes may lack an oracle, so an iconv that refuses others fails here
      // instead of changing the expectation. The C1 form has two bytes, for example 0x81 gives C2
      // 81, and the count from ucs4_to_utf8 is used because t has no room for a terminator after a
      // four-byte result.
      ASSERT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
      char t[4];
      expect.assign(t, ucs4_to_utf8(uint32_t(b), t));
    }
    EXPECT_EQ(strn_chkcp(in, 1, nullptr), QVX_CP_ANSI);
    EXPECT_EQ(hex(take(ustr_from_strn(in, 1))), hex(expect));
    // the same byte between ASCII letters
    std::string mixed = std::string("a") + in + "z";
    // A letter after the byte is no continuation byte, so even a valid lead such as C3 stays ANSI
    // here.
    EXPECT_EQ(hex(take(ustr_from_strn(mixed.c_str(), USTR_ZTERM))), hex("a" + expect + "z"));
    // the code-page converter on its own
    char16_t* w = utf16_from_mbs(in, 1, QVX_CP_ANSI);
    ASSERT_EQ(svec_length(w), 1u);
    // The converter moves the pointer it is given, so it gets a copy; w must keep the start of the
    // block for svec_free.
    const char16_t* p = w;
    char u8[4] = {};
    uint64_t n = u16strnp_to_u8strn(&p, 1, u8, sizeof u8);
    EXPECT_EQ(std::string(u8, n), expect);
    svec_free(&w);
  }
}

TEST(UstrCodePage, MultiByteConversionContract) {
  // -1 converts through the terminating zero, which then counts
  char16_t* w = utf16_from_mbs("ab", -1, QVX_CP_ANSI);
  ASSERT_EQ(svec_length(w), 3u);
  EXPECT_EQ(w[0], u'a');
  EXPECT_EQ(w[2], 0);
  svec_free(&w);
  // Seven bytes hold two characters but make three units. U+1F600 less 0x10000 is 0xF600: its
  // upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
  w = utf16_from_mbs("\xE2\x82\xAC\xF0\x9F\x98\x80", 7, QVX_CP_UTF8);
  ASSERT_EQ(svec_length(w), 3u);
  EXPECT_EQ(w[0], 0x20AC);
  EXPECT_EQ(w[1], 0xD83D);
  EXPECT_EQ(w[2], 0xDE00);
  svec_free(&w);
  // A length of 0 is an empty range here and gives null; only -1 asks for the terminator to be
  // found.
  EXPECT_EQ(utf16_from_mbs("ab", 0, QVX_CP_ANSI), nullptr);
  EXPECT_EQ(utf16_from_mbs("ab", 2, 437), nullptr);  // no such converter here
  EXPECT_EQ(utf16_from_mbs(nullptr, 2, QVX_CP_ANSI), nullptr);

  w = utf16_from_strn("caf\xE9", USTR_ZTERM);  // ANSI
  ASSERT_EQ(svec_length(w), 4u);
  EXPECT_EQ(w[3], 0xE9);
  // The terminator is stored after the text but not counted in svec_length, unlike the -1 form of
  // utf16_from_mbs above, where it counts.
  EXPECT_EQ(w[4], 0);
  svec_free(&w);
  w = utf16_from_strn("caf\xC3\xA9", USTR_ZTERM);  // UTF-8
  ASSERT_EQ(svec_length(w), 4u);
  EXPECT_EQ(w[3], 0xE9);
  svec_free(&w);
  EXPECT_EQ(utf16_from_strn("", USTR_ZTERM), nullptr);
}

TEST(UstrUnicode, Utf16AndUtf32ToUtf8) {
  struct Case16 {
    std::u16string units;
    uint64_t count;
    uint64_t answer;
    std::string bytes;
    size_t stop;  // where the source pointer is left
  };
  // The answer leaves out a zero unit, although its zero byte is written. For a 0 b the answer is
  // 1, two bytes are written and the pointer stays on the zero at index 1. An unpaired high
  // surrogate makes the answer 0 and leaves the pointer just after it.
  const std::vector<Case16> c16 = {
      {u"\xD83D\xDE00", 2, 4, "\xF0\x9F\x98\x80", 2},
      {u"\xD83D\x0041", 2, 0, "", 1},                                // unpaired high surrogate
      {u"\xD83D", 1, 0, "", 1},                                      // high surrogate at the end
      {u"\xDC00", 1, 3, "\xED\xB0\x80", 1},                          // lone low surrogate passes
      {std::u16string(u"a\0b", 3), 3, 1, std::string("a\0", 2), 1},  // stops on the zero unit
      {u"A\u00E9\u20AC", 3, 6, "A\xC3\xA9\xE2\x82\xAC", 3},
      {u"A\u00E9\u20AC", UINT64_MAX, 6, std::string("A\xC3\xA9\xE2\x82\xAC\0", 7), 3},
  };
  for (const auto& c : c16) {
    SCOPED_TRACE(hex(c.bytes));
    const char16_t* p = c.units.c_str();
    char out[16];
    // The fill is not zero, so a terminator found in the output must have been written by the
    // call.
    std::memset(out, 0x7F, sizeof out);
    EXPECT_EQ(u16strnp_to_u8strn(&p, c.count, out, sizeof out), c.answer);
    EXPECT_EQ(p - c.units.c_str(), ptrdiff_t(c.stop));
    EXPECT_EQ(hex(std::string(out, c.bytes.size())), hex(c.bytes));
    // measuring alone answers the same size
    p = c.units.c_str();
    EXPECT_EQ(u16strnp_to_u8strn(&p, c.count, nullptr, 0), c.answer);
  }

  // a character is written only when all of its bytes fit
  const char16_t* p = u"a\u20ACb";
  // The whole text needs 1 + 3 + 1 = 5 bytes, and that is the answer even when the room is 3.
  // After the a only 2 bytes are left, too few for the euro sign. The b would still fit, but
  // nothing is written after the first character that does not.
  char small[3] = {'#', '#', '#'};
  EXPECT_EQ(u16strnp_to_u8strn(&p, 3, small, 3), 5u);
  EXPECT_EQ(std::string(small, 3), "a##");

  struct Case32 {
    std::u32string units;
    uint64_t answer;
    std::string bytes;
    size_t stop;
  };
  // This converter accepts values up to 0x1FFFFF, the most that four bytes can carry, while
  // ucs4_to_utf8 below stops at 0x10FFFF. A value above the limit makes the answer 0 even after a
  // good a, and the pointer stays on the bad unit instead of passing it.
  const std::vector<Case32> c32 = {
      {U"\U0001F600", 4, "\xF0\x9F\x98\x80", 1},
      {std::u32string(1, char32_t(0x1FFFFF)), 4, "\xF7\xBF\xBF\xBF", 1},
      {std::u32string{U'a', char32_t(0x200000)}, 0, "", 1},  // above 0x1FFFFF: left on it
      {U"\u00E9z", 3, "\xC3\xA9z", 2},
  };
  for (const auto& c : c32) {
    SCOPED_TRACE(hex(c.bytes));
    const char32_t* q = c.units.c_str();
    char out[16] = {};
    EXPECT_EQ(u32strnp_to_u8strn(&q, c.units.size(), out, sizeof out), c.answer);
    EXPECT_EQ(q - c.units.c_str(), ptrdiff_t(c.stop));
    // After a failure the buffer's contents are not part of the contract, so they are compared
    // only for a successful answer.
    if (c.answer) {
      EXPECT_EQ(hex(std::string(out, c.answer)), hex(c.bytes));
    }
  }

  char t[4];
  EXPECT_EQ(ucs4_to_utf8(0x10FFFF, t), 4u);
  EXPECT_EQ(ucs4_to_utf8(0x110000, t), 0u);
  EXPECT_EQ(ucs4_to_utf8(0x7F, t), 1u);
  EXPECT_EQ(ucs4_to_utf8(0x7FF, t), 2u);
  EXPECT_EQ(ucs4_to_utf8(0xFFFF, t), 3u);

  // The count is an upper bound: 99 stops at the terminator. One unpaired surrogate makes the
  // whole result null, with no partial text.
  EXPECT_EQ(take(ustr_from_utf16n(u"h\u00E9!", 99)), Bytes("h\xC3\xA9!"));
  EXPECT_EQ(take(ustr_from_utf16n(u"\xD800x", 2)), std::nullopt);
  EXPECT_EQ(take(ustr_from_utf16n(u"", 4)), std::nullopt);
  EXPECT_EQ(take(ustr_from_utf32n(U"\U0001F600", 1)), Bytes("\xF0\x9F\x98\x80"));
  EXPECT_EQ(take(ustr_from_utf32n(std::u32string(1, char32_t(0x200000)).c_str(), 1)), std::nullopt);
}

TEST(UstrUnicode, ByteOrderSwaps) {
  unsigned char b16[] = {0x12, 0x34, 0xAB, 0xCD};
  // The count is in units, not bytes: 2 covers four bytes here and eight in the 32-bit call below.
  // Both swap in place.
  swap_utf16_byteorder(b16, 2);
  EXPECT_EQ(std::memcmp(b16, "\x34\x12\xCD\xAB", 4), 0);
  unsigned char b32[] = {1, 2, 3, 4, 5, 6, 7, 8};
  swap_utf32_byteorder(b32, 2);
  EXPECT_EQ(std::memcmp(b32, "\x04\x03\x02\x01\x08\x07\x06\x05", 8), 0);
}

TEST(UstrFormat, AppendsFormattedTextOfAnyLength) {
  ustr s = nullptr;
  EXPECT_EQ(ustr_cat_printf(&s, "%d-%s", 42, "x"), 4);
  EXPECT_STREQ(s, "42-x");
  std::string longer(300, 'q');
  // The answer is the number of bytes added, 300 + 2 = 302, not the new total of 4 + 302 = 306.
  EXPECT_EQ(ustr_cat_printf(&s, "[%s]", longer.c_str()), 302);
  EXPECT_EQ(std::string(s), "42-x[" + longer + "]");
  EXPECT_EQ(svec_length(s), 306u);
  // exactly at the first room's edge
  std::string edge(111, 'e');
  ustr t = nullptr;
  EXPECT_EQ(ustr_cat_printf(&t, "%s", edge.c_str()), 111);
  EXPECT_EQ(std::string(t), edge);
  EXPECT_EQ(ustr_cat_printf(&t, "%s", ""), 0);
  EXPECT_EQ(svec_length(t), 111u);
  svec_free(&t);

  // a shared string is not changed for its other holder
  ustr other = svec_share(s);
  EXPECT_EQ(ustr_cat_printf(&s, "!"), 1);
  EXPECT_EQ(svec_length(other), 306u);
  EXPECT_EQ(svec_length(s), 307u);
  svec_free(&other);
  svec_free(&s);

  // a format that is not UTF-8 is converted; its arguments are not
  ustr f = ustr_from_fmt("\xB0%s", "\xB0");
  // The format's B0 becomes C2 B0, but the argument's B0 is copied as it is, so the result need
  // not be valid UTF-8.
  EXPECT_EQ(hex(take(f)), hex("\xC2\xB0\xB0"));
  EXPECT_EQ(ustr_from_fmt("%s", ""), nullptr);
}

// Lengths around the first room and around the formatter's first buffer, appended to a
// string that has text already: each comes out whole, once, with the terminator after it.
TEST(UstrFormat, TextOfEveryLengthComesOutWholeOnce) {
  // The trailing digit makes the formatted text n + 1 bytes, so 1022 gives 1023, and the five
  // bytes of "head:" bring the length to n + 6.
  for (size_t n : {1, 110, 111, 112, 113, 1022, 1023, 1024, 1025, 5000}) {
    SCOPED_TRACE(n);
    const std::string body(n, 'w');
    ustr s = ustr_from_strn("head:", USTR_ZTERM);
    EXPECT_EQ(ustr_cat_printf(&s, "%s%d", body.c_str(), 7), int32_t(n + 1));
    EXPECT_EQ(svec_length(s), n + 6);
    EXPECT_EQ(std::string(s), "head:" + body + "7");
    EXPECT_EQ(s[n + 6], '\0');
    svec_free(&s);
  }
}

// Conversions of every flag, width, precision and length combination, with '*' fields of
// either sign and edge values, come out as the C library writes them, appended to text already
// there; so do the forms left to the C library (floating point, pointers, '#', positions, a
// null string).
TEST(UstrFormat, ConversionsMatchTheCLibrary) {
  // The seed is fixed, so each run builds the same formats and a failure can be repeated.
  std::mt19937 rng(11);
  auto pick = [&](std::initializer_list<const char*> l) { return std::string(l.begin()[rng() % l.size()]); };
  const int64_t ints[] = {0,     1,      -1,        7,         -42,       255,      256,
                          65535, -32768, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
  const char* texts[] = {"", "x", "hello world", "caf\xC3\xA9"};
  // Runs the same format and arguments through snprintf, once to measure and once to write, and
  // requires the same count and text after the "<" that was there before. A refusal by the C
  // library must come back as -1 with the length still 1.
  auto check = [](const std::string& fmt, auto... args) {
    SCOPED_TRACE(fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int want_n = std::snprintf(nullptr, 0, fmt.c_str(), args...);
    if (want_n < 0) {  // the C library refuses it: the string keeps its length
      ustr s = ustr_from_strn("<", USTR_ZTERM);
      EXPECT_EQ(ustr_cat_printf(&s, fmt.c_str(), args...), -1);
      EXPECT_EQ(svec_length(s), 1u);
      svec_free(&s);
      return;
    }
    // snprintf needs room for its terminator; the resize after it drops that byte again so the
    // comparison covers text only.
    std::string want(size_t(want_n) + 1, '\0');
    std::snprintf(want.data(), want.size(), fmt.c_str(), args...);
    want.resize(size_t(want_n));
    ustr s = ustr_from_strn("<", USTR_ZTERM);
    EXPECT_EQ(ustr_cat_printf(&s, fmt.c_str(), args...), want_n);
#pragma GCC diagnostic pop
    EXPECT_EQ(std::string(s, svec_length(s)), "<" + want);
    EXPECT_EQ(s[svec_length(s)], '\0');
    svec_free(&s);
  };
  for (int i = 0; i < 3000; ++i) {
    std::string flags;
    for (const char* f : {"-", "0", "+", " "})
      if (rng() % 3 == 0) flags += f;
    // The empty entries are repeated so that formats without a width or a precision come up more
    // often than each single form.
    const std::string width = pick({"", "", "1", "5", "12", "*"});
    const std::string prec = pick({"", "", ".", ".0", ".3", ".10", ".*"});
    const int64_t v = ints[rng() % std::size(ints)];
    // Widths run from -10 to 10 and precisions from -5 to 9. In C a negative '*' width means
    // left-justified in the positive width, and a negative '*' precision counts as none given.
    const int star_w = int(rng() % 21) - 10, star_p = int(rng() % 15) - 5;
    const std::string head = "[%" + flags + width + prec;
    // Passes the '*' values in the order the format reads them, width, then precision, then the
    // value; a wrong number of arguments would shift all that follow.
    auto with_stars = [&](const std::string& conv, auto arg) {
      const std::string fmt = head + conv + "]";
      if (width == "*" && prec == ".*")
        check(fmt, star_w, star_p, arg);
      else if (width == "*")
        check(fmt, star_w, arg);
      else if (prec == ".*")
        check(fmt, star_p, arg);
      else
        check(fmt, arg);
    };
    switch (rng() % 10) {
      case 0:
        with_stars("d", int(v));
        break;
      case 1:
        // The argument arrives as an int and must be narrowed before printing: 255 prints as -1
        // and 256 as 0.
        with_stars("hhi", int(v));
        break;
      case 2:
        with_stars("hd", int(v));
        break;
      case 3:
        with_stars("ld", long(v));
        break;
      case 4:
        with_stars("lld", static_cast<long long>(v));
        break;
      case 5:
        with_stars(pick({"u", "x", "X"}), unsigned(v));
        break;
      case 6:
        with_stars(pick({"llu", "llx", "zu", "jX", "hhx", "hu"}), static_cast<unsigned long long>(v));
        break;
      case 7:
        with_stars("c", int('a' + rng() % 26));
        break;
      case 8:
        with_stars("s", texts[rng() % std::size(texts)]);
        break;
      default:
        with_stars(pick({"zd", "td", "jd"}), static_cast<long long>(v));
        break;
    }
  }
  // several conversions and plain text in one format; forms the C library takes
  check("%d%%%s|%-6.2s|%c%5c|%08.3x|%-+5d|% d", -3, "ab", "xyz", 'q', 'r', 0xabcu, 42, 7);
  check("%.3f %e %g %a", 3.14159, -2.5e-7, 1e300, 0.5);
  check("%p %#x %#o %o", static_cast<void*>(nullptr), 255u, 8u, 9u);
  check("%2$s %1$d", 5, "a");
  check("%s and %5s", static_cast<const char*>(nullptr), "x");
  check("%'d %5%|%ls", 1234567, L"w");
  // A lone % at the end may be refused or printed, depending on the C library; check demands
  // whichever answer it gives.
  check("100%");
}

TEST(UstrFormat, FailedFormattingKeepsTheOldLength) {
  // a wide character the C locale cannot represent makes the formatter fail
  std::setlocale(LC_ALL, "C");
  char probe[8];
  // Asks the real formatter first, because the test means something only where this conversion
  // fails.
  if (std::snprintf(probe, sizeof probe, "%ls", L"\u00E9") >= 0)
    GTEST_SKIP() << "formatter does not fail here";
  ustr s = ustr_from_strn("keep", USTR_ZTERM);
  EXPECT_EQ(ustr_cat_printf(&s, "%ls", L"\u00E9"), -1);
  // The text is compared as well as the length, since a formatter may write some output after
  // "keep" before it fails.
  EXPECT_STREQ(s, "keep");
  EXPECT_EQ(svec_length(s), 4u);
  svec_free(&s);
}

TEST(UstrEdit, AssignCatAppendInsert) {
  ustr s = ustr_from_strncat("ab", USTR_ZTERM, "c\xE9", USTR_ZTERM);
  EXPECT_EQ(hex(Bytes(std::string(s))), hex("abc\xC3\xA9"));
  const char* same = s;
  // The source is the string's own storage. Getting the same pointer back shows that it was not
  // released and rebuilt while being read.
  EXPECT_EQ(ustr_assign_strn(&s, s, USTR_ZTERM), same);  // holds that text already
  ustr_assign_strn(&s, "xyz", 2);
  EXPECT_STREQ(s, "xy");
  // A null source, a length of 0 and an empty text each append nothing.
  ustr_cat_strn(&s, nullptr, 4);
  ustr_cat_strn(&s, "zz", 0);
  ustr_cat_strn(&s, "", USTR_ZTERM);
  EXPECT_STREQ(s, "xy");
  // The appended string is handed over, as are those given to ustr_insert, so they are not
  // released here.
  ustr_append(&s, ustr_from_strn("12", USTR_ZTERM));
  EXPECT_STREQ(s, "xy12");
  ustr_insert(&s, 1, ustr_from_strn("--", USTR_ZTERM));
  EXPECT_STREQ(s, "x--y12");
  // A negative position counts from the end: -1 in the six bytes "x--y12" is 5, just before the 2.
  // A position past the end, such as 100 below, appends.
  ustr_insert(&s, -1, ustr_from_strn("<", USTR_ZTERM));
  EXPECT_STREQ(s, "x--y1<2");
  ustr_insert(&s, 100, ustr_from_strn(">", USTR_ZTERM));
  EXPECT_STREQ(s, "x--y1<2>");
  ustr e = nullptr;
  ustr_append(&e, ustr_from_strn("moved", USTR_ZTERM));
  EXPECT_STREQ(e, "moved");
  // appending a string to itself with its own extra reference
  ustr_append(&e, svec_share(e));
  EXPECT_STREQ(e, "movedmoved");
  svec_free(&e);
  svec_free(&s);
}

TEST(UstrRead, TrimDumpPosEqualsNewline) {
  struct TrimCase {
    const char* in;
    Bytes out;
  };
  // Only ASCII white space is trimmed, so the no-break space C2 A0 stays. A text of nothing but
  // blanks becomes null, not an empty string.
  for (const auto& c : std::vector<TrimCase>{{" a b ", "a b"},
                                             {"   ", std::nullopt},
                                             {"\t\r\nx\v\f", "x"},
                                             {"ab  ", "ab"},
                                             {"  ab", "ab"},
                                             {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}}) {
    SCOPED_TRACE(c.in);
    ustr s = ustr_from_strn(c.in, USTR_ZTERM);
    EXPECT_EQ(take(ustr_trim(s)), c.out);
    EXPECT_EQ(std::string(s), c.in);  // the argument is left as it was
    svec_free(&s);
  }
  ustr plain = ustr_from_strn("ab", USTR_ZTERM);
  ustr t = ustr_trim(plain);
  // With nothing to trim the same block comes back with one more reference, so both holders must
  // release it.
  EXPECT_EQ(t, plain);
  EXPECT_EQ(svec_header(plain)->refcount, 2u);
  svec_free(&t);
  svec_free(&plain);
  EXPECT_EQ(ustr_trim(nullptr), nullptr);

  ustr six = ustr_from_strn("abcdef", USTR_ZTERM);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // The room includes the terminator, so 4 takes three characters. Room 0 writes nothing and
  // answers the full length, 6.
  EXPECT_EQ(ustr_dump(six, buf, 4), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ustr_dump(six, buf, 0), 6u);
  EXPECT_EQ(ustr_dump(six, buf, 8), 6u);
  EXPECT_STREQ(buf, "abcdef");
  EXPECT_EQ(ustr_dump(nullptr, buf, 4), 0u);
  EXPECT_EQ(buf[0], 0);

  EXPECT_EQ(ustr_pos("hello world", "o w"), 4);
  EXPECT_EQ(ustr_pos("hello", "z"), -1);
  EXPECT_EQ(ustr_pos(nullptr, "z"), -1);

  // Null equals only null here, not an empty text of length 0.
  EXPECT_FALSE(ustr_equals_strn(nullptr, "", 0));
  EXPECT_TRUE(ustr_equals_strn(nullptr, nullptr, 0));
  EXPECT_TRUE(ustr_equals_strn(six, "abcdef", 0));
  EXPECT_TRUE(ustr_equals_strn(six, "abcdefgh", 6));
  EXPECT_FALSE(ustr_equals_strn(six, "abcde", 0));
  // A string compared with its own pointer counts as equal even though the length given is 2 and
  // it holds 6 bytes.
  EXPECT_TRUE(ustr_equals_strn(six, six, 2));
  ustr e = ustr_from_strn("caf\xC3\xA9", USTR_ZTERM);
  EXPECT_TRUE(ustr_equals_strn(e, "caf\xE9", 0));  // compared after conversion
  svec_free(&e);
  svec_free(&six);

  struct NlCase {
    const char* text;
    uint64_t n;
  };
  // CR LF and LF CR each count as one break of two bytes, but a repeated CR is two breaks, so only
  // the first is measured. Text that does not start with a break gives 0.
  for (const auto& c :
       std::vector<NlCase>{{"\r\n", 2}, {"\n\r", 2}, {"\r", 1}, {"\nx", 1}, {"\r\r", 1}, {"x\n", 0}, {"", 0}})
    EXPECT_EQ(check_newline(c.text), c.n) << hex(c.text);
}

int g_released;
std::vector<intptr_t> g_release_order;
void note_release(void* object, int flag) {
  EXPECT_EQ(flag, 1);
  ++g_released;
  g_release_order.push_back(reinterpret_cast<intptr_t>(object));
}

// Copies the keys so that they can be compared after the list changes; a null key shows as
// nullopt, apart from an empty one.
std::vector<Bytes> keys(ustrs l) {
  std::vector<Bytes> k;
  for (uint64_t i = 0; i < svec_length(l); ++i)
    k.push_back(l[i].key ? Bytes(std::string(l[i].key)) : std::nullopt);
  return k;
}

TEST(Ustrs, AddLookupDeleteClear) {
  ustrs l = nullptr;
  EXPECT_EQ(ustrs_add(&l, ustr_from_strn("a", USTR_ZTERM), reinterpret_cast<void*>(1)), 0);
  EXPECT_EQ(ustrs_add(&l, ustr_from_strn("b", USTR_ZTERM), reinterpret_cast<void*>(2)), 1);
  EXPECT_EQ(ustrs_add(&l, ustr_from_strn("a", USTR_ZTERM), reinterpret_cast<void*>(3)), 2);
  EXPECT_EQ(ustrs_add(&l, nullptr, reinterpret_cast<void*>(4)), 3);

  // The key built for a lookup is handed to the call, which is why none is released here. A null
  // key is a key like the others and finds the entry at 3.
  EXPECT_EQ(ustrs_index_of_key(l, ustr_from_strn("a", USTR_ZTERM)), 0);  // first match
  EXPECT_EQ(ustrs_index_of_key(l, ustr_from_strn("b", USTR_ZTERM)), 1);
  EXPECT_EQ(ustrs_index_of_key(l, ustr_from_strn("c", USTR_ZTERM)), -1);
  EXPECT_EQ(ustrs_index_of_key(l, nullptr), 3);
  EXPECT_EQ(ustrs_item_of_key(l, ustr_from_strn("b", USTR_ZTERM)), l + 1);
  EXPECT_EQ(ustrs_item_of_key(l, ustr_from_strn("zz", USTR_ZTERM)), nullptr);
  EXPECT_EQ(ustrs_index_of_obj(l, reinterpret_cast<void*>(3)), 2);
  EXPECT_EQ(ustrs_index_of_obj(l, reinterpret_cast<void*>(9)), -1);
  EXPECT_EQ(ustrs_item_of_obj(l, reinterpret_cast<void*>(2)), l + 1);

  g_released = 0;
  g_release_order.clear();
  // Success answers the list's address as a number and a bad index answers its length, so 4 here
  // means that nothing was removed.
  EXPECT_EQ(ustrs_delete(&l, 7, note_release), 4u);  // out of range: the length
  EXPECT_EQ(g_released, 0);
  // -3 counts from the end of four entries and picks index 1, the "b" with object 2. The answer is
  // compared with l read after the call, since the call may change it.
  uint64_t h = ustrs_delete(&l, -3, note_release);
  EXPECT_EQ(h, uint64_t(reinterpret_cast<uintptr_t>(l)));
  EXPECT_EQ(keys(l), (std::vector<Bytes>{"a", "a", std::nullopt}));
  EXPECT_EQ(g_release_order, (std::vector<intptr_t>{2}));

  ustrs_clear(&l, note_release);
  EXPECT_EQ(l, nullptr);
  // The 2 comes from the earlier delete; the clear then adds 4, 3, 1.
  EXPECT_EQ(g_release_order, (std::vector<intptr_t>{2, 4, 3, 1}));  // last to first
}

TEST(Ustrs, SplitsDelimitedAndLines) {
  struct Case {
    const char* name;
    std::string text;
    bool lines;
    uint64_t added;
    std::vector<Bytes> expect;
  };
  // Empty pieces at the start or in the middle become null keys, but a separator at the very end
  // adds no piece: "a,,b," gives 3, not 4. In line mode "\n\r" is one break and "\n\n" is two, so
  // only the latter leaves an empty line between x and y.
  const std::vector<Case> cases = {
      {"delimited", "a,,b,", false, 3, {"a", std::nullopt, "b"}},
      {"delimited no trailing", "x,y", false, 2, {"x", "y"}},
      {"delimited leading", ",x", false, 2, {std::nullopt, "x"}},
      {"delimited ANSI piece", "\xE9,z", false, 2, {"\xC3\xA9", "z"}},
      {"lines CRLF and LF", "x\r\ny\n", true, 2, {"x", "y"}},
      {"lines LFCR", "x\n\ry", true, 2, {"x", "y"}},
      {"empty line", "x\n\ny", true, 3, {"x", std::nullopt, "y"}},
      {"CR CR", "a\r\rb", true, 3, {"a", std::nullopt, "b"}},
      {"last line unbroken", "p\nq", true, 2, {"p", "q"}},
      {"zero ends the text", std::string("a\nb\0c\n", 6), true, 2, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ustrs l = nullptr;
    uint64_t n = c.lines ? ustrs_add_rawtext(&l, c.text.data(), c.text.size())
                         : ustrs_add_delimited(&l, c.text.data(), c.text.size(), ',');
    EXPECT_EQ(n, c.added);
    EXPECT_EQ(keys(l), c.expect);
    for (uint64_t i = 0; i < svec_length(l); ++i) EXPECT_EQ(l[i].object, nullptr);
    ustrs_clear(&l, nullptr);
  }
  ustrs l = nullptr;
  // The text is handed over to the call, and its final line break starts no third line.
  EXPECT_EQ(ustrs_add_text(&l, ustr_from_strn("one\r\ntwo\r\n", USTR_ZTERM)), 2u);
  EXPECT_EQ(keys(l), (std::vector<Bytes>{"one", "two"}));
  EXPECT_EQ(ustrs_add_text(&l, nullptr), 0u);
  ustrs_clear(&l, nullptr);
}

}  // namespace
