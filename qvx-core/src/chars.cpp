/*
 * Turns characters into numbers and back: four-character codes, digits, hexadecimal text, half
 * floats, case and shortened text. The digit and hexadecimal readers share one table in which a
 * character that is no digit maps to 0x7F or more, so a single comparison with a base up to 36
 * both validates and ends a run. The half-float pair works on the raw bits of the float. The two
 * shortening functions choose a cut position within their own buffer and leave the UTF-8
 * adjustment and the dots to one helper.
 */
#include "chars.h"

#include <cctype>
#include <cstring>

namespace {

// Digit values: '0'-'9' 0..9, letters 10..35, other ASCII 0x7F, non-ASCII 0xFF.
struct DigitTable {
  uint8_t v[256];
  constexpr DigitTable() : v() {
    for (int c = 0; c < 256; ++c) {
      if (c >= '0' && c <= '9')
        v[c] = uint8_t(c - '0');
      else if (c >= 'A' && c <= 'Z')
        v[c] = uint8_t(c - 'A' + 10);
      else if (c >= 'a' && c <= 'z')
        v[c] = uint8_t(c - 'a' + 10);
      else if (c < 0x80)
        v[c] = 0x7F;
      else
        v[c] = 0xFF;
    }
  }
};
constexpr DigitTable kDigits;

// The cast matters where char is signed: a byte such as 0xE9 would otherwise index before the
// table.
inline uint8_t digit_value(char c) { return kDigits.v[uint8_t(c)]; }

// Copying the bytes reads the bit pattern without breaking the aliasing rules that a pointer cast
// would.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float bits_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Writes ".." and a zero byte at cut, moving cut back over UTF-8 continuation bytes.
char* mark_cut(char* text, int32_t cut) {
  // Three bytes are written from cut on, so callers must leave cut + 2 inside the buffer.
  // text[cut] is the first byte dropped; if it is a continuation byte, its character began earlier
  // and goes as a whole. With C3 A9 at 3 and 4, a cut of 4 moves to 3.
  if (cut < 0) cut = 0;
  while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
  text[cut] = '.';
  text[cut + 1] = '.';
  text[cut + 2] = 0;
  return text;
}

}  // namespace

uint32_t fourcc_strn_(const char* text, uint64_t length) {
  uint32_t code = 0x20202020u;
  if (!text) return code;
  for (uint64_t i = 0; i < length && i < 4 && text[i]; ++i) {
    // Each character replaces one blank, so the blank has to be cleared before the OR. "AB" gives
    // 0x20204241.
    code &= ~(0xFFu << (8 * i));
    code |= uint32_t(uint8_t(text[i])) << (8 * i);
  }
  return code;
}

int64_t fourcc_strconv(int32_t direction, void* fourcc, char* text, uint64_t size) {
  if (!fourcc) return 0;
  uint32_t* code = static_cast<uint32_t*>(fourcc);
  if (direction >= 0) {
    // The answer is 4 even when text is null or too small and nothing was written. The zero byte
    // is added only when there is a fifth byte for it.
    if (text && size >= 4) {
      for (int i = 0; i < 4; ++i) text[i] = char((*code >> (8 * i)) & 0xFF);
      if (size > 4) text[4] = 0;
    }
    return 4;
  }
  uint64_t n = size < 4 ? size : 4;
  uint64_t taken = 0;
  if (text)
    while (taken < n && text[taken]) ++taken;
  *code = fourcc_strn_(text, n);
  return int64_t(taken);
}

uint8_t digit_to_dec(char c, uint32_t base) {
  uint8_t v = digit_value(c);
  return v < base ? v : 0xFF;
}

uint64_t detect_base(const char** text) {
  if (!text || !*text) return 10;
  const char* p = *text;
  if (p[0] != '0') return 10;
  // Reading p[1] is within the text because p[0] is '0' and not the terminator.
  switch (p[1]) {
    case 'b':
    case 'B':
      *text = p + 2;
      return 2;
    case 'o':
    case 'O':
      *text = p + 2;
      return 8;
    case 'x':
    case 'X':
      *text = p + 2;
      return 16;
    default:
      break;
  }
  // "017" leaves the pointer at "17". A lone "0" or "09" is not moved and counts as decimal.
  if (p[1] >= '0' && p[1] <= '7') {
    *text = p + 1;
    return 1;
  }
  return 10;
}

uint64_t digits_len(uint32_t base, const char* text, uint64_t length) {
  if (!text) return 0;
  // The terminator's table value is 0x7F, so a run also ends at a zero byte before length is used
  // up.
  uint64_t n = 0;
  while (n < length && digit_value(text[n]) < base) ++n;
  return n;
}

uint64_t decode_digit_chars(const char** text, uint32_t base, uint8_t* out, uint64_t maximum,
                            char separator) {
  if (!text || !*text) return 0;
  const char* p = *text;
  uint64_t count = 0;
  while (count < maximum && *p) {
    // Separators use up no part of maximum, and the test comes before the digit lookup, so a
    // separator that is itself a digit is skipped. "1_000" with '_' in base 10 yields 1, 0, 0, 0
    // and moves five characters.
    if (*p == separator) {
      ++p;
      continue;
    }
    uint8_t v = digit_value(*p);
    if (v >= base) break;
    if (out) out[count] = v;
    ++count;
    ++p;
  }
  *text = p;
  return count;
}

uint64_t hex_to_le(uint8_t* dst, const char* hex, uint64_t length) {
  uint64_t n = digits_len(16, hex, length);
  if (!dst) return n;
  // Walk from the last digit: each pair of digits fills one byte, lowest first.
  uint64_t byte = 0;
  // An odd count leaves the top byte with one digit: "ABC" stores BC 0A. The answer is 3, the
  // digits and not the bytes, and dst needs (n + 1) / 2 bytes.
  for (uint64_t i = n; i > 0;) {
    uint8_t lo = digit_value(hex[--i]);
    uint8_t hi = i > 0 ? digit_value(hex[--i]) : 0;
    dst[byte++] = uint8_t(hi << 4 | lo);
  }
  return n;
}

uint64_t hex_read(uint8_t* dst, const char* hex, uint64_t length) { return hex_to_le(dst, hex, length); }

uint64_t hex_write(char* dst, const uint8_t* src, uint64_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  if (dst && src)
    for (uint64_t i = 0; i < count; ++i) {
      dst[2 * i] = kHex[src[i] >> 4];
      dst[2 * i + 1] = kHex[src[i] & 15];
    }
  return 2 * count;
}

uint16_t f32_to_f16(float f) {
  uint32_t u = float_bits(f);
  uint16_t sign = uint16_t((u >> 16) & 0x8000);
  uint32_t exp = (u >> 23) & 0xFF;
  uint32_t mant = u & 0x7FFFFF;
  if (exp == 255) {
    // The quiet bit in 0x7E00 keeps a NaN a NaN when its payload lies only in the 13 bits shifted
    // out; without it the result would be infinity.
    if (mant) return uint16_t(sign | 0x7E00 | (mant >> 13));
    return uint16_t(sign | 0x7C00);
  }
  int e = int(exp) - 127;
  if (e > 15) return uint16_t(sign | 0x7C00);
  if (e >= -14) {
    // A mantissa that rounds past its range carries into the exponent (and into
    // infinity above 65504).
    uint32_t h = (uint32_t(e + 15) << 10) + ((mant + 0x1000) >> 13);
    // 65520 has e = 15 and mantissa 0x7FF000; adding 0x1000 gives 0x800000, so h is 30 * 1024 +
    // 1024 = 0x7C00, infinity.
    return uint16_t(sign | h);
  }
  if (exp == 0) return sign;  // float subnormals are far below half precision
  // Subnormal half: the full mantissa in units of 2^-24.
  uint32_t full = mant | 0x800000;
  // The value is full * 2^(e - 23), which in units of 2^-24 is full * 2^(e + 1), hence a right
  // shift by -e - 1.
  int shift = -e - 1;  // 14 for e = -15
  // Beyond 24 the value is under half the smallest subnormal and rounds to zero. The test also
  // keeps the shift below 32, since e can be as low as -126.
  if (shift > 24) return sign;
  uint32_t h = (full + (1u << (shift - 1))) >> shift;
  return uint16_t(sign | h);
}

float f16_to_f32(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t exp = (h >> 10) & 0x1F;
  uint32_t mant = h & 0x3FF;
  if (exp == 31) return bits_float(sign | 0x7F800000u | (mant << 13));
  if (exp == 0) {
    if (!mant) return bits_float(sign);
    // Normalise: value = mant * 2^-24.
    int e = -14;
    // Ends because mant is not zero here. The smallest, 1, takes ten shifts and reaches e = -24.
    while (!(mant & 0x400)) {
      mant <<= 1;
      --e;
    }
    mant &= 0x3FF;
    return bits_float(sign | uint32_t(e + 127) << 23 | mant << 13);
  }
  // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which becomes
  // 127, the float 1.0.
  return bits_float(sign | (exp + 112) << 23 | mant << 13);
}

char* raw_lowercase(char* bytes, uint64_t count) {
  if (!bytes) return bytes;
  for (uint64_t i = 0; i < count; ++i)
    if (uint8_t(bytes[i]) < 0x80) bytes[i] = char(std::tolower(uint8_t(bytes[i])));
  return bytes;
}

char* raw_uppercase(char* bytes, uint64_t count) {
  if (!bytes) return bytes;
  for (uint64_t i = 0; i < count; ++i)
    if (uint8_t(bytes[i]) < 0x80) bytes[i] = char(std::toupper(uint8_t(bytes[i])));
  return bytes;
}

char* raw_copy_lowercase(char* dst, const char* src, uint64_t count) {
  if (!dst || !src) return dst;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t c = uint8_t(src[i]);
    *dst++ = c < 0x80 ? char(std::tolower(c)) : char(c);
  }
  return dst;
}

const char* raw_copy_uppercase(char* dst, const char* src, uint64_t count) {
  if (!dst || !src) return src;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t c = uint8_t(*src++);
    dst[i] = c < 0x80 ? char(std::toupper(c)) : char(c);
  }
  return src;
}

int64_t find_last_delimiter(const char* text, uint64_t length, char delimiter) {
  if (!text || length == 0) return -1;
  // Must come before the loop, which would otherwise start at the all-ones index.
  if (length == ~uint64_t(0)) length = std::strlen(text);
  // i runs one above the index it tests, as an unsigned counter could not pass below zero to end
  // the loop.
  for (uint64_t i = length; i > 0; --i)
    if (text[i - 1] == delimiter) return int64_t(i - 1);
  return -1;
}

char* ellipse_strn(char* text, int32_t length, int32_t maximum, int32_t room) {
  if (!text) return text;
  if (length < 0) length = int32_t(std::strlen(text));
  // The dots and zero byte need three bytes, and a text of length 2 with its terminator is the
  // shortest that has them.
  if (length <= maximum || length < 2) return text;
  // A length of 10 with maximum 8 and room 2 keeps 6 bytes, and the dots bring it to 8.
  int32_t cut = maximum - room;
  // Stay inside the text's own bytes and its terminator even for a room below 2.
  if (cut > length - 2) cut = length - 2;
  return mark_cut(text, cut);
}

const char* ellipse_cstrn(const char* src, int32_t length, char* dst, int32_t maximum, int32_t room) {
  if (!src) return src;
  if (length < 0) length = int32_t(std::strlen(src));
  // The answer may be src or dst, so callers must use the returned pointer. A maximum below 2
  // leaves no place for the dots and the terminator.
  if (length <= maximum || !dst || maximum < 2) return src;
  std::memcpy(dst, src, size_t(maximum));
  dst[maximum] = 0;
  int32_t cut = maximum - room;
  // The bound comes from dst, which holds maximum + 1 bytes, and not from the length of the
  // source.
  if (cut > maximum - 2) cut = maximum - 2;
  return mark_cut(dst, cut);
}
