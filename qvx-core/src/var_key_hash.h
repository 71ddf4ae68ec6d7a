#pragma once
// The lookup hash that object members keep in their reserved word (see var_member): one
// function for every writer of member records, so that any of them can be searched by it.
// Never 0, which marks a member whose key must be compared byte by byte.
#include <cstdint>
#include <cstring>

namespace var_key_hash_detail {

// Every byte of the n at p is read once (the tail by overlapping loads), so the same pass can
// tell whether one of them is zero: kFindZero answers 0 then, and the caller measures the key.
// It stops at the first word that holds a zero, so nothing is read more than 7 bytes past it.
template <bool kFindZero>
inline uint64_t hash(const char* p, uint64_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_in = [](uint64_t w, uint64_t ones, uint64_t highs) { return (w - ones) & ~w & highs; };
  uint64_t zero = 0;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
  for (; n > 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (kFindZero && zero_in(w, kOnes, kHighs)) return 0;
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    if (kFindZero)
      zero |= zero_in(a, uint32_t(kOnes), uint32_t(kHighs)) | zero_in(b, uint32_t(kOnes), uint32_t(kHighs));
    w = uint64_t(a) << 32 | b;
  } else if (n) {
    if (kFindZero) zero |= !p[0] | !p[n >> 1] | !p[n - 1];
    w = uint64_t(uint8_t(p[0])) << 16 | uint64_t(uint8_t(p[n >> 1])) << 8 | uint8_t(p[n - 1]);
  }
  if (kFindZero && zero) return 0;
  h = (h ^ w) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  return h | 1;
}

}  // namespace var_key_hash_detail

inline uint64_t var_key_hash(const char* p, uint64_t n) { return var_key_hash_detail::hash<false>(p, n); }

// var_key_hash of the n bytes at p, or 0 when one of them is zero.
inline uint64_t var_key_hash_unless_zero(const char* p, uint64_t n) {
  return var_key_hash_detail::hash<true>(p, n);
}
