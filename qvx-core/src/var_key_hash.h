#pragma once
// The lookup hash that object members keep in their reserved word (see var_member): one
// function for every writer of member records, so that any of them can be searched by it.
// Never 0, which marks a member whose key must be compared byte by byte.
#include <cstdint>
#include <cstring>

inline uint64_t var_key_hash(const char* p, uint64_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
  for (; n > 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = uint64_t(a) << 32 | b;
  } else if (n) {
    w = uint64_t(uint8_t(p[0])) << 16 | uint64_t(uint8_t(p[n >> 1])) << 8 | uint8_t(p[n - 1]);
  }
  h = (h ^ w) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  return h | 1;
}
