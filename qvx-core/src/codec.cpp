/*
 * Wraps LZ4 block compression and implements SipHash-2-4, base64 and base41 directly. The text
 * decoders look characters up in reverse tables built at compile time and give up with 0 at the
 * first bad group. Groups before it have already been written by then, so the output counts only
 * when the answer says so. Several functions answer a size instead of doing the work when the
 * output is missing, and callers must tell the two cases apart by their own arguments.
 */
#include "codec.h"

#include <lz4.h>

#include <climits>
#include <cstring>

namespace {

// The largest input LZ4 accepts. It also keeps the length positive as an int and the worst-case
// size within 32 bits.
constexpr uint32_t kMaxLz4Input = 0x7E000000u;

// b must lie between 1 and 63; a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Assembling the word byte by byte gives the same hash on any byte order and needs no alignment.
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kB41[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$%*+/";

// Reverse tables: 0xFF marks a byte outside the alphabet.
struct Reverse {
  uint8_t v[256];
  constexpr Reverse(const char* alphabet, int n) : v() {
    for (int i = 0; i < 256; ++i) v[i] = 0xFF;
    for (int i = 0; i < n; ++i) v[uint8_t(alphabet[i])] = uint8_t(i);
  }
};
constexpr Reverse kB64Rev("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 64);
constexpr Reverse kB41Rev("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$%*+/", 41);

}  // namespace

uint32_t compress(uint32_t codec, void* dst, uint32_t capacity, const void* src, uint32_t length) {
  if (codec != QVX_CODEC_LZ4) return 0;
  if (length > kMaxLz4Input) return 0;
  // A zero capacity is a size query too, even with a valid dst, so the answer is then not a
  // compressed length. 1000 bytes give 1000 + 3 + 16 = 1019.
  if (!dst || !capacity) return length + length / 255 + 16;
  if (!src && length) return 0;
  int cap = capacity > uint32_t(INT_MAX) ? INT_MAX : int(capacity);
  int n = LZ4_compress_default(static_cast<const char*>(src), static_cast<char*>(dst), int(length), cap);
  return n > 0 ? uint32_t(n) : 0;
}

int32_t decompress(uint32_t codec, void* dst, uint32_t capacity, const void* src, uint32_t length) {
  if (codec != QVX_CODEC_LZ4) return 0;
  if (!src || length > uint32_t(INT_MAX)) return -1;
  // With no destination, only a block that decodes to nothing can succeed.
  if (!dst) capacity = 0;
  int cap = capacity > uint32_t(INT_MAX) ? INT_MAX : int(capacity);
  // LZ4 wants a valid pointer even for an empty output.
  char dummy;
  return LZ4_decompress_safe(static_cast<const char*>(src), dst ? static_cast<char*>(dst) : &dummy,
                             int(length), cap);
}

uint64_t siphash24(const void* data, uint32_t length, const uint64_t key[2]) {
  uint64_t k0 = key ? key[0] : 0, k1 = key ? key[1] : 0;
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p) length = 0;
  uint32_t whole = length & ~7u;
  for (uint32_t i = 0; i < whole; i += 8) {
    uint64_t m = load_le64(p + i);
    // The word enters v3 before the two rounds and v0 after them; changing this order changes
    // every hash.
    s.v3 ^= m;
    s.round();
    s.round();
    s.v0 ^= m;
  }
  // The top byte holds the length modulo 256 and the at most seven tail bytes fill those below, so
  // they never overlap. For 13 bytes the top byte is 0x0D and five tail bytes follow from the
  // bottom. This block is hashed even for empty input.
  uint64_t b = uint64_t(length & 0xFF) << 56;
  for (uint32_t i = 0; i < (length & 7); ++i) b |= uint64_t(p[whole + i]) << (8 * i);
  s.v3 ^= b;
  s.round();
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t base64_encode_3x(char* out, const uint8_t* in, uint64_t length) {
  uint64_t groups = length / 3;
  if (!out || !in) return groups * 4;
  for (uint64_t g = 0; g < groups; ++g, in += 3, out += 4) {
    // "Man" (4D 61 6E) splits into 19, 22, 5, 46, giving "TWFu". The masks drop bits that the
    // previous character already carries.
    uint8_t x = in[0], y = in[1], z = in[2];
    out[0] = kB64[x >> 2];
    out[1] = kB64[((x << 4) | (y >> 4)) & 63];
    out[2] = kB64[((y << 2) | (z >> 6)) & 63];
    out[3] = kB64[z & 63];
  }
  return groups * 4;
}

uint64_t base64_decode_4x(uint8_t* out, const char* in, uint64_t length) {
  uint64_t groups = length / 4;
  if (!out || !in) return 0;
  for (uint64_t g = 0; g < groups; ++g, in += 4, out += 3) {
    uint8_t a = kB64Rev.v[uint8_t(in[0])], b = kB64Rev.v[uint8_t(in[1])];
    uint8_t c = kB64Rev.v[uint8_t(in[2])], d = kB64Rev.v[uint8_t(in[3])];
    // Valid values stay below 64, so bit 7 of the OR is set only if some lookup gave 0xFF. '=' is
    // not in the alphabet, so padded text is refused.
    if ((a | b | c | d) & 0x80) return 0;
    out[0] = uint8_t(a << 2 | b >> 4);
    out[1] = uint8_t(b << 4 | c >> 2);
    out[2] = uint8_t(c << 6 | d);
  }
  return groups * 3;
}

uint64_t base41_encode_buffer_size(uint64_t bytes) { return (bytes + 1) / 2 * 3; }

// An upper bound: 9 characters give 6, though a last group ending in '.' decodes to 5 bytes in
// total.
uint64_t base41_decode_buffer_size(uint64_t chars) { return (chars + 2) / 3 * 2; }

uint64_t base41_encode(char* out, uint64_t out_size, const uint8_t* in, uint64_t length) {
  uint64_t need = base41_encode_buffer_size(length);
  // The answer is the same whether or not anything was encoded, so the caller has to compare it
  // with out_size.
  if (!out || out_size < need || (!in && length)) return need;
  uint64_t i = 0;
  for (; i + 2 <= length; i += 2, out += 3) {
    uint32_t v = uint32_t(in[i]) << 8 | in[i + 1];
    out[0] = kB41[v / (41 * 41)];
    out[1] = kB41[v / 41 % 41];
    out[2] = kB41[v % 41];
  }
  if (i < length) {  // one byte left: two digits and the padding mark
    // 255 is 6 * 41 + 9, written "GJ.".
    uint32_t v = in[i];
    out[0] = kB41[v / 41];
    out[1] = kB41[v % 41];
    out[2] = '.';
  }
  return need;
}

uint64_t base41_decode(uint8_t* out, uint64_t out_size, const char* in, uint64_t length) {
  if (length % 3) return 0;
  uint64_t need = length / 3 * 2;
  if (!out || out_size < need) return need;
  if (!in) return 0;
  uint64_t n = 0;
  for (uint64_t g = 0; g < length; g += 3) {
    const uint8_t* c = reinterpret_cast<const uint8_t*>(in + g);
    bool last = g + 3 == length;
    // '.' is outside the alphabet, so anywhere but at the end of the last group it fails the
    // lookup below.
    if (last && c[2] == '.') {
      uint8_t d0 = kB41Rev.v[c[0]], d1 = kB41Rev.v[c[1]];
      if (d0 == 0xFF || d1 == 0xFF) return 0;
      uint32_t v = d0 * 41u + d1;
      if (v > 0xFF) return 0;
      out[n++] = uint8_t(v);
      break;
    }
    uint8_t d0 = kB41Rev.v[c[0]], d1 = kB41Rev.v[c[1]], d2 = kB41Rev.v[c[2]];
    if (d0 == 0xFF || d1 == 0xFF || d2 == 0xFF) return 0;
    uint32_t v = (d0 * 41u + d1) * 41u + d2;
    // Three digits reach 68920 ("///"), more than two bytes hold, so such groups are refused
    // instead of wrapped.
    if (v > 0xFFFF) return 0;
    out[n++] = uint8_t(v >> 8);
    out[n++] = uint8_t(v);
  }
  return n;
}
