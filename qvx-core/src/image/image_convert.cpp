// Pixel converters used on camera frames: byte-order swap, mosaic re-arrangement and NV12 to
// BGRA with the ITU-R BT.601 integer formulas.
#include <cstdint>
#include <cstring>

#include "cpu_path.h"
#include "image/qvx_image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QVX_NV12_AVX2 1
#endif

namespace {

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One pixel: C = Y - 16, D = U - 128, E = V - 128.
inline void yuv_pixel(uint8_t* d, int y, int u, int v) {
  int c = 298 * (y - 16) + 128, du = u - 128, ev = v - 128;
  d[0] = clamp255((c + 516 * du) >> 8);
  d[1] = clamp255((c - 100 * du - 208 * ev) >> 8);
  d[2] = clamp255((c + 409 * ev) >> 8);
  d[3] = 255;
}

// The vector kernels work in 16-bit lanes. The formulas split exactly: with C = Y - 16,
// D = U - 128, E = V - 128 and X >> 8 the floor,
//   (298 C + 128 + 516 D) >> 8        = C + 2 D + ((42 C + 128 + 4 D) >> 8)
//   (298 C + 128 - 100 D - 208 E) >> 8 = C - E + ((42 C + 128 - 100 D + 48 E) >> 8)
//   (298 C + 128 + 409 E) >> 8        = C + E + ((42 C + 128 + 153 E) >> 8)
// and every inner sum stays within [-20128, 29597]; the saturating pack to bytes is the clamp.
// The offsets are folded into per-pixel chroma terms that serve both rows of a chroma row:
//   inner: 42 Y + (4 U - 1056), 42 Y + (-100 U + 48 V + 6112), 42 Y + (153 V - 20128)
//   outer: Y + (2 U - 272),      Y + (112 - V),                Y + (V - 144)
// (16-bit products that wrap come back into range in the sums, which are exact modulo 2^16).

// a (low, high) pair of signed byte multipliers in every 16-bit lane
constexpr int16_t bytes2(int lo, int hi) {
  return int16_t(uint16_t(uint8_t(int8_t(lo)) | uint8_t(int8_t(hi)) << 8));
}

#if defined(__SSE2__)
#if defined(__x86_64__) && defined(__GNUC__)
// Byte multiply-adds where the processor has SSSE3: products by small constants without the
// masking and 16-bit multiplies that SSE2 needs.
__attribute__((target("ssse3"))) inline __m128i maddubs128(__m128i a, int16_t k) {
  return _mm_maddubs_epi16(a, _mm_set1_epi16(k));
}
#endif

// Chroma terms of 8 pixels in 16-bit lanes.
struct Nv12Chroma128 {
  __m128i tb, tg, tr;   // inner
  __m128i ob, og, orr;  // outer
};

struct Nv12Muls128 {
  __m128i m42, m100, m48, m153;
};

// The multipliers are hidden from the compiler, which would otherwise turn each 16-bit
// product into a longer chain of shifts and adds.
inline Nv12Muls128 muls128() {
  Nv12Muls128 m = {_mm_set1_epi16(42), _mm_set1_epi16(-100), _mm_set1_epi16(48), _mm_set1_epi16(153)};
  asm("" : "+x"(m.m42), "+x"(m.m100), "+x"(m.m48), "+x"(m.m153));
  return m;
}

// pairs: each 16-bit lane the (U, V) bytes of its pixel's pair
template <bool Ssse3>
inline Nv12Chroma128 chroma128(__m128i pairs, const Nv12Muls128& m) {
  const __m128i v = _mm_srli_epi16(pairs, 8);
  Nv12Chroma128 c;
  c.tr = _mm_sub_epi16(_mm_mullo_epi16(v, m.m153), _mm_set1_epi16(20128));
  c.og = _mm_sub_epi16(_mm_set1_epi16(112), v);
  c.orr = _mm_sub_epi16(v, _mm_set1_epi16(144));
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Ssse3) {
    c.tb = _mm_sub_epi16(maddubs128(pairs, bytes2(4, 0)), _mm_set1_epi16(1056));
    c.tg = _mm_add_epi16(maddubs128(pairs, bytes2(-100, 48)), _mm_set1_epi16(6112));
    c.ob = _mm_sub_epi16(maddubs128(pairs, bytes2(2, 0)), _mm_set1_epi16(272));
    return c;
  }
#endif
  const __m128i u = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
  c.tb = _mm_sub_epi16(_mm_slli_epi16(u, 2), _mm_set1_epi16(1056));
  c.tg = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(u, m.m100), _mm_mullo_epi16(v, m.m48)),
                       _mm_set1_epi16(6112));
  c.ob = _mm_sub_epi16(_mm_add_epi16(u, u), _mm_set1_epi16(272));
  return c;
}

// B, G, R of 8 pixels (luma in 16-bit lanes), still in 16 bits.
template <bool Ssse3>
inline void luma128(__m128i y, const Nv12Chroma128& k, const Nv12Muls128& m, __m128i* b, __m128i* g,
                    __m128i* r) {
  __m128i yt;
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Ssse3)
    yt = maddubs128(y, bytes2(42, 0));
  else
#endif
    yt = _mm_mullo_epi16(y, m.m42);
  *b = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(yt, k.tb), 8), _mm_add_epi16(y, k.ob));
  *g = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(yt, k.tg), 8), _mm_add_epi16(y, k.og));
  *r = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(yt, k.tr), 8), _mm_add_epi16(y, k.orr));
}

// 16 pixels of one row: 16 luma bytes, written as 64 bytes of packed B, G, R, A.
// Stream: the row is 16-byte aligned and written around the cache.
template <bool Stream>
inline void store128(__m128i* o, __m128i v) {
  if constexpr (Stream)
    _mm_stream_si128(o, v);
  else
    _mm_storeu_si128(o, v);
}

template <bool Stream, bool Ssse3>
inline void luma16_sse2(uint8_t* d, const uint8_t* y, const Nv12Chroma128* k, const Nv12Muls128& m) {
  const __m128i zero = _mm_setzero_si128(), a8 = _mm_set1_epi8(char(0xFF));
  const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  __m128i b[2], g[2], r[2];
  luma128<Ssse3>(_mm_unpacklo_epi8(yv, zero), k[0], m, &b[0], &g[0], &r[0]);
  luma128<Ssse3>(_mm_unpackhi_epi8(yv, zero), k[1], m, &b[1], &g[1], &r[1]);
  const __m128i b8 = _mm_packus_epi16(b[0], b[1]);
  const __m128i g8 = _mm_packus_epi16(g[0], g[1]);
  const __m128i r8 = _mm_packus_epi16(r[0], r[1]);
  const __m128i bg_lo = _mm_unpacklo_epi8(b8, g8), bg_hi = _mm_unpackhi_epi8(b8, g8);
  const __m128i ra_lo = _mm_unpacklo_epi8(r8, a8), ra_hi = _mm_unpackhi_epi8(r8, a8);
  __m128i* o = reinterpret_cast<__m128i*>(d);
  store128<Stream>(o + 0, _mm_unpacklo_epi16(bg_lo, ra_lo));
  store128<Stream>(o + 1, _mm_unpackhi_epi16(bg_lo, ra_lo));
  store128<Stream>(o + 2, _mm_unpacklo_epi16(bg_hi, ra_hi));
  store128<Stream>(o + 3, _mm_unpackhi_epi16(bg_hi, ra_hi));
}

// The rows (1 or 2) over one chroma row, 16 pixels per step; the chroma terms of the 8 pairs
// under a step serve both rows.
template <bool Stream, bool Ssse3>
inline void yuv_rows_128(uint8_t* const* d, const uint8_t* const* y, int rows, const uint8_t* uv, int n) {
  const Nv12Muls128 m = muls128();
  uint8_t* const d0 = d[0];
  uint8_t* const d1 = rows == 2 ? d[1] : nullptr;
  const uint8_t* const y0 = y[0];
  const uint8_t* const y1 = rows == 2 ? y[1] : nullptr;
  for (int x = 0; x + 16 <= n; x += 16) {
    const __m128i uvv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x));
    // repeating each 16-bit (U, V) pair gives every pixel its pair
    const Nv12Chroma128 k[2] = {chroma128<Ssse3>(_mm_unpacklo_epi16(uvv, uvv), m),
                                chroma128<Ssse3>(_mm_unpackhi_epi16(uvv, uvv), m)};
    luma16_sse2<Stream, Ssse3>(d0 + 4 * int64_t(x), y0 + x, k, m);
    if (d1) luma16_sse2<Stream, Ssse3>(d1 + 4 * int64_t(x), y1 + x, k, m);
  }
}

template <bool Stream>
void yuv_rows_sse2(uint8_t* const* d, const uint8_t* const* y, int rows, const uint8_t* uv, int n) {
  yuv_rows_128<Stream, false>(d, y, rows, uv, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool Stream>
__attribute__((target("ssse3"), flatten)) void yuv_rows_ssse3(uint8_t* const* d, const uint8_t* const* y,
                                                              int rows, const uint8_t* uv, int n) {
  yuv_rows_128<Stream, true>(d, y, rows, uv, n);
}

bool have_ssse3() {
  static const bool yes = CpuPathAllows(CpuPath::Sse2) && __builtin_cpu_supports("ssse3");
  return yes;
}
#endif
#endif

#if defined(QVX_NV12_AVX2)
// The same 16 pixels per 256-bit register. Each 16-byte load is broadcast to both lanes and one
// byte shuffle widens it: the low lane takes pixels 0-3 and 8-11, the high lane 4-7 and 12-15,
// so that the in-lane packing to B, G, R, A leaves pixels 0-7 in one register and 8-15 in the
// other. The products by small constants are byte multiply-adds of the (U, V) or (Y, 0) pairs.
struct Nv12Chroma256 {
  __m256i tb, tg, tr;   // inner
  __m256i ob, og, orr;  // outer
};

__attribute__((target("avx2"))) inline __m256i broadcast16(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// two byte indices of a 16-byte group, each to the low byte of a 16-bit lane
constexpr int32_t widen2(int b0, int b1) {
  return int32_t(0x80u << 24 | unsigned(b1) << 16 | 0x80u << 8 | unsigned(b0));
}
// the (U, V) bytes of pair p twice: the two pixels of the pair
constexpr int32_t pair2(int p) {
  return int32_t(unsigned(2 * p + 1) << 24 | unsigned(2 * p) << 16 | unsigned(2 * p + 1) << 8 |
                 unsigned(2 * p));
}

__attribute__((target("avx2"))) inline Nv12Chroma256 chroma256(const uint8_t* uv, __m256i m153) {
  const __m256i pick =
      _mm256_setr_epi32(pair2(0), pair2(1), pair2(4), pair2(5), pair2(2), pair2(3), pair2(6), pair2(7));
  const __m256i w = _mm256_shuffle_epi8(broadcast16(uv), pick);  // (U, V) per pixel
  const __m256i v = _mm256_srli_epi16(w, 8);
  Nv12Chroma256 c;
  c.tb = _mm256_sub_epi16(_mm256_maddubs_epi16(w, _mm256_set1_epi16(bytes2(4, 0))), _mm256_set1_epi16(1056));
  c.tg =
      _mm256_add_epi16(_mm256_maddubs_epi16(w, _mm256_set1_epi16(bytes2(-100, 48))), _mm256_set1_epi16(6112));
  c.tr = _mm256_sub_epi16(_mm256_mullo_epi16(v, m153), _mm256_set1_epi16(20128));
  c.ob = _mm256_sub_epi16(_mm256_maddubs_epi16(w, _mm256_set1_epi16(bytes2(2, 0))), _mm256_set1_epi16(272));
  c.og = _mm256_sub_epi16(_mm256_set1_epi16(112), v);
  c.orr = _mm256_sub_epi16(v, _mm256_set1_epi16(144));
  return c;
}

template <bool Stream>
__attribute__((target("avx2"))) inline void luma256(uint8_t* d, const uint8_t* y, const Nv12Chroma256& k) {
  const __m256i pick_y = _mm256_setr_epi32(widen2(0, 1), widen2(2, 3), widen2(8, 9), widen2(10, 11),
                                           widen2(4, 5), widen2(6, 7), widen2(12, 13), widen2(14, 15));
  const __m256i yy = _mm256_shuffle_epi8(broadcast16(y), pick_y);
  const __m256i yt = _mm256_maddubs_epi16(yy, _mm256_set1_epi16(bytes2(42, 0)));
  const __m256i b =
      _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(yt, k.tb), 8), _mm256_add_epi16(yy, k.ob));
  const __m256i g =
      _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(yt, k.tg), 8), _mm256_add_epi16(yy, k.og));
  const __m256i r =
      _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(yt, k.tr), 8), _mm256_add_epi16(yy, k.orr));
  const __m256i br = _mm256_packus_epi16(b, r);  // per lane: 8 B, 8 R
  const __m256i ga = _mm256_packus_epi16(g, _mm256_set1_epi16(255));
  const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
  __m256i* o = reinterpret_cast<__m256i*>(d);
  if constexpr (Stream) {
    _mm256_stream_si256(o, _mm256_unpacklo_epi16(bg, ra));
    _mm256_stream_si256(o + 1, _mm256_unpackhi_epi16(bg, ra));
  } else {
    _mm256_storeu_si256(o, _mm256_unpacklo_epi16(bg, ra));
    _mm256_storeu_si256(o + 1, _mm256_unpackhi_epi16(bg, ra));
  }
}

// Both rows of a chroma row in one pass: the chroma terms are computed once for the two.
template <bool Stream>
__attribute__((target("avx2"))) void yuv_rows_avx2(uint8_t* const* d, const uint8_t* const* y, int rows,
                                                   const uint8_t* uv, int n) {
  __m256i m153 = _mm256_set1_epi16(153);
  asm("" : "+x"(m153));  // a product, not a chain of shifts and adds
  uint8_t* d0 = d[0];    // held: the stores could alias the row pointers
  const uint8_t* y0 = y[0];
  if (rows == 2) {
    uint8_t* d1 = d[1];
    const uint8_t* y1 = y[1];
#pragma GCC unroll 2
    for (int x = 0; x + 16 <= n; x += 16) {
      const Nv12Chroma256 k = chroma256(uv + x, m153);
      luma256<Stream>(d0 + 4 * int64_t(x), y0 + x, k);
      luma256<Stream>(d1 + 4 * int64_t(x), y1 + x, k);
    }
  } else {
    for (int x = 0; x + 16 <= n; x += 16)
      luma256<Stream>(d0 + 4 * int64_t(x), y0 + x, chroma256(uv + x, m153));
  }
}

bool have_avx2() {
  static const bool yes = CpuPathAllows(CpuPath::Avx2);
  return yes;
}

// 32 pixels per row and step, with the folded terms of the 256-bit kernel. Luma and chroma
// enter with their 4-byte groups reordered (0, 4, 1, 5, 2, 6, 3, 7), so that the in-lane
// packing to B, G, R, A leaves pixels 0-15 in one register and 16-31 in the other.
struct Nv12Chroma512 {
  __m512i tb, tg, tr;   // inner
  __m512i ob, og, orr;  // outer
};

__attribute__((target("avx512f,avx512bw"))) inline __m512i widen_grouped(const uint8_t* p) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i v =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order);
  return _mm512_cvtepu8_epi16(v);
}

__attribute__((target("avx512f,avx512bw"))) inline Nv12Chroma512 chroma512(const uint8_t* uv, __m512i m153) {
  // each pixel's 16-bit lane takes the (U, V) bytes of its pair, from the widened pairs
  const __m512i pick = _mm512_set4_epi32(0x0E0C0E0C, 0x0A080A08, 0x06040604, 0x02000200);
  const __m512i w = _mm512_shuffle_epi8(widen_grouped(uv), pick);
  const __m512i v = _mm512_srli_epi16(w, 8);
  Nv12Chroma512 c;
  c.tb = _mm512_sub_epi16(_mm512_maddubs_epi16(w, _mm512_set1_epi16(bytes2(4, 0))), _mm512_set1_epi16(1056));
  c.tg =
      _mm512_add_epi16(_mm512_maddubs_epi16(w, _mm512_set1_epi16(bytes2(-100, 48))), _mm512_set1_epi16(6112));
  c.tr = _mm512_sub_epi16(_mm512_mullo_epi16(v, m153), _mm512_set1_epi16(20128));
  c.ob = _mm512_sub_epi16(_mm512_maddubs_epi16(w, _mm512_set1_epi16(bytes2(2, 0))), _mm512_set1_epi16(272));
  c.og = _mm512_sub_epi16(_mm512_set1_epi16(112), v);
  c.orr = _mm512_sub_epi16(v, _mm512_set1_epi16(144));
  return c;
}

template <bool Stream>
__attribute__((target("avx512f,avx512bw"))) inline void luma512(uint8_t* d, const uint8_t* y,
                                                                const Nv12Chroma512& k) {
  const __m512i yy = widen_grouped(y);
  const __m512i yt = _mm512_maddubs_epi16(yy, _mm512_set1_epi16(bytes2(42, 0)));
  const __m512i b =
      _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(yt, k.tb), 8), _mm512_add_epi16(yy, k.ob));
  const __m512i g =
      _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(yt, k.tg), 8), _mm512_add_epi16(yy, k.og));
  const __m512i r =
      _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(yt, k.tr), 8), _mm512_add_epi16(yy, k.orr));
  const __m512i br = _mm512_packus_epi16(b, r);  // per lane: 8 B, 8 R
  const __m512i ga = _mm512_packus_epi16(g, _mm512_set1_epi16(255));
  const __m512i bg = _mm512_unpacklo_epi8(br, ga), ra = _mm512_unpackhi_epi8(br, ga);
  if constexpr (Stream) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(d), _mm512_unpacklo_epi16(bg, ra));
    _mm512_stream_si512(reinterpret_cast<__m512i*>(d + 64), _mm512_unpackhi_epi16(bg, ra));
  } else {
    _mm512_storeu_si512(d, _mm512_unpacklo_epi16(bg, ra));
    _mm512_storeu_si512(d + 64, _mm512_unpackhi_epi16(bg, ra));
  }
}

// Both rows of a chroma row in one pass, as the 256-bit kernel; ordinary stores measured
// faster than stores that bypass the cache, also on frames that come from memory.
template <bool Stream>
__attribute__((target("avx2,avx512f,avx512bw"))) void yuv_rows_avx512(uint8_t* const* d,
                                                                      const uint8_t* const* y, int rows,
                                                                      const uint8_t* uv, int n) {
  __m512i m153 = _mm512_set1_epi16(153);
  asm("" : "+v"(m153));  // a product, not a chain of shifts and adds
  uint8_t* d0 = d[0];    // held: the stores could alias the row pointers
  const uint8_t* y0 = y[0];
  if (rows == 2) {
    uint8_t* d1 = d[1];
    const uint8_t* y1 = y[1];
    for (int x = 0; x + 32 <= n; x += 32) {
      const Nv12Chroma512 k = chroma512(uv + x, m153);
      luma512<Stream>(d0 + 4 * int64_t(x), y0 + x, k);
      luma512<Stream>(d1 + 4 * int64_t(x), y1 + x, k);
    }
  } else {
    for (int x = 0; x + 32 <= n; x += 32)
      luma512<Stream>(d0 + 4 * int64_t(x), y0 + x, chroma512(uv + x, m153));
  }
}

bool have_avx512bw() {
  static const bool yes = CpuPathAllows(CpuPath::Avx512);
  return yes;
}
#endif

// One or two output rows over one chroma row. uv_avail counts the chroma bytes that exist
// from uv on (0 or less on the last rows of odd-sized frames); pairs beyond it are taken as
// neutral (128, 128). Stream: the rows start 64-byte aligned and the vector steps write around
// the cache.
template <bool Stream>
void nv12_rows(uint8_t* d0, uint8_t* d1, int64_t px, const uint8_t* y0, const uint8_t* y1, const uint8_t* uv,
               int64_t uv_avail, int w) {
  uint8_t* d[2] = {d0, d1};
  const uint8_t* y[2] = {y0, y1};
  const int rows = y1 ? 2 : 1;
  int x = 0;
  // pixels whose chroma pair lies wholly inside the plane
  int64_t safe = uv_avail <= 0 ? 0 : (uv_avail >= w ? w : uv_avail);
#if defined(QVX_NV12_AVX2)
  if (px == 4 && have_avx512bw()) {
    yuv_rows_avx512<Stream>(d, y, rows, uv, int(safe));
    x = int(safe) & ~31;
  } else if (px == 4 && have_avx2()) {
    yuv_rows_avx2<Stream>(d, y, rows, uv, int(safe));
    x = int(safe) & ~15;
  }
#endif
#if defined(__SSE2__)
  // what the wider kernels left, or the whole row
  if (px == 4 && x + 16 <= safe && CpuPathAllows(CpuPath::Sse2)) {
    uint8_t* dx[2] = {d0 + 4 * int64_t(x), d1 ? d1 + 4 * int64_t(x) : nullptr};
    const uint8_t* yx[2] = {y0 + x, y1 ? y1 + x : nullptr};
    const int n = int(safe) - x;
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_ssse3())
      yuv_rows_ssse3<Stream>(dx, yx, rows, uv + x, n);
    else
#endif
      yuv_rows_sse2<Stream>(dx, yx, rows, uv + x, n);
    x += n & ~15;
  }
#endif
  for (; x < w; ++x) {
    int p = x & ~1;
    int u = 128, v = 128;
    if (p + 1 < uv_avail) {
      u = uv[p];
      v = uv[p + 1];
    }
    for (int r = 0; r < rows; ++r) yuv_pixel(d[r] + px * x, y[r][x], u, v);
  }
}

// Frames whose output passes a core's second-level cache are written around the caches when
// their rows are 64-byte aligned: no line is read for ownership before it is written, which
// measured about 30 % faster on new frames and no slower on a frame converted again in place.
constexpr int64_t kStreamBytes = int64_t(2) << 20;

template <bool Stream>
void nv12_frame_rows(uint8_t* dst, const uint8_t* src, int w, int h, int64_t px, int64_t row) {
  const int64_t luma = int64_t(w) * h;
  const int64_t total = 3 * luma / 2;
  for (int yy = 0; yy < h; yy += 2) {
    int64_t uv_off = luma + int64_t(yy / 2) * w;
    bool pair = yy + 1 < h;
    nv12_rows<Stream>(dst + row * yy, pair ? dst + row * (yy + 1) : nullptr, px, src + int64_t(yy) * w,
                      pair ? src + int64_t(yy + 1) * w : nullptr, src + uv_off, total - uv_off, w);
  }
}

void nv12_frame(uint8_t* dst, const uint8_t* src, int w, int h, int64_t px, int64_t row) {
#if defined(__SSE2__)
  const bool stream = px == 4 && row > 0 && row % 64 == 0 && reinterpret_cast<uintptr_t>(dst) % 64 == 0 &&
                      row * h >= kStreamBytes && CpuPathAllows(CpuPath::Sse2);
  if (stream) {
    nv12_frame_rows<true>(dst, src, w, h, px, row);
    _mm_sfence();  // the streamed lines are seen before anything the caller writes next
    return;
  }
#endif
  nv12_frame_rows<false>(dst, src, w, h, px, row);
}

}  // namespace

int bgra_to_rgba(uint32_t* dst, const uint32_t* src, int count) {
  if (count < 2) return 0;
  const int n = count & ~1;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  unsigned char* d = reinterpret_cast<unsigned char*>(dst);
  for (int i = 0; i < n; i += 2) {
    uint64_t pair;
    memcpy(&pair, s + 4 * int64_t(i), 8);
    // two pixels per 64-bit step: keep bytes 1 and 3 of each, exchange 0 and 2
    pair = (pair & 0xFF00FF00FF00FF00ull) | (pair & 0x000000FF000000FFull) << 16 |
           (pair >> 16 & 0x000000FF000000FFull);
    memcpy(d + 4 * int64_t(i), &pair, 8);
  }
  return n;
}

int h_to_v(void* dst, const void* src, int32_t size, uint32_t bytes_per_pixel, uint32_t count) {
  const uint64_t w = uint32_t(size) & 0xFFFF, h = uint32_t(size) >> 16;
  const uint64_t row = w * bytes_per_pixel;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint64_t i = 0; i < count; ++i)
    for (uint64_t y = 0; y < h; ++y) memcpy(d + (i * h + y) * row, s + y * count * row + i * row, row);
  return 1;
}

int v_to_h(void* dst, const void* src, int32_t size, uint32_t bytes_per_pixel, uint32_t count) {
  const uint64_t w = uint32_t(size) & 0xFFFF, h = uint32_t(size) >> 16;
  const uint64_t row = w * bytes_per_pixel;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint64_t i = 0; i < count; ++i)
    for (uint64_t y = 0; y < h; ++y) memcpy(d + y * count * row + i * row, s + (i * h + y) * row, row);
  return 1;
}

int nv12_to_bgra(void* dst, const void* src, int32_t size, int32_t stride) {
  const int w = int(uint32_t(size) & 0xFFFF), h = int(uint32_t(size) >> 16);
  int64_t px = int16_t(uint32_t(stride) & 0xFFFF);
  int64_t row = int16_t(uint32_t(stride) >> 16);
  if (px == 0) px = 4;
  if (row == 0) row = px * w;
  nv12_frame(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), w, h, px, row);
  return 1;
}

int v_nv12_to_h_bgra(void* dst, const void* src, int32_t size, int32_t pixel_stride, int32_t count) {
  const int w = int(uint32_t(size) & 0xFFFF), h = int(uint32_t(size) >> 16);
  int64_t px = pixel_stride == 0 ? 4 : pixel_stride;
  // The mosaic's row step is computed at full width: cut to 16 bits it would wrap for wide
  // mosaics and send rows to the wrong place.
  const int64_t row = int64_t(w) * px * (count > 0 ? count : 0);
  const int64_t frame = int64_t(w) * h * 3 / 2;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int32_t i = 0; i < count; ++i) nv12_frame(d + int64_t(i) * w * px, s + i * frame, w, h, px, row);
  return 1;
}
