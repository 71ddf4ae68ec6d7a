// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, the checksum of zlib's crc32).
//
// Long buffers fold 16-byte blocks with carry-less multiplication: a block B followed by D
// bits of message contributes B x^D, and B x^D = L x^(D+64) + H x^D reduces to two 64 x 32-bit
// products that are added to the block D bits later. Processors with the wide carry-less
// multiply fold 256 bytes per step (in 512-bit registers, or 256-bit ones below AVX-512 or
// under a cap), those with the 128-bit instruction 128 bytes; the choice is made once at run
// time (see cpu_path.h). Short buffers, the last partial block and processors without either
// instruction take slicing-by-8 tables.
#include <cstring>

#include "codec.h"
#include "cpu_path.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QVX_CRC_CLMUL 1
#endif

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

struct SliceTables {
  uint32_t t[8][256];
  constexpr SliceTables() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = t[0][t[s - 1][i] & 0xFF] ^ (t[s - 1][i] >> 8);
  }
};
constexpr SliceTables kSlice;

// The register holds the running remainder, bit-reflected, as the table method keeps it.
uint32_t crc_tables(uint32_t c, const uint8_t* p, uint64_t n) {
  const auto& t = kSlice.t;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= c;
    c = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
        t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
  }
  for (; n; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(QVX_CRC_CLMUL)

// x^n mod P, polynomial bit i holding the coefficient of x^i.
constexpr uint32_t xpow_mod(uint32_t n) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= 0x104C11DB7ull;
  }
  return uint32_t(r);
}

constexpr uint32_t bit_reverse32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// The multiplier pair that moves a 16-byte block forward by bits: the low half multiplies
// the block's first 8 bytes (its high-order terms), the high half the last 8. Both are
// reflected into the upper 32 bits, so that each product lands aligned for the next block.
struct Fold {
  uint64_t lo, hi;
};
constexpr Fold fold_by(uint32_t bits) {
  return {uint64_t(bit_reverse32(xpow_mod(bits + 63))) << 32, uint64_t(bit_reverse32(xpow_mod(bits - 1)))
                                                                  << 32};
}

// kFoldN moves a block N bytes forward.
constexpr Fold kFold16 = fold_by(128), kFold32 = fold_by(256), kFold48 = fold_by(384), kFold64 = fold_by(512),
               kFold96 = fold_by(768), kFold128 = fold_by(1024), kFold192 = fold_by(1536),
               kFold256 = fold_by(2048);

__attribute__((target("sse4.1,pclmul"))) inline __m128i constants(Fold f) {
  return _mm_set_epi64x(int64_t(f.hi), int64_t(f.lo));
}

__attribute__((target("sse4.1,pclmul"))) inline __m128i fold128(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

// Folds the remaining whole 16-byte blocks into x, then reduces x and the tail by tables.
__attribute__((target("sse4.1,pclmul"))) uint32_t finish128(__m128i x, const uint8_t* p, uint64_t n) {
  const __m128i k16 = constants(kFold16);
  for (; n >= 16; n -= 16, p += 16) x = fold128(x, k16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  uint8_t block[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), x);
  return crc_tables(crc_tables(0, block, 16), p, n);
}

__attribute__((target("sse4.1,pclmul"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("sse4.1,pclmul"))) inline __m128i load_first128(const uint8_t* p, uint32_t c) {
  return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(c)));
}

// Four 16-byte lanes, 64 bytes per step. Needs n >= 64.
__attribute__((target("sse4.1,pclmul"))) uint32_t crc_clmul128(uint32_t c, const uint8_t* p, uint64_t n) {
  __m128i x0 = load_first128(p, c), x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k64 = constants(kFold64);
  for (; n >= 64; n -= 64, p += 64) {
    x0 = fold128(x0, k64, load(p));
    x1 = fold128(x1, k64, load(p + 16));
    x2 = fold128(x2, k64, load(p + 32));
    x3 = fold128(x3, k64, load(p + 48));
  }
  __m128i x =
      fold128(x0, constants(kFold48), fold128(x1, constants(kFold32), fold128(x2, constants(kFold16), x3)));
  return finish128(x, p, n);
}

// Eight 16-byte lanes, 128 bytes per step: enough products in flight to cover the multiply's
// latency where two issue per cycle. Shorter buffers take the four lanes.
__attribute__((target("sse4.1,pclmul"))) uint32_t crc_clmul128x8(uint32_t c, const uint8_t* p, uint64_t n) {
  if (n < 128) return crc_clmul128(c, p, n);
  __m128i x[8];
  x[0] = load_first128(p, c);
  for (int i = 1; i < 8; ++i) x[i] = load(p + 16 * i);
  p += 128;
  n -= 128;
  const __m128i k128 = constants(kFold128);
  for (; n >= 128; n -= 128, p += 128) {
    // two lines a step, 1 KB ahead: the multiplies keep pace with memory only when the loads
    // are in flight early
    _mm_prefetch(reinterpret_cast<const char*>(p + 1024), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + 1088), _MM_HINT_T0);
    for (int i = 0; i < 8; ++i) x[i] = fold128(x[i], k128, load(p + 16 * i));
  }
  const __m128i a = fold128(x[0], constants(kFold64), x[4]), b = fold128(x[1], constants(kFold64), x[5]);
  const __m128i d = fold128(x[2], constants(kFold64), x[6]), e = fold128(x[3], constants(kFold64), x[7]);
  return finish128(
      fold128(a, constants(kFold48), fold128(b, constants(kFold32), fold128(d, constants(kFold16), e))), p,
      n);
}

// The same with the three-operand AVX encoding, which spares the register copies.
__attribute__((target("avx,sse4.1,pclmul"), flatten)) uint32_t crc_clmul128x8_avx(uint32_t c,
                                                                                  const uint8_t* p,
                                                                                  uint64_t n) {
  return crc_clmul128x8(c, p, n);
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i constants256(Fold f) {
  return _mm256_set_epi64x(int64_t(f.hi), int64_t(f.lo), int64_t(f.hi), int64_t(f.lo));
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i fold256(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

// Sixteen 16-byte lanes in eight 256-bit registers, 256 bytes per step, for processors with the
// wide carry-less multiply but no 512-bit registers (or a cap below them). Needs n >= 256.
__attribute__((target("avx2,vpclmulqdq,sse4.1,pclmul"))) uint32_t crc_clmul256(uint32_t c, const uint8_t* p,
                                                                               uint64_t n) {
  __m256i y[8];
  y[0] = _mm256_xor_si256(load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(c))));
  for (int i = 1; i < 8; ++i) y[i] = load256(p + 32 * i);
  p += 256;
  n -= 256;
  const __m256i k256 = constants256(kFold256);
  for (; n >= 256; n -= 256, p += 256)
    for (int i = 0; i < 8; ++i) y[i] = fold256(y[i], k256, load256(p + 32 * i));
  // each register forward to the last one's place
  const __m256i a = fold256(y[0], constants256(kFold128), y[4]),
                b = fold256(y[1], constants256(kFold128), y[5]);
  const __m256i d = fold256(y[2], constants256(kFold128), y[6]),
                e = fold256(y[3], constants256(kFold128), y[7]);
  __m256i z = fold256(a, constants256(kFold96),
                      fold256(b, constants256(kFold64), fold256(d, constants256(kFold32), e)));
  const __m256i k32 = constants256(kFold32);
  for (; n >= 32; n -= 32, p += 32) z = fold256(z, k32, load256(p));
  const __m128i x = fold128(_mm256_castsi256_si128(z), constants(kFold16), _mm256_extracti128_si256(z, 1));
  return finish128(x, p, n);
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i constants512(Fold f) {
  return _mm512_set4_epi64(int64_t(f.hi), int64_t(f.lo), int64_t(f.hi), int64_t(f.lo));
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i load512(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   next, 0x96);
}

// Sixteen 16-byte lanes in four registers, 256 bytes per step. Needs n >= 256.
__attribute__((target("avx512f,vpclmulqdq,sse4.1,pclmul"))) uint32_t crc_clmul512(uint32_t c,
                                                                                  const uint8_t* p,
                                                                                  uint64_t n) {
  __m512i z0 = _mm512_xor_si512(load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(c))));
  __m512i z1 = load512(p + 64), z2 = load512(p + 128), z3 = load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k256 = constants512(kFold256);
  for (; n >= 256; n -= 256, p += 256) {
    z0 = fold512(z0, k256, load512(p));
    z1 = fold512(z1, k256, load512(p + 64));
    z2 = fold512(z2, k256, load512(p + 128));
    z3 = fold512(z3, k256, load512(p + 192));
  }
  __m512i z = fold512(z0, constants512(kFold192),
                      fold512(z1, constants512(kFold128), fold512(z2, constants512(kFold64), z3)));
  const __m512i k64 = constants512(kFold64);
  for (; n >= 64; n -= 64, p += 64) z = fold512(z, k64, load512(p));
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, z);
  __m128i x = fold128(load(lanes), constants(kFold48),
                      fold128(load(lanes + 16), constants(kFold32),
                              fold128(load(lanes + 32), constants(kFold16), load(lanes + 48))));
  return finish128(x, p, n);
}

typedef uint32_t (*CrcLong)(uint32_t, const uint8_t*, uint64_t);

struct CrcKernel {
  CrcLong run = nullptr;
  uint64_t min_length = UINT64_MAX;
};

CrcKernel pick_kernel() {
  __builtin_cpu_init();
  const bool wide = __builtin_cpu_supports("vpclmulqdq");
  if (CpuPathAllows(CpuPath::Avx512) && wide) return {crc_clmul512, 256};
  if (CpuPathAllows(CpuPath::Avx2) && wide) return {crc_clmul256, 256};
  if (!CpuPathAllows(CpuPath::Sse2) || !__builtin_cpu_supports("sse4.1") || !__builtin_cpu_supports("pclmul"))
    return {};
  if (CpuPathAllows(CpuPath::Avx2)) return {crc_clmul128x8_avx, 64};
  return {crc_clmul128x8, 64};
  return {};
}

const CrcKernel& kernel() {
  static const CrcKernel k = pick_kernel();
  return k;
}

#endif

}  // namespace

uint32_t qvx_crc32(const void* data, uint64_t length) {
  if (!data || !length) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(QVX_CRC_CLMUL)
  const CrcKernel& k = kernel();
  if (length >= k.min_length) return ~k.run(0xFFFFFFFFu, p, length);
#endif
  return ~crc_tables(0xFFFFFFFFu, p, length);
}
