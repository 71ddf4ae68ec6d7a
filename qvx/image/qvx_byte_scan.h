#pragma once
// Walking sparse byte maps (edge maps, side maps, strong-maximum flags): most bytes are zero,
// so the walk tests 32 at a time, then eight, then one.
#include <cstdint>
#include <cstring>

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

}  // namespace qv
