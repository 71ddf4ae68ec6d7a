#pragma once
// Character codes, digits, hexadecimal text and half floats. Everything works on caller
// buffers; nothing allocates and nothing keeps state between calls.
#include <cstdint>

#include "qvx_api.h"

// Four-character codes: the first character sits in the lowest byte, short texts are
// padded with blanks.
QVX_CORE_API uint32_t fourcc_strn_(const char* text, uint64_t length);

// Text converter of four-character codes (the converter form of reflection members):
// direction >= 0 writes the code as text into text[size] and answers 4; a negative
// direction reads up to min(size, 4) characters into the code and answers how many
// were taken. A null code pointer answers 0.
QVX_CORE_API int64_t fourcc_strconv(int32_t direction, void* fourcc, char* text, uint64_t size);

// Digits of any base up to 36 ('0'-'9', then letters of either case).
QVX_CORE_API uint8_t digit_to_dec(char c, uint32_t base);
// Reads a "0b", "0o" or "0x" prefix (moving past it) and answers its base; 10 otherwise.
// A "0" followed by an octal digit moves past the "0" and answers 1.
QVX_CORE_API uint64_t detect_base(const char** text);
QVX_CORE_API uint64_t digits_len(uint32_t base, const char* text, uint64_t length);
QVX_CORE_API uint64_t decode_digit_chars(const char** text, uint32_t base, uint8_t* out, uint64_t maximum,
                                         char separator);

// Leading hexadecimal digits read as one big-endian number, stored little-endian.
QVX_CORE_API uint64_t hex_to_le(uint8_t* dst, const char* hex, uint64_t length);
QVX_CORE_API uint64_t hex_read(uint8_t* dst, const char* hex, uint64_t length);
// Two upper-case digits per byte, no terminator; answers 2 * count.
QVX_CORE_API uint64_t hex_write(char* dst, const uint8_t* src, uint64_t count);

// IEEE 754 binary16; rounding to nearest, halfway cases away from zero.
QVX_CORE_API uint16_t f32_to_f16(float f);
QVX_CORE_API float f16_to_f32(uint16_t h);

// ASCII case conversion through the default locale; bytes of 0x80 and above stay.
QVX_CORE_API char* raw_lowercase(char* bytes, uint64_t count);
QVX_CORE_API char* raw_uppercase(char* bytes, uint64_t count);
// Answers the destination end.
QVX_CORE_API char* raw_copy_lowercase(char* dst, const char* src, uint64_t count);
// Answers the source end.
QVX_CORE_API const char* raw_copy_uppercase(char* dst, const char* src, uint64_t count);

// Index of the last delimiter, -1 when none. A length of all ones runs to the zero byte.
QVX_CORE_API int64_t find_last_delimiter(const char* text, uint64_t length, char delimiter);

// Shortens a text longer than maximum to (maximum - room) bytes, never splitting a UTF-8
// character, followed by ".." and a zero byte.
QVX_CORE_API char* ellipse_strn(char* text, int32_t length, int32_t maximum, int32_t room);
// The same into dst (which must hold maximum + 1 bytes); a text that fits is answered as is.
QVX_CORE_API const char* ellipse_cstrn(const char* src, int32_t length, char* dst, int32_t maximum,
                                       int32_t room);
