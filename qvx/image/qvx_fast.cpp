#include "qvx/image/qvx_fast.h"

#include <algorithm>
#include <climits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QVX_FAST_X86 1
#endif

#include "image/qvx_image.h"
#include "qvx/cpu_path.h"

namespace qv {

namespace {

#include "qvx/image/qvx_fast_tree.inc"

// Corners collected into an rcm array that starts at 512 records and doubles when full.
class corner_sink {
 public:
  ~corner_sink() { rcm_free(&data_); }
  bool push(int x, int y) {
    if (count_ == capacity_) {
      const int32_t grown = capacity_ ? capacity_ * 2 : 512;
      if (!rcm_resize(&data_, grown, sizeof(fast_corner))) return false;
      capacity_ = grown;
    }
    data_[count_++] = fast_corner{int16_t(x), int16_t(y), 0};
    return true;
  }
  int32_t count() const { return count_; }
  fast_corner& operator[](int32_t i) { return data_[i]; }
  // Hands the array over, shrunk to the corners found; null when there is none.
  fast_corner* release() {
    if (count_ == 0) {
      rcm_free(&data_);
      return nullptr;
    }
    rcm_resize(&data_, count_, sizeof(fast_corner));
    fast_corner* out = data_;
    data_ = nullptr;
    count_ = capacity_ = 0;
    return out;
  }

 private:
  fast_corner* data_ = nullptr;
  int32_t count_ = 0, capacity_ = 0;
};

inline bool passes(const uint8_t* p, const int32_t* o, int32_t threshold) {
  const int c = *p;
  return fast9_tree(p, o, c + threshold, c - threshold);
}

// One row's span [left, right) of corners into the sink, p at (left, y); false when the sink
// could not grow.
bool tree_span(const uint8_t* p, const int32_t* o, int32_t t, ptrdiff_t ps, int y, int left, int right,
               corner_sink& sink) {
  for (int x = left; x < right; ++x, p += ps)
    if (passes(p, o, t) && !sink.push(x, y)) return false;
  return true;
}

bool push_mask(uint32_t mask, int x, int y, corner_sink& sink) {
  for (; mask; mask &= mask - 1)
    if (!sink.push(x + __builtin_ctz(mask), y)) return false;
  return true;
}

#ifdef QVX_FAST_X86
// The vector kernels decide the segment test for a block of neighbouring pixels at once and
// give exactly the tree's answers: brightness is compared in the signed domain (bytes offset
// by 128), c + t and c - t saturate at 255 and 0 where no pixel can pass them anyway, and the
// longest run of bright (dark) points is counted along the circle walked 25 points round, so
// that every cyclic run of 9 is seen. Blocks where no pixel can pass are left early: a run of
// 9 holds point 0 or point 8, and one of them beside point 4 or point 12.

// Bit i set when the pixel p + i is a corner (16 pixels, pixel step 1).
__attribute__((always_inline)) inline uint32_t sse2_block(const uint8_t* p, const int32_t* o, __m128i t) {
  const __m128i sign = _mm_set1_epi8(char(0x80));
  auto at = [&](int k) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[k])), sign);
  };
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_xor_si128(_mm_adds_epu8(c, t), sign), lo = _mm_xor_si128(_mm_subs_epu8(c, t), sign);
  const __m128i v0 = at(0), v8 = at(8);
  const __m128i b0 = _mm_cmpgt_epi8(v0, hi), d0 = _mm_cmpgt_epi8(lo, v0);
  const __m128i b8 = _mm_cmpgt_epi8(v8, hi), d8 = _mm_cmpgt_epi8(lo, v8);
  if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(b0, d0), _mm_or_si128(b8, d8)))) return 0;
  const __m128i v4 = at(4), v12 = at(12);
  const __m128i b4 = _mm_cmpgt_epi8(v4, hi), d4 = _mm_cmpgt_epi8(lo, v4);
  const __m128i b12 = _mm_cmpgt_epi8(v12, hi), d12 = _mm_cmpgt_epi8(lo, v12);
  const __m128i pairs_b = _mm_and_si128(_mm_or_si128(b0, b8), _mm_or_si128(b4, b12));
  const __m128i pairs_d = _mm_and_si128(_mm_or_si128(d0, d8), _mm_or_si128(d4, d12));
  if (!_mm_movemask_epi8(_mm_or_si128(pairs_b, pairs_d))) return 0;
  __m128i nb = _mm_setzero_si128(), nd = nb, longest = nb;
#pragma GCC unroll 25
  for (int k = 0; k < 25; ++k) {
    const __m128i v = at(k & 15);
    const __m128i b = _mm_cmpgt_epi8(v, hi), d = _mm_cmpgt_epi8(lo, v);
    nb = _mm_and_si128(_mm_sub_epi8(nb, b), b);  // run length + 1 where bright, else 0
    nd = _mm_and_si128(_mm_sub_epi8(nd, d), d);
    longest = _mm_max_epu8(longest, _mm_max_epu8(nb, nd));
  }
  return uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(longest, _mm_set1_epi8(8))));
}

bool sse2_span(const uint8_t* p, const int32_t* o, int32_t t, ptrdiff_t ps, int y, int left, int right,
               corner_sink& sink) {
  const __m128i tv = _mm_set1_epi8(char(std::min(t, 255)));
  int x = left;
  for (; x + 16 <= right; x += 16, p += 16)
    if (!push_mask(sse2_block(p, o, tv), x, y, sink)) return false;
  return tree_span(p, o, t, ps, y, x, right, sink);
}

// The same for 32 pixels.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_at(const uint8_t* p, int32_t o,
                                                                      __m256i sign) {
  return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o)), sign);
}

__attribute__((target("avx2"), always_inline)) inline uint32_t avx2_block(const uint8_t* p, const int32_t* o,
                                                                          __m256i t) {
  const __m256i sign = _mm256_set1_epi8(char(0x80));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_xor_si256(_mm256_adds_epu8(c, t), sign);
  const __m256i lo = _mm256_xor_si256(_mm256_subs_epu8(c, t), sign);
  const __m256i v0 = avx2_at(p, o[0], sign), v8 = avx2_at(p, o[8], sign);
  const __m256i b0 = _mm256_cmpgt_epi8(v0, hi), d0 = _mm256_cmpgt_epi8(lo, v0);
  const __m256i b8 = _mm256_cmpgt_epi8(v8, hi), d8 = _mm256_cmpgt_epi8(lo, v8);
  if (!_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(b0, d0), _mm256_or_si256(b8, d8)))) return 0;
  const __m256i v4 = avx2_at(p, o[4], sign), v12 = avx2_at(p, o[12], sign);
  const __m256i b4 = _mm256_cmpgt_epi8(v4, hi), d4 = _mm256_cmpgt_epi8(lo, v4);
  const __m256i b12 = _mm256_cmpgt_epi8(v12, hi), d12 = _mm256_cmpgt_epi8(lo, v12);
  const __m256i pairs_b = _mm256_and_si256(_mm256_or_si256(b0, b8), _mm256_or_si256(b4, b12));
  const __m256i pairs_d = _mm256_and_si256(_mm256_or_si256(d0, d8), _mm256_or_si256(d4, d12));
  if (!_mm256_movemask_epi8(_mm256_or_si256(pairs_b, pairs_d))) return 0;
  __m256i nb = _mm256_setzero_si256(), nd = nb, longest = nb;
#pragma GCC unroll 25
  for (int k = 0; k < 25; ++k) {
    const __m256i v = avx2_at(p, o[k & 15], sign);
    const __m256i b = _mm256_cmpgt_epi8(v, hi), d = _mm256_cmpgt_epi8(lo, v);
    nb = _mm256_and_si256(_mm256_sub_epi8(nb, b), b);
    nd = _mm256_and_si256(_mm256_sub_epi8(nd, d), d);
    longest = _mm256_max_epu8(longest, _mm256_max_epu8(nb, nd));
  }
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(longest, _mm256_set1_epi8(8))));
}

__attribute__((target("avx2"))) bool avx2_span(const uint8_t* p, const int32_t* o, int32_t t, ptrdiff_t ps,
                                               int y, int left, int right, corner_sink& sink) {
  const __m256i tv = _mm256_set1_epi8(char(std::min(t, 255)));
  int x = left;
  for (; x + 32 <= right; x += 32, p += 32)
    if (!push_mask(avx2_block(p, o, tv), x, y, sink)) return false;
  return sse2_span(p, o, t, ps, y, x, right, sink);
}
#endif

using span_fn = bool (*)(const uint8_t*, const int32_t*, int32_t, ptrdiff_t, int, int, int, corner_sink&);

// The span kernel of a choice; the vector kernels need neighbouring pixels (pixel step 1).
span_fn kernel_of(fast_kernel k, ptrdiff_t ps) {
  if (ps != 1 || !fast_kernel_available(k)) return tree_span;
#ifdef QVX_FAST_X86
  if (k == fast_kernel::avx2) return avx2_span;
  if (k == fast_kernel::sse2) return sse2_span;
#endif
  return tree_span;
}

// The best kernel this processor runs.
fast_kernel best_kernel() {
  static const fast_kernel best = fast_kernel_available(fast_kernel::avx2)   ? fast_kernel::avx2
                                  : fast_kernel_available(fast_kernel::sse2) ? fast_kernel::sse2
                                                                             : fast_kernel::tree;
  return best;
}

}  // namespace

bool fast_kernel_available(fast_kernel k) {
  switch (k) {
    case fast_kernel::tree:
      return true;
#ifdef QVX_FAST_X86
    case fast_kernel::sse2:
      return CpuPathAllows(CpuPath::Sse2);
    case fast_kernel::avx2:
      return CpuPathAllows(CpuPath::Avx2);
#endif
    default:
      return false;
  }
}

void fast_circle_offsets(int32_t table[16], int32_t row_step, int32_t pixel_step) {
  static const int8_t d[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                                  {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
  for (int k = 0; k < 16; ++k) table[k] = d[k][1] * row_step + d[k][0] * pixel_step;
}

bool fast_is_corner(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold) {
  return passes(pixel, offsets, std::max(threshold, 0));
}

namespace {

// The largest of the 16 smallest values of 9 consecutive circle points (cyclically): d holds
// the 16 values and their first 8 again.
inline int best_arc_minimum(const int (&d)[25]) {
  int m2[24], m4[22], best = INT_MIN;
  for (int k = 0; k < 24; ++k) m2[k] = std::min(d[k], d[k + 1]);
  for (int k = 0; k < 22; ++k) m4[k] = std::min(m2[k], m2[k + 2]);
  for (int k = 0; k < 16; ++k) best = std::max(best, std::min(std::min(m4[k], m4[k + 4]), d[k + 8]));
  return best;
}

#if QVX_FAST_X86
// The 16 circle differences as 16-bit lanes, points 0..7 in a and 8..15 in b.
struct circle16 {
  __m128i a, b;
};

// Lane k of the result holds point k + J (cyclically).
template <int J>
inline circle16 rotate(circle16 v) {
  if constexpr (J == 8)
    return {v.b, v.a};
  else
    return {_mm_or_si128(_mm_srli_si128(v.a, 2 * J), _mm_slli_si128(v.b, 16 - 2 * J)),
            _mm_or_si128(_mm_srli_si128(v.b, 2 * J), _mm_slli_si128(v.a, 16 - 2 * J))};
}

template <int J, typename Op>
inline circle16 combine(circle16 v, circle16 w, Op op) {
  const circle16 r = rotate<J>(w);
  return {op(v.a, r.a), op(v.b, r.b)};
}

inline int horizontal(__m128i v, __m128i (*op)(__m128i, __m128i)) {
  v = op(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = op(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  v = op(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return int16_t(_mm_cvtsi128_si32(v));
}

// best_arc_minimum of the brighter and of the darker differences at once, 16 arcs in two
// registers: the darker arcs' minima are the brighter arcs' maxima negated.
inline int best_arc_sse2(const uint8_t* pixel, const int32_t offsets[16]) {
  alignas(16) int16_t d[16];
  const int c = *pixel;
  for (int k = 0; k < 16; ++k) d[k] = int16_t(pixel[offsets[k]] - c);
  const circle16 v{_mm_load_si128(reinterpret_cast<const __m128i*>(d)),
                   _mm_load_si128(reinterpret_cast<const __m128i*>(d + 8))};
  auto lo = [](__m128i x, __m128i y) { return _mm_min_epi16(x, y); };
  auto hi = [](__m128i x, __m128i y) { return _mm_max_epi16(x, y); };
  // runs of 2, 4 and 8 points, then the ninth
  circle16 mn = combine<1>(v, v, lo), mx = combine<1>(v, v, hi);
  mn = combine<2>(mn, mn, lo), mx = combine<2>(mx, mx, hi);
  mn = combine<4>(mn, mn, lo), mx = combine<4>(mx, mx, hi);
  mn = combine<8>(mn, v, lo), mx = combine<8>(mx, v, hi);
  const int bright =
      horizontal(_mm_max_epi16(mn.a, mn.b), [](__m128i x, __m128i y) { return _mm_max_epi16(x, y); });
  const int dark =
      -horizontal(_mm_min_epi16(mx.a, mx.b), [](__m128i x, __m128i y) { return _mm_min_epi16(x, y); });
  return std::max(bright, dark);
}
#endif

}  // namespace

// A pixel passes at threshold b exactly when some arc of 9 has all its differences from the
// centre above b (brighter) or all below -b (darker), so the largest passing threshold is the
// best arc's smallest difference less one: what the bisection from the threshold up to 254
// converges to, found without it (and the threshold itself when the pixel does not pass there).
int32_t score_fast_corner(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold) {
#if QVX_FAST_X86
  const int best = best_arc_sse2(pixel, offsets);
#else
  const int c = *pixel;
  int bright[25], dark[25];
  for (int k = 0; k < 25; ++k) {
    const int v = pixel[offsets[k & 15]];
    bright[k] = v - c;
    dark[k] = c - v;
  }
  const int best = std::max(best_arc_minimum(bright), best_arc_minimum(dark));
#endif
  return std::max({threshold, 0, best - 1});
}

namespace {

// The corners of the region's spans, scored as each span is found when asked (its rows are
// still in cache then).
fast_corner* detect(fast_kernel kernel, const uint8_t* image, roi_t* roi, int32_t threshold, bool scored) {
  roit_t it;
  if (!roit_init(&it, roi) || !image) return nullptr;
  const int32_t t = std::max(threshold, 0);
  const ptrdiff_t ps = roi->pixel_stride, rs = roi->row_stride;
  int32_t offsets[16];
  fast_circle_offsets(offsets, int32_t(rs), int32_t(ps));
  const span_fn span = kernel_of(kernel, ps);
  const int W = roi->width, H = roi->height;
  corner_sink sink;
  while (roit_next(&it)) {
    const int y = it.y;
    if (y < 3 || y >= H - 3) continue;
    const int left = std::max<int>(it.left, 3), right = std::min<int>(it.right, W - 3);
    if (left >= right) continue;
    const int32_t first = sink.count();
    const bool complete = span(image + y * rs + left * ps, offsets, t, ps, y, left, right, sink);
    for (int32_t i = first; scored && i < sink.count(); ++i)
      sink[i].score = score_fast_corner(image + y * rs + sink[i].x * ps, offsets, threshold);
    if (!complete) break;
  }
  return sink.release();
}

}  // namespace

fast_corner* detect_fast_corners_with(fast_kernel kernel, const uint8_t* image, roi_t* roi,
                                      int32_t threshold) {
  return detect(kernel, image, roi, threshold, false);
}

fast_corner* detect_fast_corners(const uint8_t* image, roi_t* roi, int32_t threshold) {
  return detect_fast_corners_with(best_kernel(), image, roi, threshold);
}

fast_corner* detect_and_score_fast(const uint8_t* image, roi_t* roi, int32_t threshold) {
  fast_corner* found = detect(best_kernel(), image, roi, threshold, true);
  if (!found) return nullptr;
  fast_corner* kept = fast_nonmax_suppress(found, rcm_length(found));
  rcm_free(&found);
  return kept;
}

namespace {

// First corner of every row between the lowest and the highest row present (-1: none).
class row_table {
 public:
  row_table(const fast_corner* c, int32_t count) {
    lo_ = hi_ = c[0].y;
    for (int32_t i = 1; i < count; ++i) {
      lo_ = std::min<int>(lo_, c[i].y);
      hi_ = std::max<int>(hi_, c[i].y);
    }
    start_.assign(size_t(hi_ - lo_ + 1), -1);
    int previous = INT_MIN;
    for (int32_t i = 0; i < count; ++i)
      if (c[i].y != previous) {
        previous = c[i].y;
        start_[size_t(previous - lo_)] = i;
      }
  }
  int32_t operator[](int row) const { return row < lo_ || row > hi_ ? -1 : start_[size_t(row - lo_)]; }

 private:
  int lo_, hi_;
  std::vector<int32_t> start_;
};

inline bool is_neighbour_column(int x, int column) { return column >= x - 1 && column <= x + 1; }

// Whether a corner of the row next to corner i (row y + dy) with a column within one of x has
// a score at least s. cursor is the moving start of that row's scan.
bool row_neighbour_wins(const fast_corner* c, int32_t count, const row_table& rows, int32_t& cursor, int x,
                        int y, int32_t s) {
  const int row = y;
  const int32_t first = rows[row];
  if (first < 0 || cursor >= count) return false;
  if (c[cursor].y < row) cursor = first;
  while (cursor < count && c[cursor].y == row && c[cursor].x < x - 1) ++cursor;
  for (int32_t j = cursor; j < count && c[j].y == row && c[j].x <= x + 1; ++j)
    if (is_neighbour_column(x, c[j].x) && c[j].score >= s) return true;
  return false;
}

}  // namespace

fast_corner* fast_nonmax_suppress(const fast_corner* corners, int32_t count) {
  if (!corners || count < 1) return nullptr;
  const row_table rows(corners, count);
  const int last_row = corners[count - 1].y;
  std::vector<uint8_t> keep(size_t(count), 0);
  int32_t above = 0, below = 0, kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const fast_corner& p = corners[i];
    const int x = p.x, y = p.y;
    const int32_t s = p.score;
    if (i > 0 && corners[i - 1].y == y && corners[i - 1].x == x - 1 && corners[i - 1].score >= s) continue;
    if (i + 1 < count && corners[i + 1].y == y && corners[i + 1].x == x + 1 && corners[i + 1].score >= s)
      continue;
    if (y > 0 && row_neighbour_wins(corners, count, rows, above, x, y - 1, s)) continue;
    if (y != last_row && row_neighbour_wins(corners, count, rows, below, x, y + 1, s)) continue;
    keep[size_t(i)] = 1;
    ++kept;
  }
  if (kept == 0) return nullptr;
  rcm_header* out = rcm_alloc(kept, sizeof(fast_corner));
  if (!out) return nullptr;
  fast_corner* o = static_cast<fast_corner*>(rcm_data(out));
  for (int32_t i = 0, k = 0; i < count; ++i)
    if (keep[size_t(i)]) o[k++] = corners[i];
  return o;
}

}  // namespace qv
