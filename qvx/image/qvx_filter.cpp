#include "qvx/image/qvx_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "image/qvx_image.h"
#include "qvx/cpu_path.h"
#include "qvx/image/qvx_byte_scan.h"

namespace qv {

namespace {

// One span of a region, clipped to the columns and rows where a 3x3 neighbourhood stays
// inside the region's image.
struct span {
  int y, left, right;
};

template <typename Fn>
void for_each_inner_span(roi_t* roi, int margin, Fn&& fn) {
  roit_t it;
  if (!roit_init(&it, roi)) return;
  const int W = roi->width, H = roi->height;
  while (roit_next(&it)) {
    const int y = it.y;
    if (y < margin || y >= H - margin) continue;
    const int left = std::max<int>(it.left, margin), right = std::min<int>(it.right, W - margin);
    if (left < right) fn(span{y, left, right});
  }
}

inline const uint8_t* at(const uint8_t* base, ptrdiff_t x, ptrdiff_t y, vec2_i16 stride) {
  return base + y * stride.y + x * stride.x;
}
inline uint8_t* at(uint8_t* base, ptrdiff_t x, ptrdiff_t y, vec2_i16 stride) {
  return base + y * stride.y + x * stride.x;
}

}  // namespace

namespace {

// One row of the 5x5 blur. The vertical sums of the five rows (at most 16 x 255) and the
// horizontal sums of those (at most 256 x 255) both fit 16 bits, so the whole filter runs in
// 16-bit lanes and is exact: the same truncated quotient as 32-bit arithmetic.
inline void blur_row(const uint8_t* const r[5], uint16_t* __restrict col, uint8_t* __restrict out, int W) {
  const uint8_t* __restrict a = r[0], * __restrict b = r[1], * __restrict c = r[2], * __restrict d = r[3], * __restrict e = r[4];
  for (int x = 0; x < W; ++x) col[x] = uint16_t(a[x] + e[x] + 4 * (b[x] + d[x]) + 6 * c[x]);
  for (int x = 2; x < W - 2; ++x)
    out[x] = uint8_t(uint16_t(col[x - 2] + col[x + 2] + 4 * (col[x - 1] + col[x + 1]) + 6 * col[x]) >> 8);
}

// Rows ahead of the blur's newest whose pixels it asks the cache for: a new frame comes from
// memory, and the five rows the blur reads at once are more streams than the processor's
// prefetcher follows in time.
constexpr int kBlurRowsAhead = 4;

void blur_rows(const uint8_t* src, uint8_t* dst, int W, int H, uint16_t* col) {
  for (int y = 2; y < H - 2; ++y) {
    const uint8_t* r[5];
    for (int i = 0; i < 5; ++i) r[i] = src + size_t(y - 2 + i) * W;
    if (y + 2 + kBlurRowsAhead < H)
      for (int x = 0; x < W; x += 64) __builtin_prefetch(r[4] + size_t(kBlurRowsAhead) * W + x);
    blur_row(r, col, dst + size_t(y) * W, W);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops compiled for 32-byte vectors.
__attribute__((target("avx2"), flatten)) void blur_rows_avx2(const uint8_t* src, uint8_t* dst, int W, int H,
                                                             uint16_t* col) {
  blur_rows(src, dst, W, H, col);
}

bool have_avx2() {
  static const bool yes = CpuPathAllows(CpuPath::Avx2);
  return yes;
}
#endif

// The column sums of a row, kept between calls (one buffer per thread).
thread_local std::vector<uint16_t> t_blur_column;

}  // namespace

void gaussian_blur_5x5(const uint8_t* src, uint8_t* dst, size2_i16 size) {
  const int W = size.width, H = size.height;
  if (!src || !dst || W < 5 || H < 5) return;
  std::vector<uint16_t>& col = t_blur_column;
  if (col.size() < size_t(W)) col.resize(size_t(W));
#if defined(__x86_64__) && defined(__GNUC__)
  if (have_avx2()) return blur_rows_avx2(src, dst, W, H, col.data());
#endif
  blur_rows(src, dst, W, H, col.data());
}

void smooth_7x7(const uint8_t* src, uint8_t* dst, size2_i16 size) {
  const int W = size.width, H = size.height;
  if (!src || !dst || W < 7 || H < 7) return;
  static const int32_t k[7][7] = {
      {1, 1, 2, 2, 2, 1, 1}, {1, 2, 2, 4, 2, 2, 1}, {2, 2, 4, 8, 4, 2, 2}, {2, 4, 8, 16, 8, 4, 2},
      {2, 2, 4, 8, 4, 2, 2}, {1, 2, 2, 4, 2, 2, 1}, {1, 1, 2, 2, 2, 1, 1},
  };
  for (int y = 3; y < H - 3; ++y) {
    for (int x = 3; x < W - 3; ++x) {
      int32_t sum = 0;
      for (int j = 0; j < 7; ++j) {
        const uint8_t* row = src + size_t(y - 3 + j) * W + (x - 3);
        for (int i = 0; i < 7; ++i) sum += k[j][i] * row[i];
      }
      dst[size_t(y) * W + x] = uint8_t(sum / 142);
    }
  }
}

namespace {

// Sobel gradients of n pixels of one row from p on, pixel step ps (a constant 1 for planes,
// so the loop is vectorised), row step rs; null outputs are not written.
template <typename Step>
void sobel_run(const uint8_t* p, Step ps, ptrdiff_t rs, int n, int32_t* gx, int32_t* gy) {
  const uint8_t *up = p - rs, *down = p + rs;
  if (gx && gy) {
    for (int i = 0; i < n; ++i) {
      const ptrdiff_t o = ptrdiff_t(i) * ps;
      const int a = up[o - ps], b = up[o], c = up[o + ps], d = p[o - ps], f = p[o + ps];
      const int g = down[o - ps], h = down[o], k = down[o + ps];
      gx[i] = (c + 2 * f + k) - (a + 2 * d + g);
      gy[i] = (g + 2 * h + k) - (a + 2 * b + c);
    }
  } else if (gx) {
    for (int i = 0; i < n; ++i) {
      const ptrdiff_t o = ptrdiff_t(i) * ps;
      gx[i] = (up[o + ps] + 2 * p[o + ps] + down[o + ps]) - (up[o - ps] + 2 * p[o - ps] + down[o - ps]);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const ptrdiff_t o = ptrdiff_t(i) * ps;
      gy[i] = (down[o - ps] + 2 * down[o] + down[o + ps]) - (up[o - ps] + 2 * up[o] + up[o + ps]);
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Both gradients of a plane's row, sixteen pixels at a time in 16-bit lanes (8-bit Sobel sums
// stay within +-1020), widened only to be stored; the rest takes the plain loop.
__attribute__((target("avx2"))) inline __m256i widened_row(const uint8_t* q) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}
__attribute__((target("avx2"))) inline void store_widened(int32_t* out, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                      _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)));
}

// Both gradients of the sixteen pixels from q on, row step rs, in 16-bit lanes x and y.
__attribute__((target("avx2"))) inline void sobel_lanes16(const uint8_t* q, ptrdiff_t rs, __m256i& x,
                                                          __m256i& y) {
  const uint8_t *up = q - rs, *down = q + rs;
  const __m256i a = widened_row(up - 1), b = widened_row(up), c = widened_row(up + 1);
  const __m256i d = widened_row(q - 1), f = widened_row(q + 1);
  const __m256i g = widened_row(down - 1), h = widened_row(down), k = widened_row(down + 1);
  // gx = (c + 2f + k) - (a + 2d + g), gy = (g + 2h + k) - (a + 2b + c)
  x = _mm256_add_epi16(_mm256_add_epi16(_mm256_sub_epi16(c, a), _mm256_sub_epi16(k, g)),
                       _mm256_slli_epi16(_mm256_sub_epi16(f, d), 1));
  y = _mm256_add_epi16(_mm256_add_epi16(_mm256_sub_epi16(g, a), _mm256_sub_epi16(k, c)),
                       _mm256_slli_epi16(_mm256_sub_epi16(h, b), 1));
}

// sobel_lanes16, stored widened at gx and gy.
__attribute__((target("avx2"))) inline void sobel16(const uint8_t* q, ptrdiff_t rs, int32_t* gx, int32_t* gy,
                                                    __m256i& x, __m256i& y) {
  sobel_lanes16(q, rs, x, y);
  store_widened(gx, x);
  store_widened(gy, y);
}

__attribute__((target("avx2"))) int sobel_both_avx2(const uint8_t* p, ptrdiff_t rs, int n, int32_t* gx,
                                                    int32_t* gy) {
  int i = 0;
  for (__m256i x, y; i + 16 <= n; i += 16) sobel16(p + i, rs, gx + i, gy + i, x, y);
  return i;
}

// The same loops of a plane's row compiled for 32-byte vectors.
__attribute__((target("avx2"), flatten)) void sobel_run_avx2(const uint8_t* p, ptrdiff_t rs, int n,
                                                             int32_t* gx, int32_t* gy) {
  const int done = gx && gy ? sobel_both_avx2(p, rs, n, gx, gy) : 0;
  sobel_run(p + done, std::integral_constant<ptrdiff_t, 1>(), rs, n - done, gx ? gx + done : nullptr,
            gy ? gy + done : nullptr);
}
#endif

// Largest L1 magnitude of 8-bit Sobel gradients: 4 x 255 per component.
constexpr int32_t kSobelL1Max = 2040;

// Sobel gradients of one span of the region, stored at y * region width + x.
void sobel_span(int32_t* gx, int32_t* gy, const uint8_t* image, const roi_t* roi, span s) {
  const ptrdiff_t ps = roi->pixel_stride, rs = roi->row_stride;
  const uint8_t* p = image + s.y * rs + s.left * ps;
  const size_t base = size_t(s.y) * roi->width + size_t(s.left);
  int32_t* ox = gx ? gx + base : nullptr;
  int32_t* oy = gy ? gy + base : nullptr;
  const int n = s.right - s.left;
  if (ps == 1)
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2())
      sobel_run_avx2(p, rs, n, ox, oy);
    else
#endif
      sobel_run(p, std::integral_constant<ptrdiff_t, 1>(), rs, n, ox, oy);
  else
    sobel_run(p, ps, rs, n, ox, oy);
}

// The largest L1 magnitude of n gradient pairs, as a signed and as an unsigned maximum (in
// wrapping arithmetic, so that gradients beyond an 8-bit image's show as large unsigned values).
struct l1_extremes {
  int32_t max;
  uint32_t umax;
};

// |a| + |b| in wrapping arithmetic: what int32 gives for any gradient that fits it.
inline uint32_t l1_wrapping(int32_t a, int32_t b) {
  return (a < 0 ? 0u - uint32_t(a) : uint32_t(a)) + (b < 0 ? 0u - uint32_t(b) : uint32_t(b));
}

inline l1_extremes l1_max_run(const int32_t* a, const int32_t* b, int n) {
  int32_t smax = 0;
  uint32_t umax = 0;
  for (int x = 0; x < n; ++x) {
    const uint32_t m = l1_wrapping(a[x], b[x]);
    smax = std::max(smax, int32_t(m));
    umax = std::max(umax, m);
  }
  return {smax, umax};
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"), flatten)) l1_extremes l1_max_run_avx2(const int32_t* a, const int32_t* b,
                                                                     int n) {
  return l1_max_run(a, b, n);
}
#endif

// Rows y - 1, y and y + 1 of the L1 magnitudes (16-bit) and direction codes (kAlongX, kAlongY,
// kSameSigns) that the 16-bit suppression reads at row y, each with a zero magnitude either
// side, in a ring of three: made row by row as the suppression goes, where whole images
// written by the Sobel pass and read back cost 3 bytes a pixel each way.
struct packed_rows {
  int16_t* mag = nullptr;
  uint8_t* dir = nullptr;
  size_t stride = 0;
  int16_t* mag_row(int y) const { return mag + size_t(y + 1) % 3 * stride + 1; }  // y >= -1
  uint8_t* dir_row(int y) const { return dir + size_t(y + 1) % 3 * stride + 1; }
};

enum : uint8_t { kAlongX = 1, kAlongY = 2, kSameSigns = 4 };

// The direction tests of the suppression: along x within 22.5 degrees of the x axis, along y
// within 22.5 degrees of the y axis, else a diagonal chosen by the signs.
inline uint8_t direction_code(int32_t g_x, int32_t g_y) {
  const int64_t ax = std::abs(int64_t(g_x)), ay = std::abs(int64_t(g_y)) * 32768;
  const bool along_x = ay < ax * 13573, along_y = !along_x && ay > ax * 79109;
  return uint8_t((along_x ? kAlongX : 0) | (along_y ? kAlongY : 0) | ((g_x ^ g_y) >= 0 ? kSameSigns : 0));
}

#if defined(__x86_64__) && defined(__GNUC__)
// direction_code of sixteen gradients in 16-bit lanes (|g| <= 1020), as bytes in order. With
// h = floor(ax * 13573 / 32768), and ax * 13573 never a multiple of 32768 for ax > 0, the tests
// ay * 32768 < ax * 13573 and ay * 32768 > ax * 79109 are ay <= h and ay > 2 ax + h; a zero
// gradient, whose direction is never read (its magnitude is never above the low threshold),
// counts as along x here.
__attribute__((target("avx2"))) inline __m128i direction_codes16(__m256i g_x, __m256i g_y) {
  const __m256i ax = _mm256_abs_epi16(g_x), ay = _mm256_abs_epi16(g_y);
  const __m256i h = _mm256_mulhi_epu16(ax, _mm256_set1_epi16(27146));
  const __m256i along_x = _mm256_cmpgt_epi16(_mm256_add_epi16(h, _mm256_set1_epi16(1)), ay);
  const __m256i along_y = _mm256_cmpgt_epi16(ay, _mm256_add_epi16(_mm256_add_epi16(ax, ax), h));
  const __m256i same = _mm256_cmpgt_epi16(_mm256_xor_si256(g_x, g_y), _mm256_set1_epi16(-1));
  const __m256i code = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(along_x, _mm256_set1_epi16(kAlongX)),
                                                       _mm256_and_si256(along_y, _mm256_set1_epi16(kAlongY))),
                                       _mm256_and_si256(same, _mm256_set1_epi16(kSameSigns)));
  return _mm_packus_epi16(_mm256_castsi256_si128(code), _mm256_extracti128_si256(code, 1));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// gradient_facts of sixteen gradients in 16-bit lanes, as bytes in order: both components
// beyond the limit is the smaller one beyond it, a zero component the smaller one zero, and
// each sign is its lane's top bit.
__attribute__((target("avx2"))) inline __m128i gradient_facts16(__m256i g_x, __m256i g_y) {
  const __m256i ax = _mm256_abs_epi16(g_x), ay = _mm256_abs_epi16(g_y);
  const __m256i smaller = _mm256_min_epu16(ax, ay);
  const __m256i both = _mm256_cmpgt_epi16(smaller, _mm256_set1_epi16(150));
  const __m256i zero = _mm256_cmpeq_epi16(smaller, _mm256_setzero_si256());
  const __m256i beyond = _mm256_cmpgt_epi16(ax, ay);
  const __m256i tests =
      _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(both, _mm256_set1_epi16(kGradBothLarge)),
                                      _mm256_and_si256(beyond, _mm256_set1_epi16(kGradXBeyondY))),
                      _mm256_and_si256(zero, _mm256_set1_epi16(kGradZero)));
  static_assert(kGradXNegative == 4 && kGradYNegative == 8);
  const __m256i signs = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(g_x, 15), 2),
                                        _mm256_slli_epi16(_mm256_srli_epi16(g_y, 15), 3));
  const __m256i facts = _mm256_or_si256(tests, signs);
  return _mm_packus_epi16(_mm256_castsi256_si128(facts), _mm256_extracti128_si256(facts, 1));
}
#endif

// gradient_facts16 and direction_codes16 of zero gradients.
constexpr uint8_t kFlatFacts = kGradZero, kFlatDirection = kAlongX | kSameSigns;

// gradient_facts of n gradient pairs into out.
void store_gradient_facts(const int32_t* gx, const int32_t* gy, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = gradient_facts(gx[i], gy[i]);
}

// The L1 magnitudes of the spans, counted per value (every value an 8-bit image can give) in
// four interleaved tables, so that a run of equal magnitudes does not wait on one counter.
// Larger values (gradients from elsewhere) are only noted: they take a second pass.
struct magnitude_counts {
  static constexpr size_t kTable = size_t(kSobelL1Max) + 1;
  std::vector<uint32_t> counts = std::vector<uint32_t>(4 * kTable, 0);
  // Two neighbouring magnitudes both below kPairLimit (most of a smoothed picture) counted as
  // one pair a * kPairLimit + b, in four interleaved tables: half the increments. Folded into
  // counts before the histogram reads them.
  static constexpr int kPairLimit = 32;
  static constexpr size_t kPairTable = size_t(kPairLimit) * kPairLimit;
  std::vector<uint32_t> pairs;
  int32_t max = 0;
  bool beyond = false;

  void fold_pairs() {
    if (pairs.empty()) return;
    for (size_t t = 0; t < 4; ++t)
      for (size_t a = 0; a < size_t(kPairLimit); ++a)
        for (size_t b = 0; b < size_t(kPairLimit); ++b) {
          const uint32_t n = pairs[t * kPairTable + a * kPairLimit + b];
          counts[a] += n;
          counts[b] += n;
        }
    pairs.clear();
  }

  // The span's largest magnitude first (a loop that vectorises, in wrapping arithmetic), then
  // the counts without a range test per pixel when every magnitude is one an 8-bit image gives.
  void add_span(const int32_t* gx, const int32_t* gy, const roi_t* roi, span s) {
    const int32_t* a = gx + size_t(s.y) * roi->width;
    const int32_t* b = gy + size_t(s.y) * roi->width;
#if defined(__x86_64__) && defined(__GNUC__)
    const l1_extremes e = have_avx2() ? l1_max_run_avx2(a + s.left, b + s.left, s.right - s.left)
                                      : l1_max_run(a + s.left, b + s.left, s.right - s.left);
#else
    const l1_extremes e = l1_max_run(a + s.left, b + s.left, s.right - s.left);
#endif
    max = std::max(max, e.max);
    if (e.umax > uint32_t(kSobelL1Max)) {
      for (int x = s.left; x < s.right; ++x) {
        const uint32_t m = l1(a[x], b[x]);
        if (m <= uint32_t(kSobelL1Max))
          ++counts[size_t(x & 3) * kTable + m];
        else
          beyond = true;
      }
      return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2()) {
      count_run_avx2(a + s.left, b + s.left, s.right - s.left, counts.data());
      return;
    }
#endif
    count_run(a + s.left, b + s.left, s.right - s.left, counts.data());
  }

  // Sobel gradients of a span of the region's image (sobel_span) counted as they are made: the
  // gradients of an 8-bit image never pass kSobelL1Max. With facts, their gradient_facts too.
  // Without keep_blocks the sixteen-pixel blocks' gradients are not stored (only counted and
  // their facts kept): the packed suppression makes them again from the picture.
  void add_sobel_span_of(const uint8_t* image, int32_t* gx, int32_t* gy, uint8_t* facts, const roi_t* roi,
                         span s, bool keep_blocks = true) {
    const size_t base = size_t(s.y) * roi->width + size_t(s.left);
    const int n = s.right - s.left;
#if defined(__x86_64__) && defined(__GNUC__)
    if (roi->pixel_stride == 1 && have_avx2()) {
      const ptrdiff_t rs = roi->row_stride;
      const uint8_t* p = image + s.y * rs + s.left;
      const int done = sobel_blocks_counted(p, rs, n, gx + base, gy + base, facts ? facts + base : nullptr,
                                            keep_blocks, nullptr, nullptr);
      add_sobel_tail(p, rs, done, n, gx + base, gy + base, facts ? facts + base : nullptr);
      return;
    }
#endif
    sobel_span(gx, gy, image, roi, s);
    add_sobel_span(gx, gy, roi, s);
    if (facts) store_gradient_facts(gx + base, gy + base, n, facts + base);
  }

  // The pixels done .. n of a plane's run from p on (row step rs) that the sixteen-pixel
  // blocks leave at its end: gradients stored, counted, their facts kept.
  void add_sobel_tail(const uint8_t* p, ptrdiff_t rs, int done, int n, int32_t* gx, int32_t* gy,
                      uint8_t* facts) {
    sobel_run(p + done, std::integral_constant<ptrdiff_t, 1>(), rs, n - done, gx + done, gy + done);
    max = std::max(max, count_run(gx + done, gy + done, n - done, counts.data()));
    if (facts) store_gradient_facts(gx + done, gy + done, n - done, facts + done);
  }

#if defined(__x86_64__) && defined(__GNUC__)
  // sobel_and_count_avx2 with the gradients stored or not.
  int sobel_blocks_counted(const uint8_t* p, ptrdiff_t rs, int n, int32_t* gx, int32_t* gy, uint8_t* facts,
                           bool store, int16_t* mag, uint8_t* dir) {
    return store ? sobel_and_count_avx2<true>(p, rs, n, gx, gy, facts, mag, dir)
                 : sobel_and_count_avx2<false>(p, rs, n, gx, gy, facts, mag, dir);
  }

  // The sixteen-pixel blocks of a plane's span: both gradients stored, each magnitude counted
  // from its register (sixteen at once where they share one value); answers the pixels done,
  // all of a span of sixteen or more.
  // With facts, the gradient facts are stored there too; without kStore, the gradients not;
  // with mag and dir, the L1 magnitudes and direction codes that the packed rows hold.
  template <bool kStore>
  __attribute__((target("avx2"))) int sobel_and_count_avx2(const uint8_t* p, ptrdiff_t rs, int n, int32_t* gx,
                                                           int32_t* gy, uint8_t* facts, int16_t* mag,
                                                           uint8_t* dir) {
    uint32_t *c0 = counts.data(), *c1 = c0 + kTable, *c2 = c1 + kTable, *c3 = c2 + kTable;
    if (pairs.empty()) pairs.assign(4 * kPairTable, 0);
    uint32_t *p0 = pairs.data(), *p1 = p0 + kPairTable, *p2 = p1 + kPairTable, *p3 = p2 + kPairTable;
    const __m256i pair_limit = _mm256_set1_epi16(kPairLimit - 1), low_half = _mm256_set1_epi32(0xFFFF);
    alignas(32) uint16_t m[16];
    alignas(32) uint32_t q[8];
    __m256i top = _mm256_setzero_si256();
    int i = 0;
    for (__m256i x, y; i + 16 <= n; i += 16) {
      if constexpr (kStore)
        sobel16(p + i, rs, gx + i, gy + i, x, y);
      else
        sobel_lanes16(p + i, rs, x, y);
      const __m256i v = _mm256_add_epi16(_mm256_abs_epi16(x), _mm256_abs_epi16(y));
      top = _mm256_max_epi16(top, v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(m), v);
      if (mag) _mm256_storeu_si256(reinterpret_cast<__m256i*>(mag + i), v);
      if (_mm256_testz_si256(v, v)) {  // a flat stretch: the facts and direction of zero gradients
        if (facts) _mm_storeu_si128(reinterpret_cast<__m128i*>(facts + i), _mm_set1_epi8(char(kFlatFacts)));
        if (mag) _mm_storeu_si128(reinterpret_cast<__m128i*>(dir + i), _mm_set1_epi8(char(kFlatDirection)));
        c0[0] += 16;
        continue;
      }
      if (facts) _mm_storeu_si128(reinterpret_cast<__m128i*>(facts + i), gradient_facts16(x, y));
      if (mag) _mm_storeu_si128(reinterpret_cast<__m128i*>(dir + i), direction_codes16(x, y));
      const __m256i first = _mm256_broadcastw_epi16(_mm256_castsi256_si128(v));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, first)) == -1) {
        c0[m[0]] += 16;
        continue;
      }
      if (!_mm256_movemask_epi8(_mm256_cmpgt_epi16(v, pair_limit))) {
        // 32-bit lane j holds magnitudes 2j (low half) and 2j + 1
        const __m256i pair =
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(v, low_half), 5), _mm256_srli_epi32(v, 16));
        static_assert(kPairLimit == 1 << 5);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q), pair);
        ++p0[q[0]], ++p1[q[1]], ++p2[q[2]], ++p3[q[3]], ++p0[q[4]], ++p1[q[5]], ++p2[q[6]], ++p3[q[7]];
        continue;
      }
      for (int k = 0; k < 16; k += 4) ++c0[m[k]], ++c1[m[k + 1]], ++c2[m[k + 2]], ++c3[m[k + 3]];
    }
    if (i < n && n >= 16) {
      // the last few pixels as the end of one more block over the last one's: its gradients
      // stored (the packed rows past the blocks read them), only the new ones counted
      const int j = n - 16;
      __m256i x, y;
      sobel16(p + j, rs, gx + j, gy + j, x, y);
      const __m256i v = _mm256_add_epi16(_mm256_abs_epi16(x), _mm256_abs_epi16(y));
      top = _mm256_max_epi16(top, v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(m), v);
      if (facts) _mm_storeu_si128(reinterpret_cast<__m128i*>(facts + j), gradient_facts16(x, y));
      if (mag) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mag + j), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dir + j), direction_codes16(x, y));
      }
      for (int k = i - j; k < 16; ++k) ++c0[m[k]];
      i = n;
    }
    // the largest of the sixteen lanes (all within 0 .. 2040): 0xFFFF less the smallest complement
    const __m128i t = _mm_max_epi16(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    const int largest =
        0xFFFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(t, _mm_set1_epi16(-1)))) & 0xFFFF);
    max = std::max(max, largest);
    return i;
  }
#endif

  // The spans of the 8-bit image's own Sobel gradients (canny_edges), which never pass
  // kSobelL1Max: their largest magnitude is taken in the counting pass itself.
  void add_sobel_span(const int32_t* gx, const int32_t* gy, const roi_t* roi, span s) {
    const int32_t* a = gx + size_t(s.y) * roi->width + s.left;
    const int32_t* b = gy + size_t(s.y) * roi->width + s.left;
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2()) {
      max = std::max(max, count_run_avx2(a, b, s.right - s.left, counts.data()));
      return;
    }
#endif
    max = std::max(max, count_run(a, b, s.right - s.left, counts.data()));
  }

  // Counts n magnitudes that are all at most kSobelL1Max into the four tables at c; answers
  // the largest (0 for none).
  static int32_t count_run(const int32_t* a, const int32_t* b, int n, uint32_t* c) {
    uint32_t *c0 = c, *c1 = c0 + kTable, *c2 = c1 + kTable, *c3 = c2 + kTable;
    uint32_t top = 0;
    int x = 0;
    for (; x + 4 <= n; x += 4) {
      const uint32_t m0 = l1(a[x], b[x]), m1 = l1(a[x + 1], b[x + 1]);
      const uint32_t m2 = l1(a[x + 2], b[x + 2]), m3 = l1(a[x + 3], b[x + 3]);
      ++c0[m0], ++c1[m1], ++c2[m2], ++c3[m3];
      top = std::max({top, m0, m1, m2, m3});
    }
    for (; x < n; ++x) {
      const uint32_t m = l1(a[x], b[x]);
      ++c0[m];
      top = std::max(top, m);
    }
    return int32_t(top);
  }

#if defined(__x86_64__) && defined(__GNUC__)
  // count_run eight magnitudes at a time: smooth picture areas give runs of one value, whose
  // eight counts then go to one counter at once instead of through eight increments.
  __attribute__((target("avx2"))) static int32_t count_run_avx2(const int32_t* a, const int32_t* b, int n,
                                                                uint32_t* c) {
    uint32_t *c0 = c, *c1 = c0 + kTable, *c2 = c1 + kTable, *c3 = c2 + kTable;
    alignas(32) uint32_t m[8];
    __m256i top = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= n; x += 8) {
      const __m256i v =
          _mm256_add_epi32(_mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x))),
                           _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x))));
      top = _mm256_max_epi32(top, v);  // the magnitudes are small: signed and unsigned agree
      const __m256i first = _mm256_permutevar8x32_epi32(v, _mm256_setzero_si256());
      _mm256_store_si256(reinterpret_cast<__m256i*>(m), v);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(v, first)) == -1) {
        c0[m[0]] += 8;
        continue;
      }
      ++c0[m[0]], ++c1[m[1]], ++c2[m[2]], ++c3[m[3]];
      ++c0[m[4]], ++c1[m[5]], ++c2[m[6]], ++c3[m[7]];
    }
    __m128i t = _mm_max_epi32(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    t = _mm_max_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_max_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
    return std::max(_mm_cvtsi128_si32(t), count_run(a + x, b + x, n - x, c));
  }
#endif

  static uint32_t l1(int32_t a, int32_t b) { return l1_wrapping(a, b); }

  // Bins of width bin_width, 64 of them (the last takes the rest).
  void histogram(const int32_t* gx, const int32_t* gy, roi_t* roi, int32_t bin_width, int64_t hist[64]) {
    fold_pairs();
    if (beyond) {
      const size_t W = roi->width;
      for_each_inner_span(roi, 1, [&](span s) {
        for (int x = s.left; x < s.right; ++x) {
          const size_t i = size_t(s.y) * W + x;
          hist[std::min(63, (std::abs(gx[i]) + std::abs(gy[i])) / bin_width)]++;
        }
      });
      return;
    }
    for (int32_t m = 0; m <= max; ++m) {
      const size_t i = size_t(m);
      hist[std::min(63, m / bin_width)] +=
          counts[i] + counts[kTable + i] + counts[2 * kTable + i] + counts[3 * kTable + i];
    }
  }
};

// High where the histogram reaches 90 % of the image's pixel count, low 30 % of it.
canny_thresholds thresholds_from(magnitude_counts& c, const int32_t* gx, const int32_t* gy, roi_t* roi) {
  canny_thresholds t;
  const int32_t b = std::max(1, int32_t(double(c.max) * 0.015625 + 0.5) + 1);
  int64_t hist[64] = {};
  c.histogram(gx, gy, roi, b, hist);
  const double target = 0.9 * double(roi->width) * double(roi->height);
  int n = 0;
  int64_t sum = 0;
  while (n < 64) {
    sum += hist[n++];
    if (double(sum) >= target) break;
  }
  t.bin_width = b;
  t.high = n * b;
  t.low = int32_t(double(t.high) * 0.3);
  return t;
}

}  // namespace

void sobel_gradients(int32_t* gx, int32_t* gy, const uint8_t* image, roi_t* roi) {
  if (!image || (!gx && !gy)) {
    return;
  }
  if (!roi) {
    roit_t it;
    roit_init(&it, nullptr);  // reports the missing region
    return;
  }
  for_each_inner_span(roi, 1, [&](span s) { sobel_span(gx, gy, image, roi, s); });
}

canny_thresholds canny_auto_thresholds(const int32_t* gx, const int32_t* gy, roi_t* roi) {
  if (!gx || !gy || !roi) return {64, 19, 1};
  magnitude_counts c;
  for_each_inner_span(roi, 1, [&](span s) { c.add_span(gx, gy, roi, s); });
  return thresholds_from(c, gx, gy, roi);
}

namespace {

enum : uint8_t { kCandidate = 0, kNoEdge = 1, kEdge = 2 };

// Work storage of one thread's edge detection, kept between calls: a fresh state map and
// stack on every frame cost a page fault per 4 KB, more than the suppression itself.
struct canny_work {
  std::vector<uint8_t> state;      // (W + 2) x (H + 2), frame cells kNoEdge
  std::vector<uint32_t> stack;     // state-map positions of edges still to be followed
  std::vector<int32_t> rows_l1;    // three padded rows of L1 magnitudes
  std::vector<float> rows_euclid;  // or of Euclidean ones
  std::vector<uint8_t> strong;     // a row's maxima above the high threshold
  std::vector<int16_t> mag16;      // packed_rows' rings
  std::vector<uint8_t> dir8;
};

uint8_t* strong_row(std::vector<uint8_t>& strong, int W) {
  if (strong.size() < size_t(W) + 8) strong.resize(size_t(W) + 8);
  return strong.data();
}
thread_local canny_work t_canny;

// The state map of a W x H image with its one-cell frame set to kNoEdge; the inside is left
// as it is, every cell of it is written by the suppression.
uint8_t* framed_state_map(std::vector<uint8_t>& state, int W, int H) {
  const size_t stride = size_t(W) + 2, rows = size_t(H) + 2;
  if (state.size() < stride * rows) state.resize(stride * rows);
  uint8_t* s = state.data();
  std::memset(s, kNoEdge, stride);
  std::memset(s + (rows - 1) * stride, kNoEdge, stride);
  for (size_t y = 1; y + 1 < rows; ++y) s[y * stride] = s[y * stride + stride - 1] = kNoEdge;
  return s;
}

// Gradients up to this size keep the direction tests within 32 bits (|g| x 79109 and
// |g| x 32768 below 2^31); an 8-bit image's reach 1020.
constexpr uint32_t kNarrowGradient = 16383;

// A row of L1 magnitudes, and whether every gradient of the row is narrow (one unsigned
// compare per value, no abs), taken in the same pass over the gradients.
template <typename Fn>
inline bool l1_row(int32_t* out, const int32_t* a, const int32_t* b, int W, Fn&& magnitude) {
  uint32_t worst = 0;
  for (int x = 0; x < W; ++x) {
    out[x] = magnitude(a[x], b[x]);
    worst = std::max(worst, std::max(uint32_t(a[x]) + kNarrowGradient, uint32_t(b[x]) + kNarrowGradient));
  }
  return worst <= 2 * kNarrowGradient;
}

#if defined(__x86_64__) && defined(__GNUC__)
template <typename Fn>
__attribute__((target("avx2"), flatten)) bool l1_row_avx2(int32_t* out, const int32_t* a, const int32_t* b,
                                                          int W, Fn&& magnitude) {
  return l1_row(out, a, b, W, magnitude);
}
#endif

// Three rows of magnitudes, each padded by a zero on both sides; row r of the image lives in
// slot r mod 3, the rows above the first and below the last are all zero. The L1 rows also
// keep whether their gradients are narrow.
template <typename Mag>
struct magnitude_rows {
  Mag* base;
  size_t stride;
  bool narrow_slots[3] = {false, false, false};
  Mag* slot(int y) { return base + size_t((y + 3) % 3) * stride + 1; }
  bool narrow(int y) const { return narrow_slots[(y + 3) % 3]; }
  void zero(int y) {
    std::fill_n(slot(y) - 1, stride, Mag(0));
    narrow_slots[(y + 3) % 3] = true;
  }
  template <typename Fn>
  void fill(int y, const int32_t* gx, const int32_t* gy, int W, Fn&& magnitude) {
    Mag* out = slot(y);
    const int32_t* a = gx + size_t(y) * W;
    const int32_t* b = gy + size_t(y) * W;
    out[-1] = out[W] = Mag(0);
    bool& narrow = narrow_slots[(y + 3) % 3];
    if constexpr (std::is_same_v<Mag, int32_t>) {  // the L1 rows, the ones every caller takes
#if defined(__x86_64__) && defined(__GNUC__)
      if (have_avx2()) {
        narrow = l1_row_avx2(out, a, b, W, magnitude);
        return;
      }
#endif
      narrow = l1_row(out, a, b, W, magnitude);
      return;
    }
    narrow = false;
    for (int x = 0; x < W; ++x) out[x] = magnitude(a[x], b[x]);
  }
};

// Non-maximum suppression of one row: each pixel gets kNoEdge, kCandidate or kEdge (strong
// maxima, pushed for the hysteresis).
template <typename Mag>
void suppress_row(const Mag* above, const Mag* row, const Mag* below, const int32_t* gx, const int32_t* gy,
                  int W, canny_thresholds t, uint8_t* st, ptrdiff_t stride, const uint8_t* state0,
                  std::vector<uint32_t>& stack) {
  bool previous_started = false;
  const Mag low = Mag(t.low), high = Mag(t.high);
  for (int x = 0; x < W; ++x) {
    const Mag m = row[x];
    uint8_t s = kNoEdge;
    if (m > low) {
      const int32_t g_x = gx[x], g_y = gy[x];
      const int64_t ax = std::abs(int64_t(g_x)), ay = std::abs(int64_t(g_y)) * 32768;
      bool maximum;
      if (ay < ax * 13573) {
        maximum = m > row[x - 1] && m >= row[x + 1];
      } else if (ay > ax * 79109) {
        maximum = m > above[x] && m >= below[x];
      } else {
        const int sgn = ((g_x ^ g_y) < 0) ? -1 : 1;
        maximum = m > above[x - sgn] && m > below[x + sgn];
      }
      if (maximum) {
        if (m > high && !previous_started && st[x - stride] != kEdge) {
          s = kEdge;
          stack.push_back(uint32_t(st + x - state0));
        } else {
          s = kCandidate;
        }
      }
    }
    st[x] = s;
    previous_started = s == kEdge;
  }
}

// The branch-free part of suppress_row for narrow L1 gradients, which vectorises: each pixel's
// state is kCandidate when it is a maximum above low, else kNoEdge, and strong[x] is set when it
// is also above high.
inline void classify_row_narrow(const int32_t* above, const int32_t* row, const int32_t* below,
                                const int32_t* gx, const int32_t* gy, int W, int32_t low, int32_t high,
                                uint8_t* __restrict st, uint8_t* __restrict strong) {
  for (int x = 0; x < W; ++x) {
    const int32_t m = row[x], g_x = gx[x], g_y = gy[x];
    const int32_t ax = g_x < 0 ? -g_x : g_x, ay = (g_y < 0 ? -g_y : g_y) * 32768;
    const bool horizontal = ay < ax * 13573, vertical = !horizontal && ay > ax * 79109;
    const bool same_sign = (g_x ^ g_y) >= 0;
    const int32_t a = horizontal ? row[x - 1] : vertical ? above[x] : same_sign ? above[x - 1] : above[x + 1];
    const int32_t b = horizontal ? row[x + 1] : vertical ? below[x] : same_sign ? below[x + 1] : below[x - 1];
    const bool kept = m > low && m > a && (horizontal || vertical ? m >= b : m > b);
    st[x] = kept ? kCandidate : kNoEdge;
    strong[x] = kept && m > high;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline __m256i load(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline __m256i load(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <typename T>
__attribute__((target("avx2"))) inline __m256i lanes_greater(__m256i p, __m256i q) {
  if constexpr (sizeof(T) == 4)
    return _mm256_cmpgt_epi32(p, q);
  else
    return _mm256_cmpgt_epi16(p, q);
}

// The lanes of m (the pixels from x on of row, as wide as T) that are maxima along their
// gradient, as lane masks: horizontal, vertical and same_sign tell each lane's direction.
template <typename T>
__attribute__((target("avx2"))) inline __m256i maxima_along_gradient(const T* above, const T* row,
                                                                     const T* below, int x, __m256i m,
                                                                     __m256i horizontal, __m256i vertical,
                                                                     __m256i same_sign) {
  const __m256i none = _mm256_set1_epi8(-1);
  const __m256i diag_a = _mm256_blendv_epi8(load(above + x + 1), load(above + x - 1), same_sign);
  const __m256i diag_b = _mm256_blendv_epi8(load(below + x - 1), load(below + x + 1), same_sign);
  const __m256i a = _mm256_blendv_epi8(_mm256_blendv_epi8(diag_a, load(above + x), vertical),
                                       load(row + x - 1), horizontal);
  const __m256i b = _mm256_blendv_epi8(_mm256_blendv_epi8(diag_b, load(below + x), vertical),
                                       load(row + x + 1), horizontal);
  // m >= b along the gradient's axis, m > b on the diagonals
  const __m256i beats_b =
      _mm256_blendv_epi8(lanes_greater<T>(m, b), _mm256_xor_si256(lanes_greater<T>(b, m), none),
                         _mm256_or_si256(horizontal, vertical));
  return _mm256_and_si256(lanes_greater<T>(m, a), beats_b);
}

// classify_row_narrow, eight pixels at a time; the last few take the plain loop.
__attribute__((target("avx2"))) void classify_row_narrow_avx2(const int32_t* above, const int32_t* row,
                                                              const int32_t* below, const int32_t* gx,
                                                              const int32_t* gy, int W, int32_t low,
                                                              int32_t high, uint8_t* st, uint8_t* strong) {
  const __m256i lo = _mm256_set1_epi32(low), hi = _mm256_set1_epi32(high), none = _mm256_set1_epi32(-1);
  const __m256i tan22 = _mm256_set1_epi32(13573), tan67 = _mm256_set1_epi32(79109);
  const __m128i one = _mm_set1_epi8(1);
  int x = 0;
  const __m128i none_kept = _mm_set1_epi8(kNoEdge);
  for (; x + 8 <= W; x += 8) {
    const __m256i m = load(row + x);
    const __m256i above_low = _mm256_cmpgt_epi32(m, lo);
    if (_mm256_testz_si256(above_low, above_low)) {  // most of a picture: nothing to keep
      _mm_storel_epi64(reinterpret_cast<__m128i*>(st + x), none_kept);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(strong + x), _mm_setzero_si128());
      continue;
    }
    const __m256i g_x = load(gx + x), g_y = load(gy + x);
    const __m256i ax = _mm256_abs_epi32(g_x), ay = _mm256_slli_epi32(_mm256_abs_epi32(g_y), 15);
    const __m256i horizontal = _mm256_cmpgt_epi32(_mm256_mullo_epi32(ax, tan22), ay);
    const __m256i vertical =
        _mm256_andnot_si256(horizontal, _mm256_cmpgt_epi32(ay, _mm256_mullo_epi32(ax, tan67)));
    const __m256i same_sign = _mm256_cmpgt_epi32(_mm256_xor_si256(g_x, g_y), none);
    const __m256i kept = _mm256_and_si256(
        above_low, maxima_along_gradient(above, row, below, x, m, horizontal, vertical, same_sign));
    const __m256i strong_mask = _mm256_and_si256(kept, _mm256_cmpgt_epi32(m, hi));
    // the lanes' masks as bytes in order: kCandidate (0) where kept, else kNoEdge (1)
    const __m128i k =
        _mm_packs_epi16(_mm_packs_epi32(_mm256_castsi256_si128(kept), _mm256_extracti128_si256(kept, 1)),
                        _mm_setzero_si128());
    const __m128i s = _mm_packs_epi16(
        _mm_packs_epi32(_mm256_castsi256_si128(strong_mask), _mm256_extracti128_si256(strong_mask, 1)),
        _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(st + x), _mm_add_epi8(k, one));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(strong + x), _mm_sub_epi8(_mm_setzero_si128(), s));
  }
  classify_row_narrow(above + x, row + x, below + x, gx + x, gy + x, W - x, low, high, st + x, strong + x);
}
#endif

// Whether pixel x of packed rows is a maximum along its gradient, before any threshold.
inline bool packed_maximum(const int16_t* above, const int16_t* row, const int16_t* below, const uint8_t* dir,
                           int x) {
  const int32_t m = row[x];
  const bool horizontal = dir[x] & kAlongX, vertical = dir[x] & kAlongY, same_sign = dir[x] & kSameSigns;
  const int32_t a = horizontal ? row[x - 1] : vertical ? above[x] : same_sign ? above[x - 1] : above[x + 1];
  const int32_t b = horizontal ? row[x + 1] : vertical ? below[x] : same_sign ? below[x + 1] : below[x - 1];
  return m > a && (horizontal || vertical ? m >= b : m > b);
}

// classify_row_narrow over packed magnitude rows and direction codes.
inline void classify_row_packed(const int16_t* above, const int16_t* row, const int16_t* below,
                                const uint8_t* dir, int W, int32_t low, int32_t high, uint8_t* __restrict st,
                                uint8_t* __restrict strong) {
  for (int x = 0; x < W; ++x) {
    const bool kept = row[x] > low && packed_maximum(above, row, below, dir, x);
    st[x] = kept ? kCandidate : kNoEdge;
    strong[x] = kept && row[x] > high;
  }
}

// The maxima of a row of packed rows as the suppression finds them before its thresholds are
// known: a maximum's magnitude, 255 for larger ones, else 0 (a maximum is above a neighbour,
// so never 0). Against thresholds below 255 this byte decides as the magnitude does.
inline void mark_row_maxima(const int16_t* above, const int16_t* row, const int16_t* below,
                            const uint8_t* dir, int W, uint8_t* marks) {
  for (int x = 0; x < W; ++x)
    marks[x] = packed_maximum(above, row, below, dir, x) ? uint8_t(std::min<int>(row[x], 255)) : 0;
}

// A row of marks (mark_row_maxima) into the states and strong flags that classify_row_packed
// gives for thresholds low <= high below 255.
inline void classify_marked_row(uint8_t* __restrict st, int W, int32_t low, int32_t high,
                                uint8_t* __restrict strong) {
  for (int x = 0; x < W; ++x) {
    const int32_t m = st[x];
    st[x] = m > low ? kCandidate : kNoEdge;
    strong[x] = m > high;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline __m128i mask_bytes(__m256i m) {
  return _mm_packs_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
}

// packed_maximum of the sixteen pixels from x on, as lane masks.
__attribute__((target("avx2"))) inline __m256i packed_maxima16(const int16_t* above, const int16_t* row,
                                                               const int16_t* below, const uint8_t* dir,
                                                               int x) {
  const __m256i along_x = _mm256_set1_epi16(kAlongX), along_y = _mm256_set1_epi16(kAlongY);
  const __m256i same_signs = _mm256_set1_epi16(kSameSigns);
  const __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dir + x)));
  const __m256i horizontal = _mm256_cmpeq_epi16(_mm256_and_si256(d, along_x), along_x);
  const __m256i vertical = _mm256_cmpeq_epi16(_mm256_and_si256(d, along_y), along_y);
  const __m256i same_sign = _mm256_cmpeq_epi16(_mm256_and_si256(d, same_signs), same_signs);
  return maxima_along_gradient(above, row, below, x, load(row + x), horizontal, vertical, same_sign);
}

// mark_row_maxima, sixteen pixels at a time; the last few take the plain loop.
__attribute__((target("avx2"))) void mark_row_maxima_avx2(const int16_t* above, const int16_t* row,
                                                          const int16_t* below, const uint8_t* dir, int W,
                                                          uint8_t* marks) {
  int x = 0;
  for (; x + 16 <= W; x += 16) {
    const __m256i m = load(row + x);
    if (_mm256_testz_si256(m, m)) {  // a flat stretch: no maxima
      _mm_storeu_si128(reinterpret_cast<__m128i*>(marks + x), _mm_setzero_si128());
      continue;
    }
    const __m256i kept = _mm256_and_si256(m, packed_maxima16(above, row, below, dir, x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(marks + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(kept), _mm256_extracti128_si256(kept, 1)));
  }
  mark_row_maxima(above + x, row + x, below + x, dir + x, W - x, marks + x);
}

// classify_row_packed, sixteen pixels at a time in 16-bit lanes; the last few take the plain loop.
__attribute__((target("avx2"))) void classify_row_packed_avx2(const int16_t* above, const int16_t* row,
                                                              const int16_t* below, const uint8_t* dir, int W,
                                                              int32_t low, int32_t high, uint8_t* st,
                                                              uint8_t* strong) {
  const __m256i lo = _mm256_set1_epi16(int16_t(std::min(low, 32767)));
  const __m256i hi = _mm256_set1_epi16(int16_t(std::min(high, 32767)));
  const __m128i one = _mm_set1_epi8(1), none_kept = _mm_set1_epi8(kNoEdge);
  int x = 0;
  for (; x + 16 <= W; x += 16) {
    const __m256i m = load(row + x);
    const __m256i above_low = _mm256_cmpgt_epi16(m, lo);
    if (_mm256_testz_si256(above_low, above_low)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(st + x), none_kept);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(strong + x), _mm_setzero_si128());
      continue;
    }
    const __m256i kept = _mm256_and_si256(above_low, packed_maxima16(above, row, below, dir, x));
    const __m256i strong_mask = _mm256_and_si256(kept, _mm256_cmpgt_epi16(m, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st + x), _mm_add_epi8(mask_bytes(kept), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(strong + x),
                     _mm_sub_epi8(_mm_setzero_si128(), mask_bytes(strong_mask)));
  }
  classify_row_packed(above + x, row + x, below + x, dir + x, W - x, low, high, st + x, strong + x);
}
#endif

// The strong maxima of a classified row in row order, where the order matters (one right
// after an edge of its row, or under an edge of the row above, stays a candidate).
void push_strong_maxima(uint8_t* st, const uint8_t* strong, int W, ptrdiff_t stride, const uint8_t* state0,
                        std::vector<uint32_t>& stack) {
  for_each_set_byte(strong, 0, W, [&](int x) {
    if (st[x - 1] != kEdge && st[x - stride] != kEdge) {  // st[-1] is the frame: never an edge
      st[x] = kEdge;
      stack.push_back(uint32_t(st + x - state0));
    }
  });
}

// suppress_row for narrow L1 gradients: the vector pass, then the strong maxima in row order.
void suppress_row_narrow(const int32_t* above, const int32_t* row, const int32_t* below, const int32_t* gx,
                         const int32_t* gy, int W, canny_thresholds t, uint8_t* st, ptrdiff_t stride,
                         const uint8_t* state0, std::vector<uint32_t>& stack, uint8_t* strong) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (have_avx2())
    classify_row_narrow_avx2(above, row, below, gx, gy, W, t.low, t.high, st, strong);
  else
#endif
    classify_row_narrow(above, row, below, gx, gy, W, t.low, t.high, st, strong);
  push_strong_maxima(st, strong, W, stride, state0, stack);
}

// Hysteresis over a state map of row step s: every candidate 8-connected to an edge on the
// stack becomes one. A popped edge's eight neighbours are tested together and only the
// candidates among them visited: which of them are is unpredictable, and a branch per
// neighbour mispredicted often. The pushes are the same, in the same order.
void follow_edges(uint8_t* state, ptrdiff_t s, std::vector<uint32_t>& stack) {
  const ptrdiff_t ring[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    const uint8_t* cell = state + i;
    unsigned candidates = 0;
    for (int k = 0; k < 8; ++k) candidates |= unsigned(cell[ring[k]] == kCandidate) << k;
    for (; candidates; candidates &= candidates - 1) {
      const uint32_t n = uint32_t(ptrdiff_t(i) + ring[std::countr_zero(candidates)]);
      state[n] = kEdge;
      stack.push_back(n);
    }
  }
}

// Non-maximum suppression row by row over three rows of magnitudes, then hysteresis: every
// candidate 8-connected to an edge becomes one. strong (W bytes) serves the narrow L1 rows;
// without it every row takes suppress_row.
template <typename Mag, typename Fn>
void canny_suppress_and_link(const int32_t* gx, const int32_t* gy, int W, int H, canny_thresholds t,
                             std::vector<Mag>& rows, uint8_t* state, std::vector<uint32_t>& stack,
                             uint8_t* strong, Fn&& magnitude) {
  const size_t stride = size_t(W) + 2;
  if (rows.size() < 3 * stride) rows.resize(3 * stride);
  magnitude_rows<Mag> mag{rows.data(), stride};
  mag.zero(-1);
  mag.fill(0, gx, gy, W, magnitude);
  stack.clear();
  for (int y = 0; y < H; ++y) {
    if (y + 1 < H)
      mag.fill(y + 1, gx, gy, W, magnitude);
    else
      mag.zero(y + 1);
    uint8_t* st = state + (size_t(y) + 1) * stride + 1;
    const int32_t *row_gx = gx + size_t(y) * W, *row_gy = gy + size_t(y) * W;
    if constexpr (std::is_same_v<Mag, int32_t>)
      if (strong && mag.narrow(y)) {
        suppress_row_narrow(mag.slot(y - 1), mag.slot(y), mag.slot(y + 1), row_gx, row_gy, W, t, st,
                            ptrdiff_t(stride), state, stack, strong);
        continue;
      }
    suppress_row(mag.slot(y - 1), mag.slot(y), mag.slot(y + 1), row_gx, row_gy, W, t, st, ptrdiff_t(stride),
                 state, stack);
  }
  follow_edges(state, ptrdiff_t(stride), stack);
}

// The columns and rows of a region's inner spans when they cover one rectangle exactly, each
// row once.
struct span_rectangle {
  int top = 0, bottom = 0, left = 0, right = 0;
};

bool inner_spans_form_rectangle(roi_t* roi, span_rectangle& r) {
  bool first = true, ok = true;
  for_each_inner_span(roi, 1, [&](span s) {
    if (first) {
      r = {s.y, s.y + 1, s.left, s.right};
      first = false;
    } else if (s.y == r.bottom && s.left == r.left && s.right == r.right) {
      ++r.bottom;
    } else {
      ok = false;
    }
  });
  return ok && !first;
}

// Whether every gradient left outside r is one an 8-bit image gives, which direction_code and
// the 16-bit lanes hold.
bool outside_fits_packed(const int32_t* gx, const int32_t* gy, int W, int H, const span_rectangle& r) {
  constexpr uint32_t kReach = uint32_t(kSobelL1Max / 2);
  auto fits = [&](int y, int from, int to) {
    const int32_t *a = gx + size_t(y) * W, *b = gy + size_t(y) * W;
    uint32_t worst = 0;
    for (int x = from; x < to; ++x)
      worst = std::max({worst, uint32_t(a[x]) + kReach, uint32_t(b[x]) + kReach});
    return worst <= 2 * kReach;
  };
  for (int y = 0; y < H; ++y) {
    const bool inside = y >= r.top && y < r.bottom;
    if (!(inside ? fits(y, 0, r.left) && fits(y, r.right, W) : fits(y, 0, W))) return false;
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The L1 magnitudes and direction codes of the sixteen-pixel blocks of n pixels from p on, row
// step rs, from the picture itself; answers the pixels done.
__attribute__((target("avx2"))) int pack_sobel_blocks_avx2(const uint8_t* p, ptrdiff_t rs, int n,
                                                           int16_t* mag, uint8_t* dir) {
  int i = 0;
  for (__m256i x, y; i + 16 <= n; i += 16) {
    sobel_lanes16(p + i, rs, x, y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mag + i),
                        _mm256_add_epi16(_mm256_abs_epi16(x), _mm256_abs_epi16(y)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dir + i), direction_codes16(x, y));
  }
  return i;
}

// The picture and gradients the suppression's packed rows are made from: inside r the
// picture's Sobel gradients (those the Sobel pass stored, recomputed from the few rows of
// the picture in cache), elsewhere the gradients in gx and gy (where the Sobel pass stores).
struct packed_source {
  const uint8_t* image;
  ptrdiff_t row_stride;
  int32_t *gx, *gy;
  int W, H;
  span_rectangle r;
};

// The packed rows' ring of a W-pixel row in the work storage.
packed_rows packed_ring(canny_work& w, int W) {
  const size_t cells = 3 * (size_t(W) + 2);
  if (w.mag16.size() < cells) w.mag16.resize(cells);
  if (w.dir8.size() < cells) w.dir8.resize(cells);
  return {w.mag16.data(), w.dir8.data(), size_t(W) + 2};
}

// Columns x0 .. x1 of packed row y from the gradients in gx and gy.
void pack_from_gradients(const packed_rows& p, const packed_source& from, int y, int x0, int x1) {
  const int32_t *a = from.gx + size_t(y) * from.W, *b = from.gy + size_t(y) * from.W;
  int16_t* mag = p.mag_row(y);
  uint8_t* dir = p.dir_row(y);
  for (int x = x0; x < x1; ++x) {
    mag[x] = int16_t(std::abs(a[x]) + std::abs(b[x]));
    dir[x] = direction_code(a[x], b[x]);
  }
}

// Row y of the packed rows (zero magnitudes above and below the image); false for the rows of
// r, which pack_row leaves to its caller but for their zero ends.
bool pack_row_outside(const packed_rows& p, const packed_source& from, int y) {
  const int W = from.W;
  int16_t* mag = p.mag_row(y);
  mag[-1] = mag[W] = 0;
  if (y < 0 || y >= from.H) {
    std::fill_n(mag, W, int16_t(0));
    return true;
  }
  if (y >= from.r.top && y < from.r.bottom) return false;
  pack_from_gradients(p, from, y, 0, W);
  return true;
}

// Row y of the packed rows, r's blocks made again from the picture.
void pack_row(const packed_rows& p, const packed_source& from, int y) {
  if (pack_row_outside(p, from, y)) return;
  const span_rectangle& r = from.r;
  pack_from_gradients(p, from, y, 0, r.left);
  const uint8_t* row = from.image + y * from.row_stride + r.left;
  const int done = r.left + pack_sobel_blocks_avx2(row, from.row_stride, r.right - r.left,
                                                   p.mag_row(y) + r.left, p.dir_row(y) + r.left);
  pack_from_gradients(p, from, y, done, from.W);  // the blocks' tail (stored by the Sobel pass), past r
}

// Row y of the packed rows, r's blocks by the Sobel pass itself (counted, facts kept, the
// gradients stored when asked), its tail stored and counted before it is packed.
void pack_row_counted(const packed_rows& p, const packed_source& from, int y, magnitude_counts& c,
                      uint8_t* facts, bool keep_blocks) {
  if (pack_row_outside(p, from, y)) return;
  const span_rectangle& r = from.r;
  pack_from_gradients(p, from, y, 0, r.left);
  const uint8_t* row = from.image + y * from.row_stride + r.left;
  const size_t base = size_t(y) * from.W + size_t(r.left);
  int32_t *gx = from.gx + base, *gy = from.gy + base;
  uint8_t* f = facts ? facts + base : nullptr;
  const int n = r.right - r.left;
  const int done = c.sobel_blocks_counted(row, from.row_stride, n, gx, gy, f, keep_blocks,
                                          p.mag_row(y) + r.left, p.dir_row(y) + r.left);
  c.add_sobel_tail(row, from.row_stride, done, n, gx, gy, f);
  pack_from_gradients(p, from, y, r.left + done, from.W);
}

// The Sobel pass over r in one sweep with the suppression's maxima: each row's gradients are
// counted and packed, and the row above it marked (mark_row_maxima) into its state-map row,
// while its three packed rows are in cache. The thresholds, once counted, only read the marks.
void canny_sobel_and_mark(const packed_source& from, canny_work& w, magnitude_counts& c, uint8_t* facts,
                          bool keep_blocks, uint8_t* state) {
  const int W = from.W;
  const packed_rows p = packed_ring(w, W);
  const size_t stride = size_t(W) + 2;
  pack_row(p, from, -1);
  pack_row_counted(p, from, 0, c, facts, keep_blocks);
  for (int y = 0; y < from.H; ++y) {
    pack_row_counted(p, from, y + 1, c, facts, keep_blocks);
    mark_row_maxima_avx2(p.mag_row(y - 1), p.mag_row(y), p.mag_row(y + 1), p.dir_row(y), W,
                         state + (size_t(y) + 1) * stride + 1);
  }
}

// A row of marks into states (classify_marked_row) and its strong maxima pushed as
// push_strong_maxima pushes them, 32 pixels at a time: a mark beyond t (t + 1 at most 255) is
// one whose maximum with t + 1 is itself, and the strong ones of 32 are visited from their
// mask. Those of later pixels are not classified yet, which a push never reads.
__attribute__((target("avx2"))) void link_marked_row_avx2(uint8_t* st, int W, canny_thresholds t,
                                                          ptrdiff_t stride, const uint8_t* state0,
                                                          std::vector<uint32_t>& stack, uint8_t* strong) {
  const __m256i lo = _mm256_set1_epi8(char(t.low + 1)), hi = _mm256_set1_epi8(char(t.high + 1));
  const __m256i one = _mm256_set1_epi8(1);
  int x = 0;
  for (; x + 32 <= W; x += 32) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st + x));
    const __m256i kept = _mm256_cmpeq_epi8(_mm256_max_epu8(m, lo), m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(st + x), _mm256_add_epi8(kept, one));
    uint32_t strong_mask = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(m, hi), m)));
    for (; strong_mask; strong_mask &= strong_mask - 1) {
      const int u = x + __builtin_ctz(strong_mask);
      if (st[u - 1] != kEdge && st[u - stride] != kEdge) {
        st[u] = kEdge;
        stack.push_back(uint32_t(st + u - state0));
      }
    }
  }
  classify_marked_row(st + x, W - x, t.low, t.high, strong);
  push_strong_maxima(st + x, strong, W - x, stride, state0, stack);
}

// Suppression and hysteresis over a state map of marks, for thresholds below 255: what
// canny_suppress_packed gives.
void canny_link_marks(int W, int H, canny_thresholds t, uint8_t* state, uint8_t* strong,
                      std::vector<uint32_t>& stack) {
  const ptrdiff_t stride = ptrdiff_t(W) + 2;
  stack.clear();
  for (int y = 0; y < H; ++y)
    link_marked_row_avx2(state + (size_t(y) + 1) * size_t(stride) + 1, W, t, stride, state, stack, strong);
  follow_edges(state, stride, stack);
}

// Suppression and hysteresis as canny_suppress_and_link gives them for narrow L1 rows, over
// packed rows made as it goes.
void canny_suppress_packed(const packed_source& from, canny_work& w, canny_thresholds t, uint8_t* state,
                           uint8_t* strong) {
  const int W = from.W;
  const packed_rows p = packed_ring(w, W);
  const ptrdiff_t stride = ptrdiff_t(W) + 2;
  w.stack.clear();
  pack_row(p, from, -1);
  pack_row(p, from, 0);
  for (int y = 0; y < from.H; ++y) {
    pack_row(p, from, y + 1);
    uint8_t* st = state + (size_t(y) + 1) * size_t(stride) + 1;
    classify_row_packed_avx2(p.mag_row(y - 1), p.mag_row(y), p.mag_row(y + 1), p.dir_row(y), W, t.low, t.high,
                             st, strong);
    push_strong_maxima(st, strong, W, stride, state, w.stack);
  }
  follow_edges(state, stride, w.stack);
}
#endif

}  // namespace

void canny_edges(uint8_t* edges, int32_t* gx, int32_t* gy, const uint8_t* image, roi_t* roi,
                 int32_t magnitude_flag) {
  canny_edges_with_facts(edges, gx, gy, nullptr, image, roi, magnitude_flag);
}

namespace {

// Rows 2 .. H - 3, columns 1 .. W - 2 of the edge image from the state map: 255 on edges.
void edge_rows(uint8_t* __restrict edges, const uint8_t* __restrict state, int W, int H) {
  const size_t stride = size_t(W) + 2;
  for (int y = 2; y < H - 2; ++y) {
    const uint8_t* st = state + (size_t(y) + 1) * stride + 1;
    uint8_t* out = edges + size_t(y) * W;
    for (int x = 1; x < W - 1; ++x) out[x] = st[x] == kEdge ? 255 : 0;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop compiled for 32-byte vectors.
__attribute__((target("avx2"), flatten)) void edge_rows_avx2(uint8_t* edges, const uint8_t* state, int W,
                                                             int H) {
  edge_rows(edges, state, W, H);
}
#endif

void write_edges(uint8_t* edges, const uint8_t* state, int W, int H) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (have_avx2()) return edge_rows_avx2(edges, state, W, H);
#endif
  edge_rows(edges, state, W, H);
}

// canny_edges_with_facts; without keep_gradients, the gradients that the packed suppression
// makes again from the picture are not stored.
void canny_edges_impl(uint8_t* edges, int32_t* gx, int32_t* gy, uint8_t* facts, const uint8_t* image,
                      roi_t* roi, int32_t magnitude_flag, bool keep_gradients) {
  if (!edges || !gx || !gy || !image) return;
  if (!roi) {
    roit_t it;
    roit_init(&it, nullptr);
    return;
  }
  const int W = roi->width, H = roi->height;
  if (W < 1 || H < 1) return;
  canny_work& w = t_canny;
  // the gradients of each span are counted while they are still in cache; where the spans form
  // a rectangle, the suppression runs in 16-bit lanes over packed rows
  magnitude_counts counts;
  span_rectangle r;
  // the Sobel pass writes only the rectangle's pixels, so what lies outside it is known before
#if defined(__x86_64__) && defined(__GNUC__)
  const bool pack = have_avx2() && magnitude_flag >= 0 && roi->pixel_stride == 1 &&
                    inner_spans_form_rectangle(roi, r) && outside_fits_packed(gx, gy, W, H, r);
#else
  const bool pack = false;  // the packed rows are made in AVX2 lanes
#endif
  const bool keep_blocks = keep_gradients || !pack;
  uint8_t* state = framed_state_map(w.state, W, H);
#if defined(__x86_64__) && defined(__GNUC__)
  const packed_source from{image, roi->row_stride, gx, gy, W, H, r};
  if (pack)
    canny_sobel_and_mark(from, w, counts, facts, keep_blocks, state);
  else
#endif
    for_each_inner_span(roi, 1,
                        [&](span s) { counts.add_sobel_span_of(image, gx, gy, facts, roi, s, keep_blocks); });
  const canny_thresholds t = thresholds_from(counts, gx, gy, roi);
  if (pack) {
#if defined(__x86_64__) && defined(__GNUC__)
    // the marks hold magnitudes up to 255 exactly; higher thresholds take the packed rows again
    if (t.high < 255)
      canny_link_marks(W, H, t, state, strong_row(w.strong, W), w.stack);
    else
      canny_suppress_packed(from, w, t, state, strong_row(w.strong, W));
#endif
  } else if (magnitude_flag < 0)
    canny_suppress_and_link(
        gx, gy, W, H, t, w.rows_euclid, state, w.stack, nullptr,
        [](int32_t a, int32_t b) { return std::sqrt(float(a) * float(a) + float(b) * float(b)); });
  else
    canny_suppress_and_link(gx, gy, W, H, t, w.rows_l1, state, w.stack, strong_row(w.strong, W),
                            [](int32_t a, int32_t b) { return std::abs(a) + std::abs(b); });
  write_edges(edges, state, W, H);
}

}  // namespace

void canny_edges_with_facts(uint8_t* edges, int32_t* gx, int32_t* gy, uint8_t* facts, const uint8_t* image,
                            roi_t* roi, int32_t magnitude_flag) {
  canny_edges_impl(edges, gx, gy, facts, image, roi, magnitude_flag, true);
}

void canny_edges_and_facts(uint8_t* edges, int32_t* gx, int32_t* gy, uint8_t* facts, const uint8_t* image,
                           roi_t* roi, int32_t magnitude_flag) {
  canny_edges_impl(edges, gx, gy, facts, image, roi, magnitude_flag, false);
}

int32_t copy_plane_strided(uint8_t* dst, vec2_i16 dst_stride, const uint8_t* src, vec2_i16 src_stride,
                           size2_i16 size) {
  const int w = size.width, h = size.height;
  if (!dst || !src || w <= 0 || h <= 0) return 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = at(src, 0, y, src_stride);
    uint8_t* d = at(dst, 0, y, dst_stride);
    if (src_stride.x == 1 && dst_stride.x == 1) {
      std::memmove(d, s, size_t(w));
      continue;
    }
    for (int x = 0; x < w; ++x) d[ptrdiff_t(x) * dst_stride.x] = s[ptrdiff_t(x) * src_stride.x];
  }
  return w * h;
}

int32_t downsample_2x2(uint8_t* dst, vec2_i16 dst_stride, const uint8_t* src, vec2_i16 src_stride,
                       size2_i16 src_size) {
  const int w = src_size.width / 2, h = src_size.height / 2;
  if (!dst || !src || w <= 0 || h <= 0) return 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = at(src, 0, 2 * y, src_stride);
    const uint8_t* r1 = at(src, 0, 2 * y + 1, src_stride);
    uint8_t* d = at(dst, 0, y, dst_stride);
    const ptrdiff_t ps = src_stride.x;
    for (int x = 0; x < w; ++x) {
      const ptrdiff_t a = 2 * x * ps;
      d[ptrdiff_t(x) * dst_stride.x] = uint8_t((r0[a] + r0[a + ps] + r1[a] + r1[a + ps]) >> 2);
    }
  }
  return w * h;
}

}  // namespace qv
