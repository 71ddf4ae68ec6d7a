// A guard against PNG files that claim more than they hold, shared by every place that hands
// outside PNG bytes to stb_image: stb grows its buffer to a chunk's declared length before it
// reads the chunk, so a tiny file claiming a huge IDAT costs that allocation.
#pragma once

#include <cstdint>
#include <cstring>

// True when the data is no PNG, or when every chunk up to IEND lies inside the data.
inline bool png_chunks_inside(const uint8_t* data, int64_t size) {
  static const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (!data || size < 8 || memcmp(data, kPngSignature, 8) != 0) return true;
  int64_t at = 8;
  while (at + 8 <= size) {
    const uint8_t* p = data + at;
    const int64_t length =
        (int64_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
    if (length > size - at - 12) return false;
    if (memcmp(p + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  return true;
}
