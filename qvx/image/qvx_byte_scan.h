#pragma once
// Walking sparse byte maps (edge maps, side maps, strong-maximum flags): most bytes are zero,
// so the walk tests 32 at a time, then eight, then one.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

// The first index from x on, below end, whose byte is set; end when there is none.
inline int next_set_byte(const uint8_t* row, int x, int end) {
  for (; x + 32 <= end; x += 32) {
    uint64_t w[4];
    std::memcpy(w, row + x, 32);
    if (w[0] | w[1] | w[2] | w[3]) break;
  }
  for (; x + 8 <= end; x += 8) {
    uint64_t word;
    std::memcpy(&word, row + x, 8);
    if (word) break;
  }
  while (x < end && !row[x]) ++x;
  return x;
}

// Calls visit(i) for every index i in [x, end) whose byte is set, in order. Each 32 bytes are
// read once, before any of their indices is visited: for maps that visit does not change ahead
// of the walk. Each set byte costs a bit scan, where restarting next_set_byte after every one
// costs its three loops.
template <class Visit>
inline void for_each_set_byte(const uint8_t* row, int x, int end, Visit&& visit) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 32 <= end; x += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16));
    const uint32_t clear = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
                           uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16;
    for (uint32_t set = ~clear; set; set &= set - 1) visit(x + __builtin_ctz(set));
  }
#endif
  for (x = next_set_byte(row, x, end); x < end; x = next_set_byte(row, x + 1, end)) visit(x);
}

}  // namespace qv
