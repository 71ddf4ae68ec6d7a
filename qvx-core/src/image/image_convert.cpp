// Pixel converters used on camera frames: byte-order swap, mosaic re-arrangement and NV12 to
// BGRA with the ITU-R BT.601 integer formulas.
#include <cstdint>
#include <cstring>

#include "cpu_path.h"
#include "image/qvx_image.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QVX_NV12_X86 1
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

// The vector kernels work in 16-bit lanes. With C = Y - 16, D = U - 128, E = V - 128 and
// X >> n the floor, the multiples of 256 leave the sums and the rest halves exactly (the floor
// of (2 a + t) / 256 is that of (a + floor(t / 2)) / 128 for integers a, t):
//   B = (298 C + 516 D + 128) >> 8        = ((149 Y + Hb) >> 7) + 2 U - 277,  Hb = 2 U + 112
//   G = (298 C - 100 D - 208 E + 128) >> 8 = ((149 Y + Hg) >> 7) - V,         Hg = -50 U + 24 V + 17392
//   R = (298 C + 409 E + 128) >> 8        = ((149 Y + Hr) >> 7) + V - 223,    Hr = floor(153 V / 2) + 48
// Each inner sum lies within [0, 61507], so it is taken and shifted as an unsigned 16-bit value;
// the chroma terms serve both rows of a chroma row, and the saturating pack to bytes is the
// clamp.

// a (low, high) pair of signed byte multipliers in every 16-bit lane
constexpr int16_t bytes2(int lo, int hi) {
  return int16_t(uint16_t(uint8_t(int8_t(lo)) | uint8_t(int8_t(hi)) << 8));
}

#if defined(QVX_NV12_X86)
// The 128-bit kernel takes SSSE3 for its byte multiply-adds (processors without it, older
// than 2006, take the pixel loop).
#define QVX_NV12_128 __attribute__((target("ssse3")))

// Chroma terms of 8 pairs in 16-bit lanes: each serves the even and the odd pixel of its pair.
struct Nv12Chroma128 {
  __m128i hb, hg, hr;  // inner
  __m128i ob, v, orr;  // outer: 2 U - 277, V, V - 223
};

// pairs: each 16-bit lane the (U, V) bytes of one pair
QVX_NV12_128 inline Nv12Chroma128 chroma128(__m128i pairs, __m128i m153) {
  Nv12Chroma128 c;
  c.v = _mm_srli_epi16(pairs, 8);
  c.hb = _mm_add_epi16(_mm_maddubs_epi16(pairs, _mm_set1_epi16(bytes2(2, 0))), _mm_set1_epi16(112));
  c.hg = _mm_add_epi16(_mm_maddubs_epi16(pairs, _mm_set1_epi16(bytes2(-50, 24))), _mm_set1_epi16(17392));
  c.hr = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(c.v, m153), 1), _mm_set1_epi16(48));
  c.ob = _mm_sub_epi16(c.hb, _mm_set1_epi16(389));
  c.orr = _mm_sub_epi16(c.v, _mm_set1_epi16(223));
  return c;
}

// B, G, R of 8 pixels (luma in 16-bit lanes), still in 16 bits.
QVX_NV12_128 inline void luma128(__m128i y, const Nv12Chroma128& k, __m128i m149, __m128i* b, __m128i* g,
                                 __m128i* r) {
  const __m128i yt = _mm_mullo_epi16(y, m149);
  *b = _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(yt, k.hb), 7), k.ob);
  *g = _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(yt, k.hg), 7), k.v);
  *r = _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(yt, k.hr), 7), k.orr);
}

// Stream: the row is 16-byte aligned and written around the cache.
template <bool Stream>
QVX_NV12_128 inline void store128(__m128i* o, __m128i v) {
  if constexpr (Stream)
    _mm_stream_si128(o, v);
  else
    _mm_storeu_si128(o, v);
}

// 16 pixels of one row: 16 luma bytes, written as 64 bytes of packed B, G, R, A. The even and
// the odd pixels are worked apart (their 16-bit lanes line up with the pairs) and meet again
// in the packing.
template <bool Stream>
QVX_NV12_128 inline void luma16_128(uint8_t* d, const uint8_t* y, const Nv12Chroma128& k, __m128i m149) {
  const __m128i a8 = _mm_set1_epi8(char(0xFF));
  const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  __m128i b[2], g[2], r[2];
  luma128(_mm_and_si128(yv, _mm_set1_epi16(0xFF)), k, m149, &b[0], &g[0], &r[0]);
  luma128(_mm_srli_epi16(yv, 8), k, m149, &b[1], &g[1], &r[1]);
  // even then odd bytes of each channel, interleaved back into pixel order
  const __m128i bg_e = _mm_packus_epi16(b[0], g[0]), bg_o = _mm_packus_epi16(b[1], g[1]);
  const __m128i rr = _mm_packus_epi16(r[0], r[1]);
  const __m128i b8 = _mm_unpacklo_epi8(bg_e, bg_o), g8 = _mm_unpackhi_epi8(bg_e, bg_o);
  const __m128i r8 = _mm_unpacklo_epi8(rr, _mm_srli_si128(rr, 8));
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
template <bool Stream>
QVX_NV12_128 void yuv_rows_128(uint8_t* const* d, const uint8_t* const* y, int rows, const uint8_t* uv,
                               int n) {
  __m128i m149 = _mm_set1_epi16(149), m153 = _mm_set1_epi16(153);
  asm("" : "+x"(m149), "+x"(m153));  // products, not chains of shifts and adds
  uint8_t* const d0 = d[0];          // held: the stores could alias the row pointers
  uint8_t* const d1 = rows == 2 ? d[1] : nullptr;
  const uint8_t* const y0 = y[0];
  const uint8_t* const y1 = rows == 2 ? y[1] : nullptr;
  for (int x = 0; x + 16 <= n; x += 16) {
    const Nv12Chroma128 k = chroma128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x)), m153);
    luma16_128<Stream>(d0 + 4 * int64_t(x), y0 + x, k, m149);
    if (d1) luma16_128<Stream>(d1 + 4 * int64_t(x), y1 + x, k, m149);
  }
}

bool have_ssse3() {
  static const bool yes = CpuPathAllows(CpuPath::Sse2) && __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

#if defined(QVX_NV12_X86)
// The same 16 pixels per 256-bit register. Each 16-byte load is broadcast to both lanes and one
// byte shuffle widens it: the low lane takes pixels 0-3 and 8-11, the high lane 4-7 and 12-15,
// so that the in-lane packing to B, G, R, A leaves pixels 0-7 in one register and 8-15 in the
// other. The chroma products by small constants are byte multiply-adds of the (U, V) pairs.
struct Nv12Chroma256 {
  __m256i hb, hg, hr;  // inner
  __m256i ob, v, orr;  // outer: 2 U - 277, V, V - 223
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
  Nv12Chroma256 c;
  c.v = _mm256_srli_epi16(w, 8);
  c.hb = _mm256_add_epi16(_mm256_maddubs_epi16(w, _mm256_set1_epi16(bytes2(2, 0))), _mm256_set1_epi16(112));
  c.hg =
      _mm256_add_epi16(_mm256_maddubs_epi16(w, _mm256_set1_epi16(bytes2(-50, 24))), _mm256_set1_epi16(17392));
  c.hr = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(c.v, m153), 1), _mm256_set1_epi16(48));
  c.ob = _mm256_sub_epi16(c.hb, _mm256_set1_epi16(389));
  c.orr = _mm256_sub_epi16(c.v, _mm256_set1_epi16(223));
  return c;
}

template <bool Stream>
__attribute__((target("avx2"))) inline void luma256(uint8_t* d, const uint8_t* y, const Nv12Chroma256& k,
                                                    __m256i m149) {
  const __m256i pick_y = _mm256_setr_epi32(widen2(0, 1), widen2(2, 3), widen2(8, 9), widen2(10, 11),
                                           widen2(4, 5), widen2(6, 7), widen2(12, 13), widen2(14, 15));
  const __m256i yt = _mm256_mullo_epi16(_mm256_shuffle_epi8(broadcast16(y), pick_y), m149);
  const __m256i b = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(yt, k.hb), 7), k.ob);
  const __m256i g = _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(yt, k.hg), 7), k.v);
  const __m256i r = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(yt, k.hr), 7), k.orr);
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
  __m256i m149 = _mm256_set1_epi16(149), m153 = _mm256_set1_epi16(153);
  asm("" : "+x"(m149), "+x"(m153));  // products, not chains of shifts and adds
  uint8_t* d0 = d[0];                // held: the stores could alias the row pointers
  const uint8_t* y0 = y[0];
  if (rows == 2) {
    uint8_t* d1 = d[1];
    const uint8_t* y1 = y[1];
#pragma GCC unroll 2
    for (int x = 0; x + 16 <= n; x += 16) {
      const Nv12Chroma256 k = chroma256(uv + x, m153);
      luma256<Stream>(d0 + 4 * int64_t(x), y0 + x, k, m149);
      luma256<Stream>(d1 + 4 * int64_t(x), y1 + x, k, m149);
    }
  } else {
    for (int x = 0; x + 16 <= n; x += 16)
      luma256<Stream>(d0 + 4 * int64_t(x), y0 + x, chroma256(uv + x, m153), m149);
  }
}

bool have_avx2() {
  static const bool yes = CpuPathAllows(CpuPath::Avx2);
  return yes;
}

// 32 pixels per row and step, with the terms of the 256-bit kernel. Luma and chroma
// enter with their 4-byte groups reordered (0, 4, 1, 5, 2, 6, 3, 7), so that the in-lane
// packing to B, G, R, A leaves pixels 0-15 in one register and 16-31 in the other.
struct Nv12Chroma512 {
  __m512i hb, hg, hr;  // inner
  __m512i ob, v, orr;  // outer: 2 U - 277, V, V - 223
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
  Nv12Chroma512 c;
  c.v = _mm512_srli_epi16(w, 8);
  c.hb = _mm512_add_epi16(_mm512_maddubs_epi16(w, _mm512_set1_epi16(bytes2(2, 0))), _mm512_set1_epi16(112));
  c.hg =
      _mm512_add_epi16(_mm512_maddubs_epi16(w, _mm512_set1_epi16(bytes2(-50, 24))), _mm512_set1_epi16(17392));
  c.hr = _mm512_add_epi16(_mm512_srli_epi16(_mm512_mullo_epi16(c.v, m153), 1), _mm512_set1_epi16(48));
  c.ob = _mm512_sub_epi16(c.hb, _mm512_set1_epi16(389));
  c.orr = _mm512_sub_epi16(c.v, _mm512_set1_epi16(223));
  return c;
}

template <bool Stream>
__attribute__((target("avx512f,avx512bw"))) inline void luma512(uint8_t* d, const uint8_t* y,
                                                                const Nv12Chroma512& k, __m512i m149) {
  const __m512i yt = _mm512_mullo_epi16(widen_grouped(y), m149);
  const __m512i b = _mm512_add_epi16(_mm512_srli_epi16(_mm512_add_epi16(yt, k.hb), 7), k.ob);
  const __m512i g = _mm512_sub_epi16(_mm512_srli_epi16(_mm512_add_epi16(yt, k.hg), 7), k.v);
  const __m512i r = _mm512_add_epi16(_mm512_srli_epi16(_mm512_add_epi16(yt, k.hr), 7), k.orr);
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
  __m512i m149 = _mm512_set1_epi16(149), m153 = _mm512_set1_epi16(153);
  asm("" : "+v"(m149), "+v"(m153));  // products, not chains of shifts and adds
  uint8_t* d0 = d[0];                // held: the stores could alias the row pointers
  const uint8_t* y0 = y[0];
  if (rows == 2) {
    uint8_t* d1 = d[1];
    const uint8_t* y1 = y[1];
    for (int x = 0; x + 32 <= n; x += 32) {
      const Nv12Chroma512 k = chroma512(uv + x, m153);
      luma512<Stream>(d0 + 4 * int64_t(x), y0 + x, k, m149);
      luma512<Stream>(d1 + 4 * int64_t(x), y1 + x, k, m149);
    }
  } else {
    for (int x = 0; x + 32 <= n; x += 32)
      luma512<Stream>(d0 + 4 * int64_t(x), y0 + x, chroma512(uv + x, m153), m149);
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
#if defined(QVX_NV12_X86)
  if (px == 4 && have_avx512bw()) {
    yuv_rows_avx512<Stream>(d, y, rows, uv, int(safe));
    x = int(safe) & ~31;
  } else if (px == 4 && have_avx2()) {
    yuv_rows_avx2<Stream>(d, y, rows, uv, int(safe));
    x = int(safe) & ~15;
  }
  // what the wider kernels left, or the whole row
  if (px == 4 && x + 16 <= safe && have_ssse3()) {
    uint8_t* dx[2] = {d0 + 4 * int64_t(x), d1 ? d1 + 4 * int64_t(x) : nullptr};
    const uint8_t* yx[2] = {y0 + x, y1 ? y1 + x : nullptr};
    const int n = int(safe) - x;
    yuv_rows_128<Stream>(dx, yx, rows, uv + x, n);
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
#if defined(QVX_NV12_X86)
  const bool stream = px == 4 && row > 0 && row % 64 == 0 && reinterpret_cast<uintptr_t>(dst) % 64 == 0 &&
                      row * h >= kStreamBytes && have_ssse3();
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
