// Pixel converters used on camera frames: byte-order swap, mosaic re-arrangement and NV12 to
// BGRA with the ITU-R BT.601 integer formulas.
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

#if defined(__SSE2__)
// 16 pixels of each of rows count (1 or 2) that share one chroma row: 16 luma bytes per row
// and the 8 chroma pairs under them, written as 64 bytes of packed B, G, R, A per row. 32-bit
// sums (madd of 16-bit pairs) keep the formulas exact; the chroma terms serve both rows.
inline void yuv16_sse2(uint8_t* const* d, const uint8_t* const* y, int rows, const uint8_t* uv) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
  const __m128i ky = _mm_set_epi16(128, 298, 128, 298, 128, 298, 128, 298);  // (C, 1) . (298, 128)
  const __m128i kb = _mm_set_epi16(0, 516, 0, 516, 0, 516, 0, 516);          // (D, E) . (516, 0)
  const __m128i kg = _mm_set_epi16(-208, -100, -208, -100, -208, -100, -208, -100);
  const __m128i kr = _mm_set_epi16(409, 0, 409, 0, 409, 0, 409, 0);
  const __m128i a8 = _mm_set1_epi8(char(0xFF));

  // chroma terms per pixel: [channel][quarter of the 16 pixels]
  const __m128i uvv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv));
  __m128i t[3][4];
  for (int half = 0; half < 2; ++half) {
    __m128i de = _mm_sub_epi16(half ? _mm_unpackhi_epi8(uvv, zero) : _mm_unpacklo_epi8(uvv, zero), k128);
    const __m128i terms[3] = {_mm_madd_epi16(de, kb), _mm_madd_epi16(de, kg), _mm_madd_epi16(de, kr)};
    for (int k = 0; k < 3; ++k) {
      // each chroma term serves two neighbouring pixels
      t[k][2 * half] = _mm_shuffle_epi32(terms[k], _MM_SHUFFLE(1, 1, 0, 0));
      t[k][2 * half + 1] = _mm_shuffle_epi32(terms[k], _MM_SHUFFLE(3, 3, 2, 2));
    }
  }
  for (int r = 0; r < rows; ++r) {
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y[r]));
    __m128i ch[3][2];  // B, G, R as 16-bit for pixels 0-7 and 8-15
    for (int half = 0; half < 2; ++half) {
      __m128i c = _mm_sub_epi16(half ? _mm_unpackhi_epi8(yv, zero) : _mm_unpacklo_epi8(yv, zero), k16);
      __m128i ya = _mm_madd_epi16(_mm_unpacklo_epi16(c, one), ky);
      __m128i yb = _mm_madd_epi16(_mm_unpackhi_epi16(c, one), ky);
      for (int k = 0; k < 3; ++k)
        ch[k][half] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(ya, t[k][2 * half]), 8),
                                      _mm_srai_epi32(_mm_add_epi32(yb, t[k][2 * half + 1]), 8));
    }
    const __m128i b8 = _mm_packus_epi16(ch[0][0], ch[0][1]);
    const __m128i g8 = _mm_packus_epi16(ch[1][0], ch[1][1]);
    const __m128i r8 = _mm_packus_epi16(ch[2][0], ch[2][1]);
    const __m128i bg_lo = _mm_unpacklo_epi8(b8, g8), bg_hi = _mm_unpackhi_epi8(b8, g8);
    const __m128i ra_lo = _mm_unpacklo_epi8(r8, a8), ra_hi = _mm_unpackhi_epi8(r8, a8);
    __m128i* o = reinterpret_cast<__m128i*>(d[r]);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bg_hi, ra_hi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bg_hi, ra_hi));
  }
}
#endif

#if defined(QVX_NV12_AVX2)
// The same 16 pixels per row with 256-bit registers, for processors that have AVX2.
__attribute__((target("avx2"))) void yuv_rows_avx2(uint8_t* const* d, const uint8_t* const* y, int rows,
                                                   const uint8_t* uv, int n) {
  const __m256i k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128), one = _mm256_set1_epi16(1);
  const __m256i ky = _mm256_set1_epi32(128 << 16 | 298);
  const __m256i kb = _mm256_set1_epi32(516);
  const __m256i kg = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-208)) << 16 | uint16_t(-100)));
  const __m256i kr = _mm256_set1_epi32(409 << 16);
  const __m256i lo = _mm256_setzero_si256(), hi = _mm256_set1_epi16(255);
  const __m256i alpha = _mm256_set1_epi16(int16_t(0xFF00));
  for (int x = 0; x + 16 <= n; x += 16) {
    // D, E of the 8 pairs in order; each 128-bit lane holds four pairs
    __m256i de = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x))), k128);
    __m256i terms[3] = {_mm256_madd_epi16(de, kb), _mm256_madd_epi16(de, kg), _mm256_madd_epi16(de, kr)};
    __m256i ta[3], tb[3];
    for (int k = 0; k < 3; ++k) {
      ta[k] = _mm256_shuffle_epi32(terms[k], _MM_SHUFFLE(1, 1, 0, 0));  // pixels 0-3 | 8-11
      tb[k] = _mm256_shuffle_epi32(terms[k], _MM_SHUFFLE(3, 3, 2, 2));  // pixels 4-7 | 12-15
    }
    for (int r = 0; r < rows; ++r) {
      __m256i c = _mm256_sub_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y[r] + x))), k16);
      __m256i ya = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, one), ky);
      __m256i yb = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, one), ky);
      __m256i ch[3];
      for (int k = 0; k < 3; ++k) {
        __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(ya, ta[k]), 8),
                                       _mm256_srai_epi32(_mm256_add_epi32(yb, tb[k]), 8));
        ch[k] = _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);  // 16 values in pixel order
      }
      __m256i bg = _mm256_or_si256(ch[0], _mm256_slli_epi16(ch[1], 8));
      __m256i ra = _mm256_or_si256(ch[2], alpha);
      __m256i p0 = _mm256_unpacklo_epi16(bg, ra);  // pixels 0-3 | 8-11
      __m256i p1 = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
      __m256i* o = reinterpret_cast<__m256i*>(d[r] + 4 * int64_t(x));
      _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
      _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
    }
  }
}

bool have_avx2() {
  static const bool yes = CpuPathAllows(CpuPath::Avx2);
  return yes;
}

// 32 pixels per row and step, all in 16-bit lanes. The formulas split exactly: with
// C = Y - 16, D = U - 128, E = V - 128 and X >> 8 the floor,
//   (298 C + 128 + 516 D) >> 8        = C + 2 D + ((42 C + 128 + 4 D) >> 8)
//   (298 C + 128 - 100 D - 208 E) >> 8 = C - E + ((42 C + 128 - 100 D + 48 E) >> 8)
//   (298 C + 128 + 409 E) >> 8        = C + E + ((42 C + 128 + 153 E) >> 8)
// and every inner sum stays within [-20128, 29597]. Luma and chroma enter with their 4-byte
// groups reordered (0, 4, 1, 5, 2, 6, 3, 7), so that the in-lane packing to B, G, R, A leaves
// pixels 0-15 in one register and 16-31 in the other.
struct Nv12Chroma512 {
  __m512i tb, tg, tr;  // inner chroma terms per pixel
  __m512i d2, e;       // 2 D and E per pixel
};

__attribute__((target("avx512f,avx512bw"))) inline __m512i widen_grouped(const uint8_t* p) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i v =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order);
  return _mm512_cvtepu8_epi16(v);
}

__attribute__((target("avx512f,avx512bw"))) inline Nv12Chroma512 chroma512(const uint8_t* uv) {
  const __m512i w = widen_grouped(uv);
  const __m512i k128 = _mm512_set1_epi16(128);
  // each pixel takes the U (even byte) and V (odd byte) of its pair
  const __m512i pick_u = _mm512_set4_epi32(0x0D0C0D0C, 0x09080908, 0x05040504, 0x01000100);
  const __m512i pick_v = _mm512_set4_epi32(0x0F0E0F0E, 0x0B0A0B0A, 0x07060706, 0x03020302);
  const __m512i d = _mm512_sub_epi16(_mm512_shuffle_epi8(w, pick_u), k128);
  const __m512i e = _mm512_sub_epi16(_mm512_shuffle_epi8(w, pick_v), k128);
  Nv12Chroma512 c;
  c.tb = _mm512_slli_epi16(d, 2);
  c.tg = _mm512_add_epi16(_mm512_mullo_epi16(d, _mm512_set1_epi16(-100)),
                          _mm512_mullo_epi16(e, _mm512_set1_epi16(48)));
  c.tr = _mm512_mullo_epi16(e, _mm512_set1_epi16(153));
  c.d2 = _mm512_add_epi16(d, d);
  c.e = e;
  return c;
}

__attribute__((target("avx512f,avx512bw"))) inline void luma512(uint8_t* d, const uint8_t* y,
                                                                const Nv12Chroma512& k) {
  const __m512i c = _mm512_sub_epi16(widen_grouped(y), _mm512_set1_epi16(16));
  const __m512i yt = _mm512_add_epi16(_mm512_mullo_epi16(c, _mm512_set1_epi16(42)), _mm512_set1_epi16(128));
  const __m512i b =
      _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(yt, k.tb), 8), _mm512_add_epi16(c, k.d2));
  const __m512i g =
      _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(yt, k.tg), 8), _mm512_sub_epi16(c, k.e));
  const __m512i r =
      _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(yt, k.tr), 8), _mm512_add_epi16(c, k.e));
  const __m512i br = _mm512_packus_epi16(b, r);  // per lane: 8 B, 8 R
  const __m512i ga = _mm512_packus_epi16(g, _mm512_set1_epi16(255));
  const __m512i bg = _mm512_unpacklo_epi8(br, ga), ra = _mm512_unpackhi_epi8(br, ga);
  _mm512_storeu_si512(d, _mm512_unpacklo_epi16(bg, ra));
  _mm512_storeu_si512(d + 64, _mm512_unpackhi_epi16(bg, ra));
}

// Each row in turn, its chroma terms computed again from the same chroma row (still in the
// first-level cache): one row's loads and stores at a time, which measured faster on frames
// that come from memory than both rows in one pass, as did ordinary stores against stores
// that bypass the cache.
__attribute__((target("avx2,avx512f,avx512bw"))) void yuv_rows_avx512(uint8_t* const* d,
                                                                      const uint8_t* const* y, int rows,
                                                                      const uint8_t* uv, int n) {
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x + 32 <= n; x += 32) luma512(d[r] + 4 * int64_t(x), y[r] + x, chroma512(uv + x));
}

bool have_avx512bw() {
  static const bool yes = CpuPathAllows(CpuPath::Avx512);
  return yes;
}
#endif

// One or two output rows over one chroma row. uv_avail counts the chroma bytes that exist
// from uv on (0 or less on the last rows of odd-sized frames); pairs beyond it are taken as
// neutral (128, 128).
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
    yuv_rows_avx512(d, y, rows, uv, int(safe));
    x = int(safe) & ~31;
  } else if (px == 4 && have_avx2()) {
    yuv_rows_avx2(d, y, rows, uv, int(safe));
    x = int(safe) & ~15;
  }
#endif
#if defined(__SSE2__)
  if (px == 4 && CpuPathAllows(CpuPath::Sse2))
    for (; x + 16 <= safe; x += 16) {
      uint8_t* dx[2] = {d0 + 4 * int64_t(x), d1 ? d1 + 4 * int64_t(x) : nullptr};
      const uint8_t* yx[2] = {y0 + x, y1 ? y1 + x : nullptr};
      yuv16_sse2(dx, yx, rows, uv + x);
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

void nv12_frame(uint8_t* dst, const uint8_t* src, int w, int h, int64_t px, int64_t row) {
  const int64_t luma = int64_t(w) * h;
  const int64_t total = 3 * luma / 2;
  for (int yy = 0; yy < h; yy += 2) {
    int64_t uv_off = luma + int64_t(yy / 2) * w;
    bool pair = yy + 1 < h;
    nv12_rows(dst + row * yy, pair ? dst + row * (yy + 1) : nullptr, px, src + int64_t(yy) * w,
              pair ? src + int64_t(yy + 1) * w : nullptr, src + uv_off, total - uv_off, w);
  }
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
