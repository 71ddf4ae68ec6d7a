#pragma once
// Display width of characters and UTF-8 text in terminal columns, and cutting text in place
// to a width. Everything works on caller buffers and constant tables; nothing allocates.
//
// Width classes: 2 wide (East Asian W and F), 1 normal, 0 zero width (U+0000, combining and
// format characters, Hangul medial vowels and final consonants, emoji modifiers), -1 control.
#include <cstdint>

#include "qvx_api.h"

struct range_u16 {
  uint16_t first, last;  // inclusive
};
struct range_u32 {
  uint32_t first, last;  // inclusive
};

// What qvx_u8smetrics measured.
struct u8s_metrics {
  uint64_t bytes;  // bytes measured
  int64_t width;   // columns; -1 when the text holds an undecodable or control character
};

// One call of word_wrap: the line it cut and where the next one starts.
struct word_wrap_state {
  char* line;      // the current line's first byte
  char* next;      // the next line's first byte, null when there is none
  uint64_t width;  // columns of the current line
  char saved;      // byte overwritten at the next line's start; a looping caller writes it back
};

// Index of the pair holding value in table[0..last], -1 when none (also when last < 0).
QVX_CORE_API int32_t range_u16_bisearch(const range_u16* table, int32_t last, uint32_t value);
QVX_CORE_API int32_t range_u32_bisearch(const range_u32* table, int32_t last, uint32_t value);

QVX_CORE_API int64_t qvx_wcwidth(uint32_t code_point);
// Sum of the classes of the code points in units[0, count); a surrogate pair is one code point.
QVX_CORE_API int64_t qvx_wcswidth(const char16_t* units, uint64_t count);
// Bytes and columns of text up to limit bytes (all ones: to the zero byte) or its zero byte.
// A UTF-8 sequence cut by the zero byte or the limit is undecodable.
QVX_CORE_API u8s_metrics* qvx_u8smetrics(u8s_metrics* metrics, const char* text, uint64_t limit);

// Cuts text at its first line end (CR LF, LF CR or LF) or where it exceeds width columns.
// Without a mark the line is ended with a zero byte and state->next tells where the rest
// starts. With a mark, a text that exceeds width or has a second line keeps what fits in
// width minus the mark's columns and gets the mark; a text that fits is left whole. The mark
// is never written past the text's zero byte: the cut moves back by whole characters instead.
// Other control bytes and undecodable sequences cut the text where they stand.
QVX_CORE_API word_wrap_state* word_wrap(word_wrap_state* state, char* text, int32_t width, const char* mark);

// src itself when its byte length does not exceed width; otherwise a copy in dst (at most
// size - 1 bytes) shortened to width columns with the mark.
QVX_CORE_API const char* ellipse(const char* src, char* dst, uint64_t size, int32_t width, const char* mark);
