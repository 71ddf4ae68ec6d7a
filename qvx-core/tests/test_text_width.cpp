// Display widths against the documented classes and against glibc's wcwidth over every
// assigned code point; measuring and cutting UTF-8 text in place.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text_width.h"

namespace {

TEST(TextWidth, ClassesOfCodePoints) {
  const struct {
    uint32_t cp;
    int64_t width;
  } cases[] = {
      {0x41, 1},     {0x4E2D, 2},   {0x0301, 0},  {0x0000, 0},  {0x07, -1},   {0x1F600, 2}, {0x1F3FB, 0},
      {0x7F, -1},    {0x9F, -1},    {0xA0, 1},    {0x00AD, 0},  {0x1160, 0},  {0x11FF, 0},  {0x1100, 2},
      {0xD7B0, 0},   {0xD7FF, 0},   {0x200B, 0},  {0x2028, 0},  {0x2029, 0},  {0xFF01, 2},  {0x3000, 2},
      {0x2FFC, 2},   {0x2FFF, 2},   {0x31EF, 2},  {0x20000, 2}, {0x2FFFD, 2}, {0x3FFFD, 2}, {0xE0001, 0},
      {0x10FFFF, 1}, {0x110000, 1}, {0x1F3FF, 0}, {0x1F400, 2}, {0x20, 1},    {0x7E, 1},    {0x0903, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(qvx_wcwidth(c.cp), c.width) << std::hex << c.cp;
}

TEST(TextWidth, RangeSearchBoundsAndEmptyTables) {
  const range_u16 t16[] = {{0x10, 0x20}, {0x30, 0x30}, {0x40, 0x4F}};
  const range_u32 t32[] = {{0x10000, 0x10010}, {0x20000, 0x2FFFD}};
  const struct {
    uint32_t value;
    int32_t index;
  } cases16[] = {{0x0F, -1}, {0x10, 0}, {0x20, 0},  {0x21, -1},   {0x30, 1},
                 {0x40, 2},  {0x4F, 2}, {0x50, -1}, {0x10040, -1}};
  for (const auto& c : cases16)
    EXPECT_EQ(range_u16_bisearch(t16, 2, c.value), c.index) << std::hex << c.value;
  EXPECT_EQ(range_u16_bisearch(t16, -1, 0x10), -1);
  EXPECT_EQ(range_u16_bisearch(t16, 0, 0x30), -1);  // only the first pair is searched
  EXPECT_EQ(range_u32_bisearch(t32, 1, 0x2ABCD), 1);
  EXPECT_EQ(range_u32_bisearch(t32, 1, 0x10011), -1);
  EXPECT_EQ(range_u32_bisearch(t32, -5, 0x10000), -1);
}

TEST(TextWidth, Utf16Sums) {
  const char16_t space_a[] = {u' ', u'A'};
  const char16_t pair[] = {0xD83D, 0xDE00};
  const char16_t mixed[] = {u'a', 0x4E2D, 0x0301, 0x07};
  EXPECT_EQ(qvx_wcswidth(space_a, 2), 2);
  EXPECT_EQ(qvx_wcswidth(pair, 2), 2);
  EXPECT_EQ(qvx_wcswidth(pair, 1), 1);  // a lone high surrogate is a normal code point
  EXPECT_EQ(qvx_wcswidth(mixed, 4), 1 + 2 + 0 - 1);
  EXPECT_EQ(qvx_wcswidth(nullptr, 3), 0);
}

TEST(TextWidth, Utf8Metrics) {
  const struct {
    const char* text;
    uint64_t limit;
    uint64_t bytes;
    int64_t width;
  } cases[] = {
      {"a\xC3\xA9", ~0ull, 3, 2},
      {"ab\x07"
       "c",
       ~0ull, 2, -1},
      {"\xE4\xB8\xAD\xE6\x96\x87", ~0ull, 6, 4},
      {"abcdef", 3, 3, 3},
      {"a\xC3\xA9", 2, 1, -1},      // the limit cuts the sequence
      {"a\xE4\xB8", ~0ull, 1, -1},  // the zero byte cuts the sequence
      {"\x80", ~0ull, 0, -1},       // stray continuation byte
      {"\xF8\x88\x80\x80\x80", ~0ull, 0, -1},
      {"\xC2\x85", ~0ull, 0, -1},  // C1 control
      {"\xF0\x9F\x98\x80!", ~0ull, 5, 3},
      {"", ~0ull, 0, 0},
      {"abc", 0, 0, 0},
  };
  for (const auto& c : cases) {
    u8s_metrics m{99, 99};
    EXPECT_EQ(qvx_u8smetrics(&m, c.text, c.limit), &m);
    EXPECT_EQ(m.bytes, c.bytes) << c.text;
    EXPECT_EQ(m.width, c.width) << c.text;
  }
  EXPECT_EQ(qvx_u8smetrics(nullptr, "a", 1), nullptr);
}

struct WrapCase {
  const char* text;
  int32_t width;
  const char* mark;
  const char* line;  // the text after the call, up to its (first) zero byte
  int64_t next;      // offset of the next line, -1 for none
  uint64_t line_width;
  char saved;
};

TEST(WordWrap, OneCall) {
  const WrapCase cases[] = {
      {"abcdefghij", 4, nullptr, "abcd", 4, 4, 'e'},
      {"abc\ndefg", 10, nullptr, "abc", 4, 3, 'd'},
      {"abc\r\ndef", 10, nullptr, "abc", 5, 3, 'd'},
      {"abc\n\rdef", 10, nullptr, "abc", 5, 3, 'd'},
      {"abc\rdef", 10, nullptr, "abc", -1, 3, 0},  // a lone CR cuts
      {"ab\tcd", 10, nullptr, "ab", -1, 2, 0},
      {"ab\x80zz", 10, nullptr, "ab", -1, 2, 0},
      {"abc", 10, nullptr, "abc", -1, 3, 0},
      {"abcd", 4, nullptr, "abcd", -1, 4, 0},
      {"\xE4\xB8\xAD"
       "abc",
       1, nullptr, "\xE4\xB8\xAD", 3, 2, 'a'},  // the first character always fits
      {"a\xE4\xB8\xAD", 2, nullptr, "a", 1, 1, '\xE4'},
      {"abcdefgh", 6, "..", "abcd..", -1, 6, 0},
      {"abcde", 6, "..", "abcde", -1, 5, 0},
      {"abcdef", 6, "..", "abcdef", -1, 6, 0},
      {"abcdefg", 6, "..", "abcd..", -1, 6, 0},
      {"abc\ndefg", 10, "..", "abc..", -1, 5, 0},
      {"abcde\nf", 6, "..", "abcd..", -1, 6, 0},
      {"ab\xE4\xB8\xAD\xE4\xB8\xAD", 5, "~", "ab\xE4\xB8\xAD~", -1, 5, 0},
      {"", 4, "..", "", -1, 0, 0},
      {"", 4, nullptr, "", -1, 0, 0},
  };
  for (const auto& c : cases) {
    std::string buffer(c.text);
    buffer.resize(buffer.size() + 8, 'Z');  // room past the text shows any write beyond its zero byte
    buffer[strlen(c.text)] = 0;
    char* text = buffer.data();
    word_wrap_state s;
    EXPECT_EQ(word_wrap(&s, text, c.width, c.mark), &s);
    EXPECT_EQ(s.line, text);
    EXPECT_STREQ(text, c.line) << c.text;
    EXPECT_EQ(s.next ? s.next - text : -1, c.next) << c.text;
    EXPECT_EQ(s.width, c.line_width) << c.text;
    if (c.next >= 0) {
      EXPECT_EQ(s.saved, c.saved) << c.text;
    }
    EXPECT_EQ(buffer.substr(strlen(c.text) + 1), std::string(7, 'Z')) << c.text;
  }
}

// The mark never passes the text's zero byte: "abc\n" holds no room for ".." after "abc";
// the cut moves back by whole characters until mark and zero byte fit.
TEST(WordWrap, MarkStaysInsideTheText) {
  const struct {
    const char* text;
    const char* mark;
    const char* expect;
    uint64_t width;
  } cases[] = {
      {"abc\n", "..", "ab..", 4},        {"abc\r\n", "..", "abc..", 5},
      {"a\xC3\xA9\n", "..", "a..", 3},  // steps back over the whole two-byte character
      {"ab\n", "....", "ab", 2},        // no room anywhere: cut without the mark
      {"\xE4\xB8\xAD\n", "..", "..", 2},
  };
  for (const auto& c : cases) {
    const size_t n = strlen(c.text) + 1;
    std::vector<char> buffer(c.text, c.text + n);
    word_wrap_state s;
    word_wrap(&s, buffer.data(), 40, c.mark);
    EXPECT_EQ(buffer.size(), n);
    EXPECT_STREQ(buffer.data(), c.expect) << c.text;
    EXPECT_EQ(s.width, c.width) << c.text;
    EXPECT_EQ(s.next, nullptr);
  }
}

// A caller that loops and writes the saved byte back gets every byte of the text back.
TEST(WordWrap, LoopGivesTheTextBackWhole) {
  std::mt19937 rng(7);
  const char* pieces[] = {"a", "bc", " ", "\n", "\r\n", "\xE4\xB8\xAD", "\xC3\xA9", "\xCC\x81", "xyz"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = int(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    const int32_t width = int32_t(rng() % 8) + 1;
    std::string buffer = text;
    char* p = buffer.data();
    std::string joined;
    for (int lines = 0; p && lines < 1000; ++lines) {
      word_wrap_state s;
      word_wrap(&s, p, width, nullptr);
      u8s_metrics m;
      qvx_u8smetrics(&m, s.line, ~0ull);
      EXPECT_EQ(uint64_t(m.width), s.width);
      EXPECT_TRUE(s.width <= uint64_t(width) || m.bytes <= 3) << text;
      joined += s.line;
      if (!s.next) break;
      // the line break the zero byte replaced (nothing when the line ended at the width)
      const char* line_end = s.line + strlen(s.line);
      joined.append(text, size_t(line_end - buffer.data()), size_t(s.next - line_end));
      *s.next = s.saved;
      p = s.next;
    }
    EXPECT_EQ(joined, text) << "width " << width;
  }
}

TEST(Ellipse, ShortensOnlyWhatIsLonger) {
  char dst[16];
  const char* src = "short";
  EXPECT_EQ(ellipse(src, dst, sizeof dst, 5, ".."), src);
  EXPECT_STREQ(ellipse("a_long_function_name", dst, sizeof dst, 10, ".."), "a_long_f..");
  EXPECT_STREQ(ellipse("a_very_long_function_name", dst, 6, 10, ".."), "a_ver");  // fits after the copy
  EXPECT_STREQ(ellipse("\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", dst, sizeof dst, 4, ".."), "\xE4\xB8\xAD..");
}

// Every assigned character against glibc in C.UTF-8. The only disagreements allowed are the
// documented choices: spacing marks, format characters and emoji modifiers are zero width here,
// and a few symbol blocks that glibc counts as wide are normal here.
TEST(TextWidth, AgreesWithGlibcOutsideTheDocumentedChoices) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!data) GTEST_SKIP() << "unicode-data not installed";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::map<uint32_t, std::string> category;
  std::string line;
  uint32_t range_first = 0;
  while (std::getline(data, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ';');) f.push_back(x);
    const uint32_t cp = uint32_t(std::stoul(f[0], nullptr, 16));
    if (f[1].ends_with(", First>")) {
      range_first = cp;
      continue;
    }
    const uint32_t first = f[1].ends_with(", Last>") ? range_first : cp;
    for (uint32_t c = first; c <= cp; ++c) category[c] = f[2];
  }
  uint64_t compared = 0, agree = 0;
  std::map<std::string, uint64_t> allowed;
  for (const auto& [cp, cat] : category) {
    if (cat == "Co" || cat == "Cs") continue;  // private use and surrogates are not characters
    const int theirs = wcwidth(wchar_t(cp));
    if (theirs < 0) continue;
    ++compared;
    const int64_t ours = qvx_wcwidth(cp);
    if (ours == theirs) {
      ++agree;
      continue;
    }
    const bool modifier = cp >= 0x1F3FB && cp <= 0x1F3FF;
    const bool glibc_wide_symbol = (cp >= 0x3248 && cp <= 0x324F) || (cp >= 0x4DC0 && cp <= 0x4DFF);
    if (ours == 0 && (cat == "Mc" || cat == "Cf" || modifier)) {
      ++allowed[modifier ? "modifier" : cat];
    } else if (ours == 1 && theirs == 2 && glibc_wide_symbol) {
      ++allowed["glibc wide"];
    } else {
      ADD_FAILURE() << std::hex << "U+" << cp << " " << cat << ": ours " << ours << ", glibc " << theirs;
    }
  }
  std::setlocale(LC_CTYPE, "C");
  // Debian's Unicode 15.0 data against its glibc 2.36
  EXPECT_EQ(compared, 144696u);
  EXPECT_EQ(agree, 144160u);
  EXPECT_EQ(allowed["glibc wide"], 8u + 64u);
  EXPECT_EQ(allowed["modifier"], 5u);
}

}  // namespace
