/*
 * Exercises the helpers for four-character codes, digit and hexadecimal text, half floats, ASCII
 * case and text shortening. Most tests run a table of inputs and expected answers through one
 * loop, so a new case is usually one more row. Where a function moves a caller's pointer or fills
 * a buffer, the tests also check how far it went, often against a marker byte set beforehand. The
 * half-float tests widen step by step: chosen values, then all 65536 halves, then random floats
 * compared with their neighbours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "chars.h"

namespace {

// Takes the characters in memory order, so on a little-endian machine the first one lands in the
// low byte. The text must have four readable bytes.
uint32_t bytes4(const char* s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return v;
}

// Bits are compared where == is too weak: -0.0f equals 0.0f as a float, but not as 0x80000000
// against 0.
uint32_t fbits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Builds floats that have no handy literal, such as a NaN with a chosen payload or the smallest
// subnormal.
float bitsf(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

}  // namespace

TEST(FourCC, PacksFirstCharacterLowBlankPadded) {
  struct Case {
    const char* text;
    uint64_t length;
    const char* bytes;
  } cases[] = {
      {"ab", 2, "ab  "},   {"", 0, "    "},    {"RGBA", 4, "RGBA"},     {"RGBA5", 10, "RGBA"},
      {"a\0b", 3, "a   "}, {"xyz", 1, "x   "}, {"LZ4 ", ~0ull, "LZ4 "}, {"Y", ~0ull, "Y   "},
  };
  // The length is only an upper limit: "a\0b" with 3 stops at the zero and gives "a" plus three
  // blanks, and "RGBA5" with 10 still takes four characters. A length of ~0 leaves the end to the
  // terminator.
  for (const Case& c : cases) EXPECT_EQ(fourcc_strn_(c.text, c.length), bytes4(c.bytes)) << c.text;
  EXPECT_EQ(fourcc_strn_("", 0), 0x20202020u);
  // Written as a number so the byte order is pinned without relying on bytes4.
  EXPECT_EQ(fourcc_strn_("LZ4 ", 4), 0x20345A4Cu);
  EXPECT_EQ(fourcc_strn_(nullptr, 4), 0x20202020u);
}

TEST(FourCC, TextConverterBothDirections) {
  uint32_t code = bytes4("BGRA");
  char buf[8];

  std::memset(buf, 'x', sizeof buf);
  // The answer counts the four characters without the terminator.
  EXPECT_EQ(fourcc_strconv(0, &code, buf, 5), 4);
  EXPECT_EQ(std::string(buf), "BGRA");  // terminated because the buffer holds more than 4

  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(fourcc_strconv(1, &code, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 5), "BGRAx");  // exactly 4: no terminator

  std::memset(buf, 'x', sizeof buf);
  // The answer stays 4 although nothing fits, so a caller must compare it with the buffer size to
  // notice.
  EXPECT_EQ(fourcc_strconv(0, &code, buf, 3), 4);
  EXPECT_EQ(buf[0], 'x');  // too small: nothing written

  // Reading, as the reflection reader calls it (direction 0x80000000).
  const int32_t kRead = int32_t(0x80000000u);
  char rgba[] = "RGBA";
  EXPECT_EQ(fourcc_strconv(kRead, &code, rgba, 4), 4);
  EXPECT_EQ(code, bytes4("RGBA"));
  EXPECT_EQ(fourcc_strconv(kRead, &code, rgba, 2), 2);
  // The value is replaced whole: the two missing characters become blanks, and nothing of the
  // earlier "RGBA" stays.
  EXPECT_EQ(code, bytes4("RG  "));
  char yuv[] = "YUV420";
  // The answer is the number of characters consumed, so the last two of the six are left over.
  EXPECT_EQ(fourcc_strconv(-1, &code, yuv, 6), 4);
  EXPECT_EQ(code, bytes4("YUV4"));
  char empty[] = "";
  // An answer of 0 still stores a value here, four blanks, whereas with a null value below it
  // means nothing was done.
  EXPECT_EQ(fourcc_strconv(-1, &code, empty, 0), 0);
  EXPECT_EQ(code, 0x20202020u);

  EXPECT_EQ(fourcc_strconv(0, nullptr, buf, 8), 0);
  EXPECT_EQ(fourcc_strconv(-1, nullptr, rgba, 4), 0);
}

TEST(Digits, ValuesAndBases) {
  struct Case {
    char c;
    uint32_t base;
    uint8_t value;
  } cases[] = {
      {'7', 10, 7},    {'9', 10, 9},   {'a', 16, 10},   {'F', 16, 15},    {'g', 16, 0xFF},
      {'z', 36, 35},   {'Z', 36, 35},  {':', 36, 0xFF}, {'/', 36, 0xFF},  {'@', 36, 0xFF},
      {'1', 2, 1},     {'2', 2, 0xFF}, {'8', 8, 0xFF},  {'\0', 36, 0xFF}, {char(0xC3), 36, 0xFF},
      {' ', 36, 0xFF}, {'0', 1, 0},
  };
  // 0xFF marks a character that is no digit of the base. ':', '/' and '@' sit right beside the
  // digit and letter ranges and catch a range check that is off by one.
  for (const Case& c : cases) EXPECT_EQ(digit_to_dec(c.c, c.base), c.value) << int(c.c) << " base " << c.base;
}

TEST(Digits, DetectBase) {
  struct Case {
    const char* text;
    uint64_t base;
    int advance;
  } cases[] = {
      {"0x1F", 16, 2}, {"0X1F", 16, 2}, {"0b101", 2, 2}, {"0B1", 2, 2},  {"0o17", 8, 2},
      {"0O7", 8, 2},   {"42", 10, 0},   {"0", 10, 0},    {"", 10, 0},    {"08", 10, 0},
      {"07", 1, 1},    {"00", 1, 1},    {"-5", 10, 0},   {"0.5", 10, 0},
  };
  // "07" and "00" answer base 1 and step over just the first zero, while "08", "0.5" and a lone
  // "0" stay decimal with the pointer unmoved. A prefix such as "0x" is skipped whole, by 2.
  for (const Case& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(detect_base(&p), c.base) << c.text;
    EXPECT_EQ(p - c.text, c.advance) << c.text;
  }
}

TEST(Digits, LengthAndDecodingWithSeparators) {
  EXPECT_EQ(digits_len(10, "123abc", 6), 3u);
  EXPECT_EQ(digits_len(16, "123abcg", 7), 6u);
  EXPECT_EQ(digits_len(16, "123abc", 2), 2u);
  // With an unlimited length the terminator has to end the scan.
  EXPECT_EQ(digits_len(10, "", ~0ull), 0u);

  struct Case {
    const char* text;
    uint32_t base;
    uint64_t maximum;
    char sep;
    std::vector<uint8_t> digits;
    int stop;
  } cases[] = {
      {"1_000", 10, 16, '_', {1, 0, 0, 0}, 5}, {"ff_zz", 16, 16, '_', {15, 15}, 3},
      {"1'2'3", 10, 16, '\'', {1, 2, 3}, 5},   {"12345", 10, 3, '_', {1, 2, 3}, 3},
      {"z9", 36, 16, 0, {35, 9}, 2},           {"x1", 10, 16, '_', {}, 0},
  };
  // Separators are skipped and not counted: "1_000" gives four digits but moves the pointer by 5.
  // In "ff_zz" the separator is consumed even though no digit follows, so the stop is 3. The
  // maximum limits digits, hence "12345" stops after 3.
  for (const Case& c : cases) {
    const char* p = c.text;
    uint8_t out[16] = {};
    uint64_t n = decode_digit_chars(&p, c.base, out, c.maximum, c.sep);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.digits) << c.text;
    EXPECT_EQ(p - c.text, c.stop) << c.text;
  }
}

TEST(Hex, LittleEndianReadAndWrite) {
  struct Case {
    const char* text;
    uint64_t length;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0102", 4, {0x02, 0x01}},
      {"abc", 3, {0xBC, 0x0A}},
      {"1", 1, {0x01}},
      {"12zz", 4, {0x12}},
      {"0102", 2, {0x01}},
      {"DEADbeef", ~0ull, {0xEF, 0xBE, 0xAD, 0xDE}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    // The marker must differ from the byte a row could wrongly spill, so that out[c.bytes.size()]
    // shows any write past the number.
    std::memset(out, 0xEE, sizeof out);
    // Digits pair up from the end of the text: "abc" gives BC, then 0A from the single digit left
    // over. The answer counts digits, not bytes.
    uint64_t digits = hex_to_le(out, c.text, c.length);
    EXPECT_EQ(digits, std::min<uint64_t>(std::strspn(c.text, "0123456789abcdefABCDEF"), c.length));
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << c.text;
    EXPECT_EQ(out[c.bytes.size()], 0xEE) << "wrote past the number: " << c.text;
    uint8_t again[8];
    // Only the bytes that the number fills are compared, since the rest of this buffer is never
    // set.
    EXPECT_EQ(hex_read(again, c.text, c.length), digits);
    EXPECT_EQ(std::memcmp(again, out, c.bytes.size()), 0);
  }

  const uint8_t src[] = {0x02, 0x01, 0xAB, 0x00};
  // The zeroed ninth byte ends the text for the comparison below, whatever hex_write does after
  // its eight characters.
  char text[9] = {};
  EXPECT_EQ(hex_write(text, src, 4), 8u);
  EXPECT_STREQ(text, "0201AB00");
  // Writing is in byte order, reading treats the text as one big-endian number.
  uint8_t back[4];
  EXPECT_EQ(hex_to_le(back, text, 8), 8u);
  EXPECT_EQ(back[0], 0x00);
  EXPECT_EQ(back[3], 0x02);
}

TEST(HalfFloat, KnownConversions) {
  struct Case {
    float f;
    uint16_t h;
  } to_half[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {1.99999f, 0x4000},  // rounds up into the next exponent
      {65504.0f, 0x7BFF},  // largest half
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},  // rounds into infinity
      {1e10f, 0x7C00},
      {-1e10f, 0xFC00},
      {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
      {-std::ldexp(1.0f, -24), 0x8001},
      {std::ldexp(1.0f, -25), 0x0001},  // halfway: away from zero
      {std::ldexp(1.0f, -26), 0x0000},
      {-std::ldexp(1.0f, -26), 0x8000},    // signed zero
      {std::ldexp(1.0f, -14), 0x0400},     // smallest normal
      {std::ldexp(1023.0f, -24), 0x03FF},  // largest subnormal
      {std::ldexp(1023.5f, -24), 0x0400},  // subnormal rounding carries into normal
      {std::ldexp(1.0f, -15), 0x0200},
      {0.1f, 0x2E66},
      {1.0f + std::ldexp(1.0f, -11), 0x3C01},  // halfway: away from zero
      {-(1.0f + std::ldexp(1.0f, -11)), 0xBC01},
      {1e-30f, 0x0000},
      {bitsf(0x00000001u), 0x0000},  // float subnormal
      {INFINITY, 0x7C00},
      {-INFINITY, 0xFC00},
  };
  // Halves just below infinity are 32 apart, so 65520 lies midway between 65504 and 65536 and goes
  // up to infinity, while 65519 still rounds down.
  for (const Case& c : to_half) EXPECT_EQ(f32_to_f16(c.f), c.h) << c.f;

  struct Back {
    uint16_t h;
    float f;
  } to_float[] = {
      {0x0001, std::ldexp(1.0f, -24)},
      {0x0200, std::ldexp(1.0f, -15)},
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x7BFF, 65504.0f},
      {0x7C00, INFINITY},
      {0xFC00, -INFINITY},
      {0x03FF, std::ldexp(1023.0f, -24)},
  };
  for (const Back& b : to_float) EXPECT_EQ(f16_to_f32(b.h), b.f) << std::hex << b.h;
  // A float comparison would accept +0 here, so the sign is checked in the bits.
  EXPECT_EQ(fbits(f16_to_f32(0x8000)), 0x80000000u);
  EXPECT_TRUE(std::isnan(f16_to_f32(0x7E00)));
  EXPECT_TRUE(std::isnan(f16_to_f32(0x7C01)));  // signalling payloads stay NaN
  uint16_t qnan = f32_to_f16(NAN);
  // The mask takes the exponent and the top mantissa bit, leaving the sign and the rest of the
  // payload open.
  EXPECT_EQ(qnan & 0x7E00, 0x7E00);
  EXPECT_EQ(f32_to_f16(bitsf(0xFFC00001u)) & 0xFE00, 0xFE00);  // sign kept on NaN
}

TEST(HalfFloat, ExhaustiveRoundTripAndExactValues) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    float f = f16_to_f32(uint16_t(h));
    // A half has 1 sign bit, 5 exponent bits and 10 mantissa bits. For 0x3C00, e is 15 and m is 0,
    // which gives 1024 * 2^-10 = 1 below.
    uint32_t e = (h >> 10) & 31, m = h & 0x3FF;
    if (e == 31) {
      if (m == 0) {
        ASSERT_TRUE(std::isinf(f)) << h;
        ASSERT_EQ(f32_to_f16(f), h);
      } else {
        ASSERT_TRUE(std::isnan(f)) << h;
        ASSERT_EQ(f32_to_f16(f) & 0xFC00, h & 0xFC00);
        // The payload may change on the way, but a mantissa of 0 would turn the NaN into an
        // infinity.
        ASSERT_NE(f32_to_f16(f) & 0x3FF, 0u) << h;
      }
      continue;
    }
    // Independent value: m * 2^-24 for subnormals, (1024 + m) * 2^(e - 25) otherwise.
    double expect = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(1024 + m), int(e) - 25);
    if (h & 0x8000) expect = -expect;
    ASSERT_EQ(double(f), expect) << h;
    // The comparison above treats both zeros as equal, so 0x8000 needs this separate sign check.
    ASSERT_EQ(std::signbit(f), bool(h & 0x8000)) << h;
    ASSERT_EQ(f32_to_f16(f), h) << h;
  }
}

TEST(HalfFloat, RoundsToNearestTiesAwayFromZero) {
  // Every finite float in half range must land on the nearest half; of two equally near
  // ones, on the one of larger magnitude.
  std::mt19937 rng(7);
  // Drawing bit patterns instead of values spreads the samples over all exponents, so tiny floats
  // and subnormal halves come up too.
  std::uniform_int_distribution<uint32_t> bits;
  int checked = 0;
  while (checked < 200000) {
    float f = bitsf(bits(rng));
    if (!std::isfinite(f) || std::fabs(f) > 65504.0f) continue;
    ++checked;
    uint16_t h = f32_to_f16(f);
    double got = f16_to_f32(h);
    double err = std::fabs(got - double(f));
    for (int d : {-1, 1}) {
      uint32_t mag = (h & 0x7FFFu);
      if ((d < 0 && mag == 0) || (d > 0 && mag >= 0x7BFF)) continue;
      // Adjacent bit patterns of one sign are adjacent halves, also across an exponent change, so
      // mag - 1 and mag + 1 are the only rivals. Zero has no smaller one, and above 0x7BFF comes
      // infinity.
      uint16_t n = uint16_t((h & 0x8000) | (mag + d));
      double other = std::fabs(double(f16_to_f32(n)) - double(f));
      ASSERT_LE(err, other) << f;
      // On a tie the chosen half must be the larger in magnitude.
      if (err == other) {
        ASSERT_GT(std::fabs(got), std::fabs(double(f16_to_f32(n)))) << f;
      }
    }
    if (f != 0.0f && h & 0x7FFF) {
      ASSERT_EQ(std::signbit(got), std::signbit(f));
    }
  }
}

TEST(CaseConversion, AsciiOnlyInPlaceAndCopies) {
  char text[] = "AbC-z\xC3\x84";
  EXPECT_EQ(raw_lowercase(text, 7), text);
  EXPECT_STREQ(text, "abc-z\xC3\x84");
  // Only the first three characters change, so the 'z' after them stays lower case.
  EXPECT_EQ(raw_uppercase(text, 3), text);
  EXPECT_STREQ(text, "ABC-z\xC3\x84");

  char dst[8] = {};
  const char* src = "AB";
  EXPECT_EQ(raw_copy_lowercase(dst, src, 2), dst + 2);  // destination end
  EXPECT_STREQ(dst, "ab");
  const char* lower = "xy\xC3\xA4";
  EXPECT_EQ(raw_copy_uppercase(dst, lower, 4), lower + 4);  // source end
  EXPECT_EQ(std::string(dst, 4), "XY\xC3\xA4");
}

TEST(TextCut, LastDelimiterAndEllipsis) {
  EXPECT_EQ(find_last_delimiter("a/b/c", ~0ull, '/'), 3);
  // The length limits the search: within "a/" the last delimiter is at 1, although the full text
  // has one at 3.
  EXPECT_EQ(find_last_delimiter("a/b/c", 2, '/'), 1);
  EXPECT_EQ(find_last_delimiter("abc", ~0ull, '/'), -1);
  EXPECT_EQ(find_last_delimiter("/abc", 0, '/'), -1);
  EXPECT_EQ(find_last_delimiter("/", ~0ull, '/'), 0);

  struct Case {
    const char* text;
    int32_t maximum, room;
    const char* expect;
  } cases[] = {
      {"abcdefgh", 6, 2, "abcd.."},
      {"abcdefgh", 8, 2, "abcdefgh"},  // fits: unchanged
      {"ab\xC3\xA4"
       "defg",
       5, 2, "ab.."},  // cut moves back off the continuation byte
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, 1, "\xE2\x82\xAC.."},
      {"abcdefgh", 4, 4, ".."},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.text);
    int32_t len = int32_t(std::strlen(c.text));
    // The text is cut at maximum - room and ".." follows: 6 and 2 keep four characters. With 5 and
    // 1 the cut at 4 falls inside the second three-byte character and moves back to 3.
    EXPECT_STREQ(ellipse_strn(buf, len, c.maximum, c.room), c.expect) << c.text;

    char dst[32];
    std::memset(dst, 'q', sizeof dst);
    const char* r = ellipse_cstrn(c.text, len, dst, c.maximum, c.room);
    EXPECT_STREQ(r, c.expect) << c.text;
    // Text that fits comes back as the source pointer itself, so a caller must use the answer and
    // not dst.
    EXPECT_EQ(r == c.text, len <= c.maximum);
    if (r == dst) {
      EXPECT_EQ(dst[c.maximum + 1], 'q') << "wrote past maximum + 1";
    }
  }
  // A room below 2 never writes beyond the text's terminator.
  char small[] = "abcdefg";
  // A cut at 6 would need 9 bytes with the dots and terminator, but the array has 8, so the cut
  // moves to 5.
  EXPECT_STREQ(ellipse_strn(small, 7, 6, 0), "abcde..");
}
